// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Exception.h"
#include "platform/qt/Timer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestMain.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

// Runs a Timer against real time under the Qt event loop and checks its countdown, its ticks and
// its way of handling errors. Each case builds its own Timer without a parent and reads it through
// RemainingTime or by counting calls of OnTimer. Ticks arrive only while events are processed, so
// the waiting QTRY macros and qWait drive them. The recorder is the one state the cases share, and
// init empties it before each of them.
class TimerTest : public QObject {
    Q_OBJECT
    BoxRecorder boxes;

private slots:
    void init() { boxes.Clear(); }

    void countdownRule() {
        Timer timer(nullptr, 10000);
        QCOMPARE(timer.Interval(), 10000u);
        // At least 300 ms must have run off first: a restart at the same interval would then lift
        // the value back towards 10000 and fail the comparison with before.
        QTRY_VERIFY_WITH_TIMEOUT(timer.RemainingTime() < 9700, 5000);
        const int before = timer.RemainingTime();

        timer.SetInterval(10000); // same value: the countdown runs on
        QVERIFY(timer.RemainingTime() <= before);

        timer.SetInterval(20000); // different: starts afresh from now
        QVERIFY(timer.RemainingTime() > 19000);
        QCOMPARE(timer.Interval(), 20000u);

        timer.SetInterval(0); // stops
        QCOMPARE(timer.RemainingTime(), -1);
        QCOMPARE(timer.Interval(), 0u);
        timer.SetInterval(10000);
        QVERIFY(timer.RemainingTime() > 9000);
    }

    void zeroStopsTicks() {
        Timer timer(nullptr, 20);
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        QTRY_VERIFY(ticks >= 2);
        timer.SetInterval(0);
        const int stopped = ticks;
        // Ten periods of 20 ms pass here with events being processed, so a timer still running
        // would raise the count.
        QTest::qWait(200); // proving an absence needs some time
        QCOMPARE(ticks, stopped);
        timer.SetInterval(20);
        QTRY_VERIFY(ticks >= stopped + 2);
    }

    void disabledTimerIsSilent() {
        Timer timer(nullptr, 20);
        timer.SetEnabled(false);
        QCOMPARE(timer.RemainingTime(), -1);
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingTime() >= 0);
    }

    void errorGoesThroughTheGuard() {
        Timer timer(nullptr, 20);
        int ticks = 0;
        timer.OnTimer = [&] {
            ++ticks;
            throw ESocketError("Fehler im Zeitgeber");
        };
        QTRY_VERIFY(ticks >= 2); // ticking goes on after an error
        QVERIFY(!boxes.Errors().empty());
        QCOMPARE(boxes.Errors().front(),
                 std::string("Fehler im Zeitgeber.")); // the box adds the stop
    }

    // A handler that runs a nested loop (a modal box) does not hold up the following ticks.
    void ticksGoOnInsideANestedLoop() {
        Timer timer(nullptr, 20);
        int depth = 0, maxDepth = 0, ticks = 0;
        timer.OnTimer = [&] {
            ++ticks;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            // Only the outermost call opens a loop. A tick arriving inside it sees depth 2 and
            // returns at once, which keeps the nesting bounded.
            if (depth == 1) {
                QEventLoop loop;
                QTimer::singleShot(300, &loop, &QEventLoop::quit);
                loop.exec();
            }
            --depth;
        };
        QTRY_VERIFY(maxDepth >= 2);
        QTRY_COMPARE(depth, 0);
    }

    void longIntervals() {
        Timer timer(nullptr, 0xFFFFFFFFu); // beyond what one QTimer period holds
        QCOMPARE(timer.Interval(), 0xFFFFFFFFu);
        // The full interval is about 49.7 days, more than a signed 32-bit count of milliseconds
        // can hold; a value wrapped to negative would fail here.
        QVERIFY(timer.RemainingTime() > 1000000000);
        timer.SetInterval(15u * 60000u);
        QVERIFY(timer.RemainingTime() > 800000);
    }
};

KUVERTIX_TEST_MAIN(TimerTest)
#include "tst_timer.moc"
