// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Connector.h"

#include <utility>

// Runs one connection attempt at a time as a small state machine driven by the event loop. Start
// leads through LookedUp (skipped for an address literal) to Resolved, and StartNext then opens
// sockets one after another, from the delay timer or from a failure seen in Writable. Each outcome
// passes through Abandon before a handler is called, so the connector is idle again by then.
// Abandon also bumps generation_, which posted calls and lookup results compare with the value
// they captured, dropping themselves when it differs.
Connector::Connector(Network& network)
    : network_(network), self_(std::make_shared<Connector*>(this)),
      bound_(network.Events(), [this] { TimedOut(); }),
      nextAttempt_(network.Events(), [this] { StartNext(); }) {}

Connector::~Connector() {
    Abandon();
    *self_ = nullptr;
}

// With addresses 6a, 6b, 6c, 4a the first family is IPv6, so the result is 6a, 4a, 6b, 6c: once
// the shorter list runs out, the rest of the longer one follows in order.
std::vector<NetAddress> Connector::Interleave(const std::vector<NetAddress>& addresses) {
    if (addresses.empty())
        return {};
    const NetAddress::Family first = addresses.front().family;
    std::vector<NetAddress> firsts, others, out;
    for (const NetAddress& a : addresses)
        (a.family == first ? firsts : others).push_back(a);
    for (std::size_t i = 0; i < firsts.size() || i < others.size(); ++i) {
        if (i < firsts.size())
            out.push_back(firsts[i]);
        if (i < others.size())
            out.push_back(others[i]);
    }
    return out;
}

// A literal address or a missing port can fail while Start is still on the stack. A direct handler
// call there could delete the connector before Start clears starting_, so the report is posted
// instead. Otherwise f runs at once and may delete this, so callers return straight after it.
template <typename F> void Connector::Report(F f) {
    if (starting_)
        Later(std::move(f));
    else
        f();
}

void Connector::Later(std::function<void()> f) {
    const std::uint64_t generation = generation_;
    // The weak pointer lets the posted call outlive the connector: after destruction it finds
    // nothing to lock, or a null pointer, and does nothing.
    network_.Events().Post([self = std::weak_ptr<Connector*>(self_), generation, f = std::move(f)] {
        const std::shared_ptr<Connector*> alive = self.lock();
        if (alive && *alive && (*alive)->generation_ == generation)
            f();
    });
}

void Connector::Start(Target target) {
    Abandon();
    target_ = std::move(target);
    stage_ = Stage::LookingUp;
    starting_ = true;
    // Covers the lookup, and the connection too unless Resolved restarts it with connectBound.
    bound_.Start(target_.lookupBound);
    NetAddress literal;
    if (network_.ParseAddress(target_.host, literal)) {
        addresses_ = {literal};
        Resolved();
    } else {
        if (!resolver_)
            resolver_ = network_.CreateResolver();
        // A result that belongs to an earlier attempt must not feed its addresses into the present
        // one.
        const std::uint64_t generation = generation_;
        resolver_->Start(target_.host, [this, generation](LookupResult result) {
            if (generation == generation_)
                LookedUp(std::move(result));
        });
    }
    starting_ = false;
}

void Connector::Abandon() {
    ++generation_;
    bound_.Stop();
    nextAttempt_.Stop();
    if (resolver_)
        resolver_->Cancel();
    attempts_.clear(); // closes every socket still trying
    addresses_.clear();
    stage_ = Stage::Idle;
}

void Connector::LookedUp(LookupResult result) {
    // A lookup that succeeds without addresses counts as HostNotFound, with lookupError left at
    // None.
    if (result.error != LookupError::None || result.addresses.empty()) {
        Failed f{result.error == LookupError::NotFound || result.error == LookupError::None
                     ? Failure::HostNotFound
                     : Failure::LookupFailed};
        f.lookupError = result.error;
        End(f);
        return;
    }
    addresses_ = Interleave(result.addresses);
    Resolved();
}

void Connector::Resolved() {
    const int port = target_.port ? target_.port() : -1;
    if (port < 0 || port > 65535) {
        Report([this] { End({Failure::NoPort}); });
        return;
    }
    port_ = static_cast<std::uint16_t>(port);
    stage_ = Stage::Connecting;
    if (target_.connectBound > 0)
        bound_.Start(target_.connectBound);
    next_ = 0;
    lastError_ = wsaerror::None;
    StartNext();
}

// Starts the next address's attempt; one that fails at once gives way to the next at once.
void Connector::StartNext() {
    // A failure in Writable can lead here while the delay is still pending; left running, it would
    // start a further address too early.
    nextAttempt_.Stop();
    while (next_ < addresses_.size()) {
        const NetAddress address = addresses_[next_++];
        std::unique_ptr<StreamSocket> socket = network_.CreateSocket();
        const int error = socket->Connect(address, port_);
        if (error == wsaerror::NoBuffers) {
            // Without descriptors or memory the next address fares no better.
            Report([this] { End({Failure::NoSocket, wsaerror::NoBuffers}); });
            return;
        }
        if (error != wsaerror::None) {
            lastError_ = error;
            continue;
        }
        // The index identifies the attempt in its callback. It stays valid because failed entries
        // keep their slot with a null socket and the vector is emptied only by Abandon.
        const std::size_t index = attempts_.size();
        Attempt attempt;
        attempt.watch = network_.Events().WatchSocket(
            socket->Handle(), [](int) {}, [this, index](int e) { Writable(index, e); });
        attempt.watch->Watch(false, true);
        attempt.socket = std::move(socket);
        attempt.address = address;
        attempts_.push_back(std::move(attempt));
        if (next_ < addresses_.size())
            nextAttempt_.Start(AttemptDelay);
        return;
    }
    // All addresses have been started. The failure is reported only when no socket is pending;
    // until then each later failure comes back here through Writable.
    for (const Attempt& a : attempts_)
        if (a.socket)
            return; // the last ones still have their chance
    const int error = lastError_;
    Report([this, error] { End({Failure::ConnectFailed, error}); });
}

void Connector::Writable(std::size_t index, int error) {
    // An event may still arrive for an entry whose socket has been closed, or after the stage has
    // moved on.
    if (stage_ != Stage::Connecting || index >= attempts_.size() || !attempts_[index].socket)
        return;
    Attempt& attempt = attempts_[index];
    // Being writable only means that the connect has finished; ConnectResult says whether it
    // succeeded.
    if (error == wsaerror::None)
        error = attempt.socket->ConnectResult();
    if (error == wsaerror::None) {
        // Socket and address are taken out first, since Abandon clears attempts_ and leaves the
        // reference attempt dangling.
        std::unique_ptr<StreamSocket> socket = std::move(attempt.socket);
        const NetAddress address = attempt.address;
        Abandon(); // the other attempts are dropped
        // The copy keeps the callable alive even if the handler replaces OnConnected or deletes
        // the connector.
        if (const auto handler = OnConnected)
            handler(std::move(socket), address); // last: the handler may delete the owner
        return;
    }
    attempt.watch.reset(); // may be inside its own callback: the backend allows that
    attempt.socket.reset();
    // Ends the whole attempt, including other sockets still connecting.
    if (error == wsaerror::NoBuffers) {
        End({Failure::NoSocket, error});
        return;
    }
    lastError_ = error;
    StartNext(); // it failed sooner than the attempt delay
}

void Connector::TimedOut() {
    if (stage_ == Stage::LookingUp)
        End({Failure::LookupTimedOut});
    else if (stage_ == Stage::Connecting)
        End({Failure::ConnectTimedOut});
}

// The attempt is over before the handler runs, so that it may start the next one.
void Connector::End(const Failed& failed) {
    Abandon();
    if (const auto handler = OnFailed)
        handler(failed); // last: the handler may delete the owner
}
