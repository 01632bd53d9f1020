// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The POP3 exchange of the mailbox check (RFC 1939: greeting, USER, PASS, STAT, QUIT) as a pure
// state machine without I/O: bytes from the server and transport events go in, bytes to send,
// "close the connection" and the end of the operation come out. The transport (Pop3Client) owns
// the socket and the time bound of each wait; this class decides everything else.
#include "platform/core/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Pop3Exchange {
public:
    // Longest reply line accepted, without its line end.
    static constexpr std::size_t MaxLine = 2048;

    enum class State {
        Idle,             // no connection; Start may begin a Connect
        Opening,          // credentials accepted, the transport opens the connection
        Greeting,         // waiting for the greeting
        User,             // USER sent, waiting for its reply
        Pass,             // PASS sent, waiting for its reply
        Stat,             // STAT sent, waiting for its reply
        Connected,        // logged in, MessageCount valid; Quit ends it
        QuitAfterFailure, // Connect failed on a reply: QUIT sent, waiting for its reply
        Quit,             // Disconnect: QUIT sent, waiting for its reply
    };

    // What the transport must do after an event, in this order: write `send`, (re)start the
    // wait bound if `arm`, close the connection if `close`, then report the end of the
    // operation under way if `done`.
    struct Output {
        std::string send;   // every line ends in CR LF
        bool arm = false;   // a new reply wait begins
        bool close = false; // close the connection now
        bool done = false;  // the Connect or Disconnect under way has ended
        bool ok = false;    // with done: it succeeded
        std::string error;  // with done and !ok: German text, never holding the password
        Pop3Failure failure = Pop3Failure::Other; // with done and !ok: what failed
    };

    // Begins a Connect. Fails at once (done, !ok, nothing to open) for an empty or unsafe user
    // name or password; otherwise the state is Opening and the transport opens the connection.
    Output Start(std::string user, std::string password);
    // The connection is open (for TLS: the handshake is done): the greeting wait begins.
    Output Opened();
    // Bytes from the server. Lines end in LF, with or without CR before it.
    Output Received(std::string_view bytes);
    // The wait bound ran out: close at once, without QUIT.
    Output TimedOut();
    // The server closed the connection (after the transport delivered what it had read).
    Output PeerClosed();
    // The transport failed (lookup, connection, TLS): the connection is gone or must go.
    Output Failed(std::string error, Pop3Failure failure = Pop3Failure::Other);
    // Disconnect: QUIT when connected; done with success at once when not.
    Output Quit();

    State CurrentState() const { return state_; }
    bool Connected() const { return state_ == State::Connected; }
    bool Waiting() const; // a reply (or the connection) is awaited
    std::int32_t MessageCount() const { return count_; }

    // Helpers of the exchange, public for the tests.
    static bool IsPositive(std::string_view line);
    static std::int32_t ParseCount(std::string_view statReply);
    static bool SafeCredential(std::string_view text);

private:
    Output Fail(Output out, std::string error, Pop3Failure failure, bool quit);
    void Line(Output& out, std::string_view line);
    std::string Describe(std::string_view line) const;
    std::string Refusal(std::string_view line, Pop3Failure failure) const;
    void Reset();

    State state_ = State::Idle;
    std::string user_;
    std::string password_;
    std::string buffer_;  // bytes of a line not yet complete
    std::string failure_; // error of a Connect that now waits for its QUIT reply
    Pop3Failure failureKind_ = Pop3Failure::Other;
    std::int32_t count_ = 0;
};

// The German texts of the POP3 client's errors.
namespace pop3text {
inline constexpr const char* MissingLogin = "Benutzername oder Passwort fehlt";
inline constexpr const char* UnsafeLogin =
    "Benutzername oder Passwort enthält unzulässige Zeichen (Zeilenumbruch oder Nullzeichen)";
inline constexpr const char* Negative = "Server antwortet negativ: %s";
inline constexpr const char* TimeOut = "Zeitüberschreitung: keine Antwort vom Server";
inline constexpr const char* Closed = "Verbindung vom Server unterbrochen";
inline constexpr const char* LineTooLong = "Antwortzeile des Servers ist zu lang";
inline constexpr const char* NotIdle = "Der POP3-Client ist beschäftigt";
inline constexpr const char* AlreadyConnected = "Der POP3-Client ist bereits verbunden";
} // namespace pop3text
