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

#include <functional>
#include <map>
#include <memory>
#include <string>

class Win32NotificationArea : public NotificationArea {
public:
    // The command chosen in a popup menu (its item id), called after the menu closed.
    std::function<void(unsigned id)> OnMenuCommand;
    // The user clicked the balloon (the shell's NIN_BALLOONUSERCLICK on an entry's callback
    // message, before that message goes on to the entry's handler).
    std::function<void()> OnBalloonClick;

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
    // The balloon (NIF_INFO) on the entry of the first window that has one, in place of the
    // balloon shown before; false when the shell has no entry of ours.
    bool ShowBalloon(const std::string& title, const std::string& text, const IconImage* icon);
    // The modification that shows the balloon on `entry`: title and text as UTF-16, cut to
    // what the record holds (a character is never split), the picture as the balloon's icon.
    static NOTIFYICONDATAW BalloonRecord(const NOTIFYICONDATAW& entry, const std::string& title,
                                         const std::string& text, const IconImage* icon);
    // The window of a record's 32-bit handle.
    static HWND WindowOf(std::uint32_t hWnd);

private:
    struct Window;
    static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    std::map<std::uint32_t, std::unique_ptr<Window>> windows_;
};
