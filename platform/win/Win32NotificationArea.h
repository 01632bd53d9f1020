// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notification area of the Windows shell: Shell_NotifyIconW with the component's record
// (its 8-bit tip as UTF-16), a real message window per component, the cursor and key state,
// a popup menu (HMENU) at a screen point and ShowWindow on an HWND. When the shell starts
// anew (its "TaskbarCreated" message) the entry is added again.
// NotificationArea.h first: its constants share their names with the Win32 macros.
#include "platform/core/NotificationArea.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <map>
#include <memory>

class Win32NotificationArea : public NotificationArea {
public:
    // The command chosen in a popup menu (its item id), called after the menu closed.
    std::function<void(unsigned id)> OnMenuCommand;

    Win32NotificationArea();
    ~Win32NotificationArea() override;

    std::uint32_t AllocateMessageWindow(MessageHandler handler) override;
    void DeallocateMessageWindow(std::uint32_t hWnd) override;
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                    const IconImage& icon) override;
    ScreenPoint CursorPos() override;
    std::int16_t KeyState(int virtualKey) override;
    // Runs the menu's own loop (messages go on meanwhile) until an item is chosen or the menu
    // is dismissed.
    void PopupMenu(MenuHandle* menu, ScreenPoint at) override;
    void SetMenu(MenuHandle* menu) override;
    void ShowWindow(WindowHandle* window, int command) override;

    // The shell's record for the component's one: the tip's bytes as UTF-16, a sequence cut
    // at its end dropped; hIcon the handle of `icon`.
    static NOTIFYICONDATAW ShellRecord(const NotifyIconData& data, const IconImage& icon);
    // The window of a record's 32-bit handle.
    static HWND WindowOf(std::uint32_t hWnd);

private:
    struct Window;
    static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    std::map<std::uint32_t, std::unique_ptr<Window>> windows_;
};
