// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A notification area that records every call of the icon component in order, as text
// lines, and lets a test deliver messages to the component's message window. For tests of
// the component and of the windows that own one (install it with SetNotificationAreaFactory).
#include "platform/core/NotificationArea.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/Toolkit.h"

#include <QMenu>
#include <QWidget>

#include <string>
#include <vector>

class RecordingNotificationArea : public NotificationArea {
public:
    struct Call {
        std::uint32_t message; // NIM_ADD, NIM_MODIFY, NIM_DELETE
        NotifyIconData data;
        std::uintptr_t iconHandle; // the picture passed along
    };

    // What the area answers to NIM_ADD.
    bool acceptAdd = true;
    ScreenPoint cursor{100, 200};
    std::int16_t shift = 0, control = 0, alt = 0;

    std::vector<Call> calls;                       // shell calls, in order
    std::vector<std::string> log;                  // every call, as text, in order
    std::vector<std::string>* sharedLog = nullptr; // also write here (events and calls interleaved)
    int windows = 0;                               // message windows alive

    std::uint32_t AllocateMessageWindow(MessageHandler handler) override {
        handler_ = std::move(handler);
        ++windows;
        note("AllocateMessageWindow");
        return hWnd_ = 0x4711;
    }
    void DeallocateMessageWindow(std::uint32_t hWnd) override {
        if (hWnd == hWnd_ && handler_) {
            handler_ = {};
            --windows;
        }
        note("DeallocateMessageWindow");
    }
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                    const IconImage& icon) override {
        calls.push_back({message, data, icon.Handle()});
        static const char* const names[] = {"NIM_ADD", "NIM_MODIFY", "NIM_DELETE"};
        note(message < 3 ? names[message] : "NIM_?");
        if (message == shell::NIM_ADD)
            return acceptAdd;
        return true;
    }
    ScreenPoint CursorPos() override {
        note("GetCursorPos");
        return cursor;
    }
    std::int16_t KeyState(int vk) override {
        note("GetKeyState");
        return vk == shell::VK_SHIFT ? shift : vk == shell::VK_CONTROL ? control : alt;
    }
    void PopupMenu(MenuHandle* menu, ScreenPoint at) override {
        note("PopupMenu " + MenuOf(menu)->objectName().toStdString() + " at " +
             std::to_string(at.x()) + "," + std::to_string(at.y()));
    }
    void SetMenu(MenuHandle* menu) override { menuSet = MenuOf(menu); }
    void ShowWindow(WindowHandle*, int command) override {
        note(command == shell::SW_HIDE ? "ShowWindow SW_HIDE" : "ShowWindow SW_RESTORE");
    }

    // Sends a message to the message window as the system would; returns its Result.
    std::intptr_t Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        TMessage m{msg, wParam, lParam, 0};
        if (handler_)
            handler_(m);
        return m.Result;
    }
    // A mouse message over the icon, as its callback message.
    void Mouse(std::uint32_t mouse) {
        Send(calls.empty() ? 1025 : calls.front().data.uCallbackMessage, 0,
             static_cast<std::intptr_t>(mouse));
    }
    bool HasWindow() const { return static_cast<bool>(handler_); }

    // Whether a tray host shows the entry (false: the area waits for one); the window standing
    // in meanwhile.
    bool shown = true;
    QWidget* standIn = nullptr;
    bool Shown() const override { return shown; }
    void SetStandIn(WindowHandle* window) override { standIn = WindowOf(window); }
    // A tray host comes and shows the entry.
    void HostComes() {
        shown = true;
        if (OnShownChanged)
            OnShownChanged(true);
    }

    QMenu* menuSet = nullptr;

private:
    void note(const std::string& s) {
        log.push_back(s);
        if (sharedLog)
            sharedLog->push_back(s);
    }
    MessageHandler handler_;
    std::uint32_t hWnd_ = 0;
};
