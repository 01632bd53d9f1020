// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/win/Win32Hauptfenster.h"

// The component's header before the Win32 macros (its constants share their names).
#include "trayicon/TrayIcon.h"

#include "platform/win/Application.h"
#include "platform/win/Win32NotificationArea.h"
#include "resources/win/ResourceIds.h"

// Turns what the user does at the main window and its notification icon into calls of callbacks
// that the owner sets. The menu's first item and a double click on the icon both end in
// OnEinstellungen. Each callback is tested when the event arrives, so it can be set after
// construction, and an unset one makes the action do nothing.
Win32Hauptfenster::Win32Hauptfenster() : DialogWindow(IdHauptWindow) {
    Create(nullptr);
    HICON letter = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IdBrief));
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(letter));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(letter));
    if (auto* application = Application::instance()) {
        application->SetIcon(IconImage(letter));
        application->SetMainForm(Handle());
    }

    popupMenu1_ = CreatePopupMenu();
    AppendMenuW(popupMenu1_, MF_STRING, Einstellungen1, L"Einstellungen...");
    AppendMenuW(popupMenu1_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popupMenu1_, MF_STRING, Beenden1, L"Beenden");
    // FALSE makes the second argument a command id; with TRUE, 1 would be a position and mean the
    // separator.
    SetMenuDefaultItem(popupMenu1_, Einstellungen1, FALSE);

    area_ = std::make_unique<Win32NotificationArea>();
    area_->OnMenuCommand = [this](unsigned id) {
        Guarded([&] {
            if (id == Einstellungen1 && OnEinstellungen)
                OnEinstellungen();
            else if (id == Beenden1 && OnBeenden)
                OnBeenden();
        });
    };
    trayIcon_ = new TTrayIcon(nullptr, area_.get());
    trayIcon_->SetHint("KuverTix - Sind Email auf dem Server");
    trayIcon_->SetIcon(IconImage(letter));
    trayIcon_->SetPopupMenu(popupMenu1_);
    trayIcon_->OnDblClick = [this](TTrayIcon&) {
        if (OnEinstellungen)
            OnEinstellungen();
    };
}

// The icon lets go of the menu before DestroyMenu frees it, and is deleted here because it was
// given a raw pointer to area_, which is destroyed only after this body.
Win32Hauptfenster::~Win32Hauptfenster() {
    if (trayIcon_)
        trayIcon_->SetPopupMenu(nullptr);
    delete trayIcon_; // removes the icon
    trayIcon_ = nullptr;
    if (popupMenu1_)
        DestroyMenu(popupMenu1_);
}

void Win32Hauptfenster::OnCommand(int id, int code) {
    if (id == IdButton1Test && code == BN_CLICKED && OnTest)
        OnTest();
}

// Only passes the request on: without a handler the window stays as it is.
void Win32Hauptfenster::OnClose() {
    if (OnCloseBox)
        OnCloseBox();
}
