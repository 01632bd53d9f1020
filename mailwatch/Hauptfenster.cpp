// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/Hauptfenster.h"

#include "data/Funktionen.h"
#include "dialogs/qt/Configfenster.h"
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
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

THauptWindow* HauptWindow = nullptr;
IconImage* IconZu = nullptr;
IconImage* IconAuf = nullptr;

namespace {
const char* const StoredHint = "KuverTix - Sind Email auf dem Server";
const char* const LetterIcon = ":/icons/Brief.ico";
constexpr std::uint32_t StartInterval = 60000;
constexpr std::uint32_t TestMailInterval = 900000;
constexpr std::uint32_t TestFailInterval = 60000;

// Sets a flag for the lifetime of a scope, also when the scope is left by an exception.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};
} // namespace

// The running poll: the IDs taken at its start, read one by one when their turn comes, so the
// table's current record (the settings window's selection) never moves.
struct THauptWindow::Poll {
    std::vector<std::int32_t> ids;
    std::size_t next = 0;
    std::time_t started = std::time(nullptr);
    std::int32_t current = 0; // the account being polled
    std::string name;         // its Verbindung
    std::set<std::int32_t> polled;
    int failed = 0;
    std::vector<std::pair<std::string, std::int32_t>> withMail; // name and count, table order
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
        ShowLookupFailure(error);
    };

    // After a resume or when the network comes back, a cycle starts as a tick starts it; a
    // stopped timer (interval 0) means no checks, and stays so.
    wakeWatcher_ = new WakeWatcher(this);
    wakeWatcher_->OnWake = [this] {
        if (Timer1->Interval() != 0)
            Timer1Timer();
    };
}

THauptWindow::~THauptWindow() {
    poll_.reset();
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
        if (quietEnd_)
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
    settingsRead_ = true;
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
    ClientDataSet1.SaveToFile();
    EinstellungenSchreiben();
    RequestClose();
}

void THauptWindow::RequestClose() {
    // Asked directly, not through QWidget::close(): a second request while the first
    // question is open must ask again (close() does nothing while the window is closing).
    bool canClose = true;
    if (!closeApproved_)
        FormCloseQuery(canClose);
    if (!canClose)
        return;
    closeApproved_ = true;
    Application::instance()->Terminate();
}

void THauptWindow::FormCloseQuery(bool& CanClose) {
    CanClose = Application::instance()->Confirm(
        "Wollen sie das Programm wirklich beenden? Die automatische Überprüfung der "
        "Emailkonten wird damit abgeschaltet!");
}

void THauptWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    if (!closeApproved_)
        FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    closeApproved_ = true;
    Application::instance()->Terminate();
}

void THauptWindow::CommitDataRequest(QSessionManager& manager) {
    if (!closeApproved_ && manager.allowsInteraction()) {
        bool canClose = true;
        FormCloseQuery(canClose);
        manager.release();
        // A "&Ja" to a nested question meanwhile has already agreed to end.
        if (!canClose && !closeApproved_) {
            manager.cancel();
            return;
        }
    }
    // The session may end: the settings now, the table at the normal end.
    WriteSettingsAtEnd();
}

void THauptWindow::EndWithoutQuestion() {
    closeApproved_ = true;
    quietEnd_ = true;
    WriteSettingsAtEnd();
    Application::instance()->Terminate();
}

// At an end the user agreed to other than "Beenden" (logout, termination signal) the settings
// are written as "Beenden" writes them; the table follows as the window goes. Nobody may be
// there to answer a box, and nothing may hold up the end: a failure goes to stderr. Settings
// that could not be read at start are not written over unasked (only "Beenden" does that).
void THauptWindow::WriteSettingsAtEnd() {
    if (!settingsRead_) {
        std::fprintf(stderr, "kuvertix: Einstellungen nicht gespeichert: sie waren beim Start "
                             "nicht lesbar\n");
        return;
    }
    try {
        EinstellungenSchreiben();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", Application::ErrorBoxText(e.what()).c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Check timer and connectivity probe

std::uint32_t THauptWindow::IntervalFromMinutes(std::int32_t minutes) {
    // Unsigned arithmetic gives the 32-bit product's bits without signed overflow.
    return static_cast<std::uint32_t>(minutes) * 60000u;
}

std::int32_t THauptWindow::AddCount(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

void THauptWindow::Timer1Timer() {
    ClientSocket1->SetHost(Testserver.empty() ? std::string("localhost") : Testserver);
    ClientSocket1->Open();
}

void THauptWindow::ClientSocket1Connect(ClientSocket& Socket) {
    Socket.Close();
    TrayIcon1->SetHint("Verbindung offen - POP-Server suchen");
    Timer1->SetInterval(IntervalFromMinutes(SpannePOP));
    // One poll or Test at a time on the one client: this cycle's poll is skipped.
    if (PollRunning() || TestRunning() || NMPOP31->Busy())
        return;
    StartPoll();
}

void THauptWindow::ClientSocket1Error(ClientSocket& Socket, ErrorEvent, int& ErrorCode) {
    ErrorCode = 0;
    // One failure box at a time: a failure while it is open goes straight on.
    if (!failureBoxOpen_) {
        const std::string host = Socket.Host();
        FlagScope open(failureBoxOpen_);
        Application::instance()->MessageBox("Keine Verbindung zum Server " + host);
    }
    Timer1->SetInterval(IntervalFromMinutes(SpanneINet));
    if (MailSumme <= 0)
        TrayIcon1->SetHint("Keine Internetverbindung");
    else
        TrayIcon1->SetHint(std::to_string(MailSumme) + " Email vorhanden");
}

void THauptWindow::ShowLookupFailure(const std::exception& error) {
    // One lookup-failure box at a time: a failure while it is open shows nothing more.
    if (lookupBoxOpen_)
        return;
    FlagScope open(lookupBoxOpen_);
    Application::instance()->ShowException(error);
}

// ---------------------------------------------------------------------------------------------
// Mailbox poll and notification

void THauptWindow::StartPoll() {
    MailSumme = 0;
    auto poll = std::make_unique<Poll>();
    poll->ids = ClientDataSet1.IDs();
    poll_ = std::move(poll);
    PollNextAccount();
}

void THauptWindow::PollNextAccount() {
    // Errors reading the table or the key end the poll and reach the error box.
    try {
        while (poll_ && poll_->next < poll_->ids.size()) {
            const std::int32_t id = poll_->ids[poll_->next++];
            const std::optional<AccountRecord> account = ClientDataSet1.FindID(id);
            if (!account)
                continue; // deleted since the poll began
            poll_->current = id;
            poll_->name = account->Verbindung;
            NMPOP31->Host = account->Servername;
            NMPOP31->UserID = account->Benutzername;
            NMPOP31->Password = Kodieren(account->Passwort, Kontenschluessel());
            NMPOP31->Connect([this](std::exception_ptr error) { PollAccountConnected(error); });
            return;
        }
    } catch (...) {
        poll_.reset();
        throw;
    }
    EndPoll();
}

void THauptWindow::PollAccountConnected(std::exception_ptr error) {
    if (!poll_)
        return;
    RecordAccountResult(error);
    if (error) {
        PollNextAccount();
        return;
    }
    MailSumme = AddCount(MailSumme, NMPOP31->MessageCount());
    if (NMPOP31->MessageCount() > 0)
        poll_->withMail.emplace_back(poll_->name, NMPOP31->MessageCount());
    NMPOP31->Disconnect([this](std::exception_ptr) {
        // A refused QUIT after a counted STAT is discarded: the count stays.
        if (poll_)
            PollNextAccount();
    });
}

// The account's result under its ID, for the settings window; a failure also goes to stderr
// (the session's log) with the account's name and the reason.
void THauptWindow::RecordAccountResult(std::exception_ptr error) {
    AccountResult result;
    result.when = poll_->started;
    if (!error) {
        result.ok = true;
        result.count = NMPOP31->MessageCount();
    } else {
        ++poll_->failed;
        std::string message;
        try {
            std::rethrow_exception(error);
        } catch (const EPop3Error& e) {
            result.reason = e.Reason();
            message = e.Message();
        } catch (const std::exception& e) {
            result.reason = message = e.what();
        } catch (...) {
            result.reason = message = "Unbekannter Fehler";
        }
        std::string line =
            "kuvertix: Konto \"" + poll_->name + "\" nicht abgefragt: " + result.reason;
        if (message != result.reason)
            line += " (" + message + ")";
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?'; // one line, whatever the account's name holds
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    poll_->polled.insert(poll_->current);
    Results.Record(poll_->current, result);
}

void THauptWindow::EndPoll() {
    // Results of accounts deleted meanwhile go.
    PollSummary summary;
    summary.when = poll_->started;
    summary.accounts = static_cast<int>(poll_->polled.size());
    summary.failed = poll_->failed;
    summary.total = MailSumme;
    const std::set<std::int32_t> polled = std::move(poll_->polled);
    const auto withMail = std::move(poll_->withMail);
    poll_.reset();
    Results.Finish(summary, polled);
    const bool hadMail = MailVorhanden;
    const std::int32_t previousTotal = lastPollTotal_;
    lastPollTotal_ = MailSumme;
    Notify();
    // New mail: at the change from no mail to mail, and when the total rose since the last
    // poll.
    if (MeldungAn && MailVorhanden && (!hadMail || MailSumme > previousTotal))
        notifier_->Show("Neue Emails", NotificationBody(TrayIcon1->Hint(), withMail), IconAuf);
}

// The tip's text, then the accounts with mail and their counts while the line stays short.
std::string
THauptWindow::NotificationBody(const std::string& hint,
                               const std::vector<std::pair<std::string, std::int32_t>>& withMail) {
    constexpr std::size_t MaxLine = 120;
    std::string line;
    for (const auto& [name, count] : withMail) {
        std::string item = name + ": " + std::to_string(count);
        for (char& c : item)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        const std::string next = line.empty() ? item : line + ", " + item;
        if (next.size() > MaxLine) {
            line += line.empty() ? "…" : ", …";
            break;
        }
        line = next;
    }
    return line.empty() ? hint : hint + "\n" + line;
}

// The tip's text, with a second line when accounts could not be checked in the last poll.
std::string THauptWindow::WithFailures(std::string hint) const {
    const int failed = Results.Last().failed;
    if (failed > 0)
        hint += "\n" + std::to_string(failed) + (failed == 1 ? " Konto" : " Konten") +
                " nicht abgefragt";
    return hint;
}

void THauptWindow::SelectIcon(const IconImage* icon) {
    // Without icon objects (the settings could not be read at start) the icon stays as it is.
    if (icon)
        TrayIcon1->SetIcon(*icon);
}

void THauptWindow::Notify() {
    if (MailSumme <= 0) {
        MailVorhanden = false;
        SelectIcon(IconZu);
        TrayIcon1->SetHint(WithFailures("Keine Emails vorhanden"));
        return;
    }
    std::string soundError;
    if (!MailVorhanden && AudioAn && !Audiodatei.empty()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(Audiodatei), ec)) {
            try {
                PlaySound();
            } catch (const EMediaError& e) {
                soundError = e.Message(); // shown once the mail is
            }
        }
    }
    MailVorhanden = true;
    SelectIcon(IconAuf);
    TrayIcon1->SetHint(WithFailures(std::to_string(MailSumme) + " Email auf dem Server!!"));
    // One box for a sound file that can't be opened at a time; the next poll after one
    // without mail tries the file again.
    if (!soundError.empty() && !soundBoxOpen_) {
        FlagScope open(soundBoxOpen_);
        Application::instance()->ShowErrorText(soundError);
    }
}

void THauptWindow::PlaySound() {
    MediaPlayer1->FileName = Audiodatei;
    MediaPlayer1->Open();
    if (!MediaPlayer1->Play())
        MediaPlayer1->Close(); // no device: no sound, no message
}

// ---------------------------------------------------------------------------------------------
// Test button

void THauptWindow::Button1Click() {
    if (PollRunning() || TestRunning() || NMPOP31->Busy())
        return;
    NMPOP31->Host = TestkontoServer();
    NMPOP31->UserID = TestkontoBenutzer();
    NMPOP31->Password = TestkontoPasswort();
    testRunning_ = true;
    NMPOP31->Connect([this](std::exception_ptr error) { TestConnected(error); });
}

void THauptWindow::TestConnected(std::exception_ptr error) {
    if (error) {
        TestFailed();
        return;
    }
    MailSumme = AddCount(MailSumme, NMPOP31->MessageCount());
    if (MailSumme > 0) {
        MailVorhanden = true;
        Timer1->SetInterval(TestMailInterval);
        SelectIcon(IconAuf);
    }
    NMPOP31->Disconnect([this](std::exception_ptr quitError) {
        if (quitError)
            TestFailed();
        else
            testRunning_ = false;
    });
}

void THauptWindow::TestFailed() {
    testRunning_ = false;
    if (!MailVorhanden) {
        Timer1->SetInterval(TestFailInterval);
        TrayIcon1->SetHint("Kuvertix - keine Verbindung offen");
    } else {
        TrayIcon1->SetHint("Kuvertix - " + std::to_string(MailSumme) + " Emails auf dem Server");
    }
}
