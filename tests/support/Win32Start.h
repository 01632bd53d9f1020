// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Win32 tests: start another program (one beside the test, or one of Wine's) and read its
// standard output back line by line, wait for its end, kill it.
#include <windows.h>

#include "platform/win/WideText.h"

#include <string>

namespace win32test {

// The full path of a program in the test's own folder.
inline std::wstring ProgramBesideTest(const std::wstring& name) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// A start of the helper, its standard output read back line by line.
class Start {
public:
    // program: a full path; arguments as one command line.
    Start(const std::wstring& program, const std::string& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        CreatePipe(&read_, &write, &inherit, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + program + L"\" " + WideFromBytes(arguments);
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info) != FALSE;
        CloseHandle(write);
        if (started_) {
            processId_ = info.dwProcessId;
            process_ = info.hProcess;
            CloseHandle(info.hThread);
        }
    }
    ~Start() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
                TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        CloseHandle(read_);
    }
    bool Started() const { return started_; }
    unsigned long ProcessId() const { return processId_; }

    // The next line of output, or "" when none came within `ms`.
    std::string Line(DWORD ms = 15000) {
        const ULONGLONG end = GetTickCount64() + ms;
        for (;;) {
            const auto at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr))
                return {}; // the program ended
            if (available > 0) {
                char chunk[256];
                DWORD got = 0;
                ReadFile(read_, chunk, sizeof chunk, &got, nullptr);
                buffer_.append(chunk, got);
                continue;
            }
            if (GetTickCount64() >= end)
                return {};
            Sleep(10); // a pipe has no wait with a timeout
        }
    }

    // The exit status, once the program has ended within `ms`; -1 when it still runs.
    int Status(DWORD ms = 30000) {
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        return static_cast<int>(status);
    }
    void Kill() { TerminateProcess(process_, 9); }

private:
    HANDLE read_ = nullptr;
    HANDLE process_ = nullptr;
    bool started_ = false;
    unsigned long processId_ = 0;
    std::string buffer_;
};

} // namespace win32test
