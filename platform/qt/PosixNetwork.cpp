// SPDX-License-Identifier: GPL-3.0-or-later
// The network backend on Linux: Qt's event loop (precise timers, socket notifiers, queued
// calls), non-blocking POSIX sockets, getaddrinfo_a for lookups, OpenSSL for TLS (a module
// opened when a connection first needs it).
#include "platform/core/Network.h"
#include "platform/core/SocketAddress.h"
#include "platform/core/TlsEngine.h"
#include "platform/qt/Application.h"
#include "platform/qt/TlsModule.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <utility>

namespace {

// The Windows Sockets number of an errno from connect, send or recv.
int WsaNumber(int error) {
    switch (error) {
    case 0:
        return wsaerror::None;
    case EAGAIN:
    case EINPROGRESS:
        return wsaerror::WouldBlock;
    case ECONNREFUSED:
        return wsaerror::ConnectionRefused;
    case ETIMEDOUT:
        return wsaerror::TimedOut;
    case ECONNRESET:
    case EPIPE:
        return wsaerror::ConnectionReset;
    case EACCES:
    case EPERM:
        return wsaerror::AccessDenied;
    case ENOBUFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return wsaerror::NoBuffers;
    case EADDRINUSE:
        return wsaerror::AddressInUse;
    case EADDRNOTAVAIL:
        return wsaerror::AddressNotAvailable;
    case EAFNOSUPPORT:
        return wsaerror::AddressFamilyNotSupported;
    default:
        return wsaerror::NetworkUnreachable; // ENETUNREACH, EHOSTUNREACH and the rest
    }
}

class QtOneShotTimer final : public OneShotTimer {
public:
    explicit QtOneShotTimer(std::function<void()> fired) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [fired = std::move(fired)] { fired(); });
    }
    void Start(int milliseconds) override { timer_.start(milliseconds); }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

struct WatchCalls {
    std::function<void(int)> readable, writable;
};

// Socket notifiers are kept for the next socket rather than made and destroyed for each one: a
// poll of many accounts would otherwise build and tear down two QObjects per connection.
class NotifierPool {
public:
    struct Entry {
        explicit Entry(QSocketNotifier::Type type) : notifier(type) {}
        QSocketNotifier notifier;
        std::shared_ptr<WatchCalls> calls; // of the watch it serves; null while it is free
    };
    Entry* Take(qintptr socket, QSocketNotifier::Type type, std::shared_ptr<WatchCalls> calls) {
        std::vector<Entry*>& free = type == QSocketNotifier::Read ? freeRead_ : freeWrite_;
        Entry* entry = nullptr;
        if (free.empty()) {
            entry = new Entry(type);
            const bool read = type == QSocketNotifier::Read;
            QObject::connect(&entry->notifier, &QSocketNotifier::activated, [entry, read] {
                // Held here too: the watch may go inside its own callback.
                const std::shared_ptr<WatchCalls> keep = entry->calls;
                if (keep)
                    (read ? keep->readable : keep->writable)(wsaerror::None);
            });
        } else {
            entry = free.back();
            free.pop_back();
        }
        entry->notifier.setSocket(socket);
        entry->calls = std::move(calls);
        return entry;
    }
    // Also inside the notifier's own signal: a disabled notifier gets no further report, also
    // none that was due in this pass of the loop.
    void Give(Entry* entry) {
        entry->notifier.setEnabled(false);
        entry->calls.reset();
        std::vector<Entry*>& free =
            entry->notifier.type() == QSocketNotifier::Read ? freeRead_ : freeWrite_;
        free.push_back(entry);
    }

    ~NotifierPool() {
        for (Entry* e : freeRead_)
            delete e;
        for (Entry* e : freeWrite_)
            delete e;
    }

private:
    std::vector<Entry*> freeRead_, freeWrite_;
};

class QtSocketWatch final : public SocketWatch {
public:
    QtSocketWatch(NotifierPool& pool, NativeSocket socket, std::function<void(int)> readable,
                  std::function<void(int)> writable)
        : pool_(pool), socket_(static_cast<qintptr>(socket)),
          calls_(
              std::make_shared<WatchCalls>(WatchCalls{std::move(readable), std::move(writable)})) {}
    ~QtSocketWatch() override {
        if (read_)
            pool_.Give(read_);
        if (write_)
            pool_.Give(write_);
    }
    void Watch(bool readable, bool writable) override {
        Set(read_, QSocketNotifier::Read, readable);
        Set(write_, QSocketNotifier::Write, writable);
    }

private:
    void Set(NotifierPool::Entry*& entry, QSocketNotifier::Type type, bool on) {
        if (!entry) {
            if (!on)
                return;
            entry = pool_.Take(socket_, type, calls_);
        }
        if (entry->notifier.isEnabled() != on)
            entry->notifier.setEnabled(on);
    }
    NotifierPool& pool_;
    qintptr socket_;
    std::shared_ptr<WatchCalls> calls_;
    NotifierPool::Entry* read_ = nullptr;
    NotifierPool::Entry* write_ = nullptr;
};

class QtEventSource final : public EventSource {
public:
    std::unique_ptr<OneShotTimer> CreateTimer(std::function<void()> fired) override {
        return std::make_unique<QtOneShotTimer>(std::move(fired));
    }
    std::unique_ptr<SocketWatch> WatchSocket(NativeSocket socket, std::function<void(int)> readable,
                                             std::function<void(int)> writable) override {
        return std::make_unique<QtSocketWatch>(notifiers_, socket, std::move(readable),
                                               std::move(writable));
    }
    // Later calls wait on a zero-interval timer, not as posted events: a posted event wakes the
    // loop through its eventfd (a write and a read for every call), a timer of this thread
    // costs no system call.
    void Post(std::function<void()> f) override {
        if (!laterTimer_) {
            // Owned by the application, so it never outlives the loop it runs in; calls still
            // waiting when the application went are dropped with it, as its posted events are.
            later_.clear();
            laterTimer_ = new QTimer(QCoreApplication::instance());
            laterTimer_->setSingleShot(true);
            QObject::connect(laterTimer_, &QTimer::timeout, [this] { RunLater(); });
        }
        later_.push_back(std::move(f));
        if (!laterTimer_->isActive())
            laterTimer_->start(0);
    }
    void Guarded(const std::function<void()>& f) override { Dispatch(f); }

private:
    // The calls waiting when the pass began, in order; the timer is armed again before each
    // call while more wait, since a call may open a box with a loop of its own.
    void RunLater() {
        for (std::size_t n = later_.size(); n > 0 && !later_.empty(); --n) {
            std::function<void()> f = std::move(later_.front());
            later_.pop_front();
            if (!later_.empty() && laterTimer_ && !laterTimer_->isActive())
                laterTimer_->start(0);
            f();
        }
    }
    NotifierPool notifiers_;
    std::deque<std::function<void()>> later_;
    QPointer<QTimer> laterTimer_;
};

class PosixStreamSocket final : public StreamSocket {
public:
    ~PosixStreamSocket() override { Close(); }
    int Connect(const NetAddress& address, std::uint16_t port) override {
        Close();
        sockaddr_storage storage;
        const auto length = static_cast<socklen_t>(ToSocketAddress(address, port, storage));
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return WsaNumber(errno);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) == 0 ||
            errno == EINPROGRESS)
            return wsaerror::None;
        const int error = WsaNumber(errno);
        Close();
        return error;
    }
    NativeSocket Handle() const override { return fd_; }
    int ConnectResult() override {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        return WsaNumber(error);
    }
    SocketIo Send(const char* data, std::size_t size) override {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0)
            return {0, WsaNumber(errno == EWOULDBLOCK ? EAGAIN : errno)};
        return {static_cast<std::size_t>(n), wsaerror::None};
    }
    SocketIo Receive(char* data, std::size_t size) override {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n < 0)
            return {0, WsaNumber(errno == EWOULDBLOCK ? EAGAIN : errno)};
        return {static_cast<std::size_t>(n), wsaerror::None};
    }
    void Close() override {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A lookup runs in glibc's own thread (getaddrinfo_a); its answer comes to the GUI thread as a
// queued call, which drops it when the lookup was cancelled or replaced meanwhile. The request
// frees itself when the lookup ends, however late, so nothing of it is left behind.
class GaiResolver final : public Resolver {
public:
    GaiResolver() : token_(std::make_shared<Token>()) { token_->owner = this; }
    ~GaiResolver() override { token_->owner = nullptr; }
    void Start(const std::string& host, std::function<void(LookupResult)> done) override {
        Cancel();
        done_ = std::move(done);
        auto* request = new Request;
        request->host = host;
        request->hints.ai_family = AF_UNSPEC;
        request->hints.ai_socktype = SOCK_STREAM;
        request->hints.ai_flags = AI_IDN;
        request->block.ar_name = request->host.c_str();
        request->block.ar_request = &request->hints;
        request->token = token_;
        request->generation = token_->generation;
        sigevent notice{};
        notice.sigev_notify = SIGEV_THREAD;
        notice.sigev_value.sival_ptr = request;
        notice.sigev_notify_function = &Answered;
        gaicb* list[] = {&request->block};
        if (getaddrinfo_a(GAI_NOWAIT, list, 1, &notice) != 0) {
            delete request;
            const std::uint64_t generation = token_->generation;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [token = token_, generation] {
                    Deliver(token, generation, {LookupError::Failed, {}});
                },
                Qt::QueuedConnection);
        }
    }
    void Cancel() override {
        ++token_->generation;
        done_ = nullptr;
    }

private:
    struct Token {
        GaiResolver* owner = nullptr; // both only touched on the GUI thread
        std::uint64_t generation = 0;
    };
    struct Request {
        gaicb block{};
        addrinfo hints{};
        std::string host;
        std::shared_ptr<Token> token;
        std::uint64_t generation = 0;
    };

    static void Deliver(const std::shared_ptr<Token>& token, std::uint64_t generation,
                        LookupResult result) {
        GaiResolver* owner = token->owner;
        if (!owner || token->generation != generation || !owner->done_)
            return;
        const std::function<void(LookupResult)> done = std::move(owner->done_);
        owner->done_ = nullptr;
        done(std::move(result));
    }

    // On glibc's thread.
    static void Answered(sigval value) {
        auto* request = static_cast<Request*>(value.sival_ptr);
        LookupResult result;
        const int status = gai_error(&request->block);
        if (status == 0) {
            for (const addrinfo* a = request->block.ar_result; a; a = a->ai_next) {
                NetAddress address;
                if (FromSocketAddress(a->ai_addr, a->ai_addrlen, address))
                    result.addresses.push_back(address);
            }
            if (result.addresses.empty())
                result.error = LookupError::NotFound;
        } else if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL) {
            result.error = LookupError::NotFound;
        } else if (status == EAI_AGAIN) {
            result.error = LookupError::TryAgain;
        } else {
            result.error = LookupError::Failed;
        }
        if (request->block.ar_result)
            freeaddrinfo(request->block.ar_result);
        std::shared_ptr<Token> token = std::move(request->token);
        const std::uint64_t generation = request->generation;
        delete request;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [token = std::move(token), generation, result = std::move(result)]() mutable {
                    Deliver(token, generation, std::move(result));
                },
                Qt::QueuedConnection);
    }

    std::shared_ptr<Token> token_;
    std::function<void(LookupResult)> done_;
};

class PosixNetwork final : public Network {
public:
    EventSource& Events() override { return events_; }
    std::unique_ptr<StreamSocket> CreateSocket() override {
        return std::make_unique<PosixStreamSocket>();
    }
    std::unique_ptr<Resolver> CreateResolver() override { return std::make_unique<GaiResolver>(); }
    bool ParseAddress(const std::string& text, NetAddress& address) override {
        if (text.find('\0') != std::string::npos)
            return false; // the whole text must be the address
        in_addr v4{};
        if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            address = {};
            std::memcpy(address.bytes.data(), &v4, 4);
            return true;
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
            address = {};
            address.family = NetAddress::Family::V6;
            std::memcpy(address.bytes.data(), &v6, 16);
            return true;
        }
        return false;
    }
    TlsContext* Tls() override { return TlsModuleContext(); }

private:
    QtEventSource events_;
};

} // namespace

Network& SystemNetwork() {
    static PosixNetwork network;
    return network;
}
