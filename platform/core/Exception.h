// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Errors of the platform components. Each carries the German text that the user sees (UTF-8).
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

#define KUVERTIX_DECLARE_EXCEPTION(Name)                                                           \
    class Name : public Exception {                                                                \
    public:                                                                                        \
        using Exception::Exception;                                                                \
    }

KUVERTIX_DECLARE_EXCEPTION(ERegistryException); // settings store
KUVERTIX_DECLARE_EXCEPTION(EOutOfResources);    // notification area refused the icon
KUVERTIX_DECLARE_EXCEPTION(EFOpenError);        // "Datei %s kann nicht geöffnet werden"
KUVERTIX_DECLARE_EXCEPTION(EFCreateError);      // "Datei %s kann nicht erstellt werden"
KUVERTIX_DECLARE_EXCEPTION(EDatabaseError);     // account table
KUVERTIX_DECLARE_EXCEPTION(ESocketError);       // client socket
KUVERTIX_DECLARE_EXCEPTION(EMediaError);        // media player

// What made a POP3 client's Connect or Disconnect fail.
enum class Pop3Failure {
    Other,
    MissingLogin, // empty user name or password
    UnsafeLogin,  // CR, LF or NUL in them
    Address,      // the server's address can't be read
    NoTls,        // TLS asked for, none on this system
    Lookup,       // the name was not found
    Refused,      // the server refused the connection
    Unreachable,  // no connection for another reason
    TimedOut,     // a wait ran out
    Greeting,     // negative replies, by step
    User,
    Pass,
    Stat,
    Quit,
    Certificate, // the server's certificate was refused (Detail says why)
    Tls,         // the TLS handshake failed otherwise
    Malformed,   // a reply that breaks the protocol (an overlong line)
    Closed,      // the server closed the connection
    Broken,      // the connection failed during the exchange
    Busy,        // the client is in use
};

// POP3 client. Message() is the full German text; Reason() a short German text of the kind.
class EPop3Error : public Exception {
public:
    explicit EPop3Error(const std::string& message, Pop3Failure kind = Pop3Failure::Other,
                        std::string detail = {})
        : Exception(message), kind_(kind), detail_(std::move(detail)) {}
    Pop3Failure Kind() const { return kind_; }
    const std::string& Detail() const { return detail_; } // Certificate: what is wrong with it
    std::string Reason() const;

private:
    Pop3Failure kind_;
    std::string detail_;
};

// Fills the placeholders %s and %d of a message, in order, with the given texts
// (numbers are passed already formatted). "%%" gives one "%".
std::string FormatMessage(const std::string& pattern, std::initializer_list<std::string> args);
