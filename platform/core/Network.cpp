// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Network.h"

#include <cstdio>

// Turns network values into text for the user: name service error numbers into German sentences,
// and binary IPv4 or IPv6 addresses into their usual notation. The two functions share no state,
// and a number without a text of its own gives an empty string.
std::string LookupErrorText(int code) {
    // Our own texts: the system's speak the locale's language, English under C.UTF-8.
    switch (code) {
    case wsaerror::HostNotFound:
        return "Der Host ist unbekannt";
    case wsaerror::TryAgain:
        return "Der Namensdienst hat nicht rechtzeitig geantwortet";
    case wsaerror::NoRecovery:
        return "Nicht behebbarer Fehler bei der Namensauflösung";
    case wsaerror::NoData:
        return "Zum Namen gibt es keine Daten des angeforderten Typs";
    default:
        return {};
    }
}

std::string NetAddress::Text() const {
    char text[64];
    if (family == Family::V4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The longest run of two or more zero groups, the first of equal ones, becomes "::".
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // Strictly greater, with bestLength starting at 1, so a lone zero group stays "0":
        // 2001:db8:0:1:0:0:0:1 has runs of 1 and 3 and becomes 2001:db8:0:1::1.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // One short of the run, because the loop's own ++i passes its last group.
            i += bestLength - 1;
            continue;
        }
        // After "::" the separator is already there.
        if (!out.empty() && out.back() != ':')
            out += ':';
        std::snprintf(text, sizeof text, "%x", groups[i]);
        out += text;
    }
    if (scope != 0)
        out += "%" + std::to_string(scope);
    return out;
}
