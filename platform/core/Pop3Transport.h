// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The POP3 client's work on every system: the connector, the TLS engine and the exchange
// (Pop3Exchange) joined over the system's Network. Pop3Client (Qt) and its Win32 twin are thin
// owners of one of these and keep its contract: Connect and Disconnect return at once and
// report through their callback, always later from the event loop (never inside the call),
// exactly once, under the dispatch guard; the callback may destroy the transport. Host is a
// server name or address (plain POP3 on Port), or a URL "pop3://host[:port]" or
// "pop3s://host[:port]" (POP3 over TLS, port 995 unless given).
#include "platform/core/Connector.h"
#include "platform/core/Network.h"
#include "platform/core/Pop3Exchange.h"
#include "platform/core/TlsEngine.h"
#include "platform/core/WaitBound.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class Pop3Transport {
public:
    explicit Pop3Transport(Network& network);
    ~Pop3Transport();
    Pop3Transport(const Pop3Transport&) = delete;
    Pop3Transport& operator=(const Pop3Transport&) = delete;

    std::string Host;
    std::uint16_t Port = 110;
    // Bound of each single wait (lookup, connection, TLS handshake, each reply line): at least
    // this many milliseconds, each from its own start.
    int TimeOut = 5000;
    std::string UserID;
    std::string Password;

    // On success MessageCount holds the STAT count; on failure no connection is left open.
    // error is null on success, else an EPop3Error (or other Exception).
    using Done = std::function<void(std::exception_ptr error)>;
    void Connect(Done done);
    std::int32_t MessageCount() const;
    // Sends QUIT and closes in every case; a refused or missing reply is an error after the
    // close. Does nothing (success) when not connected.
    void Disconnect(Done done);
    bool Connected() const;
    bool Busy() const; // a Connect or Disconnect is under way (until its callback has run)

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
