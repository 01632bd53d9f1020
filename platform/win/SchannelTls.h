// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS through Schannel over memory buffers (TlsEngine.h): TLS 1.2 at least, the server name
// sent (SNI) unless it is an address literal. Schannel is told not to judge the server's
// certificate (under Wine it lets expired, wrong-name and unknown-authority ones pass):
// CheckServerCertificate does, after the handshake and before a byte of the caller's text is
// let out.
#include "platform/core/TlsEngine.h"

#include <memory>
#include <string>

struct _CERT_CONTEXT;

// Checks a server's certificate (with the intermediates its store holds) for `host`, a name or
// an address literal: a chain with no error at all to a root the user trusts (or, with
// `testRoots`, to one of those alone), every certificate of it within its validity period by
// our clock, and the host among the names (RFC 6125; the common name only where no DNS name is
// given) or the addresses it was issued for.
CertificateProblem CheckServerCertificate(const _CERT_CONTEXT* certificate, const std::string& host,
                                          void* testRoots = nullptr);

// The program's TLS: null when the system offers no TLS 1.2.
TlsContext* SchannelContext();
