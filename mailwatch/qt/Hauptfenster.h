// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Hauptfenster's Qt window: the main window. It owns the notification icon, the check
// timer, the connectivity probe, the POP3 client, the media player and the account table, and
// the check cycle over them (CheckCycle: tick -> probe -> poll of every account ->
// notification).
#include "data/AccountTable.h"
#include "data/PollResults.h"
#include "mailwatch/CheckCycle.h"
#include "mailwatch/MainForm.h"
#include "platform/qt/ClientSocket.h"
#include "platform/qt/IconImage.h"

#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QSessionManager;
class DesktopNotifier;
class MediaPlayer;
class NotificationArea;
class Pop3Client;
class TTrayIcon;
class Timer;
class WakeWatcher;

namespace Ui {
class HauptWindow;
}

class THauptWindow : public QWidget, private MainWindowView {
    Q_OBJECT
public:
    // Builds the stored parts (the notification icon is added, Timer1 armed with 60000 ms, the
    // account table opened), then runs FormCreate. A refused notification icon or an accounts
    // file that can't be read throws out of here. area: the notification area to use (tests);
    // null takes the default backend.
    explicit THauptWindow(QWidget* parent = nullptr, NotificationArea* area = nullptr);
    ~THauptWindow() override; // removes the icon, closes (and so saves) an open account table

    // Parts, in the form's order.
    QPushButton* Button1 = nullptr;
    MediaPlayer* MediaPlayer1 = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Einstellungen1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Beenden1 = nullptr;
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
    void Timer1Timer();
    void ClientSocket1Connect(ClientSocket& Socket);
    void ClientSocket1Error(ClientSocket& Socket, ErrorEvent Event, int& ErrorCode);
    void Button1Click();

    // Any request to close the main window: the question, then on "&Ja" the program ends.
    void RequestClose();
    // A session logout asks the closing question when the session manager lets it.
    void CommitDataRequest(QSessionManager& manager);
    // Ends the program without the question (termination signal): the loop stops, the
    // normal end saves the table.
    void EndWithoutQuestion();

    // A poll or a Test is using the POP3 client.
    bool PollRunning() const { return cycle_->PollRunning(); }
    bool TestRunning() const { return cycle_->TestRunning(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct CycleParts;
    void BuildParts(NotificationArea* area);
    void Terminate() override; // MainWindowView
    void ShowWithoutTray();

    std::unique_ptr<Ui::HauptWindow> ui_;
    std::unique_ptr<CycleParts> parts_;
    std::unique_ptr<CheckCycle> cycle_;
    std::unique_ptr<MainForm> form_;
    bool shownForMissingTray_ = false; // shown because no notification area came
    std::unique_ptr<DesktopNotifier> notifier_;

    WakeWatcher* wakeWatcher_ = nullptr; // a check soon after resume or network-up
};

// The one main window, set before its own creation code runs.
extern THauptWindow* HauptWindow;
// Envelope icons created by FormCreate: closed (no mail) and open (mail waiting).
extern IconImage* IconZu;
extern IconImage* IconAuf;
