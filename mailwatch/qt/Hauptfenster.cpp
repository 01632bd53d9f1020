// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/qt/Hauptfenster.h"

#include "data/Funktionen.h"
#include "dialogs/qt/Configfenster.h"
#include "mailwatch/CycleAdapters.h"
#include "platform/core/DesktopNotifier.h"
#include "platform/core/Exception.h"
#include "platform/qt/Application.h"
#include "platform/qt/MediaPlayer.h"
#include "platform/qt/Pop3Client.h"
#include "platform/qt/Timer.h"
#include "platform/qt/WakeWatcher.h"
#include "trayicon/TrayIcon.h"
#include "ui_Hauptfenster.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

THauptWindow* HauptWindow = nullptr;
IconImage* IconZu = nullptr;
IconImage* IconAuf = nullptr;

namespace {
const char* const StoredHint = "KuverTix - Sind Email auf dem Server";
const char* const LetterIcon = ":/icons/Brief.ico";
constexpr std::uint32_t StartInterval = 60000;
} // namespace

// The check cycle's parts over the window's components.
struct THauptWindow::CycleParts {
    CycleParts(Timer& timer, ClientSocket& socket, Pop3Client& client, MediaPlayer& player,
               TTrayIcon& tray, DesktopNotifier& notifier)
        : timer(timer), probe(socket), client(client), player(player),
          display(tray, IconZu, IconAuf), notifier(notifier, IconAuf) {}
    TimerPart<Timer> timer;
    ProbePart<ClientSocket> probe;
    MailboxPart<Pop3Client> client;
    SoundPart<MediaPlayer> player;
    TrayPart<TTrayIcon, IconImage> display;
    NotifierPart<DesktopNotifier, IconImage> notifier;
    StderrLog log;
};

THauptWindow::THauptWindow(QWidget* parent, NotificationArea* area)
    : QWidget(parent), ui_(std::make_unique<Ui::HauptWindow>()) {
    HauptWindow = this;
    try {
        BuildParts(area);
    } catch (...) {
        HauptWindow = nullptr;
        throw;
    }
    try {
        FormCreate();
    } catch (const std::exception& e) {
        // The window is finished without the remaining steps; the program runs on.
        Application::instance()->ShowException(e);
    }
    if (!TrayIcon1->Shown())
        ShowWithoutTray();
}

// No notification area came within the wait: the window is shown in its place, as after a
// failed start-up step, and says so once the message loop runs.
void THauptWindow::ShowWithoutTray() {
    // Hidden again when a host comes, unless a failed start-up step shows it anyway.
    shownForMissingTray_ = (windowState() & Qt::WindowMinimized) != 0;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    QTimer::singleShot(0, this, [] {
        Dispatch([] {
            Application::instance()->MessageBox(
                "Die Arbeitsumgebung hat keinen Infobereich (Benachrichtigungsfeld), in dem "
                "Kuvertix sein Symbol zeigen kann. Kuvertix läuft deshalb in diesem Fenster "
                "weiter: sein Titel zeigt, ob Emails warten, und neue Emails meldet eine "
                "Desktop-Benachrichtigung. Ein zweiter Start öffnet die Einstellungen, das "
                "Schließen des Fensters beendet Kuvertix.\n\nAbhilfe: eine Arbeitsumgebung mit "
                "Infobereich (KDE, Xfce, Cinnamon, MATE, LXQt) oder unter GNOME die Erweiterung "
                "\"AppIndicator and KStatusNotifierItem Support\".");
        });
    });
}

void THauptWindow::BuildParts(NotificationArea* area) {
    ui_->setupUi(this);
    move(190, 107);
    Button1 = ui_->Button1;
    const QIcon letter(QString::fromLatin1(LetterIcon));
    setWindowIcon(letter);
    ConnectGuarded(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    MediaPlayer1 = new MediaPlayer(this);
    MediaPlayer1->OnFinished = [this] { MediaPlayer1->Close(); };
    // The player checks the file as it plays: a file it can't open is reported after the
    // mail is shown.
    MediaPlayer1->OnOpenFailed = [this](const std::string& message) {
        if (cycle_)
            cycle_->SoundFileFailed(message);
    };

    TrayIcon1 = new TTrayIcon(this, area);
    TrayIcon1->SetIcon(IconImage(letter));
    TrayIcon1->SetHint(StoredHint);

    PopupMenu1 = new QMenu(this);
    Einstellungen1 = PopupMenu1->addAction(QString::fromUtf8("Einstellungen..."));
    QFont bold = Einstellungen1->font();
    bold.setBold(true);
    Einstellungen1->setFont(bold);
    PopupMenu1->setDefaultAction(Einstellungen1);
    N1 = PopupMenu1->addSeparator();
    Beenden1 = PopupMenu1->addAction(QString::fromUtf8("Beenden"));
    ConnectGuarded(Einstellungen1, &QAction::triggered, this, [this] { Einstellungen1Click(); });
    ConnectGuarded(Beenden1, &QAction::triggered, this, [this] { Beenden1Click(); });
    TrayIcon1->SetPopupMenu(PopupMenu1);
    TrayIcon1->OnDblClick = [this](TTrayIcon&) { TrayIcon1DblClick(); };
    // Without a tray host this window stands in for the icon; a host that comes later takes
    // the icon, and the window shown in its place goes back to hidden.
    TrayIcon1->SetStandIn(this);
    TrayIcon1->OnShownChange = [this](TTrayIcon& tray) {
        if (tray.Shown() && shownForMissingTray_) {
            shownForMissingTray_ = false;
            Application::instance()->Minimize();
        }
    };
    // New mail is also told by the desktop's notification; a click on it opens the settings.
    notifier_ = CreateDesktopNotifier(TrayIcon1->Area());
    notifier_->OnActivated = [this] { TrayIcon1DblClick(); };

    Timer1 = new Timer(this, StartInterval);
    Timer1->OnTimer = [this] { Timer1Timer(); };

    NMPOP31 = new Pop3Client(this);
    NMPOP31->Port = 110;
    NMPOP31->TimeOut = 5000;

    ClientDataSet1.Open();

    ClientSocket1 = new ClientSocket(this);
    ClientSocket1->SetPort(0);
    ClientSocket1->SetService("http");
    ClientSocket1->OnConnect = [this](ClientSocket& socket) { ClientSocket1Connect(socket); };
    ClientSocket1->OnError = [this](ClientSocket& socket, ErrorEvent event, int& errorCode) {
        ClientSocket1Error(socket, event, errorCode);
    };
    ClientSocket1->OnLookupError = [this](ClientSocket&, const std::exception& error) {
        cycle_->LookupFailed(error);
    };

    parts_ = std::make_unique<CycleParts>(*Timer1, *ClientSocket1, *NMPOP31, *MediaPlayer1,
                                          *TrayIcon1, *notifier_);
    cycle_ = std::make_unique<CheckCycle>(
        CheckCycle::Parts{parts_->timer, parts_->probe, parts_->client, parts_->player,
                          parts_->display, ApplicationBoxes(), parts_->log},
        ClientDataSet1, Results);
    cycle_->SetNotifier(&parts_->notifier);

    form_ = std::make_unique<MainForm>(static_cast<MainWindowView&>(*this), ApplicationBoxes(),
                                       parts_->log, ClientDataSet1);

    wakeWatcher_ = new WakeWatcher(this);
    wakeWatcher_->OnWake = [this] { cycle_->Woken(); };
}

THauptWindow::~THauptWindow() {
    if (cycle_)
        cycle_->Stop();
    if (Timer1)
        Timer1->SetEnabled(false);
    if (ClientSocket1)
        ClientSocket1->Close();
    notifier_.reset(); // a balloon belongs to the icon's entry
    delete TrayIcon1;  // removes the notification icon
    TrayIcon1 = nullptr;
    // The open table saves itself as it closes; a closed one is not saved.
    try {
        ClientDataSet1.Close();
    } catch (const std::exception& e) {
        // Ended by a signal nobody can answer a box: say it on stderr instead.
        if (form_ && form_->QuietEnd())
            std::fprintf(stderr, "%s\n", Application::ErrorBoxText(e.what()).c_str());
        else
            Application::instance()->ShowException(e);
    }
    delete IconZu;
    delete IconAuf;
    IconZu = nullptr;
    IconAuf = nullptr;
    if (HauptWindow == this)
        HauptWindow = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Start-up and end

void THauptWindow::FormCreate() {
    EinstellungenLesen();
    IconZu = new IconImage;
    IconAuf = new IconImage;
    IconZu->LoadFromFile("MailClose.ico");
    IconAuf->LoadFromFile("MailOpen.ico");
    TrayIcon1->SetIcon(*IconZu);
    setWindowState(windowState() | Qt::WindowMinimized);
    ClientDataSet1.Reload();
}

void THauptWindow::TrayIcon1DblClick() {
    if (Configwindow == nullptr)
        return;
    // Minimised by the user: restored, keeping a maximised state.
    if (Configwindow->isMinimized())
        Configwindow->setWindowState(Configwindow->windowState() & ~Qt::WindowMinimized);
    Configwindow->show();
    Configwindow->raise();
    Configwindow->activateWindow();
}

void THauptWindow::Einstellungen1Click() {
    TrayIcon1DblClick();
}

void THauptWindow::Beenden1Click() {
    form_->Beenden1Click();
}

void THauptWindow::RequestClose() {
    // Asked directly, not through QWidget::close(): a second request while the first
    // question is open must ask again (close() does nothing while the window is closing).
    form_->RequestClose();
}

void THauptWindow::FormCloseQuery(bool& CanClose) {
    form_->FormCloseQuery(CanClose);
}

void THauptWindow::closeEvent(QCloseEvent* event) {
    if (!form_->CloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    Terminate();
}

void THauptWindow::Terminate() {
    Application::instance()->Terminate();
}

void THauptWindow::CommitDataRequest(QSessionManager& manager) {
    if (!form_->CloseApproved() && manager.allowsInteraction()) {
        bool canClose = true;
        form_->FormCloseQuery(canClose);
        // A "&Ja" to a nested question meanwhile has already agreed to end.
        if (!canClose && !form_->CloseApproved()) {
            // The end of the interaction tells the session manager that the logout is off.
            manager.cancel();
            return;
        }
        manager.release();
    }
    // The session may end: the settings now, the table at the normal end.
    form_->WriteSettingsAtEnd();
}

void THauptWindow::EndWithoutQuestion() {
    form_->EndWithoutQuestion();
}

// ---------------------------------------------------------------------------------------------
// The check cycle's handlers

void THauptWindow::Timer1Timer() {
    cycle_->Timer1Timer();
}

void THauptWindow::ClientSocket1Connect(ClientSocket&) {
    cycle_->ClientSocket1Connect();
}

void THauptWindow::ClientSocket1Error(ClientSocket&, ErrorEvent, int& ErrorCode) {
    cycle_->ClientSocket1Error(ErrorCode);
}

void THauptWindow::Button1Click() {
    cycle_->Button1Click();
}
