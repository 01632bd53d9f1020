// SPDX-License-Identifier: GPL-3.0-or-later
// Building the main window, FormCreate's steps and their failures, "Beenden" and the other
// ways to end.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "dialogs/qt/Configfenster.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/Timer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Icons.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/WindowUnderTest.h"
#include "trayicon/TrayIcon.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

using Kind = Application::BoxKind;

namespace {
const std::string Question = "Wollen sie das Programm wirklich beenden? Die automatische "
                             "Überprüfung der Emailkonten wird damit abgeschaltet!";
}

class StartupTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<BoxRecorder> boxes;

    int RowsInFile() const {
        AccountTable t(sandbox->File("Kuvertix.cds").toStdString());
        t.Open();
        return t.RecordCount();
    }

private slots:
    void init() {
        sandbox = std::make_unique<Sandbox>();
        FunktionenInitialisieren();
        boxes = std::make_unique<BoxRecorder>();
        boxes->confirmAnswer = QMessageBox::No; // unless a case answers "&Ja"
    }
    void cleanup() {
        boxes.reset();
        sandbox.reset();
        QCOMPARE(HauptWindow, static_cast<THauptWindow*>(nullptr));
    }

    void firstStart() {
        WriteIcons(*sandbox);
        QVERIFY(!QFile::exists(sandbox->File("Kuvertix.cds")));
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        QCOMPARE(HauptWindow, w);
        QVERIFY(boxes->boxes.empty());
        QVERIFY(QFile::exists(sandbox->File("Kuvertix.cds")));
        QCOMPARE(RowsInFile(), 0);
        QVERIFY(w->ClientDataSet1.Active());
        QVERIFY(w->windowState() & Qt::WindowMinimized);
        QVERIFY(!w->isVisible());
        QVERIFY(IconZu && IconAuf && !IconZu->Empty() && !IconAuf->Empty());
        QCOMPARE(w->TrayIcon1->Icon().Handle(), IconZu->Handle());
        QCOMPARE(w->TrayIcon1->Hint(), std::string("KuverTix - Sind Email auf dem Server"));
        QCOMPARE(w->Timer1->Interval(), 60000u);
        QVERIFY(w->Timer1->RemainingTime() > 50000);
        // The stored layout.
        QCOMPARE(w->windowTitle(), QString("Startfenster"));
        QCOMPARE(w->Button1->text(), QString("Test"));
        QCOMPARE(w->Button1->geometry(), QRect(8, 8, 75, 25));
        QCOMPARE(w->pos(), QPoint(190, 107));
        QCOMPARE(w->PopupMenu1->actions().size(), 3);
        QCOMPARE(w->Einstellungen1->text(), QString("Einstellungen..."));
        QVERIFY(w->Einstellungen1->font().bold());
        QCOMPARE(w->PopupMenu1->defaultAction(), w->Einstellungen1);
        QVERIFY(w->N1->isSeparator());
        QCOMPARE(w->Beenden1->text(), QString("Beenden"));
        QCOMPARE(w->TrayIcon1->PopupMenu(), w->PopupMenu1);
    }

    // No notification area came: the window is shown in the icon's place (standing in for it),
    // with one box that says what happened and what helps; a host that comes later takes the
    // icon and the window is hidden again. After a failed start-up step it stays shown.
    void noNotificationArea_data() {
        QTest::addColumn<bool>("icons");
        QTest::newRow("normal start") << true;
        QTest::newRow("failed start-up step") << false;
    }
    void noNotificationArea() {
        QFETCH(bool, icons);
        WriteIcons(*sandbox, icons, icons);
        WindowUnderTest window(true, false);
        THauptWindow* w = window.window;
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        QCOMPARE(window.area->standIn, static_cast<QWidget*>(w));
        QTRY_COMPARE(boxes->Texts(Kind::Message).size(), std::size_t(1));
        const std::string text = boxes->Texts(Kind::Message)[0];
        QVERIFY2(text.find("keinen Infobereich") != std::string::npos, text.c_str());
        QVERIFY2(text.find("AppIndicator") != std::string::npos, text.c_str());
        QCOMPARE(boxes->boxes.back().caption, Application::instance()->Title());
        w->show(); // as the message loop shows it
        window.area->log.clear();
        window.area->HostComes();
        const bool hidden = std::find(window.area->log.begin(), window.area->log.end(),
                                      "ShowWindow SW_HIDE") != window.area->log.end();
        QCOMPARE(hidden, icons);
        QCOMPARE(Application::instance()->Minimized(), icons);
        Application::instance()->Restore();
    }

    // A missing icon: one error box naming the file of the failing step; the window keeps its
    // normal state (so it is shown) and the letter; the accounts file is not re-read.
    void missingIcon_data() {
        QTest::addColumn<bool>("closeIcon");
        QTest::addColumn<QString>("message");
        QTest::newRow("MailOpen.ico") << true << "Datei MailOpen.ico kann nicht geöffnet werden.";
        QTest::newRow("MailClose.ico")
            << false << "Datei MailClose.ico kann nicht geöffnet werden.";
    }
    void missingIcon() {
        QFETCH(bool, closeIcon);
        QFETCH(QString, message);
        WriteIcons(*sandbox, closeIcon, false);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        QCOMPARE(boxes->Texts(Kind::Error), std::vector<std::string>{message.toStdString()});
        QCOMPARE(boxes->boxes[0].caption, Application::instance()->Title());
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        QVERIFY(IconZu && IconAuf);
        QVERIFY(IconAuf->Empty());
        QVERIFY(w->TrayIcon1->Icon().Handle() != IconZu->Handle());
        QVERIFY(!w->TrayIcon1->Icon().Empty());
        QVERIFY(!QFile::exists(sandbox->File("Kuvertix.cds")));
        // Run shows "Startfenster".
        QTimer::singleShot(0, [] { Application::instance()->Terminate(); });
        Application::instance()->Run();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Startfenster"));
    }

    // Unreadable settings: FormCreate stops at step 1, no icon objects; a poll with mail
    // keeps the letter instead of selecting a missing icon.
    void settingsErrorLeavesNoIcons() {
        WriteIcons(*sandbox);
        sandbox->WriteSettings({"\"SpannePOP\"=\"kein Wert\""});
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        QCOMPARE(boxes->Texts(Kind::Error),
                 std::vector<std::string>{"Konnte Daten für 'SpannePOP' nicht holen."});
        QVERIFY(!IconZu && !IconAuf);
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        const std::uintptr_t letter = w->TrayIcon1->Icon().Handle();
        MailSumme = 0;
        Dispatch([w] { w->ClientSocket1Connect(*w->ClientSocket1); }); // empty table
        QTRY_COMPARE(w->TrayIcon1->Hint(), std::string("Keine Emails vorhanden"));
        QCOMPARE(w->TrayIcon1->Icon().Handle(), letter);
        QCOMPARE(boxes->boxes.size(), size_t(1));
        // An end by signal does not write over the settings it could not read.
        QFile store(sandbox->SettingsFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        const QByteArray stored = store.readAll();
        store.close();
        QTimer::singleShot(0, w, [w] { w->EndWithoutQuestion(); });
        QCOMPARE(Application::instance()->Run(), 0);
        QVERIFY(store.open(QIODevice::ReadOnly));
        QCOMPARE(store.readAll(), stored);
    }

    void unreadableAccountsFileEndsStart() {
        WriteIcons(*sandbox);
        QFile f(sandbox->File("Kuvertix.cds"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kein Kontenfile, sondern Text");
        f.close();
        RecordingNotificationArea area;
        bool threw = false;
        try {
            THauptWindow w(nullptr, &area);
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(HauptWindow, static_cast<THauptWindow*>(nullptr));
        QCOMPARE(area.windows, 0); // the icon was removed again
        // The file is left as it was.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("kein Kontenfile, sondern Text"));
    }

    // A refused notification icon ends the start: the constructor throws its error.
    void refusedIconEndsStart() {
        WriteIcons(*sandbox);
        RecordingNotificationArea area;
        area.acceptAdd = false;
        std::string message;
        try {
            THauptWindow w(nullptr, &area);
        } catch (const std::exception& e) {
            message = e.what();
        }
        QCOMPARE(message, std::string("Cannot create shell notification icon"));
        QCOMPARE(HauptWindow, static_cast<THauptWindow*>(nullptr));
        QVERIFY(boxes->boxes.empty());
    }

    // "Beenden", "&Nein": both files written, the program runs on; "Beenden" again writes
    // both again and asks again; "&Ja" ends the loop.
    void beendenAsksAfterSaving() {
        WriteIcons(*sandbox);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w && boxes->boxes.empty());
        AccountTable& t = w->ClientDataSet1;
        t.Append();
        t.SetField("Verbindung", "eins");
        t.Post();
        SpannePOP = 33;
        int rowsWhenAsked = -1;
        bool settingsWhenAsked = false;
        boxes->whileOpen = [&](const Application::BoxRequest& r) {
            if (r.kind != Kind::Confirm)
                return;
            rowsWhenAsked = RowsInFile();
            settingsWhenAsked = QFile::exists(sandbox->SettingsFile());
        };
        w->Beenden1->trigger();
        QCOMPARE(boxes->Texts(Kind::Confirm), std::vector<std::string>{Question});
        QCOMPARE(boxes->boxes[0].caption, std::string("Bestätigung"));
        QCOMPARE(rowsWhenAsked, 1);
        QVERIFY(settingsWhenAsked);
        QVERIFY(!Application::instance()->Terminated());
        QCOMPARE(HauptWindow, w);

        // Second "Beenden", answered "&Ja": the loop ends.
        QFile::remove(sandbox->SettingsFile());
        boxes->confirmAnswer = QMessageBox::Yes;
        QTimer::singleShot(0, w->Beenden1, &QAction::trigger);
        QCOMPARE(Application::instance()->Run(), 0);
        QCOMPARE(boxes->Count(Kind::Confirm), 2);
        QVERIFY(QFile::exists(sandbox->SettingsFile()));
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(SpannePOP, 33);
    }

    // "Beenden" when the accounts file can't be saved (a directory in its place refuses the
    // save even as root): the error box, no question, the settings not written.
    void beendenWhenTableCannotBeSaved() {
        WriteIcons(*sandbox);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w && boxes->boxes.empty());
        QVERIFY(QFile::remove(sandbox->File("Kuvertix.cds")));
        QVERIFY(QDir().mkdir(sandbox->File("Kuvertix.cds")));
        w->Beenden1->trigger();
        QCOMPARE(boxes->Count(Kind::Error), 1);
        QCOMPARE(boxes->Count(Kind::Confirm), 0);
        QVERIFY(!QFile::exists(sandbox->SettingsFile()));
        QVERIFY(!Application::instance()->Terminated());
        QVERIFY(QDir(sandbox->File("Kuvertix.cds")).removeRecursively());
    }

    // A termination signal's end writes the settings as "Beenden" does, then the table as the
    // window goes; settings that can't be written are reported on stderr and the end goes on.
    void signalEndWritesSettingsThenTable() {
        WriteIcons(*sandbox);
        {
            WindowUnderTest window;
            THauptWindow* w = window.window;
            QVERIFY(w);
            w->ClientDataSet1.Append();
            w->ClientDataSet1.SetField("Verbindung", "drei");
            w->ClientDataSet1.Post();
            SpannePOP = 55;
            QTimer::singleShot(0, w, [w] { w->EndWithoutQuestion(); });
            QCOMPARE(Application::instance()->Run(), 0);
            QVERIFY(QFile::exists(sandbox->SettingsFile()));
            QCOMPARE(RowsInFile(), 0); // the table follows as the window goes
        }
        QCOMPARE(RowsInFile(), 1);
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(SpannePOP, 55);

        // The settings' folder is a file: nothing written, no box, the end goes on.
        QVERIFY(QFile::remove(sandbox->SettingsFile()));
        const QString folder = QFileInfo(sandbox->SettingsFile()).path();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        {
            WindowUnderTest window;
            THauptWindow* w = window.window;
            QVERIFY(w);
            QTimer::singleShot(0, w, [w] { w->EndWithoutQuestion(); });
            QCOMPARE(Application::instance()->Run(), 0);
        }
        QVERIFY(boxes->boxes.empty());
        QVERIFY(QFileInfo(folder).isFile());
        QCOMPARE(RowsInFile(), 1);
    }

    // "Beenden" again while its question is open saves again and asks again on top; "&Ja" to
    // the inner question ends the program.
    void secondBeendenAsksOnTop() {
        WriteIcons(*sandbox);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        int depth = 0;
        boxes->whileOpen = [&](const Application::BoxRequest& r) {
            if (r.kind != Kind::Confirm || depth++ > 0)
                return;
            QFile::remove(sandbox->SettingsFile());
            boxes->confirmAnswer = QMessageBox::Yes; // for the inner one
            w->Beenden1->trigger();
            boxes->confirmAnswer = QMessageBox::No; // the outer one
        };
        QTimer::singleShot(0, w->Beenden1, &QAction::trigger);
        QCOMPARE(Application::instance()->Run(), 0);
        QCOMPARE(boxes->Count(Kind::Confirm), 2);
        QVERIFY(QFile::exists(sandbox->SettingsFile()));
    }

    // The real box: Escape answers "&Nein".
    void escapeIsNein() {
        WriteIcons(*sandbox);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        Application::SetBoxHook({});
        bool sawBox = false;
        QTimer poke;
        QObject::connect(&poke, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                sawBox = box->windowTitle() == QString("Bestätigung") &&
                         box->text() == QString::fromStdString(Question);
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        poke.start(10);
        QVERIFY(!w->close());
        QVERIFY(sawBox);
        QVERIFY(!Application::instance()->Terminated());
    }

    // A double click on the icon, and "Einstellungen...", show the settings window without
    // waiting; when it is open they only bring it to the front.
    void doubleClickShowsSettingsWindow() {
        WriteIcons(*sandbox);
        WindowUnderTest window;
        THauptWindow* w = window.window;
        QVERIFY(w);
        Configwindow = new TConfigwindow(w->ClientDataSet1, w->Results);
        QVERIFY(!Configwindow->isVisible());
        window.area->Mouse(515); // left double click over the icon
        QVERIFY(Configwindow->isVisible());
        Configwindow->hide();
        w->Einstellungen1->trigger();
        QVERIFY(Configwindow->isVisible());
        window.area->Mouse(515);
        QVERIFY(Configwindow->isVisible());
        QVERIFY(!w->isVisible());
        // Minimised by the user: both bring it back.
        Configwindow->showMinimized();
        QVERIFY(Configwindow->isMinimized());
        window.area->Mouse(515);
        QVERIFY(Configwindow->isVisible());
        QVERIFY(!Configwindow->isMinimized());
        Configwindow->showMinimized();
        w->Einstellungen1->trigger();
        QVERIFY(!Configwindow->isMinimized());
        delete Configwindow;
        Configwindow = nullptr;
    }

    // A close other than "Beenden", answered "&Ja": the table is written at the end, the
    // settings are not.
    void otherCloseWritesAccountsNotSettings() {
        WriteIcons(*sandbox);
        {
            WindowUnderTest window;
            THauptWindow* w = window.window;
            QVERIFY(w);
            w->ClientDataSet1.Append();
            w->ClientDataSet1.SetField("Verbindung", "zwei");
            w->ClientDataSet1.Post();
            SpannePOP = 44;
            boxes->confirmAnswer = QMessageBox::Yes;
            QTimer::singleShot(0, w, &QWidget::close);
            QCOMPARE(Application::instance()->Run(), 0);
            QCOMPARE(boxes->Texts(Kind::Confirm), std::vector<std::string>{Question});
            QCOMPARE(RowsInFile(), 0); // not yet: written as the window goes
        }
        QCOMPARE(RowsInFile(), 1);
        QVERIFY(!QFile::exists(sandbox->SettingsFile()));
    }

    // A closed table (failed reload) is not saved at the end.
    void closedTableIsNotSavedAtEnd() {
        WriteIcons(*sandbox);
        {
            WindowUnderTest window;
            THauptWindow* w = window.window;
            QVERIFY(w);
            w->ClientDataSet1.Close();
            QFile::remove(sandbox->File("Kuvertix.cds"));
        }
        QVERIFY(!QFile::exists(sandbox->File("Kuvertix.cds")));
        QVERIFY(boxes->boxes.empty());
    }
};

KUVERTIX_TEST_MAIN(StartupTest)
#include "tst_startup.moc"
