// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Exception.h"

// Builds the German texts that errors show to the user. FormatMessage puts ready-made arguments
// into a pattern in one pass from left to right, so a "%s" inside an inserted argument is not
// expanded again. EPop3Error::Reason separately maps the failure kind to a short phrase and falls
// back to the full message for kinds without one.
std::string FormatMessage(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A "%" at the very end, or before a character other than "%", "s" or "d", is copied as it
        // stands.
        if (c == '%' && i + 1 < pattern.size()) {
            const char k = pattern[i + 1];
            if (k == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Both placeholders take the next text unchanged: "%s (%d)" with "a" and "5" gives "a
            // (5)". Once the arguments run out, further placeholders stay visible in the result;
            // surplus arguments are ignored.
            if ((k == 's' || k == 'd') && next != args.end()) {
                out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string EPop3Error::Reason() const {
    switch (kind_) {
    case Pop3Failure::MissingLogin:
        return "Benutzername oder Passwort fehlt";
    case Pop3Failure::UnsafeLogin:
        return "Benutzername oder Passwort mit unzulässigen Zeichen";
    case Pop3Failure::Address:
        return "Serveradresse ungültig";
    case Pop3Failure::NoTls:
        return "TLS nicht verfügbar";
    case Pop3Failure::Lookup:
        return "Server nicht gefunden";
    case Pop3Failure::Refused:
        return "Verbindung abgelehnt";
    case Pop3Failure::Unreachable:
        return "Server nicht erreichbar";
    case Pop3Failure::TimedOut:
        return "Zeitüberschreitung";
    case Pop3Failure::Greeting:
        return "Server nicht bereit";
    case Pop3Failure::User:
        return "Benutzername abgelehnt";
    case Pop3Failure::Pass:
        return "Anmeldung abgelehnt";
    case Pop3Failure::Stat:
        return "Postfachabfrage abgelehnt";
    case Pop3Failure::Quit:
        return "Abmeldung abgelehnt";
    case Pop3Failure::Certificate:
        // The detail is optional, so the colon appears only when there is something to follow it.
        return detail_.empty() ? "Zertifikat ungültig" : "Zertifikat ungültig: " + detail_;
    case Pop3Failure::Tls:
        return "TLS-Verbindung fehlgeschlagen";
    case Pop3Failure::Malformed:
        return "Ungültige Antwort des Servers";
    case Pop3Failure::Closed:
        return "Verbindung vom Server unterbrochen";
    case Pop3Failure::Broken:
        return "Verbindung gestört";
    case Pop3Failure::Busy:
        return "POP3-Client beschäftigt";
    case Pop3Failure::Other:
        // Leaves the switch for the full message, as this kind has no phrase of its own.
        break;
    }
    return Message();
}
