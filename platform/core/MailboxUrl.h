// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a mailbox lives, from the server field of an account:
//   "host" or "1.2.3.4"      plain POP3 on the client's port (110), the text used unchanged;
//   "pop3://host[:port]"     plain POP3, port 110 unless given;
//   "pop3s://host[:port]"    POP3 over TLS from the first byte (RFC 8314), port 995 unless given.
// In the URL forms an IPv6 address stands in brackets ("pop3s://[::1]:995"); the scheme is
// matched without regard to case; one trailing "/" is allowed. Anything else is an error.
#include <cstdint>
#include <string>
#include <string_view>

struct MailboxAddress {
    std::string host; // name or address to look up, without brackets
    std::uint16_t port = 110;
    bool tls = false;
};

struct MailboxUrlResult {
    bool ok = false;
    MailboxAddress address;
    std::string error; // German text when !ok
};

MailboxUrlResult ParseMailboxUrl(std::string_view text, std::uint16_t plainPort = 110);
