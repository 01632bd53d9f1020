// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pop3Client.h"

#include "Exception.h"
#include "MailboxUrl.h"
#include "Pop3Exchange.h"
#include "Text.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

QList<QSslCertificate>& TestCaCertificates() {
    static QList<QSslCertificate> certificates;
    return certificates;
}

// The German reason of the first certificate error that decides the refusal.
std::string CertificateProblem(const QList<QSslError>& errors) {
    for (const QSslError& e : errors) {
        switch (e.error()) {
        case QSslError::HostNameMismatch:
            return "ausgestellt für einen anderen Namen";
        case QSslError::CertificateExpired:
            return "abgelaufen";
        case QSslError::CertificateNotYetValid:
            return "noch nicht gültig";
        case QSslError::CertificateRevoked:
            return "widerrufen";
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            return "nicht von einer vertrauenswürdigen Stelle ausgestellt";
        default:
            break;
        }
    }
    return "ungültig";
}

} // namespace

struct Pop3Client::Impl {
    enum class Phase { Idle, Lookup, Connecting, Handshake, Exchange };

    explicit Impl(Pop3Client* owner) : q(owner) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, q, [this] { TimedOut(); });
    }

    Pop3Client* q;
    Pop3Exchange exchange;
    QTimer timer;
    Phase phase = Phase::Idle;
    bool busy = false;
    Done pending;
    MailboxAddress address;
    int lookupId = -1;
    QList<QHostAddress> candidates;
    int nextCandidate = 0;
    QAbstractSocket* socket = nullptr;
    std::string tlsProblem;
    QAbstractSocket::SocketError connectError = QAbstractSocket::UnknownSocketError;

    std::string HostText() const { return MessageText(address.host); }

    // Hands a result to the caller from the event loop, never inside Connect or Disconnect.
    void Finish(std::exception_ptr error) {
        Done done = std::move(pending);
        pending = nullptr;
        QMetaObject::invokeMethod(
            q,
            [this, done = std::move(done), error] {
                busy = false; // last use of this: the callback may delete the client
                if (done)
                    done(error);
            },
            Qt::QueuedConnection);
    }

    void Reply(Done done, std::exception_ptr error) {
        QMetaObject::invokeMethod(
            q,
            [done = std::move(done), error] {
                if (done)
                    done(error);
            },
            Qt::QueuedConnection);
    }

    void DropSocket() {
        if (!socket)
            return;
        QAbstractSocket* s = socket;
        socket = nullptr;
        QObject::disconnect(s, nullptr, q, nullptr);
        s->abort();
        s->deleteLater(); // may be inside one of its own signals
    }

    void Apply(Pop3Exchange::Output out) {
        if (!out.send.empty() && socket)
            socket->write(out.send.data(), static_cast<qint64>(out.send.size()));
        if (out.arm)
            timer.start(q->TimeOut);
        if (!exchange.Waiting())
            timer.stop();
        if (out.close) {
            DropSocket();
            phase = Phase::Idle;
        }
        if (out.done) {
            Finish(out.ok ? nullptr
                          : std::make_exception_ptr(EPop3Error(
                                out.error, out.failure,
                                out.failure == Pop3Failure::Certificate ? tlsProblem : "")));
        }
    }

    void Fail(const std::string& text, Pop3Failure failure) {
        if (lookupId != -1) {
            QHostInfo::abortHostLookup(lookupId);
            lookupId = -1;
        }
        Apply(exchange.Failed(text, failure));
        phase = Phase::Idle;
    }

    void Start() {
        const MailboxUrlResult parsed = ParseMailboxUrl(q->Host, q->Port);
        if (!parsed.ok) {
            Fail(parsed.error, Pop3Failure::Address);
            return;
        }
        address = parsed.address;
        if (address.tls && !QSslSocket::supportsSsl()) {
            Fail("TLS wird auf diesem System nicht unterstützt", Pop3Failure::NoTls);
            return;
        }
        phase = Phase::Lookup;
        connectError = QAbstractSocket::UnknownSocketError;
        timer.start(q->TimeOut);
        const QString host = QString::fromStdString(address.host);
        QHostAddress literal;
        if (literal.setAddress(host)) {
            // An address is used as it is, without a lookup.
            candidates = {literal};
            nextCandidate = 0;
            QMetaObject::invokeMethod(
                q, [this] { ConnectNext(); }, Qt::QueuedConnection);
            return;
        }
        lookupId = QHostInfo::lookupHost(host, q, [this](const QHostInfo& info) { Looked(info); });
    }

    void Looked(const QHostInfo& info) {
        if (phase != Phase::Lookup || info.lookupId() != lookupId)
            return;
        lookupId = -1;
        candidates = info.addresses();
        nextCandidate = 0;
        if (info.error() != QHostInfo::NoError || candidates.isEmpty()) {
            Fail(FormatMessage("Server %s nicht gefunden", {HostText()}), Pop3Failure::Lookup);
            return;
        }
        ConnectNext();
    }

    // One connection wait covers every address the name has; they are tried in order.
    void ConnectNext() {
        if (phase == Phase::Lookup) {
            phase = Phase::Connecting;
            timer.start(q->TimeOut);
        }
        if (phase != Phase::Connecting)
            return;
        DropSocket();
        if (nextCandidate >= candidates.size()) {
            Fail(FormatMessage("Keine Verbindung zu %s, Port %d",
                               {HostText(), std::to_string(address.port)}),
                 connectError == QAbstractSocket::ConnectionRefusedError
                     ? Pop3Failure::Refused
                     : Pop3Failure::Unreachable);
            return;
        }
        const QHostAddress target = candidates[nextCandidate++];
        tlsProblem.clear();
        if (address.tls) {
            auto* s = new QSslSocket(q);
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setProtocol(QSsl::TlsV1_2OrLater);
            conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
            if (!TestCaCertificates().isEmpty())
                conf.setCaCertificates(TestCaCertificates());
            s->setSslConfiguration(conf);
            socket = s;
            Wire();
            QObject::connect(s, &QSslSocket::encrypted, q, [this] { Encrypted(); });
            QObject::connect(s, &QSslSocket::sslErrors, q, [this](const QList<QSslError>& errors) {
                tlsProblem = CertificateProblem(errors);
            });
            s->connectToHostEncrypted(target.toString(), address.port,
                                      QString::fromStdString(address.host));
        } else {
            socket = new QTcpSocket(q);
            Wire();
            socket->connectToHost(target, address.port);
        }
    }

    void Wire() {
        QObject::connect(socket, &QAbstractSocket::connected, q, [this] { TcpConnected(); });
        QObject::connect(socket, &QIODevice::readyRead, q, [this] { Read(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, q, [this] { PeerClosed(); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, q,
                         [this](QAbstractSocket::SocketError e) { SocketError(e); });
    }

    void TcpConnected() {
        if (phase != Phase::Connecting)
            return;
        if (address.tls) {
            phase = Phase::Handshake; // the handshake is a wait of its own
            timer.start(q->TimeOut);
            return;
        }
        phase = Phase::Exchange;
        Apply(exchange.Opened());
    }

    void Encrypted() {
        if (phase != Phase::Handshake)
            return;
        phase = Phase::Exchange;
        Apply(exchange.Opened());
        Read(); // the greeting may have come with the last handshake record
    }

    void Read() {
        if (phase != Phase::Exchange || !socket)
            return;
        const QByteArray bytes = socket->readAll();
        if (!bytes.isEmpty())
            Apply(exchange.Received(std::string_view(bytes.constData(), bytes.size())));
    }

    void PeerClosed() {
        if (!socket)
            return;
        if (phase == Phase::Exchange) {
            Read();
            if (socket && phase == Phase::Exchange)
                Apply(exchange.PeerClosed());
            return;
        }
        SocketError(QAbstractSocket::RemoteHostClosedError);
    }

    void SocketError(QAbstractSocket::SocketError error) {
        if (!socket)
            return;
        switch (phase) {
        case Phase::Connecting:
            connectError = error;
            ConnectNext();
            return;
        case Phase::Handshake:
            if (!tlsProblem.empty())
                Fail(FormatMessage("Zertifikat des Servers %s %s", {HostText(), tlsProblem}),
                     Pop3Failure::Certificate);
            else
                Fail(FormatMessage("TLS-Verbindung zu %s fehlgeschlagen", {HostText()}),
                     Pop3Failure::Tls);
            return;
        case Phase::Exchange:
            if (error == QAbstractSocket::RemoteHostClosedError) {
                PeerClosed();
                return;
            }
            Read();
            if (socket)
                Apply(exchange.Failed("Verbindung zum Server gestört", Pop3Failure::Broken));
            return;
        default:
            return;
        }
    }

    void TimedOut() {
        switch (phase) {
        case Phase::Lookup:
            Fail(FormatMessage("Zeitüberschreitung bei der Namensauflösung von %s", {HostText()}),
                 Pop3Failure::TimedOut);
            return;
        case Phase::Connecting:
            Fail(FormatMessage("Zeitüberschreitung beim Verbindungsaufbau zu %s", {HostText()}),
                 Pop3Failure::TimedOut);
            return;
        case Phase::Handshake:
            Fail(FormatMessage("Zeitüberschreitung beim TLS-Verbindungsaufbau zu %s", {HostText()}),
                 Pop3Failure::TimedOut);
            return;
        case Phase::Exchange:
            Apply(exchange.TimedOut());
            return;
        default:
            return;
        }
    }
};

Pop3Client::Pop3Client(QObject* parent) : QObject(parent), d(new Impl(this)) {}

Pop3Client::~Pop3Client() {
    if (d->lookupId != -1)
        QHostInfo::abortHostLookup(d->lookupId);
    if (d->socket) {
        QObject::disconnect(d->socket, nullptr, this, nullptr);
        d->socket->abort();
    }
    delete d; // the sockets are children and go with this object
}

void Pop3Client::Connect(Done done) {
    if (d->busy) {
        d->Reply(std::move(done),
                 std::make_exception_ptr(EPop3Error(pop3text::NotIdle, Pop3Failure::Busy)));
        return;
    }
    Pop3Exchange::Output out = d->exchange.Start(UserID, Password);
    if (out.done) {
        // Refused before any traffic: no lookup, no connection.
        d->Reply(std::move(done), std::make_exception_ptr(EPop3Error(out.error, out.failure)));
        return;
    }
    d->busy = true;
    d->pending = std::move(done);
    d->Start();
}

std::int32_t Pop3Client::MessageCount() const {
    return d->exchange.MessageCount();
}

void Pop3Client::Disconnect(Done done) {
    if (d->busy) {
        d->Reply(std::move(done), std::make_exception_ptr(EPop3Error(pop3text::NotIdle)));
        return;
    }
    if (!d->exchange.Connected()) {
        d->Reply(std::move(done), nullptr);
        return;
    }
    d->busy = true;
    d->pending = std::move(done);
    d->Apply(d->exchange.Quit());
}

bool Pop3Client::Connected() const {
    return d->exchange.Connected();
}

bool Pop3Client::Busy() const {
    return d->busy;
}

void Pop3Client::SetTestCaCertificates(const std::string& pem) {
    TestCaCertificates() = QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
}
