// SPDX-License-Identifier: GPL-3.0-or-later
// A program for the session-end tests: runs the application's message loop and reports what
// the session's end brought, one line each ("query 1" when it may ask, "end", "loop ended").
//   session_holder agree     lets the session end
//   session_holder refuse    asks the session not to end
#include "platform/win/Application.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    const bool refuse = argc > 1 && std::strcmp(argv[1], "refuse") == 0;
    Application app;
    app.OnCommitDataRequest = [refuse](SessionEnd& end) {
        Say(end.AllowsInteraction() ? "query 1" : "query 0");
        if (refuse)
            end.Cancel();
    };
    app.OnSessionEnd = [] { Say("end"); };
    Say("ready");
    app.Run();
    Say("loop ended");
    return 0;
}
