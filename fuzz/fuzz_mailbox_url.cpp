// SPDX-License-Identifier: GPL-3.0-or-later
// Parses arbitrary server fields as mailbox addresses: never crashes, and whatever it accepts
// in the URL forms is a clean host and a usable port.
#include "MailboxUrl.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MailboxUrlResult r = ParseMailboxUrl(text, 110);
    if (!r.ok) {
        if (r.error.empty())
            std::abort();
        for (char c : r.error)
            if (c == '\n' || c == '\r' || c == '\0')
                std::abort();
        return 0;
    }
    if (text.find("://") == std::string_view::npos) {
        if (r.address.host != text || r.address.port != 110 || r.address.tls)
            std::abort();
        return 0;
    }
    if (r.address.host.empty() || r.address.port == 0)
        std::abort();
    for (char c : r.address.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '[' || c == ']')
            std::abort();
    return 0;
}
