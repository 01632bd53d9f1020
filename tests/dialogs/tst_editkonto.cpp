// SPDX-License-Identifier: GPL-3.0-or-later
// The account editor: its five checks on OK, and the ways to close it without checks.
#include "dialogs/qt/Editkonto.h"
#include "tests/dialogs/DialogCases.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestMain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// The order is the one the "texts" column uses: name, server, user, password, repetition. A list
// shorter than five clears the remaining edits, because value(i) gives an empty string past the
// end.
void Fill(TEingabeKonto& dialog, const QStringList& texts) {
    QLineEdit* edits[] = {dialog.Kontoname, dialog.Servername, dialog.Benutzername, dialog.Passwort,
                          dialog.Passwort2};
    for (int i = 0; i < 5; ++i)
        edits[i]->setText(texts.value(i));
}
} // namespace

// Qt Test runs a slot once for each row its _data partner adds. Tests that call exec() must hand
// their clicks to WhenModalOpens first, since exec() returns only when the dialog has closed.
class TestEditkonto : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void checks_data();
    void checks();
    void refusedThenCorrected();
    void closesWithoutChecks_data();
    void closesWithoutChecks();
};

void TestEditkonto::layout() {
    TEingabeKonto dialog;
    QCOMPARE(dialog.windowTitle(), QString("Kontendaten"));
    QCOMPARE(dialog.Passwort->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.Passwort2->echoMode(), QLineEdit::Password);
    QVERIFY(dialog.BitBtn1->isDefault());
    QCOMPARE(dialog.BitBtn1->text(), QString("OK"));
    QCOMPARE(dialog.BitBtn2->text(), QString("Abbrechen"));
    QCOMPARE(dialog.Kontoname->geometry(), QRect(94, 32, 171, 21));
    QCOMPARE(dialog.Passwort2->geometry(), QRect(94, 155, 171, 21));
    // Tab order: the five edits, then OK and Abbrechen.
    QWidget* expected[] = {dialog.Kontoname, dialog.Servername, dialog.Benutzername,
                           dialog.Passwort,  dialog.Passwort2,  dialog.BitBtn1,
                           dialog.BitBtn2};
    // Seven widgets give six neighbour pairs; the bound keeps expected[i + 1] inside the array.
    // The focus chain also holds widgets that take no focus, so a label between two of these would
    // fail the test.
    for (int i = 0; i + 1 < 7; ++i)
        QCOMPARE(expected[i]->nextInFocusChain(), expected[i + 1]);
    const QStringList clipped = ClippedTexts(&dialog);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
}

void TestEditkonto::checks_data() {
    QTest::addColumn<QStringList>("texts"); // Kontoname, Server, Benutzer, Passwort, Passwort2
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("focus"); // empty: the dialog closed with OK
    for (const EditorCheckCase& c : EditorCheckCases) {
        QStringList texts, messages;
        for (const char* text : c.texts)
            texts << QString::fromUtf8(text);
        for (const char* message : c.messages)
            messages << QString::fromUtf8(message);
        // A null focus in the case table means that OK is accepted. It becomes the empty string
        // that checks() branches on.
        QTest::newRow(c.name) << texts << messages << QString::fromUtf8(c.focus ? c.focus : "");
    }
}

void TestEditkonto::checks() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, messages);
    QFETCH(QString, focus);
    BoxRecorder recorder;
    TEingabeKonto dialog;
    // Shown without exec(), so the click returns here and the state can be read. Without show(),
    // the !isVisible() check below would hold even if OK had closed nothing.
    dialog.show();
    Fill(dialog, texts);
    dialog.BitBtn1->click();

    // The whole list is compared, so the number and order of the messages count as well as their
    // texts.
    QCOMPARE(recorder.Texts(), messages);
    for (const auto& box : recorder.boxes)
        QVERIFY(box.kind == Application::BoxKind::Message);
    if (focus.isEmpty()) {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.ModalResult(), TEingabeKonto::Result::OK);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.ModalResult(), TEingabeKonto::Result::None);
        // Guards the next line, which dereferences the pointer; a failed QVERIFY leaves the
        // function.
        QVERIFY(dialog.focusWidget());
        QCOMPARE(dialog.focusWidget()->objectName(), focus);
        // A refused OK keeps every entry as typed.
        QCOMPARE(dialog.Passwort2->text(), texts[4]);
    }
}

void TestEditkonto::refusedThenCorrected() {
    BoxRecorder recorder;
    TEingabeKonto dialog;
    // -1 is neither Accepted (1) nor Rejected (0), so it cannot pass for an answer of exec().
    int result = -1;
    // Both clicks happen inside one exec(): the empty server name makes the first OK fail and
    // leaves the dialog open for the second.
    WhenModalOpens<TEingabeKonto>(this, [&](TEingabeKonto& open) {
        Fill(open, {"Konto", "", "anna", "geheim", "geheim"});
        open.BitBtn1->click();
        QCOMPARE(recorder.Texts(), QStringList{EditorM2});
        open.Servername->setText("pop.example");
        open.BitBtn1->click();
    });
    result = dialog.exec();
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.ModalResult(), TEingabeKonto::Result::OK);
    // Still one message: the corrected OK added none.
    QCOMPARE(recorder.Texts(), QStringList{EditorM2});
}

void TestEditkonto::closesWithoutChecks_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Abbrechen") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
}

void TestEditkonto::closesWithoutChecks() {
    QFETCH(QString, how);
    BoxRecorder recorder;
    TEingabeKonto dialog;
    WhenModalOpens<TEingabeKonto>(this, [&](TEingabeKonto& open) {
        // "close" is the fallback branch, so a new row with another word would also end in
        // close().
        if (how == "button")
            open.BitBtn2->click();
        else if (how == "escape")
            QTest::keyClick(&open, Qt::Key_Escape);
        else
            open.close();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(dialog.ModalResult(), TEingabeKonto::Result::Cancel);
    QVERIFY(recorder.boxes.empty());
}

KUVERTIX_TEST_MAIN(TestEditkonto)
#include "tst_editkonto.moc"
