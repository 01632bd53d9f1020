// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the main-window tests: a private working directory and settings store, the
// envelope icons, a scripted POP3 server on loopback, a recorder for the application's boxes
// and a small wave file.
#include "Application.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace mailwatch_test {

// HOME, XDG_* and the current directory point into one temporary directory.
class Sandbox {
public:
    Sandbox() {
        const QString root = dir_.path();
        QDir(root).mkpath("home");
        QDir(root).mkpath("config");
        QDir(root).mkpath("data");
        QDir(root).mkpath("work");
        qputenv("HOME", (root + "/home").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        QDir::setCurrent(root + "/work");
    }
    QString Work() const { return dir_.path() + "/work"; }
    QString File(const QString& name) const { return Work() + "/" + name; }
    QString SettingsFile() const { return dir_.path() + "/config/Lindenhaus/Kuvertix.reg"; }

    // Writes the settings store with the given lines under the program's key.
    void WriteSettings(const QStringList& lines) const {
        QDir().mkpath(dir_.path() + "/config/Lindenhaus");
        QFile f(SettingsFile());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n";
        for (const QString& line : lines)
            text += line.toUtf8() + "\r\n";
        f.write(text);
    }

    // "MailClose.ico" and "MailOpen.ico" in the working directory (a plain and a red square).
    void WriteIcons(bool close = true, bool open = true) const {
        if (close)
            WriteIcon(File("MailClose.ico"), Qt::white);
        if (open)
            WriteIcon(File("MailOpen.ico"), Qt::red);
    }
    static void WriteIcon(const QString& path, QColor colour) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(path, "ico");
    }

private:
    QTemporaryDir dir_;
};

// Records the application's boxes and answers them: Message/Error with OK, Confirm with the
// answer set (default "&Nein"). onBox runs before the answer (e.g. to act while a box is open).
class BoxRecorder {
public:
    BoxRecorder() {
        Application::SetBoxHook([this](const Application::BoxRequest& r) -> std::optional<int> {
            boxes.push_back(r);
            if (onBox)
                onBox(r);
            if (r.kind == Application::BoxKind::Confirm)
                return confirmAnswer;
            return QMessageBox::Ok;
        });
    }
    ~BoxRecorder() { Application::SetBoxHook({}); }
    int Count(Application::BoxKind kind) const {
        int n = 0;
        for (const auto& b : boxes)
            n += b.kind == kind;
        return n;
    }
    std::vector<std::string> Texts(Application::BoxKind kind) const {
        std::vector<std::string> texts;
        for (const auto& b : boxes)
            if (b.kind == kind)
                texts.push_back(b.text);
        return texts;
    }
    std::vector<Application::BoxRequest> boxes;
    int confirmAnswer = QMessageBox::No;
    std::function<void(const Application::BoxRequest&)> onBox;
};

// A POP3 server speaking just enough RFC 1939 for the poll: USER, PASS, STAT, QUIT.
class ScriptedPop3 : public QObject {
public:
    struct Mailbox {
        std::string password;
        int count = 0;
        bool refuseQuit = false;
        bool silentAfterUser = false; // USER gets no reply: the client's wait runs out
    };

    ScriptedPop3() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    }
    quint16 Port() const { return server_.serverPort(); }

    std::map<std::string, Mailbox> mailboxes;
    int connections = 0;       // accepted so far
    int mostAtOnce = 0;        // the most connections open at the same time
    int open = 0;              // open now
    bool holdGreeting = false; // greet only after Release()
    std::function<void(const std::string& user)> onUser;

    void Release() {
        holdGreeting = false;
        for (QTcpSocket* s : held_)
            if (s)
                s->write("+OK ready\r\n");
        held_.clear();
    }

private:
    void Accept() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++connections;
            ++open;
            // A connection the client has already ended, whose end this server has not read
            // yet, does not count as open.
            int live = 1;
            for (QTcpSocket* other : live_) {
                char c;
                const ssize_t n =
                    ::recv(int(other->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
                live += n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            }
            mostAtOnce = std::max(mostAtOnce, live);
            live_.insert(s);
            auto* user = new std::string;
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, s, user] {
                --open;
                live_.erase(s);
                delete user;
                s->deleteLater();
            });
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, user] {
                while (s->canReadLine())
                    Line(s, *user, s->readLine().trimmed().toStdString());
            });
            if (holdGreeting)
                held_.push_back(s);
            else
                s->write("+OK ready\r\n");
        }
    }
    void Line(QTcpSocket* s, std::string& user, const std::string& line) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "USER") {
            user = arg;
            if (onUser)
                onUser(arg);
            if (mailboxes.count(arg) && mailboxes[arg].silentAfterUser)
                return;
            s->write(mailboxes.count(arg) ? "+OK\r\n" : "-ERR unknown\r\n");
        } else if (verb == "PASS") {
            const bool ok = mailboxes.count(user) && mailboxes[user].password == arg;
            s->write(ok ? "+OK\r\n" : "-ERR denied\r\n");
        } else if (verb == "STAT") {
            s->write(QByteArray("+OK ") + QByteArray::number(mailboxes[user].count) + " 1000\r\n");
        } else if (verb == "QUIT") {
            const bool refuse = mailboxes.count(user) && mailboxes[user].refuseQuit;
            s->write(refuse ? "-ERR no\r\n" : "+OK bye\r\n");
            s->disconnectFromHost();
        } else {
            s->write("-ERR\r\n");
        }
    }

    QTcpServer server_;
    std::vector<QTcpSocket*> held_;
    std::set<QTcpSocket*> live_;
};

// A short 8-bit mono wave file.
inline void WriteWave(const QString& path, int samples = 4000) {
    QByteArray data(samples, char(0x80));
    for (int i = 0; i < samples; ++i)
        data[i] = char((i / 20) % 2 ? 0xC0 : 0x40);
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray wav = "RIFF" + le32(36 + samples) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                     le32(8000) + le32(8000) + le16(1) + le16(8) + "data" + le32(samples) + data;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(wav);
}

} // namespace mailwatch_test

// The tests run inside the program's own application object (boxes, dispatch guard).
#define KUVERTIX_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char** argv) {                                                              \
        Application app(argc, argv);                                                               \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
