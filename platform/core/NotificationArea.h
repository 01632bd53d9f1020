// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notification area as the icon component sees it: a shell-style call that adds,
// modifies or deletes one entry described by a notification record, a hidden message window
// that receives the entry's mouse messages and the session messages, and the few other
// system calls the component makes (cursor, key state, popup menu, showing a window).
// The Qt backend (QtNotificationArea), the Win32 one (Win32NotificationArea) and tests'
// recording implementations provide it. The menu and the window are the GUI toolkit's, passed
// as opaque handles (ToolkitHandles.h); IconImage is declared by each toolkit.
#include "platform/core/ToolkitHandles.h"

#include <cstdint>
#include <functional>
#include <memory>

class IconImage;

// The shell's notification record in its first, 88-byte layout with 8-bit characters.
// Handles are 32-bit values, as in that layout.
struct NotifyIconData {
    std::uint32_t cbSize;
    std::uint32_t hWnd;
    std::uint32_t uID;
    std::uint32_t uFlags;
    std::uint32_t uCallbackMessage;
    std::uint32_t hIcon;
    char szTip[64];
};
static_assert(sizeof(NotifyIconData) == 88, "the record keeps its 88-byte layout");

// A message as delivered to a message window's handler; Result starts at 0.
struct TMessage {
    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    std::intptr_t Result;
};

namespace shell {
constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;

constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

constexpr std::uint32_t WM_QUERYENDSESSION = 17;
constexpr std::uint32_t WM_ENDSESSION = 22;
constexpr std::uint32_t WM_MOUSEMOVE = 512;
constexpr std::uint32_t WM_LBUTTONDOWN = 513;
constexpr std::uint32_t WM_LBUTTONUP = 514;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 515;
constexpr std::uint32_t WM_RBUTTONDOWN = 516;
constexpr std::uint32_t WM_RBUTTONUP = 517;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 518;
constexpr std::uint32_t WM_MBUTTONDOWN = 519;
constexpr std::uint32_t WM_MBUTTONUP = 520;
constexpr std::uint32_t WM_MBUTTONDBLCLK = 521;
constexpr std::uint32_t WM_USER = 1024;

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

constexpr int SW_HIDE = 0;
constexpr int SW_RESTORE = 9;
} // namespace shell

class NotificationArea {
public:
    using MessageHandler = std::function<void(TMessage&)>;

    virtual ~NotificationArea() = default;

    // A hidden message window whose messages all go to `handler`; returns its non-zero handle.
    // After DeallocateMessageWindow nothing reaches the handler any more.
    virtual std::uint32_t AllocateMessageWindow(MessageHandler handler) = 0;
    virtual void DeallocateMessageWindow(std::uint32_t hWnd) = 0;

    // Shell_NotifyIcon: NIM_ADD, NIM_MODIFY or NIM_DELETE with the record. `icon` is the
    // picture behind data.hIcon. The callback messages go to the message window data.hWnd as
    // data.uCallbackMessage with the entry's id in WParam and the mouse message in LParam.
    virtual bool NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                            const IconImage& icon) = 0;

    virtual ScreenPoint CursorPos() = 0;               // GetCursorPos, screen pixels
    virtual std::int16_t KeyState(int virtualKey) = 0; // GetKeyState: negative while down
    // Pops `menu` up at a screen point. Qt's returns at once (the menu's actions report later);
    // the Win32 one when the menu closes, its loop dispatching messages meanwhile.
    virtual void PopupMenu(MenuHandle* menu, ScreenPoint at) = 0;
    // The menu the component pops up, or none: for hosts that draw the menu themselves.
    virtual void SetMenu(MenuHandle* menu) = 0;
    virtual void ShowWindow(WindowHandle* window, int command) = 0; // SW_HIDE or SW_RESTORE

    // Whether the desktop shows the entry. An added entry that no tray host shows yet (the Qt
    // backend after its bounded wait for one) is kept, and shown as soon as a host comes;
    // meanwhile the stand-in window shows the entry's tip as its title and the entry's icon as
    // its own. The shell of Windows always shows an added entry.
    virtual bool Shown() const { return true; }
    virtual void SetStandIn(WindowHandle* window) { (void)window; }
    // Called when Shown() changes.
    std::function<void(bool shown)> OnShownChanged;
};

// The notification area of the running desktop (Qt's tray icon on Linux, the shell's on
// Windows).
std::unique_ptr<NotificationArea> CreateNotificationArea();

// Tests of other components: CreateNotificationArea() returns what `factory` makes (an empty
// function restores the desktop's area).
void SetNotificationAreaFactory(std::function<std::unique_ptr<NotificationArea>()> factory);
