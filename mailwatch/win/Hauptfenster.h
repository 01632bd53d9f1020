// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Hauptfenster in Win32: the main window "Startfenster" from the dialog template
// IdHauptWindow with its "Test" button, hidden in normal operation. It owns the notification
// icon with its menu, the check timer, the connectivity probe, the POP3 client, the media player
// and the account table; the check cycle (mailwatch/CheckCycle) runs over them.
#include "data/AccountTable.h"
#include "data/PollResults.h"
#include "mailwatch/MainForm.h"
#include "platform/win/DialogWindow.h"
#include "platform/win/IconImage.h"

#include <cstdint>
#include <memory>
#include <string>

class Boxes;
class CheckCycle;
class ClientSocket;
class MediaPlayer;
class NotificationArea;
class Pop3Client;
class SessionEnd;
class TTrayIcon;
class Timer;
class WakeWatcher;
class DesktopNotifier;
class Win32NotificationArea;
struct HMENU__;

class THauptWindow : public DialogWindow, public MainWindowView {
public:
    // Menu item ids of the notification icon's menu.
    enum MenuItem : unsigned { Einstellungen1 = 1, Beenden1 = 2 };

    // Builds the stored parts (the notification icon is added, Timer1 armed with 60000 ms, the
    // account table opened), then runs FormCreate. A refused notification icon or an accounts
    // file that can't be read throws out of here.
    explicit THauptWindow(Boxes& boxes);
    ~THauptWindow() override; // removes the icon, closes (and so saves) an open account table

    // Parts, in the form's order.
    MediaPlayer* MediaPlayer1 = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;
    HMENU__* PopupMenu1 = nullptr;
    Timer* Timer1 = nullptr;
    Pop3Client* NMPOP31 = nullptr;
    AccountTable ClientDataSet1{"Kuvertix.cds"};
    // What the last poll found; the settings window listens to it.
    PollResults Results;
    ClientSocket* ClientSocket1 = nullptr;

    // Event handlers.
    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void Einstellungen1Click();
    void TrayIcon1DblClick();
    void Beenden1Click();
    void Button1Click();

    // Any request to close the main window: the question, then on "&Ja" the program ends.
    void RequestClose();
    // The session asks whether it may end: the closing question when it lets the program ask.
    void CommitDataRequest(SessionEnd& session);
    // The session ends: the settings and the table now (the process may be ended after it).
    void SessionEnding();
    // Another program asks this one to end (the Win32 counterpart of SIGTERM): no question;
    // the settings now, the table at the normal end.
    void EndWithoutQuestion();

    CheckCycle& Cycle() { return *cycle_; }

    // MainWindowView
    void Terminate() override;

protected:
    void OnCommand(int id, int code) override;
    void OnClose() override;

private:
    struct CycleParts;
    void BuildParts();

    Boxes& boxes_;
    std::unique_ptr<Win32NotificationArea> area_;
    std::unique_ptr<DesktopNotifier> notifier_; // the icon's balloon
    std::unique_ptr<CycleParts> parts_;
    std::unique_ptr<CheckCycle> cycle_;
    std::unique_ptr<MainForm> form_; // "Beenden", the closing question, the ends
    WakeWatcher* wakeWatcher_ = nullptr;
    IconImage letter_;
};

// The one main window, set before its own creation code runs.
extern THauptWindow* HauptWindow;
// Envelope icons created by FormCreate: closed (no mail) and open (mail waiting).
extern IconImage* IconZu;
extern IconImage* IconAuf;
