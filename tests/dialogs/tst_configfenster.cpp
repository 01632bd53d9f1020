// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window over a real account table: accounts through the editor, the settings
// copied in at showing and out at "Übernehmen", the grid, and the account held across a modal.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "dialogs/qt/AccountTableModel.h"
#include "dialogs/qt/Configfenster.h"
#include "dialogs/qt/Editkonto.h"
#include "dialogs/qt/FieldText.h"
#include "dialogs/qt/MediaPlayerControl.h"
#include "dialogs/qt/UpDown.h"
#include "platform/qt/MediaPlayer.h"
#include "tests/dialogs/DialogCases.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Sounds.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

struct Account {
    QString name, server, user, password;
};

void AddAccount(AccountTable& table, const Account& account) {
    table.Append();
    table.SetField("Verbindung", TakenText(account.name));
    table.SetField("Servername", TakenText(account.server));
    table.SetField("Benutzername", TakenText(account.user));
    table.SetField("Passwort", Kodieren(TakenText(account.password), Kontenschluessel()));
    table.Post();
}

// Fills the editor when it opens and confirms it.
void EnterAccount(QObject* owner, const Account& account,
                  std::function<void(TEingabeKonto&)> before = {}) {
    WhenModalOpens<TEingabeKonto>(owner, [account, before](TEingabeKonto& editor) {
        if (before)
            before(editor);
        editor.Kontoname->setText(account.name);
        editor.Servername->setText(account.server);
        editor.Benutzername->setText(account.user);
        editor.Passwort->setText(account.password);
        editor.Passwort2->setText(account.password);
        editor.BitBtn1->click();
    });
}

QString Name(AccountTable& table, int row) {
    return ShownText(table.RecordAt(row).Verbindung);
}

} // namespace

class TestConfigfenster : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout();
    void builtOnFirstUse();
    void emptyTable();
    void closedTableReportsError();
    void newAccountStoredScrambled();
    void spinPositions_data();
    void spinPositions();
    void typedPosition_data();
    void typedPosition();
    void closeBoxNeverCommits();
    void enterCommits();
    void cancelKeepsAccountChanges();
    void changesSavedWhenMade();
    void uncheckingKeepsFileName();
    void emptyTestserverStoredEmpty();
    void notificationSetting();
    void withinScreen();
    void unchangedTextsKeepTheirBytes();
    void gridFollowsTable();
    void ctrlDelUsesGridQuestion();
    void deleteAsksWithName();
    void editLandsOnChosenAccount_data();
    void editLandsOnChosenAccount();
    void deleteLandsOnChosenAccount();
    void chooseSoundFile();
    void longNameCutOnCharacter_data();
    void longNameCutOnCharacter();
    void fileDialogInGerman();
    void textBoxMenuInGerman();

private:
    QTemporaryDir dir;
    std::unique_ptr<AccountTable> table;
    PollResults results;
    std::unique_ptr<TConfigwindow> window;
};

void TestConfigfenster::init() {
    FunktionenInitialisieren();
    table = std::make_unique<AccountTable>((dir.path() + "/Kuvertix.cds").toStdString());
    table->Open();
    window = std::make_unique<TConfigwindow>(*table, results);
}

void TestConfigfenster::cleanup() {
    window.reset();
    table.reset();
    QFile::remove(dir.path() + "/Kuvertix.cds");
}

void TestConfigfenster::layout() {
    QVERIFY(!window->isVisible());
    QCOMPARE(Configwindow, window.get());
    QCOMPARE(window->windowTitle(), QString("Einstellungen"));
    QCOMPARE(window->Button1->text(), QString("Neu"));
    QCOMPARE(window->Button2->text(), QString("Bearbeiten"));
    QCOMPARE(window->Button3->text(), QString("Löschen"));
    QCOMPARE(window->Button4->text(), QString("Abbrechen"));
    QCOMPARE(window->Button5->text(), QString("Übernehmen"));
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions())
        menus << menu->text();
    QCOMPARE(menus, (QStringList{"&Fenster", "&Konten", "&Hilfe"}));
    QStringList konten;
    for (QAction* item : window->menuBar()->actions()[1]->menu()->actions())
        konten << (item->isSeparator() ? "-" : item->objectName());
    QCOMPARE(konten, (QStringList{"Kontoedit", "-", "Kontoneu", "-", "Kontoloesch"}));
    QVERIFY(window->menuBar()->actions()[2]->menu()->actions().isEmpty());
    QVERIFY(window->DBGrid1->isColumnHidden(AccountTableModel::IDColumn));
    QCOMPARE(window->DBGrid1->columnWidth(AccountTableModel::VerbindungColumn), 220);
    QCOMPARE(window->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(),
             QString("Verbindung"));
    QCOMPARE(window->DBGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QWidget* order[] = {window->Button1,     window->Button2,
                        window->Button3,     window->DBGrid1,
                        window->POPSpanne,   window->UpDown1,
                        window->Netspanne,   window->UpDown2,
                        window->CheckBox1,   window->Dateiname,
                        window->DateiSuche,  window->MediaPlayer1,
                        window->Testserver1, window->NotificationCheckBox,
                        window->Button4,     window->Button5};
    // The controls in the focus chain, in its order, leaving out their inner parts.
    QList<QWidget*> expected(std::begin(order), std::end(order)), chain;
    QWidget* w = order[0];
    for (int step = 0; step < 1000 && chain.size() < expected.size();
         ++step, w = w->nextInFocusChain())
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
    QCOMPARE(chain, expected);
    const QStringList clipped = ClippedTexts(window.get());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
}

// The window is created empty: closing it unshown builds nothing; the first use of a control or
// the first showing builds it, showing the table as it is then.
void TestConfigfenster::builtOnFirstUse() {
    QVERIFY(!window->Built());
    QVERIFY(window->findChildren<QWidget*>().isEmpty());
    window->close();
    QVERIFY(!window->Built());

    AddAccount(*table, {"Eins", "pop.eins", "anna", "p"});
    AddAccount(*table, {"Zwei", "pop.zwei", "otto", "p"});
    QCOMPARE(window->DBText1->text(), QString("Zwei"));
    QVERIFY(window->Built());
    QCOMPARE(window->DBGrid1->currentIndex().row(), 1);

    TConfigwindow shown(*table, results);
    SpannePOP = 30;
    shown.show();
    QVERIFY(shown.Built());
    QCOMPARE(shown.POPSpanne->text(), QString("30"));
    QCOMPARE(shown.size(), window->size());
    QCOMPARE(shown.pos(), window->pos());
    shown.close();
}

void TestConfigfenster::emptyTable() {
    BoxRecorder recorder;
    bool editorOpened = false;
    QTimer* watch = WhenModalOpens<TEingabeKonto>(window.get(), [&](TEingabeKonto& editor) {
        editorOpened = true;
        editor.reject();
    });
    window->Kontoedit->trigger();
    window->Kontoloesch->trigger();
    QTest::qWait(20); // the poll above would have found an editor by now
    QVERIFY(!editorOpened);
    delete watch;
    QVERIFY(recorder.boxes.empty());
    for (QLabel* text : {window->DBText1, window->DBText2, window->DBText3})
        QVERIFY(text->text().isEmpty());

    EnterAccount(window.get(), {"Privat", "pop.example", "anna", "geheim"});
    window->Kontoneu->trigger();
    QCOMPARE(table->RecordCount(), 1);
    QCOMPARE(table->CurrentID(), 1);
    QCOMPARE(window->DBText1->text(), QString("Privat"));
    QCOMPARE(window->DBText2->text(), QString("pop.example"));
    QCOMPARE(window->DBText3->text(), QString("anna"));
    QVERIFY(recorder.boxes.empty());
}

void TestConfigfenster::closedTableReportsError() {
    BoxRecorder recorder;
    table->Close();
    window->Kontoedit->trigger();
    window->Kontoloesch->trigger();
    QVERIFY(recorder.boxes.empty());
    EnterAccount(window.get(), {"Privat", "pop.example", "anna", "geheim"});
    window->Kontoneu->trigger();
    QCOMPARE(recorder.Texts(),
             QStringList{"Operation bei geschlossener Datenmenge nicht ausführbar."});
    QVERIFY(recorder.boxes[0].kind == Application::BoxKind::Error);
}

void TestConfigfenster::newAccountStoredScrambled() {
    const QString password = "Geheim ÄÖÜ 123";
    EnterAccount(window.get(), {"Privat", "pop.example", "anna", password});
    window->Kontoneu->trigger();
    const AccountRecord stored = table->RecordAt(0);
    QVERIFY(stored.Passwort != TakenText(password));
    QCOMPARE(Kodieren(stored.Passwort, Kontenschluessel()), TakenText(password));

    QString shown1, shown2;
    WhenModalOpens<TEingabeKonto>(window.get(), [&](TEingabeKonto& editor) {
        shown1 = editor.Passwort->text();
        shown2 = editor.Passwort2->text();
        editor.BitBtn1->click(); // unchanged: the same bytes go back
    });
    window->Kontoedit->trigger();
    QCOMPARE(shown1, password);
    QCOMPARE(shown2, password);
    QCOMPARE(table->RecordAt(0).Passwort, stored.Passwort);
}

void TestConfigfenster::spinPositions_data() {
    QTest::addColumn<qint32>("storedPop");
    QTest::addColumn<qint32>("storedInet");
    QTest::addColumn<qint32>("pop");
    QTest::addColumn<qint32>("inet");
    for (const SpinCase& c : SpinCases)
        QTest::newRow(c.name) << c.storedPop << c.storedInet << c.pop << c.inet;
}

void TestConfigfenster::spinPositions() {
    QFETCH(qint32, storedPop);
    QFETCH(qint32, storedInet);
    QFETCH(qint32, pop);
    QFETCH(qint32, inet);
    SpannePOP = storedPop;
    SpanneINet = storedInet;
    window->show();
    QCOMPARE(window->POPSpanne->text(), QString::number(pop));
    QCOMPARE(window->Netspanne->text(), QString::number(inet));
    window->Button5->click();
    QVERIFY(!window->isVisible());
    QCOMPARE(SpannePOP, pop);
    QCOMPARE(SpanneINet, inet);
}

void TestConfigfenster::typedPosition_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint32>("stored");
    for (const TypedPositionCase& c : TypedPositionCases)
        QTest::newRow(c.name) << QString::fromUtf8(c.typed) << c.stored;
}

void TestConfigfenster::typedPosition() {
    QFETCH(QString, typed);
    QFETCH(qint32, stored);
    SpannePOP = 20;
    window->show();
    window->POPSpanne->setText(typed);
    window->Commit->trigger();
    QCOMPARE(SpannePOP, stored);

    // The up/down control steps from the read-back position, within the limits.
    window->show();
    window->POPSpanne->setText("zehn");
    window->UpDown1->Step(+1);
    QCOMPARE(window->POPSpanne->text(), QString::number(stored + 1));
    window->POPSpanne->setText("100");
    window->UpDown1->Step(+1);
    QCOMPARE(window->POPSpanne->text(), QString("100"));
    window->close();
}

void TestConfigfenster::closeBoxNeverCommits() {
    window->show();
    window->Testserver1->setText("erst");
    window->Button5->click();
    QCOMPARE(Testserver, std::string("erst"));

    window->show();
    QCOMPARE(window->Mode(), TConfigwindow::ClosingMode::Discard);
    window->Testserver1->setText("dann");
    window->POPSpanne->setText("55");
    window->close(); // the close box
    QVERIFY(!window->isVisible());
    QCOMPARE(Testserver, std::string("erst"));
    QCOMPARE(SpannePOP, 15);

    // Shown again: the controls come from the settings, not from the discarded showing.
    window->show();
    QCOMPARE(window->Testserver1->text(), QString("erst"));
    QCOMPARE(window->POPSpanne->text(), QString("15"));
    window->close();
}

void TestConfigfenster::enterCommits() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    window->Testserver1->setFocus();
    window->Testserver1->setText("mail.example");
    QTest::keyClick(window->Testserver1, Qt::Key_Return);
    QVERIFY(!window->isVisible());
    QCOMPARE(Testserver, std::string("mail.example"));
}

void TestConfigfenster::cancelKeepsAccountChanges() {
    AddAccount(*table, {"Alt", "pop.alt", "otto", "x"});
    window->show();
    EnterAccount(window.get(), {"Neu", "pop.neu", "anna", "y"});
    window->Button1->click();
    window->POPSpanne->setText("50");
    window->Button4->click();
    QVERIFY(!window->isVisible());
    QCOMPARE(table->RecordCount(), 2);
    QCOMPARE(Name(*table, 1), QString("Neu"));
    QCOMPARE(SpannePOP, 15);
}

// "Neu", "Bearbeiten" and "Löschen" that change the table write the accounts file at once, and
// "Übernehmen" the settings; a write that fails shows its box and loses nothing in memory.
void TestConfigfenster::changesSavedWhenMade() {
    const QString file = dir.path() + "/Kuvertix.cds";
    auto saved = [&] {
        AccountTable back(file.toStdString());
        back.Open();
        QStringList names;
        for (int i = 0; i < back.RecordCount(); ++i)
            names << ShownText(back.RecordAt(i).Verbindung);
        return names;
    };
    auto inode = [&] { return QFileInfo(file).fileTime(QFileDevice::FileMetadataChangeTime); };
    BoxRecorder recorder;
    window->show();
    EnterAccount(window.get(), {"Eins", "pop.eins", "anna", "p"});
    window->Button1->click();
    QCOMPARE(saved(), QStringList{"Eins"});
    EnterAccount(window.get(), {"Zwei", "pop.eins", "anna", "p"});
    window->Button2->click();
    QCOMPARE(saved(), QStringList{"Zwei"});
    const QDateTime before = inode();
    WhenModalOpens<TEingabeKonto>(window.get(),
                                  [](TEingabeKonto& editor) { editor.BitBtn1->click(); });
    window->Button2->click(); // nothing changed: nothing written
    QCOMPARE(inode(), before);
    recorder.answers = {QMessageBox::Yes};
    window->Button3->click();
    QCOMPARE(saved(), QStringList{});

    window->POPSpanne->setText("45");
    window->Button5->click();
    QCOMPARE(SpannePOP, 45);
    FunktionenInitialisieren();
    EinstellungenLesen();
    QCOMPARE(SpannePOP, 45);

    // Both files links that lead nowhere: the boxes "Beenden" would show, the changes kept.
    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Lindenhaus/Kuvertix.reg";
    QVERIFY(QFile::remove(file) && QFile::link(dir.path() + "/fehlt/k.cds", file));
    QVERIFY(QFile::remove(settings) && QFile::link(dir.path() + "/fehlt/k.reg", settings));
    EnterAccount(window.get(), {"Drei", "pop.drei", "otto", "p"});
    window->Button1->click();
    QCOMPARE(table->RecordCount(), 1);
    window->show();
    window->POPSpanne->setText("50");
    window->Button5->click();
    QCOMPARE(SpannePOP, 50);
    QCOMPARE(recorder.Texts(), (QStringList{"Wollen Sie wirklich die Verbindung \"Zwei\" löschen?",
                                            "Datei " + file + " kann nicht erstellt werden.",
                                            "Datei " + settings + " kann nicht erstellt werden."}));
    QVERIFY(!window->isVisible());
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::remove(settings));
    table->SaveToFile(); // a later save, once the disk allows it
    QCOMPARE(saved(), QStringList{"Drei"});
}

void TestConfigfenster::uncheckingKeepsFileName() {
    AudioAn = true;
    Audiodatei = "/home/anna/Klänge/post.wav";
    window->show();
    QVERIFY(window->CheckBox1->isChecked());
    QCOMPARE(window->Dateiname->text(), QString("/home/anna/Klänge/post.wav"));
    window->CheckBox1->click();
    for (QWidget* control :
         std::initializer_list<QWidget*>{window->findChild<QLabel*>("Label10"), window->Dateiname,
                                         window->DateiSuche, window->MediaPlayer1})
        QVERIFY(!control->isEnabled());
    window->Commit->trigger();
    QCOMPARE(AudioAn, false);
    QCOMPARE(Audiodatei, std::string("/home/anna/Klänge/post.wav"));

    // Shown again with the sound off: the box is unchecked and the file controls disabled.
    window->show();
    QVERIFY(!window->CheckBox1->isChecked());
    QVERIFY(!window->Dateiname->isEnabled());
    window->close();
}

// The desktop notification's check box, one row below the test host, the Part's controls
// where they were: shown from MeldungAn, taken over by "Übernehmen" only.
void TestConfigfenster::notificationSetting() {
    window->show();
    QCheckBox* box = window->NotificationCheckBox;
    QCOMPARE(box->text(), QString("Desktop-Benachrichtigung bei neuen Emails anzeigen"));
    QCOMPARE(box->geometry().topLeft(), QPoint(8, 328));
    QCOMPARE(window->Testserver1->geometry(), QRect(72, 300, 185, 21));
    QCOMPARE(window->Button5->geometry(), QRect(440, 296, 97, 25));
    QCOMPARE(window->CheckBox1->geometry().topLeft(), QPoint(8, 248));
    QCOMPARE(window->centralWidget()->height(), 349);
    QVERIFY(box->isChecked()); // start value: on
    box->click();
    window->Commit->trigger();
    QCOMPARE(MeldungAn, false);

    window->show();
    QVERIFY(!box->isChecked());
    box->click();
    window->Cancel->trigger();
    QCOMPARE(MeldungAn, false);
    window->show();
    QVERIFY(!box->isChecked());
    box->click();
    window->close(); // the close box
    QCOMPARE(MeldungAn, false);
    MeldungAn = true;
    window->show();
    QVERIFY(box->isChecked());
    window->close();
}

// The window stays within the screen's available area, whatever the font DPI and scale (a run
// under Xvfb on 1024 x 768 with a font DPI of 144, and one scaled by 2).
void TestConfigfenster::withinScreen() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect available = window->screen()->availableGeometry();
    QTRY_VERIFY2(available.contains(window->frameGeometry()),
                 qPrintable(QString("window %1,%2 %3x%4 on %5x%6")
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())
                                .arg(available.width())
                                .arg(available.height())));
    // Every control can be reached: the focused one is scrolled into view when the window is
    // smaller than its contents.
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    for (QWidget* control : {static_cast<QWidget*>(window->Button3.Get()),
                             static_cast<QWidget*>(window->Button5.Get()),
                             static_cast<QWidget*>(window->NotificationCheckBox.Get()),
                             static_cast<QWidget*>(window->Button1.Get())}) {
        control->setFocus();
        const QRect shown = window->centralWidget()->geometry();
        QTRY_VERIFY2(
            shown.contains(QRect(control->mapTo(window.get(), QPoint(0, 0)), control->size())),
            qPrintable(control->objectName()));
    }
    window->close();
}

void TestConfigfenster::emptyTestserverStoredEmpty() {
    Testserver = "probe.example";
    window->show();
    window->Testserver1->clear();
    window->Commit->trigger();
    QCOMPARE(Testserver, std::string());
}

// Texts that are not UTF-8 (Latin-1 bytes) come back byte for byte when left unchanged.
void TestConfigfenster::unchangedTextsKeepTheirBytes() {
    const std::string file = "/home/anna/Kl\xe4nge/post\xff.wav";
    const std::string host = "pr\xfc"
                             "fung.example";
    Audiodatei = file;
    Testserver = host;
    window->show();
    window->Commit->trigger();
    QCOMPARE(Audiodatei, file);
    QCOMPARE(Testserver, host);
}

void TestConfigfenster::gridFollowsTable() {
    for (const char* name : {"Eins", "Zwei", "Drei"})
        AddAccount(*table, {name, QString(name) + ".example", "u", "p"});
    QAbstractItemModel* model = window->DBGrid1->model();
    QCOMPARE(model->rowCount(), 3);

    table->SetCurrentIndex(0);
    QCOMPARE(window->DBGrid1->currentIndex().row(), 0);
    QCOMPARE(window->DBText1->text(), QString("Eins"));
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(),
             QString::fromUtf8(AccountTableModel::CurrentMarker));
    QVERIFY(model->headerData(2, Qt::Vertical).toString().isEmpty());

    // Choosing a row makes it the table's current record.
    window->DBGrid1->selectRow(2);
    QCOMPARE(table->CurrentIndex(), 2);
    QCOMPARE(window->DBText1->text(), QString("Drei"));
    QCOMPARE(window->DBText2->text(), QString("Drei.example"));
    QCOMPARE(model->headerData(2, Qt::Vertical).toString(),
             QString::fromUtf8(AccountTableModel::CurrentMarker));

    // A poll reads without moving the current record: the selection stays.
    for (std::int32_t id : table->IDs())
        (void)table->FindID(id);
    QCOMPARE(window->DBGrid1->currentIndex().row(), 2);
    QCOMPARE(window->DBText1->text(), QString("Drei"));
}

void TestConfigfenster::ctrlDelUsesGridQuestion() {
    for (const char* name : {"Eins", "Zwei"})
        AddAccount(*table, {name, "s", "u", "p"});
    window->DBGrid1->selectRow(0);
    BoxRecorder recorder;
    recorder.answers = {QMessageBox::Cancel};
    QTest::keyClick(window->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(table->RecordCount(), 2);
    QTest::keyClick(window->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(table->RecordCount(), 1);
    QCOMPARE(Name(*table, 0), QString("Zwei"));
    QCOMPARE(recorder.Texts(), (QStringList{"Datensatz löschen?", "Datensatz löschen?"}));
    for (const auto& box : recorder.boxes)
        QVERIFY(box.kind == Application::BoxKind::ConfirmOkCancel);
    QTest::keyClick(window->DBGrid1, Qt::Key_Insert);
    QCOMPARE(table->RecordCount(), 1);
}

void TestConfigfenster::deleteAsksWithName() {
    AddAccount(*table, {"Büro", "s", "u", "p"});
    BoxRecorder recorder;
    recorder.answers = {QMessageBox::No};
    window->Button3->click();
    QCOMPARE(table->RecordCount(), 1);
    window->Button3->click();
    QCOMPARE(table->RecordCount(), 0);
    const QString question = "Wollen Sie wirklich die Verbindung \"Büro\" löschen?";
    QCOMPARE(recorder.Texts(), (QStringList{question, question}));
    QVERIFY(recorder.boxes[0].kind == Application::BoxKind::Confirm);
}

void TestConfigfenster::editLandsOnChosenAccount_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("current record moved") << "move";
    QTest::newRow("record added and current moved") << "append";
    QTest::newRow("chosen record deleted") << "delete";
}

void TestConfigfenster::editLandsOnChosenAccount() {
    QFETCH(QString, meanwhile);
    for (const char* name : {"Eins", "Zwei", "Drei"})
        AddAccount(*table, {name, "s", "u", "p"});
    window->DBGrid1->selectRow(1);
    const std::int32_t chosen = table->CurrentID();

    // Inside the editor's loop something else changes the table, as a poll or another
    // change would.
    EnterAccount(window.get(), {"Zwei neu", "pop.neu", "anna", "neu"}, [&](TEingabeKonto&) {
        if (meanwhile == "move") {
            table->SetCurrentIndex(0);
        } else if (meanwhile == "append") {
            AddAccount(*table, {"Vier", "s", "u", "p"});
            table->SetCurrentIndex(0);
        } else {
            table->LocateID(chosen);
            table->Delete();
            table->SetCurrentIndex(0);
        }
    });
    BoxRecorder recorder;
    window->Kontoedit->trigger();
    QVERIFY(recorder.boxes.empty());

    if (meanwhile == "delete") {
        QCOMPARE(table->RecordCount(), 2);
        QCOMPARE(Name(*table, 0), QString("Eins"));
        QCOMPARE(Name(*table, 1), QString("Drei"));
        return;
    }
    const AccountRecord edited = table->FindID(chosen).value();
    QCOMPARE(ShownText(edited.Verbindung), QString("Zwei neu"));
    QCOMPARE(edited.Servername, std::string("pop.neu"));
    QCOMPARE(Kodieren(edited.Passwort, Kontenschluessel()), std::string("neu"));
    QCOMPARE(Name(*table, 0), QString("Eins"));
    QCOMPARE(Name(*table, 2), QString("Drei"));
    QCOMPARE(table->CurrentID(), chosen);
    QCOMPARE(window->DBText1->text(), QString("Zwei neu"));
}

void TestConfigfenster::deleteLandsOnChosenAccount() {
    for (const char* name : {"Eins", "Zwei", "Drei"})
        AddAccount(*table, {name, "s", "u", "p"});
    window->DBGrid1->selectRow(1);
    BoxRecorder recorder;
    recorder.whileOpen = [&](const Application::BoxRequest&) { table->SetCurrentIndex(2); };
    window->Kontoloesch->trigger();
    QCOMPARE(recorder.Texts(), QStringList{"Wollen Sie wirklich die Verbindung \"Zwei\" löschen?"});
    QCOMPARE(table->RecordCount(), 2);
    QCOMPARE(Name(*table, 0), QString("Eins"));
    QCOMPARE(Name(*table, 1), QString("Drei"));

    // Deleted meanwhile by someone else: the answer deletes nothing.
    window->DBGrid1->selectRow(0);
    recorder.whileOpen = [&](const Application::BoxRequest&) {
        table->Delete();
        recorder.whileOpen = nullptr;
    };
    window->Kontoloesch->trigger();
    QCOMPARE(table->RecordCount(), 1);
    QCOMPARE(Name(*table, 0), QString("Drei"));
}

void TestConfigfenster::chooseSoundFile() {
    QTemporaryDir sounds;
    const QString broken = sounds.filePath("kaputt.wav"), good = sounds.filePath("post.wav");
    {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kein Klang");
    }
    QVERIFY(sounds::WriteFile(good, sounds::Wave(8000, 16, QByteArray(1600, 0))));
    const QString before = QDir::currentPath();
    QDir::setCurrent(sounds.path());
    BoxRecorder recorder;
    AudioAn = true; // the file controls are enabled
    window->show();
    window->Dateiname->setText("vorher.wav");
    int dialogs = 0;

    // Cancelled: nothing changes. The dialog starts in the current directory, preset with
    // the edit's text.
    WhenModalOpens<QFileDialog>(window.get(), [&](QFileDialog& dialog) {
        ++dialogs;
        QCOMPARE(dialog.windowTitle(), QString("Audiodatei festlegen"));
        QCOMPARE(dialog.nameFilters(), QStringList{"Audiodateien (*.wav *.mid)"});
        QCOMPARE(dialog.defaultSuffix(), QString("wav"));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(QFileInfo(dialog.directory().path()).canonicalFilePath(),
                 QFileInfo(sounds.path()).canonicalFilePath());
        dialog.reject();
    });
    window->DateiSuche->click();
    QCOMPARE(window->Dateiname->text(), QString("vorher.wav"));

    // A file the player can't open: the name is shown, then the player's error box.
    WhenModalOpens<QFileDialog>(window.get(), [&](QFileDialog& dialog) {
        ++dialogs;
        dialog.selectFile("kaputt.wav");
        static_cast<QDialog&>(dialog).accept();
    });
    window->DateiSuche->click();
    QCOMPARE(QFileInfo(window->Dateiname->text()).canonicalFilePath(),
             QFileInfo(broken).canonicalFilePath());
    QVERIFY(QFileInfo(window->Dateiname->text()).isAbsolute());
    // The player's check answers through the event loop.
    QTRY_COMPARE(recorder.boxes.size(), std::size_t(1));
    QVERIFY(recorder.boxes[0].kind == Application::BoxKind::Error);
    // The same German text as the notification's: the file, then why.
    QCOMPARE(recorder.boxes[0].text,
             MediaPlayer::OpenErrorText(window->Dateiname->text().toStdString(),
                                        "Das Format der Datei ist unbekannt") +
                 ".");
    QVERIFY(!window->MediaPlayer1->Player().IsOpen());

    // A wave file: opened in the preview, no box.
    WhenModalOpens<QFileDialog>(window.get(), [&](QFileDialog& dialog) {
        ++dialogs;
        dialog.selectFile(good);
        static_cast<QDialog&>(dialog).accept();
    });
    window->DateiSuche->click();
    QDir::setCurrent(before);
    QCOMPARE(window->Dateiname->text(), QFileInfo(good).absoluteFilePath());
    QCOMPARE(recorder.boxes.size(), std::size_t(1));
    QVERIFY(window->MediaPlayer1->Player().IsOpen());
    QCOMPARE(dialogs, 3);

    // Its Play button plays the file: the samples go to a file.
    const QString samples = sounds.filePath("samples.raw");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(samples));
    window->MediaPlayer1->PlayButton()->click();
    QVERIFY(window->MediaPlayer1->Player().Playing());
    QTRY_VERIFY_WITH_TIMEOUT(!window->MediaPlayer1->Player().Playing(), 10000);
    QVERIFY(QFileInfo(samples).size() > 0);
    window->close();
}

void TestConfigfenster::longNameCutOnCharacter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes");
    QTest::newRow("two-byte characters") << QString(200, QChar(0xE4)) << 254;
    QTest::newRow("ASCII then two-byte") << "a" + QString(200, QChar(0xE4)) << 255;
    QTest::newRow("three-byte characters") << QString(100, QChar(0x20AC)) << 255;
    QTest::newRow("four-byte characters")
        << QString("x") + QString::fromUcs4(U"\U0001F4E7").repeated(70) << 253;
}

void TestConfigfenster::longNameCutOnCharacter() {
    QFETCH(QString, name);
    QFETCH(int, bytes);
    EnterAccount(window.get(), {name, "s", "u", "p"});
    window->Kontoneu->trigger();
    const std::string stored = table->RecordAt(0).Verbindung;
    QCOMPARE(int(stored.size()), bytes);
    const QString shown = ShownText(stored);
    QVERIFY(name.startsWith(shown));
    QCOMPARE(shown.toUtf8().size(), bytes); // no replacement character from a split one
    QCOMPARE(window->DBText1->text(), shown);
}

namespace {

// Qt's own English texts that would show through if its German translations were not loaded.
const QStringList EnglishQtTexts = {"Look in:",
                                    "File &name:",
                                    "Files of type:",
                                    "&Open",
                                    "&Cancel",
                                    "Cancel",
                                    "Back",
                                    "Forward",
                                    "Parent Directory",
                                    "Create New Folder",
                                    "List View",
                                    "Detail View",
                                    "Size",
                                    "Type",
                                    "Date Modified",
                                    "&Undo",
                                    "&Redo",
                                    "Cu&t",
                                    "&Copy",
                                    "&Paste",
                                    "Delete",
                                    "Select All",
                                    "File not found.",
                                    "Please verify the correct file name was given."};

// The English ones among texts; a text's lines and its shortcut ("Cu&t\tCtrl+X") count apart.
QStringList EnglishIn(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts)
        for (const QString& part : text.split(QRegularExpression("[\t\n]")))
            if (EnglishQtTexts.contains(part) || part.startsWith("Ctrl+"))
                found << part;
    return found;
}

// What a person reads in a dialog: labels, buttons, tool tips and column titles.
QStringList ShownTexts(QWidget& dialog) {
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    for (auto* button : dialog.findChildren<QAbstractButton*>())
        texts << button->text() << button->toolTip();
    for (auto* header : dialog.findChildren<QHeaderView*>())
        for (int i = 0; header->model() && i < header->model()->columnCount(); ++i)
            texts << header->model()->headerData(i, Qt::Horizontal).toString();
    texts.removeAll(QString());
    return texts;
}

} // namespace

// Under any locale (this test runs under an English and a German one): Qt's file dialog and
// its "file not found" box speak German.
void TestConfigfenster::fileDialogInGerman() {
    QTemporaryDir sounds;
    const QString before = QDir::currentPath();
    QDir::setCurrent(sounds.path());
    AudioAn = true;
    window->show();
    QStringList dialogTexts, boxTexts;
    WhenModalOpens<QFileDialog>(window.get(), [&](QFileDialog& dialog) {
        dialogTexts = ShownTexts(dialog);
        WhenModalOpens<QMessageBox>(&dialog, [&](QMessageBox& box) {
            boxTexts = ShownTexts(box) << box.text();
            box.accept();
        });
        // As a person would: a name typed that is not there, then Enter.
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        if (name && buttons && buttons->button(QDialogButtonBox::Open)) {
            dialogTexts << buttons->button(QDialogButtonBox::Open)->text();
            name->setText("fehlt.wav");
            QTest::keyClick(name, Qt::Key_Return); // the box's loop runs in here
        }
        dialog.reject();
    });
    window->DateiSuche->click();
    QDir::setCurrent(before);
    window->close();
    const QStringList english = EnglishIn(dialogTexts + boxTexts);
    QVERIFY2(english.isEmpty(), qPrintable(english.join(", ")));
    for (const char* german : {"Suchen in:", "Abbrechen"})
        QVERIFY2(dialogTexts.contains(german), qPrintable(german));
    QVERIFY(!boxTexts.filter("fehlt.wav").isEmpty());
}

void TestConfigfenster::textBoxMenuInGerman() {
    AudioAn = true; // the file name box is enabled
    window->show();
    for (QLineEdit* edit : {window->Dateiname, window->Testserver1}) {
        edit->setText("post.example.org");
        edit->selectAll();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &event);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        menu->close();
        QVERIFY(texts.size() >= 6);
        const QStringList english = EnglishIn(texts);
        QVERIFY2(english.isEmpty(), qPrintable(english.join(", ")));
        QVERIFY2(texts.contains("&Kopieren\tStrg+C"), qPrintable(texts.join(", ")));
    }
    window->close();
}

KUVERTIX_TEST_MAIN(TestConfigfenster)
#include "tst_configfenster.moc"
