// SPDX-License-Identifier: GPL-3.0-or-later
// Kuvertix: watches POP3 mailboxes and shows in the notification area whether mail is waiting.
#include "data/Funktionen.h"
#include "dialogs/qt/Configfenster.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/Application.h"
#include "platform/qt/SingleInstance.h"
#include "platform/qt/TerminationSignals.h"

#include <QDir>
#include <QSessionManager>
#include <QStringList>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // The units' start values.
    FunktionenInitialisieren();

    Application application(argc, argv);
    // Qt has taken its own options; the program reads none, so anything left is a mistake
    // (the launcher answers --help, --version and --autostart).
    if (const QStringList rest = QCoreApplication::arguments().mid(1); !rest.isEmpty()) {
        const QString& first = rest.constFirst();
        std::fprintf(stderr,
                     "kuvertix: %s \"%s\"; Aufruf: kuvertix [--autostart on|off|status] [--help] "
                     "[--version] [Qt-Optionen]\n",
                     first.startsWith(u'-') ? "unbekannte Option" : "unerwartetes Argument",
                     qPrintable(first));
        return 2;
    }
    application.setQuitOnLastWindowClosed(false); // the program lives in the notification area
    application.SetIcon(QIcon(QStringLiteral(":/icons/Brief.ico")));

    // One program per user and working directory: a second start hands over to the running one
    // (which shows its settings window) and ends before it reads or writes a file.
    SingleInstance instance(QDir::current().canonicalPath());
    bool showRequested = false; // asked for before the windows exist
    instance.OnActivate = [&showRequested] {
        if (HauptWindow == nullptr || Configwindow == nullptr) {
            showRequested = true; // answered once the window is shown
            return false;
        }
        HauptWindow->TrayIcon1DblClick();
        return true;
    };
    switch (instance.Claim()) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::NoAnswer:
        std::fprintf(stderr, "kuvertix: Kuvertix läuft bereits in %s, antwortet aber nicht\n",
                     qPrintable(QDir::currentPath()));
        return 1;
    case SingleInstance::Role::Alone:
        std::fprintf(stderr, "kuvertix: keine Sperrdatei möglich; ein zweiter Start wird nicht "
                             "erkannt\n");
        break;
    case SingleInstance::Role::First:
        break;
    }

    // Termination signals end the program in order, without the question: the settings and
    // the table are saved.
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
        Configwindow = new TConfigwindow(HauptWindow->ClientDataSet1, HauptWindow->Results);
    } catch (const std::exception& e) {
        application.ShowException(e);
        delete HauptWindow;
        return 1;
    }

    if (showRequested) {
        Dispatch([] { HauptWindow->TrayIcon1DblClick(); });
        instance.Shown();
    }
    if (!terminationSignals.Received())
        status = application.Run();
    instance.StopAnswering();

    // Program end: the settings window first (it refers to the table), then the main window,
    // whose table saves itself as it closes.
    delete Configwindow;
    Configwindow = nullptr;
    delete HauptWindow;
    return status;
}
