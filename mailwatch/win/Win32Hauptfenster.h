// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window "Startfenster" in Win32: the dialog template IdHauptWindow with its "Test"
// button, hidden in normal operation; the notification icon with its menu ("Einstellungen..."
// in bold, a separator, "Beenden") and the double click on it.
#include "platform/win/DialogWindow.h"

#include <functional>
#include <memory>

class TTrayIcon;
class Win32NotificationArea;
struct HMENU__;

class Win32Hauptfenster : public DialogWindow {
public:
    // Menu item ids of the notification icon's menu.
    enum MenuItem : unsigned { Einstellungen1 = 1, Beenden1 = 2 };

    // Builds the window (hidden), the menu and the notification icon (added at once; throws
    // when the area refuses it).
    Win32Hauptfenster();
    ~Win32Hauptfenster() override;

    TTrayIcon& TrayIcon1() { return *trayIcon_; }

    std::function<void()> OnEinstellungen; // the menu item and the double click
    std::function<void()> OnBeenden;
    std::function<void()> OnTest;     // Button1
    std::function<void()> OnCloseBox; // a close request to the main window

protected:
    void OnCommand(int id, int code) override;
    void OnClose() override;

private:
    std::unique_ptr<Win32NotificationArea> area_;
    HMENU__* popupMenu1_ = nullptr;
    TTrayIcon* trayIcon_ = nullptr;
};
