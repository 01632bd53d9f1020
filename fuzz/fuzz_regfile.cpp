// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store's text parser: never crashes, what it accepts survives a round trip, and
// its cost stays linear: an input that starts with "R" is a pattern, repeated with a running
// number in place of each '#' to a text of 600 KB (distinct sections and values, the
// case a quadratic lookup is slow on), which must parse well within the time a linear parser
// needs even under the sanitizers.
#include "RegFileFormat.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t RepeatedSize = 600 * 1024;

std::string Repeated(std::string_view pattern) {
    std::string text = "Windows Registry Editor Version 5.00\n"
                       "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n";
    for (int n = 0; text.size() < RepeatedSize; ++n)
        for (char c : pattern)
            if (c == '#')
                text += std::to_string(n);
            else
                text += c;
    return text;
}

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
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 2 || input[0] != 'R' || input.size() > 200) {
        RoundTrip(input);
        return 0;
    }
    const std::string text = Repeated(input.substr(1));
    const auto start = std::chrono::steady_clock::now();
    try {
        ParseRegText(text);
    } catch (const RegParseError&) {
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // A linear parse of this size takes well under a tenth of a second with the sanitizers.
    Check(ms < 3000, "parse time not linear in the size of the text");
    RoundTrip(text);
    return 0;
}
