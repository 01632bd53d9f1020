// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kinds of failure of a POP3 Connect, shared by the POP3 client's tests of every system:
// the server's behaviour (a script for the scripted server of each system's tests, or a kind
// of server or host), and the kind and short reason (EPop3Error::Kind, ::Reason) that must come
// out. Toolkit-free: each side plays the script with its own server.
#include "platform/core/Exception.h"

#include <string>
#include <vector>

// What the scripted server does on accepting (step 0) and after each line it received.
struct ScriptLine {
    enum Kind { Say, Raw, Quiet, Hangup } kind = Say;
    std::string bytes; // Say: the line without CR LF; Raw, Hangup: bytes as they are
};

struct Pop3FailureCase {
    enum class Server {
        Scripted,       // the scripted server, plain POP3
        ScriptedTls,    // the scripted server (plain) under a pop3s:// URL
        Refused,        // a loopback port nobody listens on
        UnknownHost,    // a name the name service does not know
        Unreachable,    // an address with no route to it
        BadCertificate, // a TLS server whose certificate is for another name
    };
    const char* name;
    std::vector<ScriptLine> script;
    Pop3Failure kind;
    const char* reason;
    Server server = Server::Scripted;
    std::string password = "geheim";
    int timeOut = 5000;
    std::vector<std::string> sent = {}; // the lines the scripted server received, in order
};

inline std::vector<Pop3FailureCase> Pop3FailureCases() {
    using L = ScriptLine;
    using S = Pop3FailureCase::Server;
    const L ok{L::Say, "+OK"};
    std::vector<Pop3FailureCase> c;
    c.push_back({"negative greeting",
                 {{L::Say, "-ERR busy"}, ok},
                 Pop3Failure::Greeting,
                 "Server nicht bereit"});
    c.back().sent = {"QUIT"};
    c.push_back({"USER rejected",
                 {ok, {L::Say, "-ERR who?"}, ok},
                 Pop3Failure::User,
                 "Benutzername abgelehnt"});
    c.back().sent = {"USER anna", "QUIT"}; // no PASS after a rejected USER
    c.push_back({"PASS rejected",
                 {ok, ok, {L::Say, "-ERR denied"}, ok},
                 Pop3Failure::Pass,
                 "Anmeldung abgelehnt"});
    c.back().sent = {"USER anna", "PASS geheim", "QUIT"};
    c.push_back({"STAT rejected",
                 {ok, ok, ok, {L::Say, "-ERR locked"}, ok},
                 Pop3Failure::Stat,
                 "Postfachabfrage abgelehnt"});
    c.back().sent = {"USER anna", "PASS geheim", "STAT", "QUIT"};
    c.push_back({"silent server", {{L::Quiet, ""}}, Pop3Failure::TimedOut, "Zeitüberschreitung"});
    c.back().timeOut = 300;
    c.push_back({"malformed reply",
                 {{L::Raw, "+OK " + std::string(3000, 'x') + "\r\n"}},
                 Pop3Failure::Malformed,
                 "Ungültige Antwort des Servers"});
    c.push_back({"closed by the server",
                 {{L::Hangup, ""}},
                 Pop3Failure::Closed,
                 "Verbindung vom Server unterbrochen"});
    c.push_back({"refused", {}, Pop3Failure::Refused, "Verbindung abgelehnt", S::Refused});
    c.push_back({"unknown host", {}, Pop3Failure::Lookup, "Server nicht gefunden", S::UnknownHost});
    c.push_back(
        {"unreachable", {}, Pop3Failure::Unreachable, "Server nicht erreichbar", S::Unreachable});
    c.push_back({"no password",
                 {ok},
                 Pop3Failure::MissingLogin,
                 "Benutzername oder Passwort fehlt",
                 S::Scripted,
                 ""});
    c.push_back({"TLS to a plain server",
                 {ok, ok, ok},
                 Pop3Failure::Tls,
                 "TLS-Verbindung fehlgeschlagen",
                 S::ScriptedTls});
    c.push_back({"certificate for another name",
                 {},
                 Pop3Failure::Certificate,
                 "Zertifikat ungültig: ausgestellt für einen anderen Namen",
                 S::BadCertificate});
    return c;
}
