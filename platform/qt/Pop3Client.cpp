// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Pop3Client.h"

#include "platform/core/Exception.h"
#include "platform/core/MailboxUrl.h"
#include "platform/core/Pop3Exchange.h"
#include "platform/core/Text.h"
#include "platform/qt/Application.h"
#include "platform/qt/Connector.h"

#include <QCryptographicHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <map>
#include <optional>
#include <utility>

namespace {

// TLS for every client of the process: one configuration, and the sessions that servers offered
// for resumption, per server name, address and port. A session is kept only after a handshake
// that verified the certificate; it goes on any failure and when the certificate changes.
struct TlsSession {
    QByteArray ticket;
    QByteArray certificate; // digest of the certificate the session was verified with
};

struct TlsState {
    QList<QSslCertificate> testCas;
    std::optional<QSslConfiguration> configuration;
    std::map<QString, TlsSession> sessions;
};

TlsState& Tls() {
    static TlsState state;
    return state;
}

const QSslConfiguration& TlsConfiguration() {
    TlsState& tls = Tls();
    if (!tls.configuration) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        if (!tls.testCas.isEmpty())
            conf.setCaCertificates(tls.testCas);
        tls.configuration = conf;
    }
    return *tls.configuration;
}

constexpr std::size_t MaxTlsSessions = 64; // a bound for many accounts on many servers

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
    enum class Phase { Idle, Connecting, Handshake, Exchange };

    explicit Impl(Pop3Client* owner)
        : q(owner), connector(owner), bound(owner, [this] { TimedOut(); }) {
        connector.OnConnected = [this](QAbstractSocket* s) { TcpConnected(s); };
        connector.OnFailed = [this](const Connector::Failed& f) { ConnectFailed(f); };
    }

    Pop3Client* q;
    Pop3Exchange exchange;
    Connector connector;
    WaitBound bound; // the wait of the handshake and of each reply
    Phase phase = Phase::Idle;
    bool busy = false;
    Done pending;
    MailboxAddress address;
    QAbstractSocket* socket = nullptr;
    std::string tlsProblem;
    QString sessionKey;    // of the TLS session this connection may resume and renew
    QByteArray peerDigest; // of the certificate this connection's handshake checked

    std::string HostText() const { return MessageText(address.host); }

    // Hands the result to the caller under the dispatch guard, from the event loop on a clean
    // stack: never inside Connect or Disconnect, nor inside the socket's own code, since the
    // callback may open a box with a loop of its own or delete the client.
    void Finish(std::exception_ptr error) {
        Done done = std::move(pending);
        pending = nullptr;
        Reply(std::move(done), error, true);
    }

    void Reply(Done done, std::exception_ptr error, bool endsBusy = false) {
        QMetaObject::invokeMethod(
            q,
            [this, done = std::move(done), error, endsBusy] {
                if (endsBusy)
                    busy = false; // last use of this: the callback may delete the client
                if (done)
                    Dispatch([&done, &error] { done(error); });
            },
            Qt::QueuedConnection);
    }

    void DropSocket() { ::DropSocket(socket, q); }

    // Returns true when the operation ended: the caller returns at once.
    bool Apply(Pop3Exchange::Output out) {
        if (!out.send.empty() && socket) {
            socket->write(out.send.data(), static_cast<qint64>(out.send.size()));
            socket->flush(); // at once, not on a later turn of the event loop
        }
        if (out.arm)
            bound.Start(q->TimeOut);
        if (!exchange.Waiting())
            bound.Stop();
        if (out.close) {
            DropSocket();
            phase = Phase::Idle;
        }
        if (!out.done)
            return false;
        if (!out.ok)
            ForgetSession();
        Finish(out.ok ? nullptr
                      : std::make_exception_ptr(
                            EPop3Error(out.error, out.failure,
                                       out.failure == Pop3Failure::Certificate ? tlsProblem : "")));
        return true;
    }

    bool Fail(const std::string& text, Pop3Failure failure) {
        connector.Abandon();
        phase = Phase::Idle;
        return Apply(exchange.Failed(text, failure));
    }

    void Start() {
        sessionKey.clear();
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
        phase = Phase::Connecting;
        Connector::Target target;
        target.host = address.host;
        const int port = address.port;
        target.port = [port] { return port; };
        target.lookupBound = q->TimeOut;
        target.connectBound = q->TimeOut; // every address the name has, in one wait
        if (address.tls)
            target.makeSocket = [](QObject* parent) -> QAbstractSocket* {
                auto* s = new QSslSocket(parent);
                s->setSslConfiguration(TlsConfiguration());
                return s;
            };
        connector.Start(std::move(target));
    }

    void ConnectFailed(const Connector::Failed& f) {
        const std::string host = HostText();
        switch (f.failure) {
        case Connector::Failure::HostNotFound:
        case Connector::Failure::LookupFailed:
            Fail(FormatMessage("Server %s nicht gefunden", {host}), Pop3Failure::Lookup);
            return;
        case Connector::Failure::LookupTimedOut:
            Fail(FormatMessage("Zeitüberschreitung bei der Namensauflösung von %s", {host}),
                 Pop3Failure::TimedOut);
            return;
        case Connector::Failure::ConnectTimedOut:
            Fail(FormatMessage("Zeitüberschreitung beim Verbindungsaufbau zu %s", {host}),
                 Pop3Failure::TimedOut);
            return;
        case Connector::Failure::NoPort:
        case Connector::Failure::NoSocket:
        case Connector::Failure::ConnectFailed:
            Fail(FormatMessage("Keine Verbindung zu %s, Port %d",
                               {host, std::to_string(address.port)}),
                 f.failure == Connector::Failure::ConnectFailed &&
                         f.socketError == QAbstractSocket::ConnectionRefusedError
                     ? Pop3Failure::Refused
                     : Pop3Failure::Unreachable);
            return;
        }
    }

    void TcpConnected(QAbstractSocket* s) {
        socket = s;
        QObject::connect(s, &QIODevice::readyRead, q, [this] { Read(); });
        QObject::connect(s, &QAbstractSocket::disconnected, q, [this] { PeerClosed(); });
        QObject::connect(s, &QAbstractSocket::errorOccurred, q,
                         [this](QAbstractSocket::SocketError e) { SocketError(e); });
        if (!address.tls) {
            phase = Phase::Exchange;
            if (!Apply(exchange.Opened()))
                Read();
            return;
        }
        auto* tls = static_cast<QSslSocket*>(s);
        tlsProblem.clear();
        peerDigest.clear();
        sessionKey = QString::fromStdString(address.host) + QLatin1Char('\n') +
                     s->peerAddress().toString() + QLatin1Char('\n') +
                     QString::number(address.port);
        const auto known = Tls().sessions.find(sessionKey);
        if (known != Tls().sessions.end()) {
            QSslConfiguration conf = tls->sslConfiguration();
            conf.setSessionTicket(known->second.ticket);
            tls->setSslConfiguration(conf);
        }
        QObject::connect(tls, &QSslSocket::encrypted, q, [this] { Encrypted(); });
        QObject::connect(tls, &QSslSocket::sslErrors, q, [this](const QList<QSslError>& errors) {
            tlsProblem = CertificateProblem(errors);
        });
        QObject::connect(tls, &QSslSocket::newSessionTicketReceived, q, [this] { KeepSession(); });
        phase = Phase::Handshake; // the handshake is a wait of its own
        bound.Start(q->TimeOut);
        tls->setPeerVerifyName(QString::fromStdString(address.host));
        tls->startClientEncryption();
    }

    void Encrypted() {
        if (phase != Phase::Handshake)
            return;
        peerDigest =
            static_cast<QSslSocket*>(socket)->peerCertificate().digest(QCryptographicHash::Sha256);
        const auto known = Tls().sessions.find(sessionKey);
        if (known != Tls().sessions.end() && known->second.certificate != peerDigest)
            Tls().sessions.erase(known); // another certificate: the old session is not reused
        KeepSession();
        phase = Phase::Exchange;
        if (!Apply(exchange.Opened()))
            Read(); // the greeting may have come with the last handshake record
    }

    // The session the server offered, for the next connection to the same server.
    void KeepSession() {
        auto* tls = static_cast<QSslSocket*>(socket);
        if (!tls || !tls->isEncrypted() || peerDigest.isEmpty())
            return;
        const QByteArray ticket = tls->sslConfiguration().sessionTicket();
        if (ticket.isEmpty())
            return;
        std::map<QString, TlsSession>& sessions = Tls().sessions;
        if (sessions.size() >= MaxTlsSessions && !sessions.count(sessionKey))
            sessions.clear();
        sessions[sessionKey] = {ticket, peerDigest};
    }

    void ForgetSession() {
        if (!sessionKey.isEmpty())
            Tls().sessions.erase(sessionKey);
    }

    // Returns true when the operation ended: the caller returns at once.
    bool Read() {
        if (phase != Phase::Exchange || !socket)
            return false;
        char buffer[4096];
        for (;;) {
            const qint64 n = socket->read(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            if (Apply(exchange.Received(std::string_view(buffer, static_cast<std::size_t>(n)))))
                return true;
            if (!socket || phase != Phase::Exchange)
                return false;
        }
    }

    void PeerClosed() {
        if (!socket)
            return;
        if (phase == Phase::Exchange) {
            if (Read())
                return;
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
            if (Read())
                return;
            if (socket)
                Apply(exchange.Failed("Verbindung zum Server gestört", Pop3Failure::Broken));
            return;
        default:
            return;
        }
    }

    void TimedOut() {
        switch (phase) {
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
    d->connector.Abandon();
    if (QAbstractSocket* s = d->socket) {
        // Possibly inside one of its own signals (a callback that deletes the client).
        d->DropSocket();
        s->setParent(nullptr);
    }
    delete d;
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
    TlsState& tls = Tls();
    tls.testCas = QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    tls.configuration.reset(); // built again with them; no session verified otherwise stays
    tls.sessions.clear();
}
