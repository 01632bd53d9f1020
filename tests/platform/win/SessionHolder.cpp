// SPDX-License-Identifier: GPL-3.0-or-later
// A program for the session-end tests: runs the application's message loop and reports what
// the session's end brought, one line each ("query 1" when it may ask, "end", "loop ended").
//   session_holder agree     lets the session end
//   session_holder refuse    asks the session not to end
// It also watches for another program's request to end it ("signal 15"), and has a visible
// window that says "closed" when a WM_CLOSE reaches it.
#include "platform/win/Application.h"
#include "platform/win/TerminationSignals.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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
    TerminationSignals signals([&app](int number) {
        Say(("signal " + std::to_string(number)).c_str());
        app.Terminate();
    });
    HWND window = CreateWindowExW(0, L"STATIC", L"Kuvertix", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  200, 100, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                          if (m == WM_CLOSE)
                              Say("closed");
                          return DefWindowProcW(w, m, wp, lp);
                      }));
    Say("ready");
    app.Run();
    Say("loop ended");
    return 0;
}
