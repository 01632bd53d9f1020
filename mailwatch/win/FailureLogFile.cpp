// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/win/FailureLogFile.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <cstdio>

namespace {
// Appends time-stamped lines to a per-user log; the default constructor works out the path once,
// and if the folder lookup fails it stays empty, so WriteLine returns without writing.
std::wstring LocalAppDataLog() {
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder))) {
        path = folder;
        path += L"\\Kuvertix";
        // The result is ignored because the call also fails when the folder already exists.
        CreateDirectoryW(path.c_str(), nullptr);
        path += L"\\kuvertix.log";
    }
    // Needed after a failed lookup too; null is accepted.
    CoTaskMemFree(folder);
    return path;
}
} // namespace

FailureLogFile::FailureLogFile() : path_(LocalAppDataLog()) {}

void FailureLogFile::WriteLine(const std::string& line) {
    if (path_.empty())
        return;
    // Opened for each line, shared for reading: the user may read it while the program runs.
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[32];
    // A four-digit year gives 20 characters plus the terminator, within the 32 bytes.
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::string text = stamp + line + "\r\n";
    DWORD written = 0;
    // With append access only, the bytes land at the file's current end, even if another process
    // has added lines.
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}
