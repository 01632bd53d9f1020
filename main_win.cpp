// SPDX-License-Identifier: GPL-3.0-or-later
// Kuvertix for Windows: watches POP3 mailboxes and shows in the notification area whether mail
// is waiting. The windows are Win32 dialogs over the shared forms' logic.
#include "KuvertixVersion.h"
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "dialogs/win/Configfenster.h"
#include "mailwatch/win/Win32Hauptfenster.h"
#include "platform/core/Boxes.h"
#include "platform/win/Application.h"
#include "platform/win/DialogWindow.h"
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

    Boxes& boxes = ApplicationBoxes();
    PollResults results;
    AccountTable table("Kuvertix.cds");
    std::unique_ptr<Win32Hauptfenster> mainWindow;
    try {
        table.Open();
        mainWindow = std::make_unique<Win32Hauptfenster>();
    } catch (const std::exception& e) {
        application.ShowException(e);
        return 1;
    }
    TConfigwindow configwindow(table, results, boxes);

    mainWindow->OnEinstellungen = [&] { configwindow.ShowAndRaise(); };
    mainWindow->OnBeenden = [&] {
        table.SaveToFile();
        EinstellungenSchreiben();
        if (boxes.Confirm("Wollen sie das Programm wirklich beenden? Die automatische "
                          "Überprüfung der Emailkonten wird damit abgeschaltet!"))
            application.Terminate();
    };
    EinstellungenLesen();
    table.Reload();
    SetWindowLongPtrW(mainWindow->Handle(), GWL_STYLE,
                      GetWindowLongPtrW(mainWindow->Handle(), GWL_STYLE) | WS_MINIMIZE);
    const int status = application.Run();
    table.Close();
    return status;
}
