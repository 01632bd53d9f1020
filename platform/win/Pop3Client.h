// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// POP3 client (RFC 1939, login with USER/PASS, STAT, QUIT) of the Win32 program: the shared
// transport (platform/core/Pop3Transport.h) over Winsock and Schannel. Asynchronous: Connect
// and Disconnect return at once and report through their callback, which is always called
// later from the message loop (never inside the call), exactly once, under the dispatch guard;
// it may delete the client. Host is a server name or address (plain POP3 on Port), or a URL
// "pop3://host[:port]" or "pop3s://host[:port]" (POP3 over TLS, port 995 unless given; the
// certificate is checked against the user's trusted authorities and the host name on every
// handshake).
#include "platform/win/Toolkit.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class Pop3Client : public ToolkitComponent {
public:
    explicit Pop3Client(ToolkitComponent* owner = nullptr);
    ~Pop3Client() override;

    std::string Host;
    std::uint16_t Port = 110;
    // Bound of each single wait (lookup, connection, TLS handshake, each reply line): at least
    // this many milliseconds.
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

    // Tests only: certificates (PEM) of authorities that TLS connections of every client in
    // this process trust instead of the user's store. Empty: the user's store.
    static void SetTestCaCertificates(const std::string& pem);

private:
    struct Impl;
    Impl* d;
};
