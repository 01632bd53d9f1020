// SPDX-License-Identifier: GPL-3.0-or-later
// Kuvertix for Windows: watches POP3 mailboxes and shows in the notification area whether mail
// is waiting. The windows are Win32 dialogs over the shared forms' logic.
#include "KuvertixVersion.h"
#include "data/Funktionen.h"
#include "dialogs/win/Win32Configwindow.h"
#include "dialogs/win/Win32EingabeKonto.h"
#include "mailwatch/win/Win32Hauptfenster.h"
#include "platform/win/Application.h"
#include "platform/win/DialogWindow.h"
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

int RunMessageLoop() {
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1)
            return 1;
        if (DialogWindow::PreTranslate(&message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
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

    std::unique_ptr<Win32Hauptfenster> mainWindow;
    try {
        mainWindow = std::make_unique<Win32Hauptfenster>();
    } catch (const std::exception&) {
        return 1;
    }
    Win32Configwindow configwindow;
    configwindow.Create(nullptr);

    mainWindow->OnEinstellungen = [&] { configwindow.Show(); };
    mainWindow->OnBeenden = [] { PostQuitMessage(0); };
    configwindow.OnAction = [&](int id) {
        if (id == IdCommit || id == IdCancel) {
            configwindow.Hide();
        } else if (id == IdKontoneu) {
            Win32EingabeKonto editor;
            editor.Execute(configwindow.Handle(), mainWindow->Handle());
        }
    };
    configwindow.OnCloseBox = [&] { configwindow.Hide(); };

    return RunMessageLoop();
}
