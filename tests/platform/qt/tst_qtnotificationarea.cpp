// SPDX-License-Identifier: GPL-3.0-or-later
// The real notification area under Xvfb: TTrayIcon over Qt's tray icon with an XEmbed tray
// (trayer, clicked with xdotool) or with a StatusNotifierWatcher on a private bus (the item
// read and called with busctl). Run through tests/support/with-xvfb-tray.sh, which says in
// KUVERTIX_TEST_TRAY_HOST which host there is.
#include "platform/core/Exception.h"
#include "platform/qt/Application.h"
#include "platform/qt/QtNotificationArea.h"
#include "tests/support/TestMain.h"
#include "tests/support/X11Desktop.h"
#include "trayicon/TrayIcon.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <memory>

using Log = QStringList;

namespace {

// The value picks which tests run: "none", "trayer" and "sni" are the names compared below, and a
// test meant for another host skips itself. An unset variable gives an empty string, which
// initTestCase turns into a failure.
QString Host() {
    return qEnvironmentVariable("KUVERTIX_TEST_TRAY_HOST");
}
// An unset variable or one that is not a number reads as 0, so only a positive number marks the
// run as one whose host starts late.
bool Late() {
    return qEnvironmentVariableIntValue("KUVERTIX_TEST_TRAY_LATE") > 0;
}

// A stand-in for the envelope icons: a plain coloured square with a frame.
QIcon StandIn(QColor color) {
    // The picture's layout matters to xembedIconFollows: the two black lines run from the upper
    // corners to the middle, so the lower half inside the frame stays pure fill colour and can be
    // sampled.
    QIcon icon;
    for (int size : {16, 22, 32}) {
        QPixmap p(size, size);
        p.fill(color);
        QPainter painter(&p);
        painter.setPen(Qt::black);
        // With a one-pixel pen drawRect covers one pixel more than the given width, so size - 1
        // puts the frame on the outermost pixels: 0 to 15 for size 16.
        painter.drawRect(0, 0, size - 1, size - 1);
        painter.drawLine(0, 0, size / 2, size / 2);
        painter.drawLine(size - 1, 0, size / 2, size / 2);
        icon.addPixmap(p);
    }
    return icon;
}

// Any button other than Left and Right is reported as "Middle".
const char* ButtonName(MouseButton b) {
    return b == MouseButton::Left ? "Left" : b == MouseButton::Right ? "Right" : "Middle";
}

} // namespace

// Qt Test runs the slots in the order they are declared, and these depend on it: iconAppears
// creates the area and the icon, the tests after it use them, and removedAtTheEnd destroys the
// icon. In a run without a host the icon stays null and the tests that need it skip. The tests
// cause input from outside, through xdotool or busctl, and compare what the icon's callbacks wrote
// into the event list.
class TestTrayBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<QtNotificationArea> area;
    // The icon gets a raw pointer to the area, so it is declared after it: members are destroyed
    // in reverse order and the icon goes first.
    std::unique_ptr<TTrayIcon> tray;
    std::unique_ptr<QMenu> menu;
    // Owned by the menu; the tests use it to find the entry's place and to count its triggers.
    QAction* settings = nullptr;
    Log events;
    // Counts the menu's aboutToShow signals, so a second opening shows up as 2 even if the menu is
    // visible only once. Tests that need an exact count set it to 0 first.
    int menuShown = 0;
    // The bus name of the registered item. It is filled by iconAppears in the "sni" run and stays
    // empty otherwise; the busctl calls below are addressed to it.
    QString itemService;
    Desktop desktop;

    // Writes the callbacks as short words into one list, so a test can compare both which events
    // came and their order across the callbacks. Shift state and coordinates are left out.
    void RecordEvents() {
        tray->OnClick = [this](TTrayIcon&) { events << "Click"; };
        tray->OnDblClick = [this](TTrayIcon&) { events << "DblClick"; };
        tray->OnMouseDown = [this](TTrayIcon&, MouseButton b, ShiftState, int, int) {
            events << QString("Down %1").arg(ButtonName(b));
        };
        tray->OnMouseUp = [this](TTrayIcon&, MouseButton b, ShiftState, int, int) {
            events << QString("Up %1").arg(ButtonName(b));
        };
    }

    // The icon's window as the X server lists it: id, absolute position and size.
    QRect IconWindowOnScreen() {
        // Qt's XEmbed icon is a top-level widget known here only by its object name. The tray host
        // reparents its window, so the place on the screen is taken from the X server's tree
        // rather than from the widget. An invalid rectangle means there is no such widget, or the
        // server does not list it.
        QWidget* sys = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("QSystemTrayIconSys"))
                sys = w;
        if (!sys)
            return {};
        const QString id = QString("0x%1").arg(sys->winId(), 0, 16);
        const QString tree = desktop.Run("xwininfo", {"-root", "-tree"});
        for (const QString& line : tree.split('\n')) {
            // The space after the id keeps 0x1a0 from matching a line that begins with 0x1a00.
            if (!line.trimmed().startsWith(id + ' '))
                continue;
            // A line of the tree ends like "22x22+0+0  +5+1": size, position within the parent,
            // then absolute position. Captures 5 and 6 are the absolute pair and 1 and 2 the size,
            // so this example gives QRect(5, 1, 22, 22).
            static const QRegularExpression geom(
                R"((\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+))");
            const auto m = geom.match(line);
            if (m.hasMatch())
                return QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(1).toInt(),
                             m.captured(2).toInt());
        }
        return {};
    }

    void Xdo(const QStringList& args) { desktop.Xdo(args); }

    // An application-modal dialog, as a box or the account editor is: Qt blocks the icon's
    // window while it is open, and the icon must answer all the same.
    std::unique_ptr<QDialog> ModalDialog(bool open) {
        // A null pointer lets a data row without a dialog share the code of one with it. The
        // caller must keep the result in a variable: the dialog closes when that goes out of
        // scope.
        if (!open)
            return nullptr;
        auto dialog = std::make_unique<QDialog>();
        dialog->setWindowTitle("Modal");
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->resize(200, 100);
        // Shown with show(), not exec(), which would block the test in a loop of its own.
        dialog->show();
        return dialog;
    }

    // Clicks further apart than the double-click time count as single ones: this is a
    // duration the protocol defines, not a wait for something to happen.
    void PauseBeyondDoubleClick() {
        // The extra 100 ms keep the next click clear of the limit itself.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    }

    QByteArray Busctl(const QStringList& args) {
        return desktop.Run("busctl", QStringList{"--user"} + args).toUtf8();
    }
    QByteArray ItemProperty(const QString& property) {
        return Busctl({"get-property", itemService, "/StatusNotifierItem",
                       "org.kde.StatusNotifierItem", property});
    }
    void CallItem(const QString& method) {
        Busctl({"call", itemService, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                "ii", "10", "10"});
    }
    // Reads the whole log anew at each call, so the callers can poll it. A file that cannot be
    // opened counts as an empty log.
    static QByteArray SniLog() {
        QFile log(qEnvironmentVariable("KUVERTIX_TEST_SNI_LOG"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // The last "ITEM" line wins, so an earlier registration in the same log does no harm. A line
    // "ITEM :1.7" gives ":1.7"; without such a line the result is empty, which iconAppears takes
    // as "not yet".
    QString RegisteredItem() {
        QString found;
        for (const QByteArray& line : SniLog().split('\n'))
            if (line.startsWith("ITEM "))
                found = QString::fromUtf8(line.split(' ').value(1));
        return found;
    }

    void Screenshot(const QString& name) {
        if (qEnvironmentVariableIsSet("KUVERTIX_SCREENSHOT_DIR"))
            desktop.Shot(name);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!Host().isEmpty(), "run through tests/support/with-xvfb-tray.sh");
        desktop.turnEventLoop = true;
        // The exact colour matters: sniProperties and xembedIconFollows look for 70, 110, 200
        // before they set a red icon of their own.
        Application::instance()->SetIcon(StandIn(QColor(70, 110, 200)));
        menu = std::make_unique<QMenu>();
        settings = menu->addAction("Einstellungen...");
        QFont bold = settings->font();
        bold.setBold(true);
        settings->setFont(bold);
        menu->addSeparator();
        menu->addAction("Beenden");
        connect(menu.get(), &QMenu::aboutToShow, this, [this] { ++menuShown; });
    }

    // No host at all: the add waits its bounded time, the GUI responsive; then the entry is
    // kept unshown and a window stands in for it (title: the tip, icon: the entry's). A tray
    // host that comes later takes the icon, and the window gets its own title back.
    void noHostKeepsTheEntry() {
        if (Host() != "none")
            QSKIP("needs a run without tray host");
        // Shortens the wait for this test. The setting is shared by the whole process, so it is
        // set to a long wait again at the end.
        TrayHostWait::SetDuration(std::chrono::milliseconds(1500), std::chrono::milliseconds(300));
        QtNotificationArea none;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer waited;
        waited.start();
        TTrayIcon waiting(nullptr, &none);
        // The limit lies 100 ms under the 1500 ms set above, to allow for timer inaccuracy. In
        // that time the 50 ms ticker could fire about 30 times, so more than 5 ticks show a
        // turning loop even on a slow machine.
        QVERIFY(waited.elapsed() >= 1400);
        QVERIFY(ticks > 5); // the loop kept turning during the wait
        QVERIFY(!waiting.Shown());
        QCOMPARE(none.CurrentHost(), TrayHost::None);

        QWidget standIn;
        standIn.setWindowTitle("Startfenster");
        waiting.SetStandIn(&standIn);
        waiting.SetHint("3 Email auf dem Server!!\n1 Konto nicht abgefragt");
        // A window title has one line, so the line break of the tip appears as " - ".
        QCOMPARE(standIn.windowTitle(),
                 QString("3 Email auf dem Server!! - 1 Konto nicht abgefragt"));
        const QIcon red = StandIn(Qt::red);
        waiting.SetIcon(IconImage(red));
        // QIcon has no comparison of its own, so the pictures are compared at one size.
        QCOMPARE(standIn.windowIcon().pixmap(16, 16).toImage(), red.pixmap(16, 16).toImage());

        int changes = 0;
        waiting.OnShownChange = [&](TTrayIcon&) { ++changes; };
        QProcess trayer;
        trayer.start("trayer", {"--edge", "top", "--align", "left", "--widthtype", "request",
                                "--height", "24", "--SetDockType", "true"});
        QVERIFY(trayer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(waiting.Shown(), 20000);
        QCOMPARE(changes, 1);
        QCOMPARE(none.CurrentHost(), TrayHost::XEmbed);
        QCOMPARE(none.TrayIcon()->toolTip(),
                 QString("3 Email auf dem Server!!\n1 Konto nicht abgefragt"));
        QCOMPARE(standIn.windowTitle(), QString("Startfenster"));
        // Once the icon is shown, a new tip goes to the tray alone; the window must keep its own
        // title.
        waiting.SetHint("Keine Emails vorhanden");
        QCOMPARE(none.TrayIcon()->toolTip(), QString("Keine Emails vorhanden"));
        QCOMPARE(standIn.windowTitle(), QString("Startfenster"));
        trayer.terminate();
        trayer.waitForFinished(5000);
        // quitEndsTheWait builds on this long wait: its limit of 30000 ms proves something only
        // while the full wait is longer.
        TrayHostWait::SetDuration(std::chrono::milliseconds(60000),
                                  std::chrono::milliseconds(2000));
    }

    // The application ending during the wait ends the wait: the add is refused at once.
    void quitEndsTheWait() {
        if (Host() != "none")
            QSKIP("needs a run without tray host");
        QtNotificationArea none;
        // The timer can fire only because the constructor below turns the event loop while it
        // waits; it ends the application from inside that wait.
        QTimer::singleShot(200, [] { Application::instance()->Terminate(); });
        QElapsedTimer waited;
        waited.start();
        QVERIFY_THROWS_EXCEPTION(EOutOfResources, TTrayIcon(nullptr, &none));
        QVERIFY(waited.elapsed() < 30000);
        QCOMPARE(Application::instance()->Run(), 0); // the loop ends at once too
    }

    void iconAppears() {
        if (Host() == "none")
            QSKIP("no tray host in this run");
        area = std::make_unique<QtNotificationArea>();
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        // A late host is waited for inside the constructor.
        tray = std::make_unique<TTrayIcon>(nullptr, area.get());
        // The ticker can have fired only if the constructor turned the event loop, since nothing
        // else has done so since its start.
        if (Late())
            QVERIFY(ticks > 0);
        RecordEvents();
        tray->SetPopupMenu(menu.get());
        tray->SetHint("KuverTix - Sind Email auf dem Server");
        if (Host() == "trayer") {
            QCOMPARE(area->CurrentHost(), TrayHost::XEmbed);
            QRect icon;
            // The assignment stands inside the condition because the macro evaluates it again at
            // each try, so the window is looked up afresh until the host has embedded it.
            QTRY_VERIFY_WITH_TIMEOUT((icon = IconWindowOnScreen()).isValid(), 10000);
            QCOMPARE(icon.size(), QSize(22, 22));
            QCOMPARE(area->TrayIcon()->toolTip(),
                     QStringLiteral("KuverTix - Sind Email auf dem Server"));
        } else {
            QCOMPARE(area->CurrentHost(), TrayHost::StatusNotifierItem);
            // Assigned within the retried condition as well; the StatusNotifierItem tests below
            // rely on the name stored here.
            QTRY_VERIFY_WITH_TIMEOUT(!(itemService = RegisteredItem()).isEmpty(), 10000);
        }
    }

    void xembedClicks_data() {
        QTest::addColumn<QStringList>("click");
        QTest::addColumn<Log>("expected");
        QTest::addColumn<bool>("modal");
        for (bool modal : {false, true}) {
            const char* with = modal ? " while modal" : "";
            QTest::addRow("left%s", with)
                << QStringList{"click", "1"} << Log{"Down Left", "Click", "Up Left"} << modal;
            // The second press of a double click reports DblClick in place of a further Down and
            // Click, while both releases report Up. The 60 ms between the clicks are meant to stay
            // within the double-click time.
            QTest::addRow("double%s", with)
                << QStringList{"click", "--repeat", "2", "--delay", "60", "1"}
                << Log{"Down Left", "Click", "Up Left", "DblClick", "Up Left"} << modal;
            QTest::addRow("middle%s", with)
                << QStringList{"click", "2"} << Log{"Down Middle", "Up Middle"} << modal;
        }
    }
    void xembedClicks() {
        if (Host() != "trayer")
            QSKIP("XEmbed run only");
        QVERIFY(tray);
        QFETCH(QStringList, click);
        QFETCH(Log, expected);
        QFETCH(bool, modal);
        const auto dialog = ModalDialog(modal);
        const QRect icon = IconWindowOnScreen();
        QVERIFY(icon.isValid());
        Xdo({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
        events.clear();
        Xdo(click);
        QTRY_COMPARE_WITH_TIMEOUT(events, expected, 10000);
        // Nothing resets the counter here: the tests that open the menu are declared later, so it
        // must still be 0.
        QCOMPARE(menuShown, 0);
        // Without the pause the first click of the next row could join this one into a double
        // click.
        PauseBeyondDoubleClick();
    }

    void xembedRightPressOpensMenuAtCursor_data() {
        QTest::addColumn<bool>("modal");
        QTest::newRow("plain") << false;
        QTest::newRow("while modal") << true;
    }
    void xembedRightPressOpensMenuAtCursor() {
        if (Host() != "trayer")
            QSKIP("XEmbed run only");
        QVERIFY(tray);
        QFETCH(bool, modal);
        const auto dialog = ModalDialog(modal);
        PauseBeyondDoubleClick(); // two right presses close together are a double click
        const QRect icon = IconWindowOnScreen();
        Xdo({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
        events.clear();
        menuShown = 0;
        // Press and release are sent separately, so that the menu can be checked while the button
        // is still down.
        Xdo({"mousedown", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        QCOMPARE(events, Log{"Down Right"}); // the menu opens on the press
        // The pointer was moved to the icon's centre, so that is where the menu's corner must be.
        QCOMPARE(menu->geometry().topLeft(), icon.center());
        Screenshot("tray-xembed-menu");
        Xdo({"mouseup", "3"});
        QTRY_COMPARE_WITH_TIMEOUT(events, (Log{"Down Right", "Up Right"}), 10000);
        QVERIFY(menu->isVisible()); // the release over the menu's corner chose nothing
        QCOMPARE(menuShown, 1);     // Qt did not open its own menu as well
        Xdo({"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 10000);
    }

    void xembedMenuChoosesAction_data() {
        QTest::addColumn<bool>("modal");
        QTest::newRow("plain") << false;
        QTest::newRow("while modal") << true;
    }
    void xembedMenuChoosesAction() {
        if (Host() != "trayer")
            QSKIP("XEmbed run only");
        QFETCH(bool, modal);
        const auto dialog = ModalDialog(modal);
        int chosen = 0;
        // The lambda refers to a local variable, so the connection must be cut before the test
        // returns; a later trigger would otherwise write to a dead variable.
        auto c = connect(settings, &QAction::triggered, [&] { ++chosen; });
        const QRect icon = IconWindowOnScreen();
        PauseBeyondDoubleClick(); // two right presses close together are a double click
        events.clear();
        Xdo({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()),
             "click", "3"});
        QTRY_VERIFY2_WITH_TIMEOUT(
            menu->isVisible(),
            qPrintable(events.join('|') + " shown " + QString::number(menuShown)), 10000);
        // actionGeometry counts from the menu's own corner; adding the menu's position gives the
        // screen coordinates that xdotool needs.
        const QRect item = menu->actionGeometry(settings).translated(menu->pos());
        Xdo({"mousemove", QString::number(item.center().x()), QString::number(item.center().y()),
             "click", "1"});
        QTRY_COMPARE_WITH_TIMEOUT(chosen, 1, 10000);
        // Only the right click reached the icon; the left click on the entry belonged to the menu.
        QCOMPARE(events, (Log{"Down Right", "Up Right"}));
        disconnect(c);
    }

    void sniProperties() {
        if (Host() != "sni")
            QSKIP("StatusNotifierItem run only");
        QVERIFY(tray);
        QTRY_VERIFY_WITH_TIMEOUT(ItemProperty("ToolTip").contains("KuverTix - Sind Email auf "
                                                                  "dem Server"),
                                 10000);
        tray->SetHint(std::string(70, 'h'));
        // The quotes are part of the match: they pin the length to exactly 63, where 70 letters
        // uncut or 64 would not match.
        QTRY_VERIFY_WITH_TIMEOUT(ItemProperty("ToolTip").contains('"' + QByteArray(63, 'h') + '"'),
                                 10000);
        tray->SetHint("Verbindung offen - POP-Server suchen");
        QTRY_VERIFY_WITH_TIMEOUT(
            ItemProperty("ToolTip").contains("Verbindung offen - POP-Server suchen"), 10000);

        // ARGB bytes of the picture: blue stand-in first, then a red one.
        const QByteArray blue = "255 70 110 200", red = "255 220 30 30";
        QVERIFY(ItemProperty("IconPixmap").contains(blue));
        tray->SetIcon(IconImage(StandIn(QColor(220, 30, 30))));
        QTRY_VERIFY_WITH_TIMEOUT(ItemProperty("IconPixmap").contains(red), 10000);
        // No blue may be left in any of the sizes sent: the new picture replaces the old one
        // entirely.
        QVERIFY(!ItemProperty("IconPixmap").contains(blue));
    }

    void sniActivations_data() {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<Log>("expected");
        QTest::addColumn<bool>("opensMenu");
        QTest::newRow("Activate") << QStringList{"Activate"} << Log{"Down Left", "Click", "Up Left"}
                                  << false;
        QTest::newRow("two Activates: double click")
            << QStringList{"Activate", "Activate"}
            << Log{"Down Left", "Click", "Up Left", "DblClick", "Up Left"} << false;
        QTest::newRow("SecondaryActivate")
            << QStringList{"SecondaryActivate"} << Log{"Down Middle", "Up Middle"} << false;
        QTest::newRow("ContextMenu")
            << QStringList{"ContextMenu"} << Log{"Down Right", "Up Right"} << true;
    }
    void sniActivations() {
        if (Host() != "sni")
            QSKIP("StatusNotifierItem run only");
        QFETCH(QStringList, calls);
        QFETCH(Log, expected);
        QFETCH(bool, opensMenu);
        events.clear();
        menuShown = 0;
        // Both calls from one shell, so they fall within the double-click time.
        QStringList script;
        for (const QString& method : calls)
            script << QString("busctl --user call %1 /StatusNotifierItem "
                              "org.kde.StatusNotifierItem %2 ii 10 10")
                          .arg(itemService, method);
        // With "&&" the second call starts as soon as the first has returned, and a failed call
        // stops the rest.
        desktop.Run("sh", {"-c", script.join(" && ")});
        QTRY_COMPARE_WITH_TIMEOUT(events, expected, 10000);
        if (opensMenu) {
            // The host asked the program for its menu: it opens at the cursor.
            QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
            QCOMPARE(menuShown, 1);
            Screenshot("tray-sni-menu");
            // Closes the menu, so that the next test does not start with it open.
            menu->hide();
        } else {
            QCOMPARE(menuShown, 0);
        }
        PauseBeyondDoubleClick();
    }

    // The menu is exported for hosts that draw it themselves; choosing an item there runs it.
    void sniMenuExported() {
        if (Host() != "sni")
            QSKIP("StatusNotifierItem run only");
        QCOMPARE(ItemProperty("Menu").trimmed(), QByteArray("o \"/MenuBar\""));
        // The arguments "iias" are parent 0 (the root), depth -1 (the whole tree) and an array of
        // 0 property names, which asks for all properties. The "--" keeps busctl from reading -1
        // as an option.
        const QByteArray layout =
            Busctl({"--json=short", "--", "call", itemService, "/MenuBar", "com.canonical.dbusmenu",
                    "GetLayout", "iias", "0", "-1", "0"});
        const QJsonObject reply = QJsonDocument::fromJson(layout).object();
        // data: [revision, [id, {props}, [children as variants]]]
        const QJsonArray root = reply["data"].toArray().at(1).toArray();
        int settingsId = -1;
        QStringList labels;
        // Each child is a variant, so its content sits under "data": the id, then the properties,
        // each again a variant. An entry without a label, such as the separator, gives an empty
        // string. The id stays -1 if the wanted label is not found.
        for (const QJsonValue& child : root.at(2).toArray()) {
            const QJsonArray item = child.toObject()["data"].toArray();
            const QString label = item.at(1).toObject()["label"].toObject()["data"].toString();
            labels << label;
            if (label == QLatin1String("Einstellungen..."))
                settingsId = item.at(0).toInt();
        }
        QVERIFY2(labels.contains("Beenden"), qPrintable(labels.join('|')));
        QVERIFY(settingsId >= 0);
        int chosen = 0;
        auto c = connect(settings, &QAction::triggered, [&] { ++chosen; });
        // The "isvu" arguments are the entry's id, the event name, a variant holding the integer
        // 0, and a timestamp of 0.
        Busctl({"call", itemService, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu",
                QString::number(settingsId), "clicked", "i", "0", "0"});
        QTRY_COMPARE_WITH_TIMEOUT(chosen, 1, 10000);
        disconnect(c);
    }

    // The tip is cut at 63 bytes; a cut through a UTF-8 sequence drops the broken rest.
    void tipCutKeepsCharactersWhole() {
        if (!tray)
            QSKIP("no icon in this run");
        // The "ü" takes two bytes in UTF-8, the 63rd and the 64th. A cut at 63 would keep half of
        // it, so the tip ends after the 62 letters, while Hint() still returns the whole text.
        const std::string text = std::string(62, 'a') + "über";
        tray->SetHint(text);
        QCOMPARE(tray->Hint(), text);
        QCOMPARE(area->TrayIcon()->toolTip(), QString(62, 'a'));
        if (Host() == "sni")
            QTRY_VERIFY_WITH_TIMEOUT(
                ItemProperty("ToolTip").contains('"' + QByteArray(62, 'a') + '"'), 10000);
    }

    // On XEmbed the tray shows the picture itself: read a pixel of the icon window.
    void xembedIconFollows() {
        if (Host() != "trayer")
            QSKIP("XEmbed run only");
        const QRect icon = IconWindowOnScreen();
        auto pixel = [&] {
            // In a 22 by 22 icon bottomLeft is (0, 21), so this is the pixel (4, 15), below the
            // black lines, which end at row 11.
            const QPoint p = icon.bottomLeft() + QPoint(4, -6); // off the frame and the flap
            return desktop
                .Run("import", {"-window", "root", "-crop",
                                QString("1x1+%1+%2").arg(p.x()).arg(p.y()), "txt:-"})
                .toUtf8();
        };
        // The closing bracket is left out of the match, so that a fourth value for alpha does not
        // matter.
        QVERIFY2(pixel().contains("(70,110,200"), pixel().constData());
        tray->SetIcon(IconImage(StandIn(QColor(220, 30, 30))));
        QTRY_VERIFY2_WITH_TIMEOUT(pixel().contains("(220,30,30"), pixel().constData(), 10000);
    }

    void removedAtTheEnd() {
        if (!tray)
            QSKIP("no icon in this run");
        // Must come after the other uses of the icon. Destroying it has to reach the host: the
        // watcher's log names the item as gone, or the icon's window disappears from the X server.
        tray.reset();
        if (Host() == "sni")
            QTRY_VERIFY_WITH_TIMEOUT(SniLog().contains("GONE " + itemService.toUtf8()), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!IconWindowOnScreen().isValid(), 10000);
    }
};

KUVERTIX_TEST_MAIN(TestTrayBackend)

#include "tst_qtnotificationarea.moc"
