// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/DovecotFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace {
// Runs a private Dovecot server for a test through a shell script called twice: once to write the
// configuration and report the port, once to run the server. Start makes up to three attempts, and
// each one counts as good only when a TCP connection to the port succeeds. The folder outlives a
// stopped server, so its log and mail stay readable until the next attempt or the fixture's end.
const QString DovecotScript = QStringLiteral(KUVERTIX_DOVECOT_SH);
}

DovecotFixture::~DovecotFixture() {
    Stop();
}

bool DovecotFixture::Available() {
    return !QStandardPaths::findExecutable("dovecot", {"/usr/sbin", "/usr/bin", "/sbin"}).isEmpty();
}

bool DovecotFixture::MakeTestCertificates(const QString& dir) {
    QProcess make;
    make.start("bash", {QStringLiteral(KUVERTIX_TEST_CERTS_SH), dir});
    return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit &&
           make.exitCode() == 0;
}

bool DovecotFixture::Start(const QList<DovecotUser>& users, const QString& tlsCert,
                           const QString& tlsKey) {
    // Ends a server from an earlier Start, so calling Start again restarts with the new users.
    Stop();
    // A free port can be taken between the choice and Dovecot's bind: try again then.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (TryStart(users, tlsCert, tlsKey))
            return true;
    // Every kind of failure is retried, and error_ holds the reason of the last attempt.
    return false;
}

bool DovecotFixture::TryStart(const QList<DovecotUser>& users, const QString& tlsCert,
                              const QString& tlsKey) {
    // Must come before dir_ is replaced: that deletes the old folder, which a running server still
    // uses.
    Stop();
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kuvertix-dovecot-XXXXXX");
    if (!dir_->isValid()) {
        error_ = "no temporary folder";
        return false;
    }
    QStringList args{DovecotScript, "config", dir_->path()};
    // One argument per user, e.g. {"anna", "geheim", 3} becomes "anna:geheim:3".
    for (const DovecotUser& u : users)
        args << QStringLiteral("%1:%2:%3").arg(u.name, u.password).arg(u.messages);
    QProcess config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!tlsCert.isEmpty()) {
        env.insert("DOVECOT_TLS_CERT", tlsCert);
        env.insert("DOVECOT_TLS_KEY", tlsKey);
    }
    config.setProcessEnvironment(env);
    config.start("bash", args);
    if (!config.waitForFinished(30000) || config.exitCode() != 0) {
        error_ = "dovecot.sh config failed: " + config.readAllStandardError();
        return false;
    }
    // The script's standard output must be the port number alone; toUShort gives 0 for anything
    // else.
    port_ = config.readAllStandardOutput().trimmed().toUShort();

    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->start("bash", {DovecotScript, "exec", dir_->path()});
    if (!server_->waitForStarted(10000)) {
        error_ = "dovecot did not start";
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Checked before each probe, so a server that dies early is reported at once with its
        // output instead of after the full 20 seconds.
        if (server_->state() != QProcess::Running) {
            error_ = "dovecot ended at start: " + server_->readAll() + Log().toUtf8();
            server_.reset();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (probe.waitForConnected(200)) {
            probe.abort();
            error_.clear();
            return true;
        }
        // A refused connection returns at once; the pause keeps the loop from spinning.
        QThread::msleep(20);
    }
    error_ = "dovecot did not listen in time: " + Log().toUtf8();
    Stop();
    return false;
}

// Does nothing without a server, so repeated calls are harmless. Blocks for up to about 15 seconds
// if the process ignores SIGTERM.
void DovecotFixture::Stop() {
    if (server_) {
        if (server_->state() != QProcess::NotRunning) {
            server_->terminate(); // SIGTERM: Dovecot ends its services and itself
            if (!server_->waitForFinished(10000)) {
                server_->kill();
                server_->waitForFinished(5000);
            }
        }
        server_.reset();
    }
}

bool DovecotFixture::Running() const {
    return server_ && server_->state() == QProcess::Running;
}

QString DovecotFixture::Dir() const {
    return dir_ ? dir_->path() : QString();
}

QString DovecotFixture::Log() const {
    QFile f(Dir() + "/dovecot.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString DovecotFixture::Maildir(const QString& user) const {
    return Dir() + "/home/" + user + "/Maildir";
}
