// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ClientSocket.h"

#include "platform/core/Network.h"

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

// The system's text for a socket error number.
std::string SystemMessage(int code) {
    // The codes are Windows Sockets numbers on every system, while strerror wants an errno value.
    // ConnectionRefused, 10061, therefore becomes ECONNREFUSED before the text is asked for.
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
    // Lookup results have no errno counterpart, so their text comes from LookupErrorText and
    // strerror is skipped.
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
    // At most five digits count as a number, which keeps std::stoi from overflowing. "80" gives
    // 80, "65536" is refused by the range test, and "100000" has six digits and is looked up as a
    // name.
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
    // getservbyname_r can return 0 for a name it doesn't know and then leaves found null, so both
    // are tested.
    if (getservbyname_r(service.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        !found)
        return false;
    // s_port is an int holding 16 bits in network byte order, hence the narrowing before the swap.
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
#endif
    return true;
}

} // namespace

// Joins the shared socket logic to this class: the logic gets the owner, the system's network and
// the two functions above, and the public methods hand their calls on to it.
struct ClientSocket::Impl : ClientSocketLogic<ClientSocket> {
    explicit Impl(ClientSocket& owner)
        : ClientSocketLogic(owner, SystemNetwork(), {&LookupService, &SystemMessage}) {}
};

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), d(new Impl(*this)) {}

ClientSocket::~ClientSocket() {
    // Reset is what Close runs as well, so an attempt or connection still open ends before the
    // logic is deleted.
    d->Reset();
    delete d;
}

std::string ClientSocket::Host() const {
    return d->Host();
}
void ClientSocket::SetHost(const std::string& host) {
    d->SetHost(host);
}
std::string ClientSocket::Service() const {
    return d->Service();
}
void ClientSocket::SetService(const std::string& service) {
    d->SetService(service);
}
int ClientSocket::Port() const {
    return d->Port();
}
void ClientSocket::SetPort(int port) {
    d->SetPort(port);
}

void ClientSocket::Open() {
    d->Open();
}
void ClientSocket::Close() {
    d->Reset();
}

bool ClientSocket::Active() const {
    return d->Active();
}

bool ClientSocket::Trying() const {
    return d->Trying();
}

void ClientSocket::SetConnectTimeout(int milliseconds) {
    d->SetConnectTimeout(milliseconds);
}
