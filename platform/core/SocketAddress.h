// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A NetAddress to and from the system's socket address structures, which Windows Sockets and
// POSIX lay out alike.
#include "platform/core/Network.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fills storage for address and port; returns the length of what it filled.
inline int ToSocketAddress(const NetAddress& address, std::uint16_t port,
                           sockaddr_storage& storage) {
    storage = {};
    if (address.family == NetAddress::Family::V4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, address.bytes.data(), 4);
        return static_cast<int>(sizeof *in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    in6->sin6_scope_id = address.scope;
    return static_cast<int>(sizeof *in6);
}

// false for another family or a structure too short for its family.
inline bool FromSocketAddress(const sockaddr* a, std::size_t length, NetAddress& address) {
    if (!a)
        return false;
    if (a->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        address = {};
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
        return true;
    }
    if (a->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        address = {};
        address.family = NetAddress::Family::V6;
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        address.scope = in6->sin6_scope_id;
        return true;
    }
    return false;
}
