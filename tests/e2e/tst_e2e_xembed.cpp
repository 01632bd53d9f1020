// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program as a user works it in an XEmbed notification area (trayer): the double
// click opens the settings window, accounts are entered in the editor by keyboard, the tray
// menu's items are clicked, "Beenden" asks and ends; a second start finds what was entered.
// Run through tests/support/with-xvfb-tray.sh --host trayer.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "tests/support/X11Desktop.h"

#include <QtTest>

// A helper's failed check ends the test, not only the helper.
#define STEP(call)                                                                                 \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace {

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class XEmbedSession : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Desktop> desk;
    QRect icon;

    QPoint IconCentre() const { return icon.center(); }

    void StartAndFindIcon() {
        QVERIFY(desk->Start());
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
    }
    // Right press on the icon opens the menu; the item is clicked.
    void ChooseFromTrayMenu(const QString& item) {
        desk->Click(IconCentre(), 3);
        QRect menu;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindMenu(icon, &menu), 10000);
        desk->Shot("tray-menu");
        // "Einstellungen..." is the first item, "Beenden" the last, after the separator.
        const QPoint at = item == "Beenden" ? QPoint(menu.center().x(), menu.bottom() - 8)
                                            : QPoint(menu.center().x(), menu.top() + 10);
        desk->Click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindMenu(icon, &menu), 10000);
    }
    void OpenSettingsByDoubleClick(ScreenWindow* settings) {
        desk->DoubleClick(IconCentre());
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen", settings), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString("Einstellungen"), 10000);
    }
    // "Beenden" from the tray menu, the question answered with the key of "&Ja" or "&Nein"
    // (none: left open).
    void Beenden(const char* answerKey) {
        STEP(ChooseFromTrayMenu("Beenden"));
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow(QString::fromUtf8("Bestätigung")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString::fromUtf8("Bestätigung"),
                                  10000);
        desk->Shot("question");
        if (answerKey)
            desk->Keys({answerKey});
    }
    // The editor is open with the focus in "Kontenname": the five boxes in tab order.
    void FillEditor(const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) {
            if (i > 0)
                desk->Keys({"Tab"});
            desk->Type(texts[i]);
        }
    }
    void WaitForEditor() {
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Kontendaten"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString("Kontendaten"), 10000);
    }

private slots:
    void init() {
        desk = std::make_unique<Desktop>();
        QVERIFY(Desktop::GermanKeyboard());
    }
    void cleanup() { desk.reset(); }

    // Two accounts typed in as a user types them; a refused "OK" is corrected; "Übernehmen",
    // then "Beenden" + "&Ja": status 0, both accounts in the file, passwords scrambled. The
    // next start shows the first account in the editor; the second one deleted there stays
    // deleted after the next "Beenden".
    void accountsEnteredByKeyboardSurviveBeenden() {
        STEP(StartAndFindIcon());
        ScreenWindow settings;
        STEP(OpenSettingsByDoubleClick(&settings));
        desk->Shot("settings-empty");

        // The focus starts on "Neu", the first control in tab order.
        desk->Keys({"space"});
        STEP(WaitForEditor());
        FillEditor(
            {QString::fromUtf8("Büro Äpfel"), "pop.example.org", "anna", "geheim-1", "geheim-1"});
        desk->Shot("editor-filled");
        desk->Keys({"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Kontendaten"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FocusLikeWindowManager("Einstellungen"), 10000);

        // Second account: the repetition differs in case only, so "OK" is refused.
        desk->Keys({"space"});
        STEP(WaitForEditor());
        FillEditor({"Privat", "pop3://127.0.0.1:1110", "a.b@example.net", "Sesam", "sesam"});
        desk->Keys({"Return"});
        // A plain message box, captioned with the application's title: the program file's name.
        ScreenWindow box;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("kuvertix", &box), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString("kuvertix"), 10000);
        desk->Shot("editor-refused");
        desk->Keys({"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("kuvertix"), 10000);
        // The editor keeps the entries; the focus is back on "Passwort": correct the repetition.
        QTRY_VERIFY_WITH_TIMEOUT(desk->FocusLikeWindowManager("Kontendaten"), 10000);
        desk->Keys({"Tab"});
        desk->Retype("Sesam");
        desk->Keys({"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Kontendaten"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FocusLikeWindowManager("Einstellungen"), 10000);
        desk->Shot("settings-two-accounts");
        QString copied;

        // "Übernehmen" with the mouse: the window closes.
        QVERIFY(desk->FindWindow("Einstellungen", &settings));
        desk->Click(Desktop::InSettingsWindow(settings, 440 + 48, 296 + 12));
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Einstellungen"), 10000);

        STEP(Beenden("alt+j"));
        QCOMPARE(desk->WaitForExit(), 0);

        // What the file holds, read with the data library.
        AccountTable table(desk->AccountsFile().toStdString());
        table.Open();
        QCOMPARE(table.RecordCount(), 2);
        const AccountRecord first = table.RecordAt(0), second = table.RecordAt(1);
        QCOMPARE(QString::fromStdString(first.Verbindung), QString::fromUtf8("Büro Äpfel"));
        QCOMPARE(first.Servername, std::string("pop.example.org"));
        QCOMPARE(first.Benutzername, std::string("anna"));
        QCOMPARE(Kodieren(first.Passwort, Kontenschluessel()), std::string("geheim-1"));
        QCOMPARE(second.Verbindung, std::string("Privat"));
        QCOMPARE(second.Servername, std::string("pop3://127.0.0.1:1110"));
        QCOMPARE(second.Benutzername, std::string("a.b@example.net"));
        QCOMPARE(Kodieren(second.Passwort, Kontenschluessel()), std::string("Sesam"));
        QVERIFY(first.ID != second.ID);
        table.Close();
        const QByteArray raw = FileBytes(desk->AccountsFile());
        QVERIFY(raw.contains("pop.example.org"));
        QVERIFY2(!raw.contains("geheim-1") && !raw.contains("Sesam"),
                 "a password stands in the clear in the accounts file");

        // Second start: "Bearbeiten" (next in tab order after "Neu") shows the first account.
        STEP(StartAndFindIcon());
        STEP(OpenSettingsByDoubleClick(&settings));
        desk->Shot("settings-restarted");
        desk->Keys({"Tab", "space"});
        STEP(WaitForEditor());
        desk->Shot("editor-edit");
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString::fromUtf8("Büro Äpfel"));
        desk->Keys({"Tab"});
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("pop.example.org"));
        desk->Keys({"Tab"});
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("anna"));
        desk->Keys({"Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Kontendaten"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FocusLikeWindowManager("Einstellungen"), 10000);

        // Delete the second account: from "Bearbeiten" to the list, one row down, back to
        // "Löschen"; the question answered "&Ja".
        desk->Keys({"Tab", "Tab", "Down", "shift+Tab", "space"});
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow(QString::fromUtf8("Bestätigung")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString::fromUtf8("Bestätigung"),
                                  10000);
        desk->Shot("delete-question");
        desk->Keys({"alt+j"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow(QString::fromUtf8("Bestätigung")), 10000);
        STEP(Beenden("alt+j"));
        QCOMPARE(desk->WaitForExit(), 0);
        AccountTable again(desk->AccountsFile().toStdString());
        again.Open();
        QCOMPARE(again.RecordCount(), 1);
        QCOMPARE(QString::fromStdString(again.RecordAt(0).Verbindung),
                 QString::fromUtf8("Büro Äpfel"));
        QCOMPARE(again.RecordAt(0).ID, first.ID);
    }

    // The settings typed into the window and taken over with Enter ("Übernehmen" is the
    // default button) reach the store at "Beenden", also when the question is answered
    // "&Nein"; after "&Ja" and a new start the window shows them again.
    void settingsSurviveRestart() {
        STEP(StartAndFindIcon());
        STEP(ChooseFromTrayMenu("Einstellungen..."));
        ScreenWindow settings;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen", &settings), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString("Einstellungen"), 10000);

        // By keyboard from "Neu", in tab order: "Bearbeiten", "Löschen", the list, the minutes
        // between mailbox checks, its spin control, the minutes between connectivity checks,
        // its spin control, the sound check box.
        desk->Keys({"Tab", "Tab", "Tab", "Tab"});
        desk->Retype("30");
        desk->Keys({"Tab", "Tab"});
        desk->Retype("5");
        desk->Keys({"Tab", "Tab", "space"});
        // The two wide edits with the mouse.
        desk->Click(Desktop::InSettingsWindow(settings, 160, 272 + 10));
        desk->Retype("/home/anna/klingel.wav");
        desk->Click(Desktop::InSettingsWindow(settings, 160, 300 + 10));
        desk->Retype("mail.example.net");
        desk->Shot("settings-typed");
        desk->Keys({"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Einstellungen"), 10000);

        // "&Nein": the program runs on, the settings are already written.
        STEP(Beenden("alt+n"));
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow(QString::fromUtf8("Bestätigung")), 10000);
        QVERIFY(desk->Running());
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(SpannePOP, 30);
        QCOMPARE(SpanneINet, 5);
        QCOMPARE(AudioAn, true);
        QCOMPARE(Audiodatei, std::string("/home/anna/klingel.wav"));
        QCOMPARE(Testserver, std::string("mail.example.net"));

        STEP(Beenden("alt+j"));
        QCOMPARE(desk->WaitForExit(), 0);

        // Second start: the window shows what was taken over.
        STEP(StartAndFindIcon());
        STEP(OpenSettingsByDoubleClick(&settings));
        desk->Shot("settings-restored");
        QString copied;
        desk->Keys({"Tab", "Tab", "Tab", "Tab"});
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("30"));
        desk->Keys({"Tab", "Tab"});
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("5"));
        // The file box takes the focus only while the sound is on.
        desk->Click(Desktop::InSettingsWindow(settings, 160, 272 + 10));
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("/home/anna/klingel.wav"));
        desk->Click(Desktop::InSettingsWindow(settings, 160, 300 + 10));
        QVERIFY(desk->CopyFocused(&copied));
        QCOMPARE(copied, QString("mail.example.net"));
        // "Abbrechen" closes it.
        desk->Click(Desktop::InSettingsWindow(settings, 440 + 48, 264 + 12));
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Einstellungen"), 10000);
        desk->Stop();
        QCOMPARE(desk->Program().exitCode(), 0);
    }

    // The question keeps the program running: the icon still answers the mouse. Its double
    // click opens the settings window on top of the question; its menu's "Beenden" writes the
    // settings again and puts a second question on top of the first. "&Nein" to that one
    // leaves the first one open, and its "&Ja" ends the program.
    void iconAnswersWhileQuestionOpen() {
        STEP(StartAndFindIcon());
        STEP(Beenden(nullptr));
        desk->DoubleClick(IconCentre());
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen"), 10000);
        desk->Shot("question-and-settings");
        QVERIFY(desk->FindWindow(QString::fromUtf8("Bestätigung")));

        QVERIFY(QFile::remove(desk->SettingsFile()));
        STEP(ChooseFromTrayMenu("Beenden"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->SettingsFile()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->CountWindows(QString::fromUtf8("Bestätigung")), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString::fromUtf8("Bestätigung"),
                                  10000);
        desk->Shot("two-questions");
        desk->Keys({"alt+n"});
        QTRY_COMPARE_WITH_TIMEOUT(desk->CountWindows(QString::fromUtf8("Bestätigung")), 1, 10000);
        QVERIFY(desk->Running());
        QVERIFY(desk->FocusWindow(QString::fromUtf8("Bestätigung")));
        desk->Keys({"alt+j"});
        QCOMPARE(desk->WaitForExit(), 0);
    }
};

QTEST_MAIN(XEmbedSession)
#include "tst_e2e_xembed.moc"
