// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One outgoing TCP connection, shared by the probe socket and the POP3 transport: the host
// lookup (an address literal is used as it is), then the addresses raced as RFC 8305 says
// (IPv6 and IPv4 interleaved; the next attempt starts 250 ms after the previous one, or at
// once when that one failed sooner; the first connected wins and the others are dropped), all
// under a bound. An attempt that is abandoned or replaced reports nothing afterwards.
#include "platform/core/Network.h"
#include "platform/core/WaitBound.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Connector {
public:
    // Between the starts of two attempts unless the earlier one failed sooner.
    static constexpr int AttemptDelay = 250; // milliseconds

    enum class Failure {
        HostNotFound,    // the name does not resolve
        LookupFailed,    // the name service failed otherwise (lookupError)
        LookupTimedOut,  // the lookup outlasted its bound
        NoPort,          // port() gave none
        NoSocket,        // the system gave no socket (descriptors or memory)
        ConnectFailed,   // every address refused or failed (error: the last one's)
        ConnectTimedOut, // the connection outlasted its bound
    };
    struct Failed {
        Failure failure;
        int error = wsaerror::None; // ConnectFailed, NoSocket: a Windows Sockets number
        LookupError lookupError = LookupError::None;
    };
    struct Target {
        std::string host;
        // Asked once the name is resolved; a negative value: no port (Failure::NoPort).
        std::function<int()> port;
        int lookupBound = 5000; // milliseconds
        // A bound of its own for the connection, from the end of the lookup to the first
        // connected address; 0: the lookup's bound covers the whole attempt.
        int connectBound = 0;
    };

    explicit Connector(Network& network);
    ~Connector();
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Starts a new attempt, abandoning one under way. Reports come later from the event loop,
    // never from inside Start.
    void Start(Target target);
    void Abandon(); // nothing of the attempt reports afterwards
    bool LookingUp() const { return stage_ == Stage::LookingUp; }
    bool Connecting() const { return stage_ == Stage::Connecting; }
    bool Running() const { return stage_ != Stage::Idle; }

    // The connected socket, now the caller's (no watch on it). The attempt is over before
    // either handler runs, so it may start the next one or delete the connector.
    std::function<void(std::unique_ptr<StreamSocket> socket, const NetAddress& address)>
        OnConnected;
    std::function<void(const Failed& failed)> OnFailed;

    // Runs f from the event loop unless an attempt starts or ends meanwhile or the connector
    // is gone: the one guard against late events of an attempt that is over.
    void Later(std::function<void()> f);

    Network& Net() const { return network_; }

    // The order in which addresses are tried: families alternating, starting with the family
    // of the first address, each family in the order given (RFC 8305, section 4).
    static std::vector<NetAddress> Interleave(const std::vector<NetAddress>& addresses);

private:
    enum class Stage { Idle, LookingUp, Connecting };
    struct Attempt {
        std::unique_ptr<StreamSocket> socket;
        std::unique_ptr<SocketWatch> watch;
        NetAddress address;
    };
    void LookedUp(LookupResult result);
    void Resolved();
    void StartNext();
    void AttemptEnded(std::size_t index, int error);
    void Writable(std::size_t index, int error);
    void TimedOut();
    void End(const Failed& failed);
    template <typename F> void Report(F f);

    Network& network_;
    Target target_;
    Stage stage_ = Stage::Idle;
    std::uint64_t generation_ = 0; // bumped whenever an attempt starts or ends
    bool starting_ = false;
    std::shared_ptr<Connector*> self_; // what Later's calls hold: null once the connector is gone
    std::unique_ptr<Resolver> resolver_;
    std::vector<NetAddress> addresses_;
    std::size_t next_ = 0;
    std::uint16_t port_ = 0;
    std::vector<Attempt> attempts_; // under way; an ended one has no socket
    int lastError_ = wsaerror::None;
    WaitBound bound_;
    WaitBound nextAttempt_; // the attempt delay
};
