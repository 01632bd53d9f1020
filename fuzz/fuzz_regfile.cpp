// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store's text parser: never crashes, and what it accepts survives a round trip.
#include "RegFileFormat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegDocument doc;
    try {
        doc = ParseRegText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const RegParseError&) {
        return 0;
    }
    const std::string text = FormatRegText(doc);
    const RegDocument again = ParseRegText(text); // must not throw
    if (FormatRegText(again) != text || again.sections.size() != doc.sections.size())
        std::abort();
    for (std::size_t i = 0; i < doc.sections.size(); ++i) {
        const auto &a = doc.sections[i].values, &b = again.sections[i].values;
        if (a.size() != b.size())
            std::abort();
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].name != b[k].name || a[k].type != b[k].type || a[k].data != b[k].data)
                std::abort();
    }
    return 0;
}
