// SPDX-License-Identifier: GPL-3.0-or-later
// A TLS module of another build: its entry point speaks another interface number, and hands out
// a context that must never be used.
#include "platform/qt/TlsModule.h"

#include <cstdlib>

namespace {
class Poisoned final : public TlsContext {
public:
    std::unique_ptr<TlsEngine> CreateClient(const std::string&, const std::string&) override {
        std::abort();
    }
    void ForgetSession(const std::string&) override { std::abort(); }
    void SetTestCaCertificates(const std::string&) override { std::abort(); }
};
} // namespace

extern "C" __attribute__((visibility("default"))) int kuvertix_tls_open(int, TlsContext** context) {
    static Poisoned poisoned;
    *context = &poisoned;
    return TlsModuleInterface + 1;
}
