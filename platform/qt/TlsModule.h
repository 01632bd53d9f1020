// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS lives in a module of its own (kuvertix-tls.so, the OpenSSL engine), opened the first time
// a connection needs it: a program with plain accounts only never maps libssl and libcrypto.
// The module is found beside the program; KUVERTIX_TLS_MODULE names another file (tests).
#include "platform/core/TlsEngine.h"

// What the program and the module agree on; raise it whenever TlsEngine.h or the entry below
// changes, so that a module of another build is refused rather than called.
constexpr int TlsModuleInterface = 1;

// The module's one export: with the program's interface number, it gives its own and, when they
// match, the program's TLS context (one per process, owned by the module).
#define KUVERTIX_TLS_ENTRY "kuvertix_tls_open"
using TlsModuleEntry = int (*)(int programInterface, TlsContext** context);

// The program's side: the module's context, loaded at the first call. Null when the module
// can't be found, loaded or doesn't match; the next call tries again.
TlsContext* TlsModuleContext();
