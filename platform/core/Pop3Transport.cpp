// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Pop3Transport.h"

#include "platform/core/Exception.h"
#include "platform/core/MailboxUrl.h"
#include "platform/core/Text.h"

#include <utility>

// Runs one POP3 operation at a time over one socket: it connects, does a TLS handshake if the
// address asks for it, then feeds received bytes to the exchange and carries out what that
// answers. Socket, timer and connector events enter through handlers that choose their action by
// phase. Outcomes pass through Apply, which sends, arms or stops the wait, closes, and finishes
// the operation. busy and pending belong to the operation under way and are set before anything
// that can finish it. After Apply a handler must check before it uses socket or tls again, since
// both may be gone.
struct Pop3Transport::Impl {
    enum class Phase { Idle, Connecting, Handshake, Exchange };

    // The callbacks given to the connector and the bound capture this, so an Impl has to stay at
    // one address for its whole life.
    Impl(Pop3Transport* owner, Network& network)
        : q(owner), net(network), connector(network),
          bound(network.Events(), [this] { TimedOut(); }), alive(std::make_shared<Impl*>(this)) {
        connector.OnConnected = [this](std::unique_ptr<StreamSocket> s, const NetAddress& a) {
            TcpConnected(std::move(s), a);
        };
        connector.OnFailed = [this](const Connector::Failed& f) { ConnectFailed(f); };
    }
    // Clearing the shared cell first makes a posted reply that still finds it return without
    // touching this object or calling its callback.
    ~Impl() {
        *alive = nullptr;
        connector.Abandon();
        DropSocket();
    }

    Pop3Transport* q;
    Network& net;
    Pop3Exchange exchange;
    Connector connector;
    WaitBound bound; // the wait of the handshake and of each reply
    // Tells what a socket event or a timeout means. It is set before Apply runs, because Apply
    // puts it back to Idle on a close.
    Phase phase = Phase::Idle;
    // True from an accepted Connect or Disconnect until just before its callback runs.
    bool busy = false;
    Done pending;
    MailboxAddress address;
    std::unique_ptr<StreamSocket> socket;
    // Watches the socket's handle, so it must go before the socket does.
    std::unique_ptr<SocketWatch> watch;
    std::unique_ptr<TlsEngine> tls;
    std::string sessionKey; // of the TLS session this connection may resume and renew
    std::string unsent;     // bytes the socket had no room for yet
    // Reason of a certificate failure; Apply adds it to the error for that kind of failure alone.
    std::string tlsProblem;
    std::shared_ptr<Impl*> alive; // null once gone: what posted calls check

    std::string HostText() const { return MessageText(address.host); }

    // Hands the result to the caller under the dispatch guard, from the event loop on a clean
    // stack: never inside Connect or Disconnect, nor inside the socket's own code, since the
    // callback may open a box with a loop of its own or destroy the transport.
    void Finish(std::exception_ptr error) {
        Done done = std::move(pending);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly.
        pending = nullptr;
        Reply(std::move(done), error, true);
    }

    // Calls that started no operation leave endsBusy false, so that their reply cannot clear the
    // flag of an operation still under way.
    void Reply(Done done, std::exception_ptr error, bool endsBusy = false) {
        // The posted call holds the network itself, because the transport may be gone while the
        // callback runs; the network has to outlive the calls posted to its loop.
        Network& network = net;
        net.Events().Post([&network, self = std::weak_ptr<Impl*>(alive), done = std::move(done),
                           error, endsBusy] {
            // If the transport was destroyed before the loop got here, the callback is dropped.
            const std::shared_ptr<Impl*> a = self.lock();
            if (!a || !*a)
                return;
            // Cleared before the callback, so that the callback may itself start the next Connect
            // or Disconnect.
            if (endsBusy)
                (*a)->busy = false; // last use of the transport: the callback may destroy it
            if (done)
                network.Events().Guarded([&done, &error] { done(error); });
        });
    }

    // Unsent bytes are dropped with the connection, or they would open the conversation on the
    // next one.
    void DropSocket() {
        watch.reset();
        socket.reset();
        tls.reset();
        unsent.clear();
    }

    // Returns true when the operation ended: the caller returns at once.
    bool Apply(Pop3Exchange::Output out) {
        // Sent before the close below, which discards whatever the socket did not take at this
        // try.
        if (!out.send.empty() && socket)
            Send(out.send);
        // Every armed wait begins anew with the TimeOut set at this moment.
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
        // After a failure the TLS session is given up, so the next connection does not build on
        // it. A plain connection has an empty key and nothing happens.
        if (!out.ok)
            ForgetSession();
        Finish(out.ok ? nullptr
                      : std::make_exception_ptr(
                            EPop3Error(out.error, out.failure,
                                       out.failure == Pop3Failure::Certificate ? tlsProblem : "")));
        return true;
    }

    // Ends the operation for a reason outside the protocol: the connector is stopped, and the
    // exchange turns the text into an output that Apply treats like any other.
    bool Fail(const std::string& text, Pop3Failure failure) {
        connector.Abandon();
        phase = Phase::Idle;
        return Apply(exchange.Failed(text, failure));
    }

    void Start() {
        // Emptied first, so that a failure before the TLS setup does not forget the session of an
        // earlier connection.
        sessionKey.clear();
        const MailboxUrlResult parsed = ParseMailboxUrl(q->Host, q->Port);
        if (!parsed.ok) {
            Fail(parsed.error, Pop3Failure::Address);
            return;
        }
        address = parsed.address;
        // Tested before the lookup; TcpConnected relies on this and uses net.Tls() without a test
        // of its own.
        if (address.tls && !net.Tls()) {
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
        // Only a failed connect with the code for a refused connection counts as Refused; a
        // missing port, a missing socket or another error is Unreachable.
        case Connector::Failure::NoPort:
        case Connector::Failure::NoSocket:
        case Connector::Failure::ConnectFailed:
            Fail(FormatMessage("Keine Verbindung zu %s, Port %d",
                               {host, std::to_string(address.port)}),
                 f.failure == Connector::Failure::ConnectFailed &&
                         f.error == wsaerror::ConnectionRefused
                     ? Pop3Failure::Refused
                     : Pop3Failure::Unreachable);
            return;
        }
    }

    void TcpConnected(std::unique_ptr<StreamSocket> s, const NetAddress& peer) {
        // Stored before the watch is made, which needs the handle and whose callbacks use this
        // member.
        socket = std::move(s);
        watch = net.Events().WatchSocket(
            socket->Handle(), [this](int e) { Readable(e); }, [this](int e) { Writable(e); });
        watch->Watch(true, false);
        if (!address.tls) {
            phase = Phase::Exchange;
            Apply(exchange.Opened());
            return;
        }
        tlsProblem.clear();
        // The peer's address is part of the key, so one host name with two addresses has two
        // separate sessions.
        sessionKey = address.host + '\n' + peer.Text() + '\n' + std::to_string(address.port);
        tls = net.Tls()->CreateClient(address.host, sessionKey);
        phase = Phase::Handshake; // the handshake is a wait of its own
        // Started here because the exchange has no part in the handshake yet. Later records do not
        // restart it, so it bounds the handshake as a whole.
        bound.Start(q->TimeOut);
        // The client speaks first in TLS, so this first call needs no input and yields the opening
        // message.
        Handshake();
    }

    void ForgetSession() {
        if (!sessionKey.empty() && net.Tls())
            net.Tls()->ForgetSession(sessionKey);
    }

    // Writes what is due; what the socket has no room for waits for it to be writable. A send
    // that fails is not reported here: the read side sees the broken connection.
    void Flush() {
        while (socket && !unsent.empty()) {
            const SocketIo io = socket->Send(unsent.data(), unsent.size());
            if (io.error == wsaerror::WouldBlock) {
                // Write events are asked for only while bytes wait; a socket with room would
                // otherwise report itself writable again and again.
                watch->Watch(true, true);
                return;
            }
            if (io.error != wsaerror::None) {
                unsent.clear();
                break;
            }
            // A send may take only a part: of 100 bytes with 60 taken, 40 stay and the loop tries
            // them next.
            unsent.erase(0, io.bytes);
        }
        if (watch)
            watch->Watch(true, false);
    }

    void Send(const std::string& plain) {
        if (tls) {
            if (!tls->Encrypt(plain))
                return; // the read side fails the connection
            // Added behind what still waits, since TLS records must reach the peer in the order
            // they were made.
            unsent += tls->TakeOutput();
        } else {
            unsent += plain;
        }
        Flush();
    }

    void Writable(int) { Flush(); }

    void Handshake() {
        const TlsEngine::Result r = tls->Handshake();
        // Taken before the result is looked at, since a failed handshake can still leave an alert
        // to send.
        unsent += tls->TakeOutput();
        Flush();
        if (r == TlsEngine::Result::WantInput)
            return;
        if (r == TlsEngine::Result::Failed) {
            HandshakeFailed();
            return;
        }
        phase = Phase::Exchange;
        if (!Apply(exchange.Opened()))
            Decrypt(); // the greeting may have come with the last handshake record
    }

    // Also reached when the peer closes or the socket breaks during the handshake, so that a
    // certificate problem is named in preference to a general TLS failure.
    void HandshakeFailed() {
        const CertificateProblem problem = tls ? tls->Verification() : CertificateProblem::None;
        if (problem != CertificateProblem::None) {
            tlsProblem = CertificateReason(problem);
            Fail(FormatMessage("Zertifikat des Servers %s %s", {HostText(), tlsProblem}),
                 Pop3Failure::Certificate);
        } else {
            Fail(FormatMessage("TLS-Verbindung zu %s fehlgeschlagen", {HostText()}),
                 Pop3Failure::Tls);
        }
    }

    // Returns true when the operation ended: the caller returns at once.
    bool Decrypt() {
        std::string plain;
        const TlsEngine::Result r = tls->Decrypt(plain);
        if (tls) {
            unsent += tls->TakeOutput(); // a reply the protocol itself asks for
            if (!unsent.empty())
                Flush();
        }
        // Text comes before the close or failure found in the same call, so a last reply that
        // arrives together with the close still counts.
        if (!plain.empty() && Apply(exchange.Received(plain)))
            return true;
        // Apply may have dropped the connection, and r then speaks of one that is gone.
        if (!socket || phase != Phase::Exchange)
            return false;
        if (r == TlsEngine::Result::Closed)
            return Apply(exchange.PeerClosed());
        if (r == TlsEngine::Result::Failed)
            return Apply(exchange.Failed("Verbindung zum Server gestört", Pop3Failure::Broken));
        return false;
    }

    void Readable(int error) {
        if (!socket)
            return;
        char buffer[16384];
        // An error that came with the event replaces the read and takes the same path as one from
        // Receive.
        const SocketIo io =
            error != wsaerror::None ? SocketIo{0, error} : socket->Receive(buffer, sizeof buffer);
        if (io.error == wsaerror::WouldBlock)
            return;
        if (io.error != wsaerror::None) {
            SocketError(io.error);
            return;
        }
        // No bytes and no error mean that the peer closed its side in order.
        if (io.bytes == 0) {
            PeerClosed();
            return;
        }
        if (!tls) {
            if (phase == Phase::Exchange)
                Apply(exchange.Received(std::string_view(buffer, io.bytes)));
            return;
        }
        tls->PutInput(buffer, io.bytes);
        if (phase == Phase::Handshake)
            Handshake();
        else if (phase == Phase::Exchange)
            Decrypt();
    }

    void PeerClosed() {
        if (phase == Phase::Exchange)
            Apply(exchange.PeerClosed());
        else if (phase == Phase::Handshake)
            HandshakeFailed();
    }

    void SocketError(int error) {
        if (phase == Phase::Handshake) {
            HandshakeFailed();
            return;
        }
        if (phase != Phase::Exchange)
            return;
        // A reset during the exchange is treated as the peer's close, so the exchange judges both
        // alike; other errors are a broken connection.
        if (error == wsaerror::ConnectionReset)
            PeerClosed();
        else
            Apply(exchange.Failed("Verbindung zum Server gestört", Pop3Failure::Broken));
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
        // While connecting, the connector keeps the bounds of its own that Start gave it.
        default:
            return;
        }
    }
};

Pop3Transport::Pop3Transport(Network& network) : d(std::make_unique<Impl>(this, network)) {}

Pop3Transport::~Pop3Transport() = default;

void Pop3Transport::Connect(Done done) {
    if (d->busy) {
        d->Reply(std::move(done),
                 std::make_exception_ptr(EPop3Error(pop3text::NotIdle, Pop3Failure::Busy)));
        return;
    }
    // Asked before busy and pending are set, so a refusal has nothing to undo. It also bypasses
    // Apply and leaves the socket and the TLS session alone.
    Pop3Exchange::Output out = d->exchange.Start(UserID, Password);
    if (out.done) {
        // Refused before any traffic: no lookup, no connection.
        d->Reply(std::move(done), std::make_exception_ptr(EPop3Error(out.error, out.failure)));
        return;
    }
    d->busy = true;
    // In place before Start, which may fail at once on a bad address and then hands this callback
    // over.
    d->pending = std::move(done);
    d->Start();
}

std::int32_t Pop3Transport::MessageCount() const {
    return d->exchange.MessageCount();
}

void Pop3Transport::Disconnect(Done done) {
    if (d->busy) {
        d->Reply(std::move(done), std::make_exception_ptr(EPop3Error(pop3text::NotIdle)));
        return;
    }
    // Success is posted like any other result, and busy stays false meanwhile.
    if (!d->exchange.Connected()) {
        d->Reply(std::move(done), nullptr);
        return;
    }
    d->busy = true;
    d->pending = std::move(done);
    // Only begins the close: the server's answer, a broken connection or a timeout ends the
    // operation later through Apply.
    d->Apply(d->exchange.Quit());
}

bool Pop3Transport::Connected() const {
    return d->exchange.Connected();
}

bool Pop3Transport::Busy() const {
    return d->busy;
}
