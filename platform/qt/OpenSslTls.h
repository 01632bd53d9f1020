// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS with OpenSSL, on memory buffers: one SSL_CTX for the program (TLS 1.2 at least, the
// system's trusted authorities), the certificate checked as the program always has (the chain,
// then the server name or IP address; the first problem found gives the reason), sessions
// resumed per server name, address and port. Built as the module kuvertix-tls (TlsModule.h).
#include "platform/core/TlsEngine.h"

TlsContext& OpenSslContext();
