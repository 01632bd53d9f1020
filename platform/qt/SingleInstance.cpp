// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/SingleInstance.h"

#include "platform/qt/Application.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

namespace {
constexpr char ShowRequest[] = "show\n";
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    // Qt's runtime location is $XDG_RUNTIME_DIR, or when that is unset a folder of the
    // user's own (mode 0700) that Qt creates and checks.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return;
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString base = QStringLiteral("kuvertix-") + QString::fromLatin1(hash);
    lockPath_ = QDir(runtime).filePath(base + QStringLiteral(".lock"));
#ifdef _WIN32
    serverName_ = base; // a named pipe, per user session
#else
    serverName_ = QDir(runtime).filePath(base + QStringLiteral(".socket"));
#endif
}

SingleInstance::~SingleInstance() {
    delete server_;
    server_ = nullptr;
    lock_.reset();
}

SingleInstance::Role SingleInstance::Claim(int waitMs) {
    if (lockPath_.isEmpty())
        return Role::Alone;
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // Held for the program's whole run: never stale by age, only when its process is gone.
    lock_->setStaleLockTime(0);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (lock_->tryLock(0)) {
            if (!Listen())
                std::fprintf(stderr, "kuvertix: %s\n",
                             qPrintable(QStringLiteral("Anmeldestelle für weitere Starts nicht "
                                                       "verfügbar: ") +
                                        server_->errorString()));
            return Role::First;
        }
        if (lock_->error() != QLockFile::LockFailedError) {
            lock_.reset();
            return Role::Alone;
        }
        if (HandOver())
            return Role::HandedOver;
        if (deadline.hasExpired()) {
            lock_.reset();
            return Role::NoAnswer;
        }
        QThread::msleep(50); // the holder is starting or ending
    }
}

bool SingleInstance::Listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a killed program: the lock is ours, so nobody else uses it.
    QLocalServer::removeServer(serverName_);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64)
                        peer->abort(); // not one of ours
                    return;
                }
                const QByteArray request = peer->readLine(64);
                peer->disconnectFromServer();
                if (request == ShowRequest && OnActivate)
                    Dispatch(OnActivate);
            });
        }
    });
    return server_->listen(serverName_);
}

void SingleInstance::StopAnswering() {
    delete server_;
    server_ = nullptr;
}

bool SingleInstance::HandOver() {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(ShowRequest, sizeof ShowRequest - 1);
    const bool sent = socket.waitForBytesWritten(1000) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return sent;
}
