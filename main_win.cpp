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

#undef MessageBox // windows.h's macro, not Boxes::MessageBox

// The boxes the windows ask.
class ProgramBoxes : public Boxes {
public:
    void MessageBox(const std::string& text) override {
        MessageBoxW(nullptr, WideFromBytes(text).c_str(), Title().c_str(), MB_OK);
    }
    bool Confirm(const std::string& text) override {
        return MessageBoxW(nullptr, WideFromBytes(text).c_str(), L"Bestätigung",
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    bool ConfirmOkCancel(const std::string& text) override {
        return MessageBoxW(nullptr, WideFromBytes(text).c_str(), L"Bestätigung",
                           MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
    }
    void ShowErrorText(const std::string& message) override {
        MessageBoxW(nullptr, WideFromBytes(message).c_str(), Title().c_str(), MB_OK | MB_ICONSTOP);
    }

private:
    static std::wstring Title() { return WideFromBytes(Application::instance()->Title()); }
};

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

    ProgramBoxes boxes;
    DialogWindow::Guard = [&boxes](const std::function<void()>& handler) {
        try {
            handler();
        } catch (const std::exception& e) {
            boxes.ShowErrorText(e.what());
        }
    };
    PollResults results;
    AccountTable table("Kuvertix.cds");
    std::unique_ptr<Win32Hauptfenster> mainWindow;
    try {
        table.Open();
        mainWindow = std::make_unique<Win32Hauptfenster>();
    } catch (const std::exception& e) {
        boxes.ShowErrorText(e.what());
        return 1;
    }
    TConfigwindow configwindow(table, results, boxes);

    mainWindow->OnEinstellungen = [&] { configwindow.ShowAndRaise(); };
    mainWindow->OnBeenden = [&] {
        table.SaveToFile();
        EinstellungenSchreiben();
        if (boxes.Confirm("Wollen sie das Programm wirklich beenden? Die automatische "
                          "Überprüfung der Emailkonten wird damit abgeschaltet!"))
            PostQuitMessage(0);
    };
    EinstellungenLesen();
    const int status = RunMessageLoop();
    table.Close();
    return status;
}
