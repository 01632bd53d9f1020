// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: title rule, error-box text, the real modal boxes, the message loop
// and the dispatch guard.
#include "platform/core/Exception.h"
#include "platform/qt/Application.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestMain.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

// Runs `answer` on the next modal box, from inside its own loop (found as a person would see
// it: the active modal widget).
void OnNextBox(std::function<void(QMessageBox*)> answer) {
    // The box opens only after this function has returned, so the timer and the deadline live on
    // the heap and the lambda's shared pointers keep them alive.
    auto timer = std::make_shared<QTimer>();
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    timer->setInterval(10);
    // The caller is blocked inside the box by then, but the box's own event loop still delivers
    // timeouts, which is how this code gets to run. It looks every 10 ms and gives up after 5
    // seconds if no message box shows.
    QObject::connect(timer.get(), &QTimer::timeout, [timer, deadline, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            // Stopped before the answer runs, so that one call answers exactly one box even if the
            // answer itself processes events. A test with two boxes has to call OnNextBox twice.
            timer->stop();
            answer(box);
        } else if (deadline->hasExpired()) {
            timer->stop();
        }
    });
    timer->start();
}

QStringList ButtonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts << b->text();
    // The order of buttons in a box depends on the platform style. Sorting makes the lists
    // comparable, which is why the tests expect "Abbrechen" before "OK".
    texts.sort();
    return texts;
}

// The text must match exactly, including the ampersand of the shortcut: "Ja" does not find "&Ja".
// Returns null if no button matches.
QAbstractButton* ButtonByText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A copy of what the box showed, taken while it is open, so that the checks made after the
// blocking call need not touch the box again.
struct SeenBox {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton, escapeButton;
    bool centred = false;
};

SeenBox Describe(QMessageBox* box) {
    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = ButtonTexts(box);
    seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
    // The available geometry leaves out panels and docks, and the frame geometry includes the
    // window's title bar, so it is the whole visible window that has to sit in the usable area.
    // Two pixels of tolerance per axis absorb the rounding of centres when a width or height is
    // even.
    const QRect screen = box->screen()->availableGeometry();
    const QPoint delta = box->frameGeometry().center() - screen.center();
    seen.centred = std::abs(delta.x()) <= 2 && std::abs(delta.y()) <= 2;
    return seen;
}

// Stands for a handler that does not guard itself: the exception leaves event() and must be caught
// by whatever delivers the event. Only QEvent::User throws, so other events sent to the object do
// no harm.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw ESocketError("Host nicht gefunden");
        return QObject::event(e);
    }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. Dropping the hook brings
    // back the real boxes and also lets go of a hook whose captured locals went away with the
    // previous test.
    void init() { Application::SetBoxHook({}); }

    // The rows fix the rule: drop everything up to the last slash, drop the last extension, keep
    // the first character as it is and lower the rest. "/a.b/Mail.Watch.exe" becomes
    // "Mail.Watch.exe", then "Mail.Watch", then "Mail.watch".
    void titleRule_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/kuvertix"
                               << "kuvertix";
        QTest::newRow("upper with extension") << "/opt/KUVERTIX.EXE"
                                              << "Kuvertix";
        QTest::newRow("mixed") << "KuverTix"
                               << "Kuvertix";
        QTest::newRow("only the last extension") << "/a.b/Mail.Watch.exe"
                                                 << "Mail.watch";
        QTest::newRow("dot in directory only") << "/home/x.y/Kuvertix"
                                               << "Kuvertix";
        QTest::newRow("first kept lower") << "./kUVERTIX"
                                          << "kuvertix";
        // Lowering has to work on letters and not on bytes: the inner Ü takes two bytes in UTF-8
        // and must become ü, while the leading one stays.
        QTest::newRow("umlaut") << "/bin/ÜBERPRÜFER.bin"
                                << "Überprüfer";
        QTest::newRow("digit first") << "/bin/1A2B"
                                     << "1a2b";
        QTest::newRow("empty") << ""
                               << "";
        // The only dot is the first character, so the whole name counts as extension and nothing
        // is left.
        QTest::newRow("only extension") << "/bin/.KUVERTIX"
                                        << "";
        QTest::newRow("trailing slash") << "/bin/"
                                        << "";
    }
    void titleRule() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(Application::TitleFromProgramPath(path.toStdString())),
                 title);
    }

    void titleOfThisProgram() {
        // The expected text is tied to the name of the test executable; the box captions checked
        // further down depend on it too.
        QCOMPARE(QString::fromStdString(Application::instance()->Title()),
                 QStringLiteral("tst_application"));
    }

    // The rows fix a plain byte comparison: a full stop is added only if the last byte is greater
    // than "." (0x2E). So "," (0x2C) and "-" (0x2D) stay bare, while "/" (0x2F) and "?" (0x3F) get
    // one, although a question mark already ends a sentence.
    void errorBoxText_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("letter") << QByteArray("Datei MailOpen.ico kann nicht geöffnet werden")
                                << QByteArray("Datei MailOpen.ico kann nicht geöffnet werden.");
        QTest::newRow("full stop") << QByteArray("Fertig.") << QByteArray("Fertig.");
        QTest::newRow("comma sorts before") << QByteArray("a,") << QByteArray("a,");
        QTest::newRow("hyphen sorts before") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("space") << QByteArray("Keine Verbindung zum Server ")
                               << QByteArray("Keine Verbindung zum Server ");
        QTest::newRow("exclamation") << QByteArray("Halt!") << QByteArray("Halt!");
        QTest::newRow("slash sorts after") << QByteArray("a/") << QByteArray("a/.");
        QTest::newRow("digit") << QByteArray("Fehler 10061") << QByteArray("Fehler 10061.");
        QTest::newRow("question mark") << QByteArray("Wirklich?") << QByteArray("Wirklich?.");
        QTest::newRow("colon") << QByteArray("Fehler:") << QByteArray("Fehler:.");
        // The last byte of ü in UTF-8 is 0xBC. It has to be compared as unsigned; as a signed char
        // it would be negative, sort before the full stop and get none.
        QTest::newRow("8-bit last byte") << QByteArray("Größe ü") << QByteArray("Größe ü.");
        QTest::newRow("control char") << QByteArray("Zeile\n") << QByteArray("Zeile\n");
        // There is no last byte to look at, and the text must stay empty rather than turn into a
        // lone full stop.
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }
    void errorBoxText() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(Application::ErrorBoxText(message.toStdString())),
                 shown);
    }

    // Real boxes: caption, icon, buttons, default, escape, centred; each answer path.
    void confirmBox_data() {
        // Either "click:" followed by the exact button text, which the test cuts off with mid(6),
        // or the name of a key or of closing the window.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::newRow("Ja clicked") << "click:&Ja" << true;
        QTest::newRow("Nein clicked") << "click:&Nein" << false;
        QTest::newRow("Enter takes the default") << "enter" << true;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
    }
    void confirmBox() {
        QFETCH(QString, how);
        QFETCH(bool, result);
        SeenBox seen;
        // Has to be set up before Confirm, which does not return until the box is answered. The
        // callback fills "seen" during that call, so capturing locals by reference is fine here.
        OnNextBox([&](QMessageBox* box) {
            seen = Describe(box);
            if (how.startsWith("click:"))
                ButtonByText(box, how.mid(6))->click();
            else if (how == "enter")
                QTest::keyClick(box, Qt::Key_Return);
            else if (how == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        const bool answer = Application::instance()->Confirm("Wollen sie das Programm wirklich "
                                                             "beenden?");
        QCOMPARE(answer, result);
        QCOMPARE(seen.caption, QStringLiteral("Bestätigung"));
        QCOMPARE(seen.text, QStringLiteral("Wollen sie das Programm wirklich beenden?"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, (QStringList{"&Ja", "&Nein"}));
        QCOMPARE(seen.defaultButton, QStringLiteral("&Ja"));
        // The escape button decides what Escape and the window's close button mean, hence the
        // false results in those rows.
        QCOMPARE(seen.escapeButton, QStringLiteral("&Nein"));
        QVERIFY(seen.centred);
    }

    void okCancelBox_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::newRow("OK") << "click:OK" << true;
        QTest::newRow("Abbrechen") << "click:Abbrechen" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
    }
    void okCancelBox() {
        QFETCH(QString, how);
        QFETCH(bool, result);
        SeenBox seen;
        OnNextBox([&](QMessageBox* box) {
            seen = Describe(box);
            if (how.startsWith("click:"))
                ButtonByText(box, how.mid(6))->click();
            else if (how == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        QCOMPARE(Application::instance()->ConfirmOkCancel("Konto löschen?"), result);
        QCOMPARE(seen.caption, QStringLiteral("Bestätigung"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, (QStringList{"Abbrechen", "OK"}));
        QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
        QCOMPARE(seen.escapeButton, QStringLiteral("Abbrechen"));
        QVERIFY(seen.centred);
    }

    void messageAndErrorBoxes() {
        Application* app = Application::instance();
        SeenBox seen;
        OnNextBox([&](QMessageBox* box) {
            seen = Describe(box);
            ButtonByText(box, "OK")->click();
        });
        // The text has no full stop at its end and must come back unchanged: unlike the error box,
        // a plain message is not completed. The tags check that Qt does not take it for rich text.
        app->MessageBox("Keine Verbindung zum Server <b>x</b>");
        QCOMPARE(seen.caption, QStringLiteral("tst_application"));
        QCOMPARE(seen.text, QStringLiteral("Keine Verbindung zum Server <b>x</b>")); // plain text
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QVERIFY(seen.centred);

        OnNextBox([&](QMessageBox* box) {
            seen = Describe(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        // The message goes in without a full stop and is shown with one, as in the errorBoxText
        // rows.
        app->ShowException(EFOpenError("Datei MailOpen.ico kann nicht geöffnet werden"));
        QCOMPARE(seen.caption, QStringLiteral("tst_application"));
        QCOMPARE(seen.text, QStringLiteral("Datei MailOpen.ico kann nicht geöffnet werden."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QVERIFY(seen.centred);
    }

    void boxHookAnswers() {
        std::vector<Application::BoxRequest> asked;
        // The hook refers to the local list and stays installed when this test ends; init()
        // removes it before the next one. Requests are copied, as they are checked only after all
        // three calls.
        Application::SetBoxHook([&](const Application::BoxRequest& r) -> std::optional<int> {
            asked.push_back(r);
            return r.kind == Application::BoxKind::Confirm ? QMessageBox::Yes : QMessageBox::Ok;
        });
        Application* app = Application::instance();
        QVERIFY(app->Confirm("Frage"));
        QVERIFY(app->ConfirmOkCancel("Frage 2"));
        app->ShowErrorText("Kaputt");
        QCOMPARE(asked.size(), 3u);
        QCOMPARE(asked[0].caption, std::string("Bestätigung"));
        QCOMPARE(asked[2].kind, Application::BoxKind::Error);
        QCOMPARE(asked[2].text, std::string("Kaputt."));
        QCOMPARE(asked[2].caption, std::string("tst_application"));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // An exception escaping a handler is shown in the error box; the loop runs on.
    void dispatchGuard() {
        BoxRecorder boxes;
        Application* app = Application::instance();
        Thrower thrower;
        QTimer guarded;
        guarded.setSingleShot(true);
        // The second way for an exception to escape: a timer callback wrapped in Dispatch, next to
        // the bare throw from Thrower::event.
        QObject::connect(&guarded, &QTimer::timeout,
                         [] { Dispatch([] { throw EPop3Error("Zeitüberschreitung"); }); });
        bool ranOn = false;
        // Both failures are started from inside the running loop, so they have to be caught while
        // Run is active. The later timer proves that the loop survived them and then ends it.
        QTimer::singleShot(0, [&] {
            // postEvent takes ownership of the event, so it must be on the heap and is not deleted
            // here.
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
            guarded.start(0);
            QTimer::singleShot(20, [&] {
                ranOn = true;
                app->Terminate();
            });
        });
        QCOMPARE(app->Run(), 0);
        QVERIFY(ranOn);
        std::vector<std::string> errors = boxes.Errors();
        std::sort(errors.begin(), errors.end()); // the two events' order is the loop's affair
        QCOMPARE(errors, (std::vector<std::string>{"Host nicht gefunden.", "Zeitüberschreitung."}));
    }

    // A main window in minimised state is not shown: the application minimises itself.
    void runMinimisedMainWindow() {
        Application* app = Application::instance();
        QWidget form;
        form.setWindowState(Qt::WindowMinimized);
        app->SetMainForm(&form);
        int minimised = 0, restored = 0;
        bool visibleInLoop = true;
        app->SetOnMinimize([&] { ++minimised; });
        app->SetOnRestore([&] { ++restored; });
        // A zero timer set before Run fires once the loop is turning, so visibility is read after
        // the start-up handling of the main window.
        QTimer::singleShot(0, [&] {
            visibleInLoop = form.isVisible();
            app->Terminate();
        });
        app->Run();
        // The notification came from Run itself, as the test has not called Minimize yet.
        QCOMPARE(minimised, 1);
        QVERIFY(!visibleInLoop);
        QVERIFY(app->Minimized());
        app->Minimize(); // already minimised: no second notification
        QCOMPARE(minimised, 1);
        app->Restore();
        QCOMPARE(restored, 1);
        QVERIFY(!(form.windowState() & Qt::WindowMinimized));

        // A new handler replaces the old; release only drops one's own.
        int other = 0;
        // Only the addresses matter, as keys that tell the two owners apart; the values are never
        // looked at.
        const int ownerA = 0, ownerB = 0;
        app->SetOnMinimize([&] { ++minimised; }, &ownerA);
        app->SetOnMinimize([&] { ++other; }, &ownerB);
        // The first owner's handler has already been replaced, so its release must leave the
        // second owner's in place: the next Minimize raises "other" to 1 and "minimised" stays at
        // 1.
        app->ReleaseHooks(&ownerA);
        app->Minimize();
        QCOMPARE(minimised, 1);
        QCOMPARE(other, 1);
        app->ReleaseHooks(&ownerB);
        // Without this Restore the next Minimize would find the application already minimised and
        // stay silent anyway, and the check would say nothing about the release.
        app->Restore();
        app->Minimize();
        QCOMPARE(other, 1);
        app->Restore();
        // The application object outlives this test, but the handler's counter and the form are
        // locals, so both must be taken back before they go out of scope.
        app->SetOnRestore({});
        app->SetMainForm(nullptr);
    }

    // A normal main window is shown; its accepted close ends the loop, a refused one not.
    void runShownMainWindowAndClose() {
        Application* app = Application::instance();
        class Form : public QWidget {
        public:
            bool allow = false;
            int asked = 0;
            void closeEvent(QCloseEvent* e) override {
                ++asked;
                e->setAccepted(allow);
            }
        } form;
        app->SetMainForm(&form);
        bool shown = false, stillRunning = false;
        QTimer::singleShot(0, [&] {
            shown = form.isVisible();
            form.close(); // refused
            // Runs only if the loop goes on after the refused close, which is what stillRunning
            // records. The second close is then accepted and has to end Run without a call to
            // Terminate.
            QTimer::singleShot(0, [&] {
                stillRunning = true;
                form.allow = true;
                form.close();
            });
        });
        // Keeps the test from hanging if the accepted close does not end the loop. A single-shot
        // timer is inactive once it has fired, so isActive() after Run tells which of the two
        // ended it.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [&] { app->Terminate(); });
        safety.start(5000);
        app->Run();
        QVERIFY(safety.isActive()); // ended by the close, not by the safety net
        QVERIFY(shown);
        QVERIFY(stillRunning);
        // One refused and one accepted close: ending the loop must not ask the form a third time.
        QCOMPARE(form.asked, 2);
        app->SetMainForm(nullptr);
    }

    // A Terminate that comes before Run is remembered and makes Run return at once. That Run also
    // uses it up, so the flag is clear afterwards and a later Run is not cut short.
    void terminateBeforeRun() {
        Application* app = Application::instance();
        app->Terminate();
        QVERIFY(app->Terminated());
        QCOMPARE(app->Run(), 0); // returns at once
        QVERIFY(!app->Terminated());
    }
};

KUVERTIX_TEST_MAIN(TestApplication)

#include "tst_application.moc"
