// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Win32Network.h"

#include "platform/core/Exception.h"
#include "platform/win/Application.h"
#include "platform/win/SchannelTls.h"
#include "platform/win/WideText.h"

// Windows' headers in the order they need.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include "platform/core/SocketAddress.h"

#include "platform/win/Clock.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace {

// The window's messages: posted calls, answered lookups, then one message per socket watch.
constexpr UINT PostedMessage = WM_APP;
// The lParam is the LookupRequest itself, and the handler of the message becomes its owner.
constexpr UINT LookupMessage = WM_APP + 1;
constexpr UINT FirstWatchMessage = WM_APP + 16;
// The end of the WM_APP range; from 0xC000 on come the registered string messages. Starting at
// 0x8010, this leaves 16368 numbers for watches.
constexpr UINT LastWatchMessage = 0xBFFF;

class Win32EventSource;

// An answered lookup, on the GUI thread (defined with the resolver).
void LookupAnswered(LPARAM request);

// deadline_ decides when the timer fires; WM_TIMER is only the prompt to look at the clock. The
// object keeps one id for its whole life and refers to the event source, so it must be destroyed
// first.
class Win32Timer : public OneShotTimer {
public:
    Win32Timer(Win32EventSource& events, std::function<void()> fired);
    ~Win32Timer() override;
    void Start(int milliseconds) override;
    void Stop() override;
    bool Active() const override { return active_; }
    void Tick();

private:
    void Arm(std::uint64_t microseconds);
    Win32EventSource& events_;
    std::function<void()> fired_;
    UINT_PTR id_ = 0;
    std::uint64_t deadline_ = 0;
    bool active_ = false;
};

// Turns the Winsock notices for one socket into calls of two handlers. It does not own the socket,
// and nothing is asked of Winsock until Watch is called.
class Win32Watch : public SocketWatch {
public:
    Win32Watch(Win32EventSource& events, SOCKET socket, std::function<void(int)> readable,
               std::function<void(int)> writable);
    ~Win32Watch() override;
    void Watch(bool readable, bool writable) override;
    void Notice(SOCKET socket, long event, int error);

private:
    Win32EventSource& events_;
    SOCKET socket_;
    // 0 if no number was free; Watch then does nothing.
    UINT message_;
    std::function<void(int)> readable_, writable_;
    // -1 is a mask Watch cannot compute, so the first call gets past its comparison, even one that
    // asks for nothing.
    long mask_ = -1;
    bool wantRead_ = false, wantWrite_ = false;
    bool closed_ = false; // the peer's close was noticed: readable from now on
};

// Owns the window and the queue of posted calls, but holds timers and watches only as plain
// pointers: each enters itself when made and takes itself out when destroyed. There is no lock, so
// all of it belongs to the thread that made the window.
class Win32EventSource : public EventSource {
public:
    Win32EventSource() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32EventSource::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KuvertixNetwork";
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        // Messages sent while the window is being created come before this, find no pointer and
        // get the default processing in Handle.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Win32EventSource() override {
        if (window_)
            DestroyWindow(window_);
    }

    HWND Window() const { return window_; }

    std::unique_ptr<OneShotTimer> CreateTimer(std::function<void()> fired) override {
        return std::make_unique<Win32Timer>(*this, std::move(fired));
    }

    std::unique_ptr<SocketWatch> WatchSocket(NativeSocket socket,
                                             std::function<void(int error)> readable,
                                             std::function<void(int error)> writable) override {
        return std::make_unique<Win32Watch>(*this, static_cast<SOCKET>(socket), std::move(readable),
                                            std::move(writable));
    }

    // The call is only queued, even when the caller is already on the GUI thread, so it never runs
    // inside Post.
    void Post(std::function<void()> f) override {
        posted_.push_back(std::move(f));
        WakeForPosted();
    }

    void Guarded(const std::function<void()>& f) override { Dispatch(f); }

    // Ids count up from 1 and are not given out again on removal, so a late WM_TIMER cannot reach
    // a newer timer.
    UINT_PTR AddTimer(Win32Timer* timer) {
        const UINT_PTR id = ++lastTimer_;
        timers_[id] = timer;
        return id;
    }
    // KillTimer does not take back a WM_TIMER already in the queue; with the entry erased, Handle
    // finds nobody to call.
    void RemoveTimer(UINT_PTR id) {
        KillTimer(window_, id);
        timers_.erase(id);
    }

    UINT AddWatch(Win32Watch* watch) {
        // The next message no watch uses; the range is large enough that a notice still
        // queued for a message is handled before the message comes round again.
        for (UINT tries = 0; tries <= LastWatchMessage - FirstWatchMessage; ++tries) {
            // nextWatch_ begins at the last number, so the first watch wraps round to 0x8010 and
            // the second gets 0x8011.
            nextWatch_ = nextWatch_ >= LastWatchMessage ? FirstWatchMessage : nextWatch_ + 1;
            if (!watches_.count(nextWatch_)) {
                watches_[nextWatch_] = watch;
                return nextWatch_;
            }
        }
        // All numbers are taken. 0 is WM_NULL and outside the range, so it can stand for "no
        // message".
        return 0;
    }
    void RemoveWatch(UINT message) { watches_.erase(message); }
    // Packs the parameters as WSAAsyncSelect does, so Handle treats posted notices and Winsock's
    // own alike.
    void PostWatch(UINT message, SOCKET socket, long event, int error = 0) {
        PostMessageW(window_, message, static_cast<WPARAM>(socket),
                     WSAMAKESELECTREPLY(event, error));
    }

private:
    void WakeForPosted() {
        // At most one wake-up is in the queue at a time. If posting fails the flag stays false,
        // and the next Post tries again.
        if (!wakePending_ && PostMessageW(window_, PostedMessage, 0, 0))
            wakePending_ = true;
    }

    // One call per message, so that a call that runs a loop of its own (a box) does not hold
    // up the ones after it.
    void RunPosted() {
        wakePending_ = false;
        if (posted_.empty())
            return;
        // Taken out of the queue before it runs, because the call may post more or run a message
        // loop that comes back into RunPosted.
        const std::function<void()> f = std::move(posted_.front());
        posted_.pop_front();
        // The next wake-up goes out before f runs: with A and B queued and A opening a box, the
        // box's own loop runs B.
        if (!posted_.empty())
            WakeForPosted();
        f();
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
    static LRESULT Handle(HWND window, UINT message, WPARAM wp, LPARAM lp);

    HWND window_ = nullptr;
    std::deque<std::function<void()>> posted_;
    bool wakePending_ = false;
    std::map<UINT_PTR, Win32Timer*> timers_;
    UINT_PTR lastTimer_ = 0;
    std::map<UINT, Win32Watch*> watches_;
    UINT nextWatch_ = LastWatchMessage;

    friend class Win32Network;
};

// --- timers ---

Win32Timer::Win32Timer(Win32EventSource& events, std::function<void()> fired)
    : events_(events), fired_(std::move(fired)) {
    id_ = events_.AddTimer(this);
}

Win32Timer::~Win32Timer() {
    events_.RemoveTimer(id_);
}

void Win32Timer::Start(int milliseconds) {
    // A negative time counts as 0. Starting a running timer moves its deadline, and SetTimer with
    // the same id replaces the earlier setting.
    deadline_ = NowMicroseconds() + static_cast<std::uint64_t>(std::max(milliseconds, 0)) * 1000;
    active_ = true;
    Arm(static_cast<std::uint64_t>(std::max(milliseconds, 0)) * 1000);
}

void Win32Timer::Arm(std::uint64_t microseconds) {
    // Whole milliseconds, rounded up; the system's own floor is USER_TIMER_MINIMUM.
    std::uint64_t ms = (microseconds + 999) / 1000;
    if (ms > USER_TIMER_MAXIMUM)
        ms = USER_TIMER_MAXIMUM; // comes early and is armed for the rest
    // At least 1 ms is asked for. For example, 1500 microseconds give (1500 + 999) / 1000 = 2 ms;
    // rounding down to 1 would tick before the deadline and need another round.
    SetTimer(events_.Window(), id_, static_cast<UINT>(std::max<std::uint64_t>(ms, 1)), nullptr);
}

void Win32Timer::Stop() {
    active_ = false;
    KillTimer(events_.Window(), id_);
}

void Win32Timer::Tick() {
    // A WM_TIMER that was already queued when Stop was called ends here without firing.
    if (!active_) {
        KillTimer(events_.Window(), id_);
        return;
    }
    const std::uint64_t now = NowMicroseconds();
    // With the deadline at 20000 and the clock at 18600, 1400 microseconds are left, and Arm asks
    // for 2 ms more.
    if (now < deadline_) {
        Arm(deadline_ - now); // early: never before the deadline
        return;
    }
    // A system timer repeats until it is killed. This and clearing active_ come before the
    // handler, so that it may call Start again without having that undone.
    KillTimer(events_.Window(), id_);
    active_ = false;
    // A copy, because fired_ goes away with the timer if the handler destroys it.
    const std::function<void()> fired = fired_;
    fired(); // last: the handler may destroy the timer
}

// --- socket watches ---

Win32Watch::Win32Watch(Win32EventSource& events, SOCKET socket, std::function<void(int)> readable,
                       std::function<void(int)> writable)
    : events_(events), socket_(socket), readable_(std::move(readable)),
      writable_(std::move(writable)) {
    message_ = events_.AddWatch(this);
}

Win32Watch::~Win32Watch() {
    if (message_ != 0) {
        // Zero message and mask end the notices for this socket. Those already queued find no
        // watch under the number once it is removed.
        WSAAsyncSelect(socket_, events_.Window(), 0, 0);
        events_.RemoveWatch(message_);
    }
}

void Win32Watch::Watch(bool readable, bool writable) {
    wantRead_ = readable;
    wantWrite_ = writable;
    // The peer's close counts as readable and the end of a connect as writable, so the caller
    // deals with two conditions instead of four events.
    const long mask = (readable ? FD_READ | FD_CLOSE : 0) | (writable ? FD_WRITE | FD_CONNECT : 0);
    if (message_ == 0 || mask == mask_)
        return;
    mask_ = mask;
    // Each WSAAsyncSelect call replaces the socket's earlier request as a whole, so the mask must
    // name everything still wanted.
    WSAAsyncSelect(socket_, events_.Window(), mask == 0 ? 0 : message_, mask);
    // Winsock should post at once what already holds; Wine does not for a connect that
    // ended before the watch began (a refused one on loopback): ask the socket.
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    if (readable)
        FD_SET(socket_, &read);
    if (writable) {
        FD_SET(socket_, &write);
        FD_SET(socket_, &except);
    }
    timeval now{0, 0};
    // The zero timeout makes select return at once. With nothing watched all three sets are empty,
    // select fails and the function ends here. Winsock may report the same state as well, so a
    // handler can be called twice for it.
    if (select(0, &read, &write, &except, &now) <= 0)
        return;
    int error = 0;
    // Winsock shows a failed connect in the except set, not in the write set; SO_ERROR then gives
    // the reason, which travels with the notice.
    if (FD_ISSET(socket_, &except)) {
        int length = sizeof error;
        getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    }
    if (error != 0) {
        events_.PostWatch(message_, socket_, FD_CONNECT, error); // the connect failed
    } else if (FD_ISSET(socket_, &write)) {
        events_.PostWatch(message_, socket_, FD_WRITE, 0);
    }
    // Winsock reports a close only once. A watch that stopped reading and starts again after the
    // close therefore gets a fresh FD_CLOSE from here.
    if (FD_ISSET(socket_, &read) || (readable && closed_))
        events_.PostWatch(message_, socket_, closed_ ? FD_CLOSE : FD_READ, 0);
}

void Win32Watch::Notice(SOCKET socket, long event, int error) {
    if (socket != socket_)
        return;
    switch (event) {
    case FD_READ:
        // Interest may have ended after the notice was queued; it is then dropped.
        if (wantRead_) {
            const std::function<void(int)> readable = readable_;
            readable(error); // last: the handler may destroy the watch
        }
        return;
    case FD_CLOSE:
        // Kept even while reading is not wanted, so that a later Watch can still report the end.
        closed_ = true;
        if (!wantRead_)
            return;
        // The peer's end stays readable (what is left, then the end) while it is watched.
        events_.PostWatch(message_, socket_, FD_CLOSE);
        {
            // The following FD_CLOSE is already queued, so the handler is called again and again
            // until reading is no longer watched or the watch is gone.
            const std::function<void(int)> readable = readable_;
            readable(error); // last: the handler may destroy the watch
        }
        return;
    case FD_WRITE:
    case FD_CONNECT:
        // A finished connect and room to send both arrive here; for a failed connect, error is not
        // 0.
        if (wantWrite_) {
            const std::function<void(int)> writable = writable_;
            writable(error); // last: the handler may destroy the watch
        }
        return;
    default:
        return;
    }
}

LRESULT CALLBACK Win32EventSource::WindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    // The leading :: is needed: without it the name would mean the member function Guarded.
    return ::Guarded([&]() -> LRESULT { return Handle(window, message, wp, lp); }, 0);
}

LRESULT Win32EventSource::Handle(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32EventSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wp, lp);
    if (message == WM_TIMER) {
        // Looked up by id rather than by a pointer in the message, since the timer may have been
        // destroyed while the message waited.
        const auto found = self->timers_.find(static_cast<UINT_PTR>(wp));
        if (found == self->timers_.end())
            KillTimer(window, wp); // of a timer that is gone
        else
            found->second->Tick();
        return 0;
    }
    if (message == PostedMessage) {
        self->RunPosted();
        return 0;
    }
    if (message == LookupMessage) {
        LookupAnswered(lp);
        return 0;
    }
    if (message >= FirstWatchMessage && message <= LastWatchMessage) {
        // A number whose watch is gone has no entry, and the notice is ignored.
        const auto found = self->watches_.find(message);
        if (found != self->watches_.end())
            found->second->Notice(static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp),
                                  WSAGETSELECTERROR(lp));
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

// --- sockets ---

class Win32Socket : public StreamSocket {
public:
    ~Win32Socket() override { Close(); }

    // Only begins the connect. None means under way or already done, and ConnectResult gives the
    // outcome once the socket is writable; another value means it failed at once and no socket is
    // left.
    int Connect(const NetAddress& address, std::uint16_t port) override {
        Close();
        sockaddr_storage storage;
        const int length = ToSocketAddress(address, port, storage);
        socket_ = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_NO_HANDLE_INHERIT);
        if (socket_ == INVALID_SOCKET) {
            const int error = WSAGetLastError();
            // Running out of socket handles and running out of buffers are reported as one error,
            // NoBuffers.
            return error == WSAEMFILE || error == WSAENOBUFS ? wsaerror::NoBuffers : error;
        }
        u_long nonBlocking = 1;
        // Must come before connect, which would otherwise hold up the GUI thread until the peer
        // answers.
        ioctlsocket(socket_, FIONBIO, &nonBlocking);
        const BOOL noDelay = TRUE; // each command is one line: no waiting for more
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
            return wsaerror::None; // the connect notice still comes
        // Read before Close, because closesocket may replace the thread's last error.
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
            return wsaerror::None;
        Close();
        return error;
    }

    NativeSocket Handle() const override {
        return socket_ == INVALID_SOCKET ? InvalidSocket : static_cast<NativeSocket>(socket_);
    }

    int ConnectResult() override {
        int error = 0;
        int length = sizeof error;
        // If the question itself fails, that error is returned as the result; 0 means the connect
        // succeeded.
        if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
            0)
            return WSAGetLastError();
        return error;
    }

    SocketIo Send(const char* data, std::size_t size) override {
        // Winsock takes the length as an int, so one call offers at most 1 GiB. It may accept less
        // still, and the caller must go on from the returned count.
        const int n =
            send(socket_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
        if (n == SOCKET_ERROR)
            return {0, WSAGetLastError()};
        return {static_cast<std::size_t>(n), wsaerror::None};
    }

    SocketIo Receive(char* data, std::size_t size) override {
        const int n =
            recv(socket_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
        // A count of 0 without an error, for a size above 0, means that the peer has finished
        // sending.
        if (n == SOCKET_ERROR)
            return {0, WSAGetLastError()};
        return {static_cast<std::size_t>(n), wsaerror::None};
    }

    void Close() override {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            // Makes a second Close, such as the destructor's, do nothing; the handle's value may
            // by then belong to another socket.
            socket_ = INVALID_SOCKET;
        }
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// --- lookups ---

// One GetAddrInfoExW under way. It lives until its answer has come, whether anybody still
// waits for it or not: the system writes into it until then.
struct LookupRequest {
    // Must stay the first member: LookupCompleted gets only the address of this field and casts it
    // back to the request.
    OVERLAPPED overlapped{};
    ADDRINFOEXW* result = nullptr;
    // Kept here so that the completion thread need not touch the resolver, which may be gone.
    HWND window = nullptr;
    DWORD error = 0;
    // GUI thread only: who waits for the answer (null once nobody does).
    class Win32Resolver* owner = nullptr;
};

void CALLBACK LookupCompleted(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    // On a thread of the system's: only hand the request over to the GUI thread.
    auto* request = reinterpret_cast<LookupRequest*>(overlapped);
    // Written before the message is posted. After a successful post the request belongs to the GUI
    // thread, which may already have deleted it.
    request->error = error;
    if (!PostMessageW(request->window, LookupMessage, 0, reinterpret_cast<LPARAM>(request))) {
        // The window is gone (the program ends): nobody will read it.
        if (request->result)
            FreeAddrInfoExW(request->result);
        delete request;
    }
}

LookupResult ResultOf(const LookupRequest& request) {
    LookupResult out;
    switch (request.error) {
    case 0:
        break;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        out.error = LookupError::NotFound;
        return out;
    case WSATRY_AGAIN:
        out.error = LookupError::TryAgain;
        return out;
    default:
        out.error = LookupError::Failed;
        return out;
    }
    // MinGW's headers name the list's next link with another tag.
    for (const ADDRINFOEXW* a = request.result; a;
         a = reinterpret_cast<const ADDRINFOEXW*>(a->ai_next)) {
        NetAddress address;
        if (!FromSocketAddress(a->ai_addr, a->ai_addrlen, address))
            continue;
        // The system's order is kept and repeats are dropped: A, B, A becomes A, B.
        bool seen = false;
        for (const NetAddress& b : out.addresses)
            seen = seen || b == address;
        if (!seen)
            out.addresses.push_back(address);
    }
    // An answer without a usable address counts as not found, so a result without an error holds
    // at least one address.
    if (out.addresses.empty())
        out.error = LookupError::NotFound;
    return out;
}

// Runs one lookup at a time. Resolver and request point at each other only while the answer is
// wanted; Cancel cuts both links and leaves the request to LookupAnswered.
class Win32Resolver : public Resolver {
public:
    explicit Win32Resolver(Win32EventSource& events) : events_(events) {}
    ~Win32Resolver() override { Cancel(); }

    void Start(const std::string& host, std::function<void(LookupResult)> done) override {
        Cancel();
        done_ = std::move(done);
        auto* request = new LookupRequest;
        request->window = events_.Window();
        request->owner = this;
        request_ = request;
        ADDRINFOEXW hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps the system from listing an address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        const std::wstring name = WideFromBytes(host);
        // c_str() would end at an embedded zero, and the lookup would be for a shorter name than
        // the one given; such a host is refused without asking.
        const int status = host.find('\0') != std::string::npos
                               ? WSAHOST_NOT_FOUND
                               : GetAddrInfoExW(name.c_str(), nullptr, NS_DNS, nullptr, &hints,
                                                &request->result, nullptr, &request->overlapped,
                                                reinterpret_cast<void*>(&LookupCompleted), nullptr);
        // The completion routine may already be running on another thread, so the request is left
        // alone from here on.
        if (status == WSA_IO_PENDING)
            return;
        // Answered at once (or refused): the answer still comes from the event loop.
        request->error = static_cast<DWORD>(status);
        // The completion routine is not called in this case, so the message is posted here; done
        // is thus not called from inside Start.
        PostMessageW(events_.Window(), LookupMessage, 0, reinterpret_cast<LPARAM>(request));
    }

    void Cancel() override {
        // Wine gives no handle to cancel with: the answer is dropped when it comes.
        if (request_)
            request_->owner = nullptr;
        request_ = nullptr;
        done_ = nullptr;
    }

    void Answered(LookupRequest* request) {
        // Cleared before the handler runs: if it starts a new lookup, the Cancel in Start must not
        // reach back to this finished request.
        request_ = nullptr;
        // Moved to a local because the handler may destroy the resolver or give done_ a new value
        // through Start.
        std::function<void(LookupResult)> done = std::move(done_);
        done_ = nullptr;
        if (done)
            done(ResultOf(*request)); // last: the handler may destroy the resolver
    }

private:
    Win32EventSource& events_;
    LookupRequest* request_ = nullptr;
    std::function<void(LookupResult)> done_;
};

void LookupAnswered(LPARAM lp) {
    auto* request = reinterpret_cast<LookupRequest*>(lp);
    Win32Resolver* owner = request->owner;
    if (owner)
        owner->Answered(request);
    // Done last, as ResultOf reads this list during the call above. A cancelled request has no
    // owner and comes straight here.
    if (request->result)
        FreeAddrInfoExW(request->result);
    delete request;
}

// --- the network ---

class Win32Network : public Network {
public:
    Win32Network() {
        WSADATA data;
        // Remembered because WSACleanup may only answer a WSAStartup that succeeded.
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        events_ = std::make_unique<Win32EventSource>();
    }
    ~Win32Network() override {
        // The window and its event source go first, while Winsock is still running.
        events_.reset();
        if (started_)
            WSACleanup();
    }

    EventSource& Events() override { return *events_; }
    std::unique_ptr<StreamSocket> CreateSocket() override {
        return std::make_unique<Win32Socket>();
    }
    std::unique_ptr<Resolver> CreateResolver() override {
        return std::make_unique<Win32Resolver>(*events_);
    }
    bool ParseAddress(const std::string& text, NetAddress& address) override {
        if (text.find('\0') != std::string::npos)
            return false; // the whole text must be the address
        in_addr v4{};
        if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            address = {};
            address.family = NetAddress::Family::V4;
            std::memcpy(address.bytes.data(), &v4, 4);
            return true;
        }
        // With a scope ("fe80::1%2") the system's parser gives it too.
        sockaddr_in6 v6{};
        int length = sizeof v6;
        // A named, writable copy, because WSAStringToAddressW takes a pointer to non-const text.
        std::wstring wide = WideFromBytes(text);
        if (text.find(':') != std::string::npos &&
            WSAStringToAddressW(wide.data(), AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&v6),
                                &length) == 0) {
            return FromSocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, address);
        }
        return false;
    }
    TlsContext* Tls() override { return SchannelContext(); }

private:
    bool started_ = false;
    std::unique_ptr<Win32EventSource> events_;
};

} // namespace

Network& SystemNetwork() {
    // Made on the first call. A window's messages go to the thread that created it, so that call
    // must come from the GUI thread.
    static Win32Network network;
    return network;
}
