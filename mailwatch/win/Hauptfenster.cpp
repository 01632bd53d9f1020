// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/win/Hauptfenster.h"

// The component's header before the Win32 macros (its constants share their names).
#include "trayicon/TrayIcon.h"

#include "data/Funktionen.h"
#include "dialogs/win/Configfenster.h"
#include "mailwatch/CheckCycle.h"
#include "mailwatch/CycleAdapters.h"
#include "mailwatch/win/FailureLogFile.h"
#include "platform/core/Boxes.h"
#include "platform/core/DesktopNotifier.h"
#include "platform/win/Application.h"
#include "platform/win/ClientSocket.h"
#include "platform/win/MediaPlayer.h"
#include "platform/win/Pop3Client.h"
#include "platform/win/Timer.h"
#include "platform/win/WakeWatcher.h"
#include "platform/win/Win32NotificationArea.h"
#include "resources/win/ResourceIds.h"

// winspool.h's macro (SetPortA/SetPortW), not the socket's member.
#undef SetPort

THauptWindow* HauptWindow = nullptr;
IconImage* IconZu = nullptr;
IconImage* IconAuf = nullptr;

namespace {
const char* const StoredHint = "KuverTix - Sind Email auf dem Server";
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
    FailureLogFile log; // a GUI program has no standard error
};

THauptWindow::THauptWindow(Boxes& boxes) : DialogWindow(IdHauptWindow), boxes_(boxes) {
    HauptWindow = this;
    try {
        BuildParts();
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
}

void THauptWindow::BuildParts() {
    Create(nullptr);
    // Shown only after a failed start: at 190, 107 (pixels at 96 dpi) as the layout places it.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    SetWindowPos(Handle(), nullptr, MulDiv(190, dpi, 96), MulDiv(107, dpi, 96), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    HICON letter = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IdBrief));
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(letter));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(letter));
    letter_ = IconImage(letter);
    Application* application = Application::instance();
    application->SetIcon(letter_);
    application->SetMainForm(Handle());

    MediaPlayer1 = new MediaPlayer;
    MediaPlayer1->OnFinished = [this] { MediaPlayer1->Close(); };
    // The player checks the file as it opens it: a file it can't open is reported after the
    // mail is shown.
    MediaPlayer1->OnOpenFailed = [this](const std::string& message) {
        if (cycle_)
            cycle_->SoundFileFailed(message);
    };

    area_ = std::make_unique<Win32NotificationArea>();
    area_->OnMenuCommand = [this](unsigned id) {
        Dispatch([&] {
            if (id == Einstellungen1)
                Einstellungen1Click();
            else if (id == Beenden1)
                Beenden1Click();
        });
    };
    TrayIcon1 = new TTrayIcon(nullptr, area_.get());
    TrayIcon1->SetIcon(letter_);
    TrayIcon1->SetHint(StoredHint);

    PopupMenu1 = CreatePopupMenu();
    AppendMenuW(PopupMenu1, MF_STRING, Einstellungen1, L"Einstellungen...");
    AppendMenuW(PopupMenu1, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(PopupMenu1, MF_STRING, Beenden1, L"Beenden");
    SetMenuDefaultItem(PopupMenu1, Einstellungen1, FALSE); // shown bold
    TrayIcon1->SetPopupMenu(PopupMenu1);
    TrayIcon1->OnDblClick = [this](TTrayIcon&) { TrayIcon1DblClick(); };
    // New mail is also told by the icon's balloon; a click on it opens the settings.
    notifier_ = CreateDesktopNotifier(*area_);
    notifier_->OnActivated = [this] { TrayIcon1DblClick(); };

    Timer1 = new Timer(nullptr, StartInterval);
    Timer1->OnTimer = [this] { cycle_->Timer1Timer(); };

    NMPOP31 = new Pop3Client;
    NMPOP31->Port = 110;
    NMPOP31->TimeOut = 5000;

    ClientDataSet1.Open();

    ClientSocket1 = new ClientSocket;
    ClientSocket1->SetPort(0);
    ClientSocket1->SetService("http");
    ClientSocket1->OnConnect = [this](ClientSocket&) { cycle_->ClientSocket1Connect(); };
    ClientSocket1->OnError = [this](ClientSocket&, ErrorEvent, int& errorCode) {
        cycle_->ClientSocket1Error(errorCode);
    };
    ClientSocket1->OnLookupError = [this](ClientSocket&, const std::exception& error) {
        cycle_->LookupFailed(error);
    };

    parts_ = std::make_unique<CycleParts>(*Timer1, *ClientSocket1, *NMPOP31, *MediaPlayer1,
                                          *TrayIcon1, *notifier_);
    cycle_ = std::make_unique<CheckCycle>(CheckCycle::Parts{parts_->timer, parts_->probe,
                                                            parts_->client, parts_->player,
                                                            parts_->display, boxes_, parts_->log},
                                          ClientDataSet1, Results);
    cycle_->SetNotifier(&parts_->notifier);

    form_ = std::make_unique<MainForm>(*this, boxes_, parts_->log, ClientDataSet1);

    wakeWatcher_ = new WakeWatcher;
    wakeWatcher_->OnWake = [this] { cycle_->Woken(); };
}

THauptWindow::~THauptWindow() {
    if (cycle_)
        cycle_->Stop();
    delete wakeWatcher_;
    if (Timer1)
        Timer1->SetEnabled(false);
    if (ClientSocket1)
        ClientSocket1->Close();
    if (TrayIcon1)
        TrayIcon1->SetPopupMenu(nullptr);
    if (cycle_)
        cycle_->SetNotifier(nullptr);
    notifier_.reset(); // the balloon belongs to the icon's entry
    delete TrayIcon1;  // removes the notification icon
    TrayIcon1 = nullptr;
    // The open table saves itself as it closes; a closed one is not saved.
    try {
        ClientDataSet1.Close();
    } catch (const std::exception& e) {
        // Ended at another program's request nobody may answer a box: the log instead.
        if (form_ && form_->QuietEnd())
            parts_->log.WriteLine(Application::ErrorBoxText(e.what()));
        else
            Application::instance()->ShowException(e);
    }
    form_.reset();
    cycle_.reset();
    parts_.reset();
    delete ClientSocket1;
    delete NMPOP31;
    delete Timer1;
    delete MediaPlayer1;
    if (PopupMenu1)
        DestroyMenu(PopupMenu1);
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
    // Recorded, not shown: the message loop then minimises the application instead.
    SetWindowLongPtrW(Handle(), GWL_STYLE, GetWindowLongPtrW(Handle(), GWL_STYLE) | WS_MINIMIZE);
    ClientDataSet1.Reload();
}

void THauptWindow::TrayIcon1DblClick() {
    if (Configwindow != nullptr)
        Configwindow->ShowAndRaise();
}

void THauptWindow::Einstellungen1Click() {
    TrayIcon1DblClick();
}

void THauptWindow::Beenden1Click() {
    form_->Beenden1Click();
}

void THauptWindow::Button1Click() {
    cycle_->Button1Click();
}

void THauptWindow::RequestClose() {
    form_->RequestClose();
}

void THauptWindow::FormCloseQuery(bool& CanClose) {
    form_->FormCloseQuery(CanClose);
}

void THauptWindow::Terminate() {
    Application::instance()->Terminate();
}

void THauptWindow::CommitDataRequest(SessionEnd& session) {
    // A "&Ja" to a nested question meanwhile has already agreed to end.
    if (!form_->CloseApproved() && session.AllowsInteraction() && !form_->CloseQuery() &&
        !form_->CloseApproved())
        session.Cancel();
}

void THauptWindow::SessionEnding() {
    form_->WriteSettingsAtEnd();
    // The process may end when the session's message returns: the table now too.
    try {
        ClientDataSet1.SaveToFile();
    } catch (const std::exception& e) {
        parts_->log.WriteLine(Application::ErrorBoxText(e.what()));
    }
    Terminate();
}

void THauptWindow::EndWithoutQuestion() {
    form_->EndWithoutQuestion();
}

void THauptWindow::OnCommand(int id, int code) {
    if (id == IdButton1Test && code == BN_CLICKED)
        Button1Click();
}

void THauptWindow::OnClose() {
    RequestClose();
}
