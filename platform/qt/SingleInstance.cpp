// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/SingleInstance.h"

#include "platform/qt/Application.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Both messages end in a newline, so a reader can tell a whole one from a piece. sizeof counts the
// closing zero, hence the sizeof - 1 when sending: 5 bytes for the request, 6 for the answer.
constexpr char ShowRequest[] = "show\n";
constexpr char ShownAnswer[] = "shown\n";

// In an abstract name every byte within the length counts, so length covers just the bytes used,
// and bind and connect must get the same one. For uid 1000 the name has 9 + 5 + 32 = 46 bytes, so
// length is offsetof(sun_path) + 47.
sockaddr_un Address(const std::string& name, socklen_t& length) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name: a leading zero byte, then the name (not zero-terminated).
    std::memcpy(a.sun_path + 1, name.data(), std::min(name.size(), sizeof a.sun_path - 1));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                    std::min(name.size(), sizeof a.sun_path - 1));
    return a;
}

// Only a process of this user may ask, and only one of this user answers.
bool SameUser(int fd) {
    // The kernel supplies the peer's uid; a failed query counts as another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

} // namespace

// One accepted connection. The notifier's lambda keeps a raw Peer pointer, so peers_ holds
// unique_ptrs: growth of the vector doesn't move a Peer.
struct SingleInstance::Peer {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::string received;
    bool waiting = false; // asked, the window not shown yet
};

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent) {
    if (folder.isEmpty())
        return;
    lockPath_ = QDir(folder).filePath(QStringLiteral("Kuvertix.lock"));
    // Hashing keeps the name's length independent of the folder's depth, so it fits into sun_path.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(QDir(folder).absolutePath()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    socketName_ = "kuvertix/" + std::to_string(getuid()) + "/" + hash.toStdString();
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock: a start that took the lock first could find the name still
    // bound, and its Listen() would fail.
    StopAnswering();
    if (lockFd_ >= 0)
        close(lockFd_);
}

SingleInstance::Role SingleInstance::Claim(int waitMs) {
    if (lockPath_.isEmpty())
        return Role::Alone;
    const QByteArray path = QFile::encodeName(lockPath_);
    // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep the
    // flock held after this process ended.
    lockFd_ = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (lockFd_ < 0) // a read-only folder may still hold the file: a lock needs no writing
        lockFd_ = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (lockFd_ < 0)
        return Role::Alone;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            // Without the socket this start still runs as First; later starts then get Gone on
            // each try and end with NoAnswer at their deadline.
            if (!Listen())
                std::fprintf(stderr,
                             "kuvertix: Anmeldestelle für weitere Starts nicht "
                             "verfügbar: %s\n",
                             std::strerror(errno));
            return Role::First;
        }
        // EWOULDBLOCK means another holder. Any other error but EINTR means that locking doesn't
        // work here, so waiting would not help.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            close(lockFd_);
            lockFd_ = -1;
            return Role::Alone;
        }
        const Answer answer = HandOver(static_cast<int>(deadline.remainingTime()));
        // Only Gone leads to another round, and only before the deadline. A holder not listening
        // yet refuses the connection, which gives Gone, a pause of 20 ms and a new try at the
        // lock. Shown counts as HandedOver even if the time has just run out.
        if (answer == Answer::Shown || answer == Answer::Silent || deadline.hasExpired()) {
            close(lockFd_);
            lockFd_ = -1;
            return answer == Answer::Shown ? Role::HandedOver : Role::NoAnswer;
        }
        // The holder is starting (not listening yet) or ending (the lock not released yet).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SingleInstance::Answer SingleInstance::HandOver(int waitMs) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Answer::Gone;
    socklen_t length = 0;
    const sockaddr_un address = Address(socketName_, length);
    // Gone also covers a refused connection, a peer of another user and a failed send; Silent
    // starts only once the request is out.
    Answer answer = Answer::Gone;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && SameUser(fd) &&
        send(fd, ShowRequest, sizeof ShowRequest - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof ShowRequest - 1)) {
        std::string received;
        // A QDeadlineTimer of -1 ms would never expire, hence the lower bound of 0.
        const QDeadlineTimer deadline(std::max(waitMs, 0));
        answer = Answer::Silent;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The timeout is worked out anew each round, so interruptions and partial answers
            // don't lengthen the wait.
            const int ready = poll(&p, 1, static_cast<int>(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break; // no answer in time
            char buf[16];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                answer = Answer::Gone; // the holder dropped the request: it is ending
                break;
            }
            received.append(buf, static_cast<std::size_t>(n));
            if (received.find('\n') != std::string::npos) {
                answer = received == ShownAnswer ? Answer::Shown : Answer::Gone;
                break;
            }
        }
    }
    close(fd);
    return answer;
}

bool SingleInstance::Listen() {
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    socklen_t length = 0;
    const sockaddr_un address = Address(socketName_, length);
    if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 8) != 0) {
        // close() may change errno, which Claim() prints.
        const int err = errno;
        close(listenFd_);
        listenFd_ = -1;
        errno = err;
        return false;
    }
    listener_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, [this] { Accept(); });
    return true;
}

void SingleInstance::Accept() {
    // Takes every queued connection; the non-blocking listener ends the loop with an error once
    // none is left.
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!SameUser(fd)) {
            close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Peer* p = peer.get();
        connect(p->notifier, &QSocketNotifier::activated, this, [this, p] { Read(p); });
        peers_.push_back(std::move(peer));
    }
}

void SingleInstance::Read(Peer* peer) {
    char buf[64];
    const ssize_t n = recv(peer->fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // A waiting start that gives up closes its end, which arrives here as n == 0 and removes its
    // request.
    if (n <= 0 || peer->waiting) { // gone, or more than one request
        Drop(peer);
        return;
    }
    peer->received.append(buf, static_cast<std::size_t>(n));
    const auto nl = peer->received.find('\n');
    if (nl == std::string::npos) {
        if (peer->received.size() > 16)
            Drop(peer); // not one of ours
        return;
    }
    if (peer->received != ShowRequest) {
        Drop(peer);
        return;
    }
    // Set before OnActivate, which may itself call Shown(). That answers and frees this peer, so
    // peer must not be used after the dispatch.
    peer->waiting = true;
    bool shown = true;
    if (OnActivate)
        Dispatch([&] {
            // False first, so a handler that throws doesn't count as shown.
            shown = false;
            shown = OnActivate();
        });
    if (shown)
        Shown();
}

// Answers all waiting starts at once. Drop() erases entry i and the next one moves into its place,
// so i advances only past peers that are not waiting.
void SingleInstance::Shown() {
    for (std::size_t i = 0; i < peers_.size();) {
        Peer* peer = peers_[i].get();
        if (!peer->waiting) {
            ++i;
            continue;
        }
        send(peer->fd, ShownAnswer, sizeof ShownAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        Drop(peer);
    }
}

void SingleInstance::Drop(Peer* peer) {
    // Possibly inside the notifier's own signal: off at once, deleted later.
    peer->notifier->setEnabled(false);
    peer->notifier->deleteLater();
    // Closed only after the notifier is off, so it never watches a descriptor number that may be
    // reused. The erase below frees the Peer.
    close(peer->fd);
    peers_.erase(std::find_if(peers_.begin(), peers_.end(),
                              [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; }));
}

// Keeps the lock. Waiting starts see their connection close and new ones are refused; both read as
// Gone and try the lock again. May be called repeatedly, as the destructor does.
void SingleInstance::StopAnswering() {
    if (listener_) {
        listener_->setEnabled(false);
        listener_->deleteLater();
    }
    listener_ = nullptr;
    if (listenFd_ >= 0)
        close(listenFd_);
    listenFd_ = -1;
    while (!peers_.empty())
        Drop(peers_.back().get());
}
