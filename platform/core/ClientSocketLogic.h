// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the asynchronous client socket (the connectivity probe) does, on every system: the host
// lookup and the connection through the connector, the service's port, and its outcomes
// (OnConnect, OnError with a Windows Sockets number, a lookup error of its own). Each system's
// ClientSocket is a thin owner of one of these: the logic calls the owner's public handlers
// OnConnect, OnError and OnLookupError with the owner, under the dispatch guard, always later
// from the event loop; the system gives the port of a service and the text of an error number.
#include "platform/core/Connector.h"
#include "platform/core/Exception.h"
#include "platform/core/Network.h"
#include "platform/core/Text.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

enum class ErrorEvent { General, Send, Receive, Connect, Disconnect, Accept, Lookup };

namespace clientsockettext {
inline constexpr const char* SocketError = "Windows-Socket-Fehler: %s (%d), auf API '%s'";
inline constexpr const char* NoSocket = "Es kann kein neuer Socket erzeugt werden";
inline constexpr const char* ChangeWhileActive =
    "Der Wert kann nicht geändert werden, während der Socket aktiv ist";
} // namespace clientsockettext

// What the logic asks of its system.
struct ClientSocketSystem {
    // The port of a service: a number is the port itself, a name comes from the services
    // database; false when there is none.
    bool (*servicePort)(const std::string& service, int& port);
    // The system's text for a socket error number.
    std::string (*errorText)(int code);
};

template <typename Owner> class ClientSocketLogic {
public:
    ClientSocketLogic(Owner& owner, Network& network, ClientSocketSystem system)
        : q_(owner), network_(network), system_(system), connector_(network) {
        connector_.OnConnected = [this](std::unique_ptr<StreamSocket> s, const NetAddress&) {
            Connected(std::move(s));
        };
        connector_.OnFailed = [this](const Connector::Failed& f) { Failed(f); };
    }
    ~ClientSocketLogic() { Reset(); }
    ClientSocketLogic(const ClientSocketLogic&) = delete;
    ClientSocketLogic& operator=(const ClientSocketLogic&) = delete;

    const std::string& Host() const { return host_; }
    void SetHost(const std::string& host) {
        if (Active() && !EqualsIgnoreCase(host, host_))
            throw ESocketError(clientsockettext::ChangeWhileActive);
        host_ = host;
    }
    const std::string& Service() const { return service_; }
    void SetService(const std::string& service) { service_ = service; }
    int Port() const { return port_; }
    void SetPort(int port) { port_ = port; }
    void SetConnectTimeout(int milliseconds) { timeout_ = milliseconds; }

    void Open() {
        Reset();
        Connector::Target target;
        target.host = host_;
        target.lookupBound = timeout_; // one bound for lookups and connection together
        target.port = [this] {
            if (service_.empty())
                return port_;
            int found = 0;
            return system_.servicePort(service_, found) ? found : -1;
        };
        connector_.Start(std::move(target));
    }

    // Ends whatever is under way or open; nothing of it reports afterwards.
    void Reset() {
        connector_.Abandon();
        reportDue_ = false;
        connection_.reset();
    }

    bool Active() const { return connection_ != nullptr; }
    bool Trying() const { return connector_.Running() || (reportDue_ && !connection_); }

private:
    // The handlers run from the event loop on a clean stack, never inside the socket's own
    // code: they may open a box with a loop of its own.
    void Report(std::function<void()> report) {
        reportDue_ = true;
        connector_.Later([this, report = std::move(report)] {
            reportDue_ = false;
            report();
        });
    }

    void Guarded(const std::function<void()>& f) { network_.Events().Guarded(f); }

    void Connected(std::unique_ptr<StreamSocket> socket) {
        connection_ = std::move(socket);
        Report([this] {
            const auto handler = q_.OnConnect;
            if (handler)
                Guarded([this, &handler] { handler(q_); });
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
            return Report(
                [this] { Guarded([] { throw ESocketError(clientsockettext::NoSocket); }); });
        case Connector::Failure::ConnectFailed:
            return ConnectFailed(failed.error);
        case Connector::Failure::ConnectTimedOut:
            return ConnectFailed(wsaerror::TimedOut);
        }
    }

    std::string ErrorText(int code, const char* api) const {
        return FormatMessage(clientsockettext::SocketError,
                             {system_.errorText(code), std::to_string(code), api});
    }

    // The attempt is over before the handler runs, so that it may open the next one.
    void ConnectFailed(int code) {
        Report([this, code] {
            const auto handler = q_.OnError;
            Guarded([this, &handler, code] {
                int errorCode = code;
                if (handler)
                    handler(q_, ErrorEvent::Connect, errorCode);
                if (errorCode != 0)
                    throw ESocketError(ErrorText(errorCode, "ASync Connect"));
            });
        });
    }

    void LookupFailed(int code) {
        Report([this, code] {
            const auto handler = q_.OnLookupError;
            Guarded([this, &handler, code] {
                const ESocketError error(ErrorText(code, "ASync Lookup"));
                if (!handler)
                    throw error;
                handler(q_, error);
            });
        });
    }

    Owner& q_;
    Network& network_;
    ClientSocketSystem system_;
    std::string host_;
    std::string service_;
    int port_ = 0;
    int timeout_ = 20000;
    Connector connector_;
    std::unique_ptr<StreamSocket> connection_; // established, until Close
    bool reportDue_ = false;                   // an outcome waits for its turn of the event loop
};
