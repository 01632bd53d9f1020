// SPDX-License-Identifier: GPL-3.0-or-later
// Parses arbitrary server fields as mailbox addresses. What it accepts in the URL forms is a
// clean host and the port given (or the scheme's default), written back it parses to the same
// address, and an address in brackets is one the system's own parser takes as IPv6.
#include "fuzz/FuzzSupport.h"
#include "platform/core/MailboxUrl.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The port as the text gives it: the digits after the last ':' behind the host, else none.
long GivenPort(std::string_view rest) {
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::size_t hostEnd = 0;
    if (!rest.empty() && rest.front() == '[')
        hostEnd = rest.find(']');
    const std::size_t colon = rest.find(':', hostEnd);
    if (colon == std::string_view::npos)
        return -1;
    long port = 0;
    for (char c : rest.substr(colon + 1))
        port = port * 10 + (c - '0');
    return port;
}

} // namespace

// Whatever stands in brackets is accepted exactly when the system's parser takes it as IPv6.
void CheckLiteral(std::string_view text) {
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return;
    const std::string inside(text.substr(open + 1, close - open - 1));
    if (inside.find('\0') != std::string::npos)
        return;
    in6_addr addr{};
    const bool ipv6 = inet_pton(AF_INET6, inside.c_str(), &addr) == 1;
    Check(ParseMailboxUrl("pop3://[" + inside + "]", 110).ok == ipv6,
          "bracketed host judged otherwise than by inet_pton");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckLiteral(text);
    const MailboxUrlResult r = ParseMailboxUrl(text, 110);
    if (!r.ok) {
        Check(!r.error.empty(), "refused without a text");
        for (char c : r.error)
            Check(c != '\n' && c != '\r' && c != '\0', "control byte in the error text");
        return 0;
    }
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) {
        Check(r.address.host == text && r.address.port == 110 && !r.address.tls,
              "a plain name is not used as it is");
        return 0;
    }
    const std::string_view scheme = text.substr(0, sep);
    Check(IEquals(scheme, "pop3") || IEquals(scheme, "pop3s"), "unknown scheme accepted");
    Check(r.address.tls == IEquals(scheme, "pop3s"), "TLS not as the scheme says");
    const MailboxAddress& a = r.address;
    Check(!a.host.empty() && a.port != 0, "empty host or port 0");
    for (char c : a.host)
        Check(static_cast<unsigned char>(c) > ' ' && c != '/' && c != '@' && c != '[' && c != ']',
              "host holds a byte that ends or splits it");

    const long given = GivenPort(text.substr(sep + 3));
    Check(given < 0 ? a.port == (a.tls ? 995 : 110) : a.port == given,
          "port is neither the one given nor the default");

    const bool literal = text.size() > sep + 3 && text[sep + 3] == '[';
    if (literal) {
        in6_addr addr{};
        Check(inet_pton(AF_INET6, a.host.c_str(), &addr) == 1, "bracketed host is not IPv6");
    } else {
        Check(a.host.find(':') == std::string::npos, "unbracketed host holds a ':'");
    }

    // Written back, it parses to the same address.
    const std::string host = literal ? "[" + a.host + "]" : a.host;
    const std::string again =
        (a.tls ? "pop3s://" : "pop3://") + host + ":" + std::to_string(a.port);
    const MailboxUrlResult r2 = ParseMailboxUrl(again, 110);
    Check(r2.ok && r2.address.host == a.host && r2.address.port == a.port &&
              r2.address.tls == a.tls,
          "the address written back parses differently");
    return 0;
}
