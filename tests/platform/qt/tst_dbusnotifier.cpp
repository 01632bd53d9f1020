// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's notifications over D-Bus, on a private session bus (dbus-run-session): first
// with no notification service on it, then with the fake one
// (tests/support/fake_notification_service.py), which records each Notify call and plays the
// user's click and dismissal.
#include "platform/qt/DBusNotifier.h"
#include "platform/qt/IconImage.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/NotificationLog.h"
#include "tests/support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// What the process writes to stderr while `action` runs.
template <typename Action> QByteArray StderrOf(Action action) {
    QTemporaryFile file;
    if (!file.open())
        return "(no temporary file)";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

// A round trip to the bus daemon: replies to calls made before it have arrived after it.
void RoundTrip() {
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("x.y"));
    QCoreApplication::processEvents();
}

} // namespace

class DBusNotifierTest : public QObject {
    Q_OBJECT
    BoxRecorder boxes;
    QTemporaryDir dir;
    QProcess service;
    std::unique_ptr<NotificationLog> log;
    IconImage open;

    void User(const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "de.lindenhaus.kuvertix.FakeNotifications", method);
        call.setArguments(args);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        open.LoadFromFile(KUVERTIX_SOURCE_DIR "/resources/MailOpen.ico");
    }
    void cleanupTestCase() {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            service.waitForFinished(5000);
        }
    }
    void cleanup() { QVERIFY(boxes.boxes.empty()); }

    // No service on the bus: one stderr line when the notifier is made, and a notification
    // shown later neither fails nor shows a box.
    void noServiceNothingFails() {
        std::unique_ptr<DBusNotifier> notifier;
        const QByteArray said = StderrOf([&] { notifier = std::make_unique<DBusNotifier>(); });
        QVERIFY(!notifier->Available());
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.startsWith("kuvertix: kein Benachrichtigungsdienst"), said.constData());
        const QByteArray later = StderrOf([&] {
            notifier->Show("Neue Emails", "3 Email auf dem Server!!", &open);
            RoundTrip();
        });
        QCOMPARE(later, QByteArray());
        QCOMPARE(notifier->CurrentId(), 0u);
    }

    // With the service: summary, body, the icon's pixels, the default action; the next
    // notification replaces the one still shown; one the user dismissed is not replaced.
    void showReplacesTheShownOne() {
        log = std::make_unique<NotificationLog>(dir.filePath("notifications.log"));
        service.setProcessChannelMode(QProcess::ForwardedChannels);
        service.start("/usr/bin/python3", {KUVERTIX_FAKE_NOTIFICATIONS, log->Path()});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY(log->Ready());

        DBusNotifier notifier;
        QVERIFY(notifier.Available());
        notifier.Show("Neue Emails", "3 Email auf dem Server!!\nAnna: 2, Bert: 1", &open);
        QTRY_COMPARE(log->Notifications().size(), 1);
        const QJsonObject first = log->Notifications().at(0);
        QCOMPARE(first["summary"].toString(), QString("Neue Emails"));
        QCOMPARE(first["body"].toString(), QString("3 Email auf dem Server!!\nAnna: 2, Bert: 1"));
        QCOMPARE(first["replaces_id"].toInt(), 0);
        QCOMPARE(first["app_name"].toString(), QString("Kuvertix"));
        QCOMPARE(first["desktop-entry"].toString(), QString("kuvertix"));
        QVERIFY(first["actions"].toArray().contains(QString("default")));
        // The open envelope as 48 x 48 RGBA pixels.
        const QImage sent = NotificationLog::Image(first);
        QCOMPARE(sent.size(), QSize(48, 48));
        const QImage expected =
            open.ToQIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(sent, expected);
        QTRY_COMPARE(notifier.CurrentId(), static_cast<std::uint32_t>(first["id"].toInt()));

        notifier.Show("Neue Emails", "5 Email auf dem Server!!", &open);
        QTRY_COMPARE(log->Notifications().size(), 2);
        const QJsonObject second = log->Notifications().at(1);
        QCOMPARE(second["replaces_id"].toInt(), first["id"].toInt());
        QCOMPARE(second["id"].toInt(), first["id"].toInt());

        // Dismissed by the user: the next one is a new notification.
        User("Dismiss", {static_cast<uint>(second["id"].toInt())});
        QTRY_COMPARE(notifier.CurrentId(), 0u);
        notifier.Show("Neue Emails", "6 Email auf dem Server!!", nullptr);
        QTRY_COMPARE(log->Notifications().size(), 3);
        QCOMPARE(log->Notifications().at(2)["replaces_id"].toInt(), 0);
        QVERIFY(!log->Notifications().at(2)["hints"].toArray().contains(QString("image-data")));
    }

    // A click on the notification (its default action) reaches OnActivated once; another
    // action, or a notification of another program, does not.
    void defaultActionReported() {
        QVERIFY(log);
        DBusNotifier notifier;
        int activated = 0;
        notifier.OnActivated = [&] { ++activated; };
        notifier.Show("Neue Emails", "1 Email auf dem Server!!", &open);
        QTRY_VERIFY(notifier.CurrentId() != 0);
        const uint id = notifier.CurrentId();
        User("Invoke", {id + 1000, QString("default")});
        User("Invoke", {id, QString("andere")});
        User("Invoke", {id, QString("default")});
        QTRY_COMPARE(activated, 1);
        RoundTrip();
        QCOMPARE(activated, 1);
    }
};

KUVERTIX_TEST_MAIN(DBusNotifierTest)
#include "tst_dbusnotifier.moc"
