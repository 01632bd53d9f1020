// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/ClientSocket.h"

#include "platform/core/Network.h"
#include "platform/win/WideText.h"

// Winsock before the rest of Windows; without the printer calls, whose SetPort macro would
// rename ours.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>

#include <windows.h>

namespace {

// The system's text for a socket error number; the name service's in German, as everywhere.
std::string SystemMessage(int code) {
    // An empty text means the code is not one of the name service's, and the system's table is
    // asked.
    if (std::string text = LookupErrorText(code); !text.empty())
        return text;
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in `buffer`, hence the
    // cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
    // are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // Without the line end and the full stop: the number follows in brackets.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "Unbekannter Fehler";
    return BytesFromWide(text);
}

// Up to five digits are a port number, which also keeps stoi from overflowing: "65535" is
// accepted, "99999" is converted and refused. Anything else is looked up as a service name. `port`
// counts only when true is returned.
bool LookupService(const std::string& service, int& port) {
    if (!service.empty() && service.size() <= 5 &&
        service.find_first_not_of("0123456789") == std::string::npos) {
        port = std::stoi(service);
        return port <= 65535;
    }
    // c_str() would end at an embedded zero, and a different, shorter name would be looked up.
    if (service.empty() || service.find('\0') != std::string::npos)
        return false;
    SystemNetwork(); // Winsock is started
    const servent* entry = getservbyname(service.c_str(), "tcp");
    if (!entry)
        return false;
    // The entry holds the port in network byte order: 80 arrives as 0x5000 on a little-endian
    // machine. The entry belongs to Winsock and is not freed.
    port = ntohs(static_cast<u_short>(entry->s_port));
    return true;
}

} // namespace

// The behaviour is in ClientSocketLogic; this type only supplies the system's network and the two
// functions above. The methods below forward to it.
struct ClientSocket::Impl : ClientSocketLogic<ClientSocket> {
    explicit Impl(ClientSocket& owner)
        : ClientSocketLogic(owner, SystemNetwork(), {&LookupService, &SystemMessage}) {}
};

ClientSocket::ClientSocket(ToolkitComponent* owner) : ToolkitComponent(owner), d(new Impl(*this)) {}

ClientSocket::~ClientSocket() {
    // Deleted here because Impl is complete only in this file.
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
