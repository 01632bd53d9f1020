// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSocket.h"

#include "Application.h"
#include "Exception.h"
#include "Text.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif

namespace {

const char* const SocketErrorText = "Windows-Socket-Fehler: %s (%d), auf API '%s'";
const char* const NoSocketText = "Es kann kein neuer Socket erzeugt werden";
const char* const ChangeWhileActiveText =
    "Der Wert kann nicht geändert werden, während der Socket aktiv ist";

// Windows Sockets numbers, so that the numbers the user sees are the same on every system.
enum : int {
    wsaEACCES = 10013,
    wsaEAFNOSUPPORT = 10047,
    wsaEADDRINUSE = 10048,
    wsaEADDRNOTAVAIL = 10049,
    wsaENETUNREACH = 10051,
    wsaENOBUFS = 10055,
    wsaECONNRESET = 10054,
    wsaETIMEDOUT = 10060,
    wsaECONNREFUSED = 10061,
    wsaHOST_NOT_FOUND = 11001,
    wsaTRY_AGAIN = 11002,
    wsaNO_RECOVERY = 11003,
    wsaNO_DATA = 11004,
};

// The system's text for a socket error number.
std::string SystemMessage(int code) {
    int posix = 0;
    switch (code) {
    case wsaEACCES:
        posix = EACCES;
        break;
    case wsaEAFNOSUPPORT:
        posix = EAFNOSUPPORT;
        break;
    case wsaEADDRINUSE:
        posix = EADDRINUSE;
        break;
    case wsaEADDRNOTAVAIL:
        posix = EADDRNOTAVAIL;
        break;
    case wsaENETUNREACH:
        posix = ENETUNREACH;
        break;
    case wsaENOBUFS:
        posix = ENOBUFS;
        break;
    case wsaECONNRESET:
        posix = ECONNRESET;
        break;
    case wsaETIMEDOUT:
        posix = ETIMEDOUT;
        break;
    case wsaECONNREFUSED:
        posix = ECONNREFUSED;
        break;
    case wsaHOST_NOT_FOUND:
        return gai_strerror(EAI_NONAME);
    case wsaTRY_AGAIN:
        return gai_strerror(EAI_AGAIN);
    case wsaNO_RECOVERY:
        return gai_strerror(EAI_FAIL);
    case wsaNO_DATA:
        return gai_strerror(EAI_SERVICE);
    default:
        posix = code;
        break; // the system's "unknown error" text
    }
    return std::strerror(posix);
}

int ConnectErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return wsaECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return wsaECONNRESET;
    case QAbstractSocket::SocketAccessError:
        return wsaEACCES;
    case QAbstractSocket::SocketResourceError:
        return wsaENOBUFS;
    case QAbstractSocket::SocketTimeoutError:
        return wsaETIMEDOUT;
    case QAbstractSocket::AddressInUseError:
        return wsaEADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return wsaEADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return wsaEAFNOSUPPORT;
    default:
        return wsaENETUNREACH;
    }
}

// Four decimal parts of 0..255: such a host is an address and is not looked up.
bool ParseDottedIPv4(const std::string& text, QHostAddress& address) {
    int parts = 0;
    std::size_t i = 0;
    quint32 value = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255)
            return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    address.setAddress(value);
    return true;
}

// Port of a service: a number is the port itself, a name comes from the services database.
bool LookupService(const std::string& service, int& port) {
    if (!service.empty() && service.size() <= 5 &&
        service.find_first_not_of("0123456789") == std::string::npos) {
        port = std::stoi(service);
        return port <= 65535;
    }
#ifdef _WIN32
    const servent* entry = getservbyname(service.c_str(), "tcp");
    if (!entry)
        return false;
    port = ntohs(static_cast<u_short>(entry->s_port));
#else
    servent entry{};
    servent* found = nullptr;
    std::vector<char> buffer(4096);
    if (getservbyname_r(service.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        !found)
        return false;
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
#endif
    return true;
}

} // namespace

struct ClientSocket::Impl {
    enum class State { Idle, LookingUp, Connecting, Connected };

    ClientSocket* q;
    std::string host;
    std::string service;
    int port = 0;
    int timeout = 20000;

    State state = State::Idle;
    std::uint64_t attempt = 0; // bumped whenever an attempt ends: late reports are dropped
    int lookupId = -1;
    QList<QHostAddress> addresses;
    qsizetype next = 0;
    int targetPort = 0;
    QTcpSocket* socket = nullptr;
    QTimer bound;

    explicit Impl(ClientSocket* owner) : q(owner) {
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, q, [this] { TimedOut(); });
    }

    // Ends whatever is under way or open; nothing of it reports afterwards.
    void Reset() {
        ++attempt;
        bound.stop();
        if (lookupId >= 0) {
            QHostInfo::abortHostLookup(lookupId);
            lookupId = -1;
        }
        DropSocket();
        addresses.clear();
        state = State::Idle;
    }

    void DropSocket() {
        if (!socket)
            return;
        socket->disconnect(q);
        socket->abort();
        socket->deleteLater(); // may be reached from one of its own signals
        socket = nullptr;
    }

    void Open() {
        Reset();
        state = State::LookingUp;
        const std::uint64_t id = attempt;
        bound.start(timeout);
        QHostAddress address;
        if (ParseDottedIPv4(host, address)) {
            addresses = {address};
            QMetaObject::invokeMethod(
                q,
                [this, id] {
                    if (id == attempt)
                        ResolveService();
                },
                Qt::QueuedConnection);
            return;
        }
        lookupId = QHostInfo::lookupHost(QString::fromUtf8(host.data(), qsizetype(host.size())), q,
                                         [this, id](const QHostInfo& info) {
                                             if (id == attempt)
                                                 HostLookedUp(info);
                                         });
    }

    void HostLookedUp(const QHostInfo& info) {
        lookupId = -1;
        if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
            addresses = info.addresses();
            ResolveService();
            return;
        }
        int code = wsaHOST_NOT_FOUND;
        if (info.error() != QHostInfo::HostNotFound) {
            const QString text = info.errorString();
            code = text == QString::fromLocal8Bit(gai_strerror(EAI_AGAIN)) ? wsaTRY_AGAIN
                                                                           : wsaNO_RECOVERY;
        }
        LookupFailed(code);
    }

    void ResolveService() {
        if (service.empty())
            targetPort = port;
        else if (!LookupService(service, targetPort)) {
            LookupFailed(wsaNO_DATA);
            return;
        }
        state = State::Connecting;
        next = 0;
        ConnectNext();
    }

    void ConnectNext() {
        DropSocket();
        const QHostAddress address = addresses.at(next++);
        socket = new QTcpSocket(q);
        socket->setProxy(QNetworkProxy::NoProxy); // the probe is about reaching the host itself
        const std::uint64_t id = attempt;
        QTcpSocket* s = socket;
        // Queued: the handlers run on a clean stack, never inside the socket's own code.
        QObject::connect(
            s, &QTcpSocket::connected, q,
            [this, id, s] {
                if (id == attempt && s == socket)
                    Connected();
            },
            Qt::QueuedConnection);
        QObject::connect(
            s, &QTcpSocket::errorOccurred, q,
            [this, id, s](QAbstractSocket::SocketError error) {
                if (id == attempt && s == socket && state == State::Connecting)
                    ConnectFailed(error);
            },
            Qt::QueuedConnection);
        s->connectToHost(address, static_cast<quint16>(targetPort));
    }

    void Connected() {
        bound.stop();
        state = State::Connected;
        const std::function<void(ClientSocket&)> handler = q->OnConnect;
        if (handler)
            Dispatch([this, &handler] { handler(*q); });
    }

    void ConnectFailed(QAbstractSocket::SocketError error) {
        // Qt reports a socket() that failed for want of descriptors or memory so.
        if (error == QAbstractSocket::SocketResourceError) {
            Reset();
            Dispatch([] { throw ESocketError(NoSocketText); });
            return;
        }
        if (next < addresses.size()) {
            ConnectNext();
            return;
        }
        Failed(ConnectErrorNumber(error));
    }

    void TimedOut() {
        if (state == State::LookingUp)
            LookupFailed(wsaTRY_AGAIN);
        else if (state == State::Connecting)
            Failed(wsaETIMEDOUT);
    }

    // The attempt is over before the handler runs, so that it may open the next one.
    void Failed(int code) {
        Reset();
        const std::function<void(ClientSocket&, ErrorEvent, int&)> handler = q->OnError;
        Dispatch([this, &handler, code] {
            int errorCode = code;
            if (handler)
                handler(*q, ErrorEvent::Connect, errorCode);
            if (errorCode != 0)
                throw ESocketError(
                    FormatMessage(SocketErrorText, {SystemMessage(errorCode),
                                                    std::to_string(errorCode), "ASync Connect"}));
        });
    }

    void LookupFailed(int code) {
        Reset();
        const std::function<void(ClientSocket&, const std::exception&)> handler = q->OnLookupError;
        Dispatch([this, &handler, code] {
            const ESocketError error(FormatMessage(
                SocketErrorText, {SystemMessage(code), std::to_string(code), "ASync Lookup"}));
            if (!handler)
                throw error;
            handler(*q, error);
        });
    }
};

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), d(new Impl(this)) {}

ClientSocket::~ClientSocket() {
    d->Reset();
    delete d;
}

std::string ClientSocket::Host() const {
    return d->host;
}

void ClientSocket::SetHost(const std::string& host) {
    if (Active() && !EqualsIgnoreCase(host, d->host))
        throw ESocketError(ChangeWhileActiveText);
    d->host = host;
}

std::string ClientSocket::Service() const {
    return d->service;
}
void ClientSocket::SetService(const std::string& service) {
    d->service = service;
}
int ClientSocket::Port() const {
    return d->port;
}
void ClientSocket::SetPort(int port) {
    d->port = port;
}

void ClientSocket::Open() {
    d->Open();
}
void ClientSocket::Close() {
    d->Reset();
}

bool ClientSocket::Active() const {
    return d->state == Impl::State::Connected;
}

bool ClientSocket::Trying() const {
    return d->state == Impl::State::LookingUp || d->state == Impl::State::Connecting;
}

void ClientSocket::SetConnectTimeout(int milliseconds) {
    d->timeout = milliseconds;
}
