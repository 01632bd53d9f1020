// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the POP3 exchange with arbitrary server bytes, cut into chunks at arbitrary places,
// and checks what it must never do: send a line without CR LF, send after the end, report a
// negative count, leak the password into an error, or end an operation twice.
#include "Pop3Exchange.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view TestPassword = "s3cr3t-PW";

void Check(bool condition) {
    if (!condition)
        std::abort();
}

struct Driver {
    Pop3Exchange x;
    bool open = false; // the transport's connection
    bool busy = false; // an operation waits for its end

    void Apply(const Pop3Exchange::Output& out) {
        if (!out.send.empty()) {
            Check(open);
            Check(out.send.size() >= 2 && out.send.compare(out.send.size() - 2, 2, "\r\n") == 0);
        }
        if (out.close)
            open = false;
        if (out.done) {
            Check(busy);
            busy = false;
            Check(out.ok == out.error.empty());
            Check(out.error.find(TestPassword) == std::string::npos);
            Check(out.ok || !open);
        }
        Check(x.MessageCount() >= 0);
        Check(x.Waiting() == busy || (x.Connected() && !busy));
        if (x.CurrentState() == Pop3Exchange::State::Idle)
            Check(!open && !busy);
    }

    void Begin() {
        busy = true;
        Pop3Exchange::Output out = x.Start("anna", std::string(TestPassword));
        Check(!out.done);
        Apply(out);
        open = true;
        Apply(x.Opened());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::uint32_t seed = mode * 2654435761u + 1;

    Driver d;
    d.Begin();
    int starts = 0;
    while (!rest.empty()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 16) % ((mode & 0x0f) * 64 + 1);
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        if (d.busy || d.x.Connected())
            d.Apply(d.x.Received(piece));
        if (d.x.Connected() && !d.busy) {
            d.busy = true;
            d.Apply(d.x.Quit());
        } else if (!d.busy && !d.open && starts++ < 3) {
            d.Begin(); // the client is used again for the next account
        }
    }
    if (d.busy)
        d.Apply((mode & 0x10) ? d.x.PeerClosed() : d.x.TimedOut());
    Check(!d.busy);
    return 0;
}
