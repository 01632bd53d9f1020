// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "platform/win/SingleInstance.h"

#include "platform/win/Application.h"
#include "platform/win/WideText.h"

#include <cstdio>

namespace {

constexpr wchar_t WindowClass[] = L"KuvertixInstance";
// What the running program answers once it has shown itself; anything else is no answer.
constexpr LRESULT ShownAnswer = 0x4B767831;
constexpr DWORD AnswerTimeoutMs = 2000;
constexpr DWORD RetryMs = 50;

UINT ShowMessage() {
    static const UINT message = RegisterWindowMessageW(L"Kuvertix.Anzeigen");
    return message;
}

// The folder's identity: its volume's serial number and its file number, the same through
// every path (drive letter, UNC name, junction, short name). A folder that can't be opened is
// named by its full path, lower-cased.
std::wstring FolderIdentity(const std::string& folder) {
    const std::wstring path = WideFromBytes(folder.empty() ? std::string(".") : folder);
    const HANDLE directory =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(directory, &info) != FALSE;
        CloseHandle(directory);
        if (known) {
            wchar_t text[40];
            swprintf(text, 40, L"%08lX-%08lX%08lX", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                     info.nFileIndexLow);
            return text;
        }
    }
    std::wstring full(MAX_PATH, L'\0');
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
    if (full.empty())
        full = path;
    CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    // A mutex's name may not hold a backslash after its namespace.
    for (wchar_t& c : full)
        if (c == L'\\')
            c = L'/';
    return full;
}

} // namespace

struct InstanceWindow {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == ShowMessage() && ShowMessage() != 0) {
            auto* self =
                reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (!self)
                return 0;
            if (const auto handler = self->OnActivate)
                Dispatch(handler);
            return ShownAnswer;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

SingleInstance::SingleInstance(const std::string& folder) {
    windowName_ = L"Kuvertix-" + FolderIdentity(folder);
    lockName_ = "Local\\" + BytesFromWide(windowName_);
}

SingleInstance::~SingleInstance() {
    StopAnswering();
    if (mutex_) {
        if (owned_)
            ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

SingleInstance::Role SingleInstance::Claim(int waitMs) {
    mutex_ = CreateMutexW(nullptr, FALSE, WideFromBytes(lockName_).c_str());
    if (!mutex_)
        return Role::Alone;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(waitMs > 0 ? waitMs : 0);
    DWORD wait = 0;
    for (;;) {
        // An abandoned mutex: its holder was killed, the lock is ours now.
        const DWORD got = WaitForSingleObject(mutex_, wait);
        if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
            owned_ = true;
            if (!Listen())
                std::fprintf(stderr,
                             "kuvertix: Anmeldestelle für weitere Starts nicht verfügbar "
                             "(Fehler %lu)\n",
                             GetLastError());
            return Role::First;
        }
        if (got != WAIT_TIMEOUT) {
            CloseHandle(mutex_);
            mutex_ = nullptr;
            return Role::Alone;
        }
        if (HandOver())
            return Role::HandedOver;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return Role::NoAnswer;
        // The holder is starting (no window yet), busy or ending: its end gives us the mutex.
        wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, RetryMs));
    }
}

bool SingleInstance::Listen() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &InstanceWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = WindowClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered || ShowMessage() == 0)
        return false;
    window_ = CreateWindowExW(0, WindowClass, windowName_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

void SingleInstance::StopAnswering() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

bool SingleInstance::HandOver() {
    const HWND holder = FindWindowExW(HWND_MESSAGE, nullptr, WindowClass, windowName_.c_str());
    if (!holder || ShowMessage() == 0)
        return false;
    // The running program may bring its window to the front: the user's start asked for it.
    DWORD process = 0;
    GetWindowThreadProcessId(holder, &process);
    if (process)
        AllowSetForegroundWindow(process);
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(
        holder, ShowMessage(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, AnswerTimeoutMs, &answer);
    return sent != 0 && answer == static_cast<DWORD_PTR>(ShownAnswer);
}
