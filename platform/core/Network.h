// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small per-system layer under the connector and the POP3 transport: an event source
// (precise one-shot timers, readiness of a native socket, later calls, the dispatch guard), a
// non-blocking stream socket (one attempt to one address) and an asynchronous name lookup.
// platform/qt implements it over Qt's event loop, POSIX sockets and OpenSSL; platform/win over
// window messages, Winsock and Schannel. Everything here runs on the one GUI thread, and no
// call reports back from inside itself: every callback comes later from the event loop.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TlsContext;

// Socket error numbers as Windows Sockets numbers them, on every system: they are the numbers
// the user sees. A backend maps its own codes onto these.
namespace wsaerror {
inline constexpr int None = 0;
inline constexpr int AccessDenied = 10013;
inline constexpr int WouldBlock = 10035;
inline constexpr int AddressFamilyNotSupported = 10047;
inline constexpr int AddressInUse = 10048;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int NetworkUnreachable = 10051; // also a host that can't be reached
inline constexpr int ConnectionReset = 10054;
inline constexpr int NoBuffers = 10055; // no socket: descriptors or memory ran out
inline constexpr int TimedOut = 10060;
inline constexpr int ConnectionRefused = 10061;
inline constexpr int HostNotFound = 11001;
inline constexpr int TryAgain = 11002;   // no answer from the name service in time
inline constexpr int NoRecovery = 11003; // the name service failed otherwise
inline constexpr int NoData = 11004;     // also an unknown service
} // namespace wsaerror

// The German text of a name service error number (HostNotFound .. NoData), the same under
// every locale and on every system; empty for other numbers.
std::string LookupErrorText(int code);

// Handle of a socket of the system (a descriptor, a SOCKET).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket InvalidSocket = -1;

// An IPv4 or IPv6 address.
struct NetAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{}; // in network order; IPv4 uses the first four
    std::uint32_t scope = 0;              // IPv6 scope (interface) id, 0 for none

    std::string Text() const; // "192.0.2.1", "2001:db8::1" (RFC 5952), "fe80::1%2"
    bool operator==(const NetAddress& other) const {
        return family == other.family && bytes == other.bytes && scope == other.scope;
    }
};

// A one-shot timer that never fires early: at the earliest `milliseconds` after Start, as
// precise as the system allows. Start while armed arms it again from now; Stop and the
// timer's destruction keep a due tick from being delivered.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

// Readiness of one native socket. The callbacks come from the event loop while the socket is
// watched for that readiness; `error` is a socket error number the system delivered with the
// event (Windows' select notices carry one), else 0. A callback need not read until the call
// would block: the backend reports again while the readiness lasts (a level, or a notice after
// each call that leaves data, as Windows' select notices do). Destroying the watch stops every
// report at once, also one already due; it may be destroyed inside its own callback.
class SocketWatch {
public:
    virtual ~SocketWatch() = default;
    // Readable: data, the peer's close or an error is waiting. Writable: a connect ended
    // (with success or not) or there is room to send again.
    virtual void Watch(bool readable, bool writable) = 0;
};

class EventSource {
public:
    virtual ~EventSource() = default;
    virtual std::unique_ptr<OneShotTimer> CreateTimer(std::function<void()> fired) = 0;
    virtual std::unique_ptr<SocketWatch> WatchSocket(NativeSocket socket,
                                                     std::function<void(int error)> readable,
                                                     std::function<void(int error)> writable) = 0;
    // Runs f from the event loop soon after, in the order of the calls. f must itself check
    // that what it touches still exists (see Later in Connector.h).
    virtual void Post(std::function<void()> f) = 0;
    // Runs f now under the application's dispatch guard: an exception f throws goes to the
    // application's error box, and the caller carries on.
    virtual void Guarded(const std::function<void()>& f) = 0;
};

// Result of one socket call. Send/Receive: bytes moved, or error WouldBlock (nothing now,
// wait for readiness) or another error number; Receive with 0 bytes and no error: the peer
// closed its side.
struct SocketIo {
    std::size_t bytes = 0;
    int error = wsaerror::None;
};

// One non-blocking TCP connection attempt to one address. Destroying it closes the socket.
class StreamSocket {
public:
    virtual ~StreamSocket() = default;
    // Creates a socket for the address's family and starts connecting; returns at once.
    // None: under way (watch Handle() for writable, then ask ConnectResult); otherwise the
    // attempt failed at once with that number (NoBuffers: the system gave no socket).
    virtual int Connect(const NetAddress& address, std::uint16_t port) = 0;
    virtual NativeSocket Handle() const = 0;
    // Once writable after Connect: None when connected, else why the connect failed.
    virtual int ConnectResult() = 0;
    virtual SocketIo Send(const char* data, std::size_t size) = 0;
    virtual SocketIo Receive(char* data, std::size_t size) = 0;
    virtual void Close() = 0; // in any state; Handle() is InvalidSocket afterwards
};

enum class LookupError {
    None,
    NotFound, // the name does not exist (or has no address)
    TryAgain, // the name service gave no answer in time
    Failed,   // the name service failed otherwise
};

struct LookupResult {
    LookupError error = LookupError::None;
    std::vector<NetAddress> addresses; // in the order the system prefers (RFC 6724)
};

// Asynchronous lookup of a host name. The caller bounds the wait: an answer that comes after
// Cancel, a new Start or the resolver's destruction is dropped, and nothing of a lookup that
// never ends is left behind once it does end.
class Resolver {
public:
    virtual ~Resolver() = default;
    // done is called once, later from the event loop, unless cancelled first.
    virtual void Start(const std::string& host, std::function<void(LookupResult)> done) = 0;
    virtual void Cancel() = 0;
};

// What a system gives the network code: one per program, made by the backend.
class Network {
public:
    virtual ~Network() = default;
    virtual EventSource& Events() = 0;
    virtual std::unique_ptr<StreamSocket> CreateSocket() = 0;
    virtual std::unique_ptr<Resolver> CreateResolver() = 0;
    // An address literal (IPv4 dotted, IPv6), the whole text, parsed by the system: such a
    // host is not looked up.
    virtual bool ParseAddress(const std::string& text, NetAddress& address) = 0;
    // The program's TLS; null when the system has none.
    virtual TlsContext* Tls() = 0;
};

// The backend for this system (platform/qt or platform/win defines it).
Network& SystemNetwork();
