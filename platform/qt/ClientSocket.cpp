// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ClientSocket.h"

#include "platform/core/Connector.h"
#include "platform/core/Exception.h"
#include "platform/core/Network.h"
#include "platform/core/Text.h"
#include "platform/qt/Application.h"

#include <cerrno>
#include <cstring>
#include <memory>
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

// The system's text for a socket error number.
std::string SystemMessage(int code) {
    int posix = 0;
    switch (code) {
    case wsaerror::AccessDenied:
        posix = EACCES;
        break;
    case wsaerror::AddressFamilyNotSupported:
        posix = EAFNOSUPPORT;
        break;
    case wsaerror::AddressInUse:
        posix = EADDRINUSE;
        break;
    case wsaerror::AddressNotAvailable:
        posix = EADDRNOTAVAIL;
        break;
    case wsaerror::NetworkUnreachable:
        posix = ENETUNREACH;
        break;
    case wsaerror::NoBuffers:
        posix = ENOBUFS;
        break;
    case wsaerror::ConnectionReset:
        posix = ECONNRESET;
        break;
    case wsaerror::TimedOut:
        posix = ETIMEDOUT;
        break;
    case wsaerror::ConnectionRefused:
        posix = ECONNREFUSED;
        break;
    case wsaerror::HostNotFound:
    case wsaerror::TryAgain:
    case wsaerror::NoRecovery:
    case wsaerror::NoData:
        return LookupErrorText(code);
    default:
        posix = code;
        break; // the system's "unknown error" text
    }
    return std::strerror(posix);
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
    ClientSocket* q;
    std::string host;
    std::string service;
    int port = 0;
    int timeout = 20000;

    Connector connector;
    std::unique_ptr<StreamSocket> connection; // established, until Close
    bool reportDue = false;                   // an outcome waits for its turn of the event loop

    explicit Impl(ClientSocket* owner) : q(owner), connector(SystemNetwork()) {
        connector.OnConnected = [this](std::unique_ptr<StreamSocket> s, const NetAddress&) {
            Connected(std::move(s));
        };
        connector.OnFailed = [this](const Connector::Failed& f) { Failed(f); };
    }

    // Ends whatever is under way or open; nothing of it reports afterwards.
    void Reset() {
        connector.Abandon();
        reportDue = false;
        connection.reset();
    }

    void Open() {
        Reset();
        Connector::Target target;
        target.host = host;
        target.lookupBound = timeout; // one bound for lookups and connection together
        target.port = [this] {
            if (service.empty())
                return port;
            int found = 0;
            return LookupService(service, found) ? found : -1;
        };
        connector.Start(std::move(target));
    }

    // The handlers run from the event loop on a clean stack, never inside the socket's own
    // code: they may open a box with a loop of its own.
    void Report(std::function<void()> report) {
        reportDue = true;
        connector.Later([this, report = std::move(report)] {
            reportDue = false;
            report();
        });
    }

    void Connected(std::unique_ptr<StreamSocket> socket) {
        connection = std::move(socket);
        Report([this] {
            const std::function<void(ClientSocket&)> handler = q->OnConnect;
            if (handler)
                Dispatch([this, &handler] { handler(*q); });
        });
    }

    void Failed(const Connector::Failed& failed) {
        switch (failed.failure) {
        case Connector::Failure::HostNotFound:
            return LookupFailed(wsaerror::HostNotFound);
        case Connector::Failure::LookupFailed:
            return LookupFailed(failed.lookupError == LookupError::TryAgain ? wsaerror::TryAgain
                                                                            : wsaerror::NoRecovery);
        case Connector::Failure::LookupTimedOut:
            return LookupFailed(wsaerror::TryAgain);
        case Connector::Failure::NoPort:
            return LookupFailed(wsaerror::NoData);
        case Connector::Failure::NoSocket:
            return Report([] { Dispatch([] { throw ESocketError(NoSocketText); }); });
        case Connector::Failure::ConnectFailed:
            return ConnectFailed(failed.error);
        case Connector::Failure::ConnectTimedOut:
            return ConnectFailed(wsaerror::TimedOut);
        }
    }

    // The attempt is over before the handler runs, so that it may open the next one.
    void ConnectFailed(int code) {
        Report([this, code] {
            const std::function<void(ClientSocket&, ErrorEvent, int&)> handler = q->OnError;
            Dispatch([this, &handler, code] {
                int errorCode = code;
                if (handler)
                    handler(*q, ErrorEvent::Connect, errorCode);
                if (errorCode != 0)
                    throw ESocketError(FormatMessage(
                        SocketErrorText,
                        {SystemMessage(errorCode), std::to_string(errorCode), "ASync Connect"}));
            });
        });
    }

    void LookupFailed(int code) {
        Report([this, code] {
            const std::function<void(ClientSocket&, const std::exception&)> handler =
                q->OnLookupError;
            Dispatch([this, &handler, code] {
                const ESocketError error(FormatMessage(
                    SocketErrorText, {SystemMessage(code), std::to_string(code), "ASync Lookup"}));
                if (!handler)
                    throw error;
                handler(*q, error);
            });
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
    return d->connection != nullptr;
}

bool ClientSocket::Trying() const {
    return d->connector.Running() || (d->reportDue && !d->connection);
}

void ClientSocket::SetConnectTimeout(int milliseconds) {
    d->timeout = milliseconds;
}
