// SPDX-License-Identifier: GPL-3.0-or-later
// Sleep and network events from a private system bus with a fake logind and NetworkManager.
#include "platform/qt/WakeWatcher.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {
constexpr int SettleMilliseconds = 300;
} // namespace

class WakeWatcherTest : public QObject {
    Q_OBJECT
    BoxRecorder boxes;

private:
    QProcess bus; // tests/support/fake_system_bus.py
    QStringList said;
    std::unique_ptr<WakeWatcher> watcher;
    int wakes = 0;
    QElapsedTimer sinceLast; // since the last command was written
    qint64 shortestDelay = 1 << 30;

    bool Said(const QString& line) {
        while (bus.canReadLine())
            said << QString::fromUtf8(bus.readLine()).trimmed();
        return said.contains(line);
    }
    void Send(const QString& command) {
        said.clear();
        sinceLast.start();
        bus.write((command + "\n").toUtf8());
        QTRY_VERIFY(Said("SENT " + command));
    }

private slots:
    void initTestCase() {
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start("/usr/bin/python3", {KUVERTIX_FAKE_SYSTEM_BUS});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(Said("READY"));
        QString address;
        for (const QString& line : said)
            if (line.startsWith("ADDRESS "))
                address = line.mid(8);
        // Before the first use of the system bus in this process.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        watcher = std::make_unique<WakeWatcher>(nullptr, SettleMilliseconds);
        watcher->OnWake = [this] {
            ++wakes;
            shortestDelay = std::min(shortestDelay, sinceLast.elapsed());
        };
        QVERIFY(watcher->WatchesSleep());
        QVERIFY(watcher->WatchesNetwork());
        QTRY_VERIFY(Said("READ State"));
        // NetworkManager is read from the bus itself: Qt's network-information plugin stays
        // out of the process.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("networkinformation"));
    }
    void cleanupTestCase() {
        watcher.reset();
        bus.closeWriteChannel();
        if (!bus.waitForFinished(5000))
            bus.kill();
    }
    void init() {
        wakes = 0;
        shortestDelay = 1 << 30;
    }
    void cleanup() {
        QVERIFY(boxes.Errors().empty());
        // Never before the settling delay after the last event (a coarse timer may be 5 %
        // early).
        QVERIFY2(shortestDelay >= SettleMilliseconds * 95 / 100, QByteArray::number(shortestDelay));
    }

    // Several resumes in a row: one wake, the settling delay after the last.
    void resumesInARowGiveOneWake() {
        Send("resume");
        QTRY_VERIFY(watcher->Settling());
        Send("resume");
        Send("resume");
        QTRY_COMPARE(wakes, 1);
        QTest::qWait(2 * SettleMilliseconds); // no second one follows
        QCOMPARE(wakes, 1);
    }

    // Going to sleep is no reason to check; neither is a network that goes away. A network
    // that comes back is.
    void onlyResumeAndNetworkBackWake() {
        Send("suspend");
        Send("state 20");
        QTest::qWait(2 * SettleMilliseconds);
        QCOMPARE(wakes, 0);
        QVERIFY(!watcher->Settling());
        Send("state 70");
        QTRY_COMPARE(wakes, 1);
        // Still online (a change that keeps it so): nothing more.
        Send("state 70");
        QTest::qWait(2 * SettleMilliseconds);
        QCOMPARE(wakes, 1);
    }

    // Resume and the network coming back soon after give one check.
    void resumeThenNetworkGiveOneWake() {
        Send("state 20");
        Send("resume");
        Send("state 70");
        QTRY_COMPARE(wakes, 1);
        QTest::qWait(2 * SettleMilliseconds);
        QCOMPARE(wakes, 1);
    }
};

KUVERTIX_TEST_MAIN(WakeWatcherTest)
#include "tst_wakewatcher.moc"
