// SPDX-License-Identifier: GPL-3.0-or-later
// Kuvertix: watches POP3 mailboxes and shows in the notification area whether mail is waiting.
#include "Application.h"
#include "Configfenster.h"
#include "Funktionen.h"
#include "Hauptfenster.h"
#include "TerminationSignals.h"

#include <QSessionManager>
#include <exception>

int main(int argc, char** argv) {
    // The units' start values (no command-line argument is read).
    FunktionenInitialisieren();

    Application application(argc, argv);
    application.setQuitOnLastWindowClosed(false); // the program lives in the notification area
    application.SetIcon(QIcon(QStringLiteral(":/icons/Brief.ico")));

    // Termination signals end the program in order, without the question: the table is saved.
    TerminationSignals terminationSignals([](int) {
        if (HauptWindow != nullptr)
            HauptWindow->EndWithoutQuestion();
        else
            Application::instance()->Terminate();
    });

    int status = 0;
    try {
        auto* mainWindow = new THauptWindow;
        application.SetMainForm(mainWindow);
        QObject::connect(&application, &QGuiApplication::commitDataRequest, mainWindow,
                         [mainWindow](QSessionManager& manager) {
                             Dispatch([&] { mainWindow->CommitDataRequest(manager); });
                         });
    } catch (const std::exception& e) {
        // A refused notification icon or an unreadable accounts file ends the start.
        application.ShowException(e);
        return 1;
    }

    try {
        // Hidden; after the main window because its account list is bound to the account table.
        Configwindow = new TConfigwindow(HauptWindow->ClientDataSet1);
    } catch (const std::exception& e) {
        application.ShowException(e);
        delete HauptWindow;
        return 1;
    }

    if (!terminationSignals.Received())
        status = application.Run();

    // Program end: the settings window first (it refers to the table), then the main window,
    // whose table saves itself as it closes.
    delete Configwindow;
    Configwindow = nullptr;
    delete HauptWindow;
    return status;
}
