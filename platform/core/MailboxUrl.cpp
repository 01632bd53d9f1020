// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/MailboxUrl.h"

#include "platform/core/Text.h"

#include "platform/core/Exception.h"

#include <utility>

namespace {

// Turns the server text of a mailbox into host, port and TLS flag, or into a German error text.
// ParseMailboxUrl accepts text without "://" unchecked as a host name; with a scheme it splits off
// host and port and checks each strictly. The helpers above it judge only the spelling of a name
// or address and look nothing up.
constexpr const char* InvalidAddress = "Ungültige Serveradresse: %s";
constexpr const char* UnknownScheme = "Unbekanntes Protokoll in der Serveradresse: %s";

// Characters such as "/", "@", "%" and blanks are not accepted, so a URL with a path or user name
// is refused. The cast matters where char is signed, as bytes from 0x80 up would be negative
// there.
bool NameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || u >= 0x80; // bytes of international names
}

bool HexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal numbers of 0 to 255 without leading zeros, separated by dots.
bool IsDottedQuad(std::string_view s) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s.front() != '.')
                return false;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        unsigned value = 0;
        // Stops after four digits, which is enough to recognise a number as too long and keeps
        // value far from overflowing.
        while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9')
            value = value * 10 + unsigned(s[n++] - '0');
        if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0'))
            return false;
        s.remove_prefix(n);
    }
    return s.empty();
}

// An IPv6 address in text form: eight groups of one to four hex digits, at most one "::" for
// a run of zero groups, the last two groups optionally written as a dotted IPv4 address.
bool IsIpv6Literal(std::string_view s) {
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A leading "::" is handled here because the loop expects a group first; a single leading
    // colon therefore fails there as an empty group.
    if (s.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
        if (i == s.size())
            return true;
    }
    for (;;) {
        std::size_t j = i;
        while (j < s.size() && HexDigit(s[j]))
            ++j;
        if (j < s.size() && s[j] == '.') {
            if (!IsDottedQuad(s.substr(i)))
                return false;
            groups += 2;
            break;
        }
        if (j == i || j - i > 4)
            return false;
        ++groups;
        if (j == s.size())
            break;
        if (s[j] != ':')
            return false;
        if (j + 1 < s.size() && s[j + 1] == ':') {
            if (compressed)
                return false;
            compressed = true;
            i = j + 2;
            // An address may end in "::", as in "1::", but not in a single colon.
            if (i == s.size())
                break;
        } else {
            i = j + 1;
            if (i == s.size())
                return false;
        }
    }
    // "::" has to stand for at least one group, so "1:2:3:4:5:6:7::8" with its eight written
    // groups is refused.
    return compressed ? groups < 8 : groups == 8;
}

MailboxUrlResult Error(const char* pattern, std::string_view text) {
    MailboxUrlResult r;
    r.error = FormatMessage(pattern, {MessageText(text)});
    return r;
}

} // namespace

MailboxUrlResult ParseMailboxUrl(std::string_view text, std::uint16_t plainPort) {
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) {
        // A plain server name keeps the old exchange: the text goes to the lookup as it is.
        MailboxUrlResult r;
        r.ok = true;
        // Even a colon is not interpreted here: "mail:2110" becomes the host as a whole and the
        // port is plainPort.
        r.address.host = std::string(text);
        r.address.port = plainPort;
        return r;
    }
    const std::string_view scheme = text.substr(0, sep);
    MailboxAddress a;
    if (EqualsIgnoreCase(scheme, "pop3s")) {
        a.tls = true;
        a.port = 995;
    } else if (EqualsIgnoreCase(scheme, "pop3")) {
        a.port = 110;
    } else {
        return Error(UnknownScheme, text);
    }

    std::string_view rest = text.substr(sep + 3);
    // Drops one closing slash only; a second one fails the later checks.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view host;
    // The brackets keep the colons of an IPv6 address apart from the one before the port. They are
    // not part of the stored host.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Error(InvalidAddress, text);
        host = rest.substr(1, close - 1);
        if (!IsIpv6Literal(host))
            return Error(InvalidAddress, text);
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        for (char c : host)
            if (!NameChar(c))
                return Error(InvalidAddress, text);
        // Leaves either nothing or the colon with the port, the same state as after a bracketed
        // address.
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    }
    if (host.empty() || host.size() > 253)
        return Error(InvalidAddress, text);

    if (!rest.empty()) {
        // A colon and one to five digits, so port reaches 99999 at most before the range check.
        // This also refuses stray text after "]".
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
            return Error(InvalidAddress, text);
        unsigned port = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9')
                return Error(InvalidAddress, text);
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535)
            return Error(InvalidAddress, text);
        a.port = static_cast<std::uint16_t>(port);
    }
    a.host = std::string(host);
    MailboxUrlResult r;
    r.ok = true;
    r.address = std::move(a);
    return r;
}
