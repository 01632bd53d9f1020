// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store's text parser: never crashes, and what it accepts survives a round trip
// (written again, parsed again, written again: the same text, sections, values and bytes).
#include "fuzz/FuzzSupport.h"
#include "platform/core/RegFileFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void RoundTrip(std::string_view input) {
    RegDocument doc;
    try {
        doc = ParseRegText(input);
    } catch (const RegParseError& e) {
        Check(e.line >= 1, "error without a line");
        return;
    }
    const std::string text = FormatRegText(doc);
    RegDocument again;
    try {
        again = ParseRegText(text);
    } catch (const RegParseError&) {
        Check(false, "the written text does not parse");
    }
    Check(FormatRegText(again) == text, "the text written again differs");
    Check(again.sections.size() == doc.sections.size(), "sections lost or added");
    for (std::size_t i = 0; i < doc.sections.size(); ++i) {
        const auto &a = doc.sections[i].values, &b = again.sections[i].values;
        Check(doc.sections[i].path == again.sections[i].path && a.size() == b.size(),
              "section differs");
        for (std::size_t k = 0; k < a.size(); ++k)
            Check(a[k].name == b[k].name && a[k].type == b[k].type && a[k].data == b[k].data,
                  "value differs");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
