// SPDX-License-Identifier: GPL-3.0-or-later
// A program start for the one-program-per-folder tests: claims a folder and reports.
//   instance_holder hold FOLDER answer        runs its message loop; each hand-over prints "shown"
//   instance_holder hold FOLDER busy MS       keeps no loop for MS ms (answers nobody), then ends
//   instance_holder hold FOLDER stop MS       stops answering, keeps the lock MS ms, then ends
//   instance_holder claim FOLDER WAIT_MS      one start; its exit status says its role
// A holder prints its role first ("First", ...). Exit status of claim: 0 handed over,
// 1 no answer, 10 first, 3 alone.
#include "platform/win/Application.h"
#include "platform/win/SingleInstance.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* RoleName(SingleInstance::Role role) {
    switch (role) {
    case SingleInstance::Role::First:
        return "First";
    case SingleInstance::Role::HandedOver:
        return "HandedOver";
    case SingleInstance::Role::NoAnswer:
        return "NoAnswer";
    case SingleInstance::Role::Alone:
        return "Alone";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    Application app;
    SingleInstance instance(argv[2]);
    if (mode == "claim") {
        switch (instance.Claim(std::atoi(argv[3]))) {
        case SingleInstance::Role::HandedOver:
            return 0;
        case SingleInstance::Role::NoAnswer:
            return 1;
        case SingleInstance::Role::First:
            return 10;
        case SingleInstance::Role::Alone:
            return 3;
        }
        return 2;
    }
    const std::string how = argv[3];
    instance.OnActivate = [] {
        std::printf("shown\n");
        std::fflush(stdout);
    };
    const SingleInstance::Role role = instance.Claim(5000);
    std::printf("%s\n", RoleName(role));
    std::fflush(stdout);
    if (role != SingleInstance::Role::First)
        return 0;
    if (how == "answer")
        return app.Run();
    if (how == "stop")
        instance.StopAnswering();
    Sleep(static_cast<DWORD>(argc > 4 ? std::atoi(argv[4]) : 0));
    return 0;
}
