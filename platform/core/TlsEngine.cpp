// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/TlsEngine.h"

// Turns the outcome of a certificate check into a German fragment, without leading capital or full
// stop, so that it fits inside a longer message.
std::string CertificateReason(CertificateProblem problem) {
    switch (problem) {
    case CertificateProblem::None:
        return {};
    case CertificateProblem::NameMismatch:
        return "ausgestellt für einen anderen Namen";
    case CertificateProblem::Expired:
        return "abgelaufen";
    case CertificateProblem::NotYetValid:
        return "noch nicht gültig";
    case CertificateProblem::Revoked:
        return "widerrufen";
    case CertificateProblem::Untrusted:
        return "nicht von einer vertrauenswürdigen Stelle ausgestellt";
    // Leaves the switch for the general text after it, which also answers a value outside the
    // enumeration.
    case CertificateProblem::Other:
        break;
    }
    return "ungültig";
}
