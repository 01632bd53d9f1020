// SPDX-License-Identifier: GPL-3.0-or-later
// TTrayIcon against a recording notification area: the record and its tip rules, the two
// message tables with their event orders, the application's hooks, creation and destruction.
#include "platform/core/Exception.h"
#include "platform/qt/Application.h"
#include "tests/support/RecordingNotificationArea.h"
#include "tests/support/TestMain.h"
#include "trayicon/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <memory>

using namespace shell;
using Log = std::vector<std::string>;
// Registers the log type with Qt's meta-object system, so that mouseTable_data can use it as a
// column and mouseTable can fetch it.
Q_DECLARE_METATYPE(Log)

namespace {

// A solid 16 by 16 icon. The colour tells the application's icon (blue, from init) from one set
// later (red, in iconIdentity).
QIcon picture(Qt::GlobalColor color) {
    QPixmap p(16, 16);
    p.fill(color);
    return QIcon(p);
}

// Names come out in the order of the table below, whatever order the flags were added in, so
// expected strings must follow it: Ctrl, Left and Shift give "{Shift+Ctrl+Left}". An empty set
// gives "{}".
std::string shiftText(ShiftState s) {
    std::string out;
    const std::pair<ShiftState::Flag, const char*> names[] = {
        {ShiftState::Shift, "Shift"}, {ShiftState::Alt, "Alt"},     {ShiftState::Ctrl, "Ctrl"},
        {ShiftState::Left, "Left"},   {ShiftState::Right, "Right"}, {ShiftState::Middle, "Middle"}};
    for (auto [flag, name] : names)
        if (s.Has(flag))
            out += (out.empty() ? "" : "+") + std::string(name);
    return "{" + out + "}";
}

const char* buttonText(MouseButton b) {
    return b == MouseButton::Left ? "Left" : b == MouseButton::Right ? "Right" : "Middle";
}

// Every event of the component, written into one log together with the area's calls.
void recordEvents(TTrayIcon& tray, Log& log) {
    // The sender must be the very object the handlers were set on, so addresses are compared. A
    // mismatch fails the test but returns only from this lambda; the handler still logs its event.
    auto check = [&tray](TTrayIcon& sender) { QCOMPARE(&sender, &tray); };
    tray.OnClick = [&log, check](TTrayIcon& s) {
        check(s);
        log.push_back("Click");
    };
    tray.OnDblClick = [&log, check](TTrayIcon& s) {
        check(s);
        log.push_back("DblClick");
    };
    tray.OnMinimize = [&log, check](TTrayIcon& s) {
        check(s);
        log.push_back("Minimize");
    };
    tray.OnRestore = [&log, check](TTrayIcon& s) {
        check(s);
        log.push_back("Restore");
    };
    tray.OnMouseMove = [&log, check](TTrayIcon& s, ShiftState sh, int x, int y) {
        check(s);
        log.push_back("MouseMove " + shiftText(sh) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    tray.OnMouseDown = [&log, check](TTrayIcon& s, MouseButton b, ShiftState sh, int x, int y) {
        check(s);
        log.push_back(std::string("MouseDown ") + buttonText(b) + " " + shiftText(sh) + " " +
                      std::to_string(x) + "," + std::to_string(y));
    };
    tray.OnMouseUp = [&log, check](TTrayIcon& s, MouseButton b, ShiftState sh, int x, int y) {
        check(s);
        log.push_back(std::string("MouseUp ") + buttonText(b) + " " + shiftText(sh) + " " +
                      std::to_string(x) + "," + std::to_string(y));
    };
}

// Drops whole lines that equal one of the given texts and keeps the order of the rest. mouseTable
// uses it to take out the key and cursor reads, so that its rows need only list events and menus.
Log without(const Log& log, std::initializer_list<const char*> dropped) {
    Log out;
    for (const auto& line : log) {
        bool drop = false;
        for (const char* d : dropped)
            drop = drop || line == d;
        if (!drop)
            out.push_back(line);
    }
    return out;
}

// The length is bounded by the field, so a tip without a terminator would not be read past its
// end.
std::string tip(const NotifyIconData& d) {
    return std::string(d.szTip, strnlen(d.szTip, sizeof d.szTip));
}

} // namespace

// The constructor already sends the add, so calls[0] is the NIM_ADD and counts of later calls
// start from 1. The tests share one Application: init sets title and icon again, while a main
// form, a plain handler or an area factory is taken back by the test that set it.
class TestTrayIcon : public QObject {
    Q_OBJECT
    Application* app() { return Application::instance(); }

private slots:
    // QTest runs this before every test function and every data row, so a title set by one
    // creationTitle row does not reach the next.
    void init() {
        app()->SetTitle("Kuvertix");
        app()->SetIcon(picture(Qt::blue));
    }

    void creationRecord() {
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        QCOMPARE(area.calls.size(), 1u);
        const NotifyIconData& d = area.calls[0].data;
        QCOMPARE(area.calls[0].message, NIM_ADD);
        // 64 bytes of tip and 24 bytes for the other fields.
        QCOMPARE(d.cbSize, 88u);
        // The handle that the recording area returned from AllocateMessageWindow.
        QCOMPARE(d.hWnd, 0x4711u);
        QCOMPARE(d.uID, 0u);
        QCOMPARE(d.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
        // WM_USER is 1024, and the component's CallbackMessage is one above it.
        QCOMPARE(d.uCallbackMessage, 1025u);
        QVERIFY(d.hIcon != 0);
        QCOMPARE(tip(d), std::string("Kuvertix"));
        // The bytes after the tip stay zero: the record was zero-filled.
        for (std::size_t i = tip(d).size(); i < sizeof d.szTip; ++i)
            QCOMPARE(d.szTip[i], '\0');
        // Beside the record the area receives the picture itself. Its full handle is compared
        // here, while d.hIcon holds only the folded 32-bit form.
        QCOMPARE(area.calls[0].iconHandle, IconImage(app()->Icon()).Handle());
        QCOMPARE(tray.Icon().Handle(), IconImage(app()->Icon()).Handle()); // a copy of it
        QCOMPARE(tray.Hint(), std::string()); // the title goes only into the record
        QVERIFY(!tray.LeftPressed());
        QCOMPARE(tray.PopupMenu(), nullptr);
    }

    // The tip field has 64 bytes, one of them for the terminator, so 63 characters is the longest
    // title that arrives whole. 70 characters lose their last 7.
    void creationTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tipSent");
        QTest::addColumn<bool>("withTip");
        const QString long70 = QString(70, 'k');
        QTest::newRow("empty: no tip flag") << ""
                                            << "" << false;
        QTest::newRow("63 kept") << QString(63, 'x') << QString(63, 'x') << true;
        QTest::newRow("70 cut to 63") << long70 << long70.left(63) << true;
    }
    void creationTitle() {
        QFETCH(QString, title);
        QFETCH(QString, tipSent);
        QFETCH(bool, withTip);
        app()->SetTitle(title.toStdString());
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        const NotifyIconData& d = area.calls.at(0).data;
        QCOMPARE(QString::fromStdString(tip(d)), tipSent);
        // 7 is NIF_MESSAGE (1), NIF_ICON (2) and NIF_TIP (4) together; 3 is the same without the
        // tip.
        QCOMPARE(d.uFlags, withTip ? 7u : 3u);
        // Empty on a fresh component is no change: nothing sent, the title stays the tip.
        tray.SetHint("");
        QCOMPARE(area.calls.size(), 1u);
        QCOMPARE(QString::fromStdString(tip(tray.IconData())), tipSent);
    }

    // A refused NIM_ADD makes the constructor throw before it takes the application's hooks. No
    // destructor runs for such an object, so the constructor itself has to give the message window
    // back.
    void refusedAdd() {
        RecordingNotificationArea area;
        area.acceptAdd = false;
        int earlier = 0;
        // Set before the component exists, so a creation that replaced the handler and then failed
        // would show as a count of 0.
        app()->SetOnMinimize([&] { ++earlier; });
        try {
            TTrayIcon tray(nullptr, &area);
            QFAIL("no exception");
        } catch (const EOutOfResources& e) {
            QCOMPARE(std::string(e.what()), std::string("Cannot create shell notification icon"));
        }
        QVERIFY(!area.HasWindow()); // the message window went with the component
        app()->Minimize();          // the earlier handler is still there
        QCOMPARE(earlier, 1);
        app()->Restore();
        // The handler refers to a local variable and must not stay in the application after this
        // test.
        app()->SetOnMinimize({});
    }

    // The number of calls shows whether a hint was sent: the add is the first, and each real
    // change adds one NIM_MODIFY.
    void hintRules() {
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        tray.SetHint("KuverTix - Sind Email auf dem Server");
        QCOMPARE(area.calls.size(), 2u);
        QCOMPARE(area.calls[1].message, NIM_MODIFY);
        QCOMPARE(tip(area.calls[1].data), std::string("KuverTix - Sind Email auf dem Server"));
        QCOMPARE(area.calls[1].data.uFlags, 7u);

        tray.SetHint("KuverTix - Sind Email auf dem Server"); // same text: nothing
        QCOMPARE(area.calls.size(), 2u);
        tray.SetHint("KUVERTIX - Sind Email auf dem Server"); // case counts
        QCOMPARE(area.calls.size(), 3u);

        // 28 + 60 + 3 = 91 characters. Hint() keeps all of them, while the record takes the first
        // 63, which are the 28 of the opening words and 35 of the h's.
        const std::string longText = "Keine Verbindung zum Server " + std::string(60, 'h') + ".de";
        tray.SetHint(longText);
        QCOMPARE(tray.Hint(), longText);
        QCOMPARE(tip(area.calls.back().data), longText.substr(0, 63));
        QCOMPARE(area.calls.back().data.szTip[63], '\0');

        // An empty hint clears the tip and its flag (7 becomes 3) but leaves the entry in place,
        // so it is a modify and not a delete. It is the fifth call: the add and four changes.
        tray.SetHint("");
        QCOMPARE(area.calls.size(), 5u);
        QCOMPARE(tip(area.calls.back().data), std::string());
        QCOMPARE(area.calls.back().data.uFlags, 3u);
        QCOMPARE(area.calls.back().message, NIM_MODIFY);
        // The flag returns with the next text that is not empty.
        tray.SetHint("x");
        QCOMPARE(area.calls.back().data.uFlags, 7u);
    }

    // Whether an icon counts as new is decided by the address of the object passed in, not by its
    // picture.
    void iconIdentity() {
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        // Icon() returns a reference to the component's own member, so the same address comes back
        // to SetIcon.
        tray.SetIcon(tray.Icon()); // its own object: nothing
        QCOMPARE(area.calls.size(), 1u);

        IconImage zu(picture(Qt::red));
        tray.SetIcon(zu);
        QCOMPARE(area.calls.size(), 2u);
        QCOMPARE(area.calls[1].message, NIM_MODIFY);
        QCOMPARE(tray.Icon().Handle(), zu.Handle()); // copied
        QCOMPARE(area.calls[1].iconHandle, zu.Handle());
        const std::uint32_t sentHandle = area.calls[1].data.hIcon;
        QVERIFY(sentHandle != area.calls[0].data.hIcon);

        tray.SetIcon(zu); // the same picture from another object still sends
        QCOMPARE(area.calls.size(), 3u);
        IconImage copy;
        copy.Assign(zu);
        tray.SetIcon(copy);
        QCOMPARE(area.calls.size(), 4u);
        // calls[3] comes after the add and two sends of zu. An assigned copy has the same handle
        // as its source, so it folds to the same record value.
        QCOMPARE(area.calls[3].data.hIcon, sentHandle);
    }

    // The numbers are Windows mouse messages: 512 is the move; 513, 514 and 515 are left press,
    // release and double click; 516 to 518 are the same for right and 519 to 521 for middle. The
    // expected lines leave out key and cursor reads.
    void mouseTable_data() {
        QTest::addColumn<QList<int>>("messages");
        QTest::addColumn<bool>("withMenu");
        QTest::addColumn<Log>("expected");
        const std::string at = " 100,200";
        QTest::newRow("move") << QList<int>{512} << true << Log{"MouseMove {}" + at};
        // Click comes between press and release, because the handler fires it before MouseUp.
        QTest::newRow("left click")
            << QList<int>{513, 514} << true
            << Log{"MouseDown Left {Left}" + at, "Click", "MouseUp Left {Left}" + at};
        // Windows sends 515 in place of the second press. It does not mark the button as pressed,
        // so the second 514 gives MouseUp without another Click.
        QTest::newRow("left double click: one click")
            << QList<int>{513, 514, 515, 514} << true
            << Log{"MouseDown Left {Left}" + at, "Click", "MouseUp Left {Left}" + at, "DblClick",
                   "MouseUp Left {Left}" + at};
        QTest::newRow("release without press")
            << QList<int>{514} << true << Log{"MouseUp Left {Left}" + at};
        // The first 515 sets no press, so the 514 after it gives no Click. The 513 then sets one,
        // the second 515 leaves it standing, and the last 514 turns it into a Click.
        QTest::newRow("double click neither sets nor clears")
            << QList<int>{515, 514, 513, 515, 514} << true
            << Log{"DblClick", "MouseUp Left {Left}" + at, "MouseDown Left {Left}" + at, "DblClick",
                   "Click",    "MouseUp Left {Left}" + at};
        QTest::newRow("right press with menu: menu on the press")
            << QList<int>{516, 517} << true
            << Log{"MouseDown Right {Right}" + at, "PopupMenu PopupMenu1 at 100,200",
                   "MouseUp Right {Right}" + at};
        QTest::newRow("right press without menu")
            << QList<int>{516, 517} << false
            << Log{"MouseDown Right {Right}" + at, "MouseUp Right {Right}" + at};
        QTest::newRow("right double click") << QList<int>{518} << true << Log{"DblClick"};
        QTest::newRow("middle: press and release only")
            << QList<int>{519, 520} << true
            << Log{"MouseDown Middle {Middle}" + at, "MouseUp Middle {Middle}" + at};
        QTest::newRow("middle double click") << QList<int>{521} << true << Log{"DblClick"};
        // 511 and 522 lie just outside the handled range of 512 to 521. -1 becomes the largest
        // 32-bit value in the cast and falls outside as well.
        QTest::newRow("other mouse messages") << QList<int>{511, 522, 0, 1025, -1} << true << Log{};
    }
    void mouseTable() {
        QFETCH(QList<int>, messages);
        QFETCH(bool, withMenu);
        QFETCH(Log, expected);
        Log log; // outlives the component, whose end still writes to it
        RecordingNotificationArea area;
        // The area writes its calls into the same log as the events, which lets a row check that
        // the menu opens between MouseDown and MouseUp.
        area.sharedLog = &log;
        QMenu menu;
        // The area records a menu by this name, so it must match the text in the expected row.
        menu.setObjectName("PopupMenu1");
        TTrayIcon tray(nullptr, &area);
        recordEvents(tray, log);
        if (withMenu)
            tray.SetPopupMenu(&menu);
        // Drops what was logged while the component was set up, so that only the messages below
        // count.
        log.clear();
        for (int m : messages)
            area.Mouse(static_cast<std::uint32_t>(m));
        QCOMPARE(without(log, {"GetKeyState", "GetCursorPos"}), expected);
        QCOMPARE(area.calls.size(), 1u); // mouse messages never touch the entry
    }

    // Keys first, then the cursor, both read when handled; a double click reads neither.
    void readsAndKeys() {
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        Log log;
        recordEvents(tray, log);
        // A negative key state means the key is down, as with GetKeyState, whose high bit is the
        // sign bit. So -128 and -1 both count as held, and 1 does not.
        area.shift = -128;
        area.control = -1;
        area.alt = 1; // toggled, not down
        area.cursor = {5, 7};
        area.log.clear();
        area.Mouse(WM_LBUTTONDOWN);
        // Three key reads and then one cursor read. The area has no shared log here, so its reads
        // and the component's events can be checked apart.
        QCOMPARE(area.log, (Log{"GetKeyState", "GetKeyState", "GetKeyState", "GetCursorPos"}));
        QCOMPARE(log, Log{"MouseDown Left {Shift+Ctrl+Left} 5,7"});
        // The lowest 16-bit value has only the high bit set, which is enough for a key that is
        // down.
        area.alt = -32768;
        area.Mouse(WM_MOUSEMOVE);
        QCOMPARE(log.back(), std::string("MouseMove {Shift+Alt+Ctrl} 5,7"));
        area.log.clear();
        area.Mouse(WM_LBUTTONDBLCLK);
        QCOMPARE(area.log, Log{});
        // WParam (the icon id) is not examined.
        area.Send(1025, 99, WM_MBUTTONDOWN);
        QCOMPARE(log.back(), std::string("MouseDown Middle {Shift+Alt+Ctrl+Middle} 5,7"));
    }

    // Send passes message, WParam and LParam to the component's message handler and returns the
    // Result it left.
    void sessionMessages() {
        RecordingNotificationArea area;
        TTrayIcon tray(nullptr, &area);
        // 1 agrees to the end of the session; 0 would hold it up.
        QCOMPARE(area.Send(WM_QUERYENDSESSION, 0, 0), 1);
        QCOMPARE(area.Send(WM_ENDSESSION, 0, 0), 0); // the session goes on: entry stays
        QCOMPARE(area.calls.size(), 1u);
        QCOMPARE(area.Send(2, 0, 0), 0); // any other message: nothing
        // One above the callback message: the left press in LParam is not looked at.
        QCOMPARE(area.Send(1026, 0, WM_LBUTTONDOWN), 0);
        QCOMPARE(area.calls.size(), 1u);
        // A WParam other than 0 means the session really ends, so the entry is removed at once,
        // without waiting for the destructor.
        area.Send(WM_ENDSESSION, 1, 0);
        QCOMPARE(area.calls.size(), 2u);
        QCOMPARE(area.calls[1].message, NIM_DELETE);
        tray.SetHint("later"); // goes to an entry that is gone; its failure is ignored
        QCOMPARE(area.calls.back().message, NIM_MODIFY);
    }

    void hooksAndTakeOver() {
        QWidget mainForm;
        // The component asks for the main form each time the application is minimised or restored;
        // this gives it a window to hide and show.
        app()->SetMainForm(&mainForm);
        RecordingNotificationArea areaA, areaB;
        Log log;
        areaA.sharedLog = &log;
        areaB.sharedLog = &log;
        // Held by pointers, so that the test can choose which component ends first.
        auto first = std::make_unique<TTrayIcon>(nullptr, &areaA);
        recordEvents(*first, log);
        log.clear();
        app()->Minimize();
        app()->Restore();
        // The window is hidden or shown before the matching event fires.
        QCOMPARE(log, (Log{"ShowWindow SW_HIDE", "Minimize", "ShowWindow SW_RESTORE", "Restore"}));

        // Its constructor sets both hooks again, this time for itself, and so replaces those of
        // the first.
        auto second = std::make_unique<TTrayIcon>(nullptr, &areaB);
        // Only the second component's events go here, while both areas still write to the shared
        // log. One hide and one restore there, with areaA.log empty, show that areaB made them.
        Log secondLog;
        recordEvents(*second, secondLog);
        log.clear();
        areaA.log.clear();
        app()->Minimize();
        app()->Restore();
        QCOMPARE(log, (Log{"ShowWindow SW_HIDE", "ShowWindow SW_RESTORE"}));
        QCOMPARE(areaA.log, Log{}); // the first one is out of it
        QCOMPARE(secondLog, (Log{"Minimize", "Restore"}));

        // Destroying the first keeps the second's hooks; destroying the second releases them.
        first.reset();
        secondLog.clear();
        app()->Minimize();
        app()->Restore();
        QCOMPARE(secondLog, (Log{"Minimize", "Restore"}));
        areaB.log.clear();
        second.reset();
        // The entry goes before the message window, since the delete record still names that
        // window.
        QCOMPARE(areaB.log, (Log{"NIM_DELETE", "DeallocateMessageWindow"}));
        QCOMPARE(areaB.calls.back().iconHandle, IconImage().Handle()); // icon freed first
        QVERIFY(!areaB.HasWindow());
        log.clear();
        app()->Minimize();
        app()->Restore();
        // No hook is left, so the application's minimise and restore cause neither an event nor a
        // ShowWindow call.
        QCOMPARE(log, Log{});
        areaB.Mouse(WM_LBUTTONDOWN); // the message window is gone: nothing reaches anything
        // The form is a local variable, so the application must let go of it before the test
        // returns.
        app()->SetMainForm(nullptr);
    }

    void ownedByForm() {
        // Owned through the QObject tree: the owner's end deletes the shell entry.
        RecordingNotificationArea area;
        auto owner = std::make_unique<QObject>();
        // No delete is needed: the owner destroys its children, and the area, declared first, is
        // still there to record it.
        new TTrayIcon(owner.get(), &area);
        owner.reset();
        QCOMPARE(area.calls.back().message, NIM_DELETE);
        QVERIFY(!area.HasWindow());
    }

    // Without an area argument the component gets one from the factory and owns it. That area dies
    // with the component, so made is valid only inside the inner block.
    void defaultAreaFactory() {
        RecordingNotificationArea* made = nullptr;
        SetNotificationAreaFactory([&] {
            auto a = std::make_unique<RecordingNotificationArea>();
            made = a.get();
            return a;
        });
        {
            TTrayIcon tray(nullptr);
            QVERIFY(made);
            QCOMPARE(made->calls.size(), 1u);
        }
        // The factory refers to the local pointer above, so it must be taken out before the test
        // returns.
        SetNotificationAreaFactory({});
    }
};

KUVERTIX_TEST_MAIN(TestTrayIcon)

#include "tst_trayicon.moc"
