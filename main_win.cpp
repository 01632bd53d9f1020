// SPDX-License-Identifier: GPL-3.0-or-later
// Kuvertix for Windows: watches POP3 mailboxes and shows in the notification area whether mail
// is waiting. The windows are Win32 dialogs over the shared forms' logic.
#include "KuvertixVersion.h"
#include "data/Funktionen.h"
#include "dialogs/win/Configfenster.h"
#include "mailwatch/win/FailureLogFile.h"
#include "mailwatch/win/Hauptfenster.h"
#include "platform/core/Boxes.h"
#include "platform/win/Application.h"
#include "platform/win/DialogWindow.h"
#include "platform/win/MediaPlayer.h"
#include "platform/win/SingleInstance.h"
#include "platform/win/WideText.h"
#include "resources/win/ResourceIds.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {
// "--version": a GUI program has no console of its own; the line goes to the output it was
// given, or to the console of the program that started it.
int PrintVersion() {
    const std::string line = "Kuvertix " KUVERTIX_VERSION_TEXT "\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 0;
}

std::string CurrentFolder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return BytesFromWide(folder);
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool version = argc > 1 && std::wcscmp(argv[1], L"--version") == 0;
    LocalFree(argv);
    if (version)
        return PrintVersion();

    FunktionenInitialisieren();
    Application application;

    // One program per user and working folder: a second start hands over to the running one
    // (which shows its settings window) and ends before it reads or writes a file.
    SingleInstance instance(CurrentFolder());
    bool showRequested = false; // asked for before the windows exist
    TConfigwindow* shown = nullptr;
    instance.OnActivate = [&] {
        if (shown)
            shown->ShowAndRaise();
        else
            showRequested = true;
    };
    switch (instance.Claim()) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::NoAnswer:
        // A GUI program has no standard error: the line goes to the log.
        FailureLogFile().WriteLine("kuvertix: Kuvertix läuft bereits in " + CurrentFolder() +
                                   ", antwortet aber nicht");
        return 1;
    case SingleInstance::Role::Alone:
        FailureLogFile().WriteLine(
            "kuvertix: keine Sperre möglich; ein zweiter Start wird nicht erkannt");
        break;
    case SingleInstance::Role::First:
        break;
    }

    // Session end (logoff, shutdown): the question when the session allows one, then the
    // settings and the table kept before the process may be ended.
    application.OnCommitDataRequest = [](SessionEnd& session) {
        if (HauptWindow != nullptr)
            HauptWindow->CommitDataRequest(session);
    };
    application.OnSessionEnd = [] {
        if (HauptWindow != nullptr)
            HauptWindow->SessionEnding();
    };

    std::unique_ptr<THauptWindow> mainWindow;
    try {
        mainWindow = std::make_unique<THauptWindow>(ApplicationBoxes());
    } catch (const std::exception& e) {
        // A refused notification icon or an unreadable accounts file ends the start.
        application.ShowException(e);
        return 1;
    }
    std::unique_ptr<TConfigwindow> configwindow;
    try {
        // Hidden; after the main window because its account list is bound to the account table.
        configwindow = std::make_unique<TConfigwindow>(mainWindow->ClientDataSet1,
                                                       mainWindow->Results, ApplicationBoxes());
    } catch (const std::exception& e) {
        application.ShowException(e);
        return 1;
    }
    // The preview player stays open on the last chosen file until another is chosen or the
    // program ends.
    MediaPlayer preview;
    configwindow->SetPreview({[&preview](const std::string& fileName) {
                                  preview.FileName = fileName;
                                  preview.Open();
                              },
                              [&preview] { return preview.IsOpen(); },
                              [&preview] { preview.Play(); }, [&preview] { preview.Stop(); }});
    shown = configwindow.get();

    if (showRequested)
        Dispatch([] { HauptWindow->TrayIcon1DblClick(); });
    const int status = application.Run();
    instance.StopAnswering();

    // Program end: the settings window first (it refers to the table), then the main window,
    // whose table saves itself as it closes.
    shown = nullptr;
    preview.Close();
    configwindow.reset();
    mainWindow.reset();
    return status;
}
