// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Win32 test helpers: dispatch messages until a condition holds, and find, read and answer
// the application's boxes (task dialogs: a #32770 window with the caption, its buttons and
// texts as child windows) from inside their own loop, as a person would.
#include <windows.h>

#include "platform/win/WideText.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace win32test {

// Dispatches messages until `done` holds, at most `ms` milliseconds.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 30000) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop that owns it
                return done();
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT);
    }
}

inline std::string WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return BytesFromWide(text);
}

inline std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return BytesFromWide(name);
}

// A visible dialog window of this thread (the box that is open), or null.
inline HWND OpenBox() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) {
            if (IsWindowVisible(w) && ClassOf(w) == "#32770") {
                *reinterpret_cast<HWND*>(p) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The child windows of a box, with their class names and texts.
struct Child {
    HWND window;
    std::string className, text;
};
inline std::vector<Child> Children(HWND box) {
    std::vector<Child> children;
    EnumChildWindows(
        box,
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<Child>*>(p)->push_back({w, ClassOf(w), WindowText(w)});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}
inline std::vector<std::string> ButtonTexts(HWND box) {
    std::vector<std::string> texts;
    for (const Child& c : Children(box))
        if (c.className == "Button" && IsWindowVisible(c.window))
            texts.push_back(c.text);
    return texts;
}
inline HWND ButtonByText(HWND box, const std::string& text) {
    for (const Child& c : Children(box))
        if (c.className == "Button" && c.text == text)
            return c.window;
    return nullptr;
}
// Whether one of the box's child windows shows `text`.
inline bool ShowsText(HWND box, const std::string& text) {
    for (const Child& c : Children(box))
        if (c.text == text)
            return true;
    return false;
}

// Runs `answer` on the next box that opens on this thread, from inside the box's own loop
// (a thread timer, dispatched by that loop). Gives up after `ms` milliseconds.
inline void OnNextBox(std::function<void(HWND)> answer, DWORD ms = 10000) {
    struct Pending {
        std::function<void(HWND)> answer;
        ULONGLONG end;
    };
    static Pending pending;
    static UINT_PTR timer = 0;
    pending = {std::move(answer), GetTickCount64() + ms};
    if (timer)
        KillTimer(nullptr, timer);
    timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND box = OpenBox();
        if (!box && GetTickCount64() < pending.end)
            return;
        KillTimer(nullptr, timer);
        timer = 0;
        const auto answer = std::move(pending.answer);
        if (box && answer)
            answer(box);
    });
}

// Presses a box's button as a click does.
inline void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

} // namespace win32test
