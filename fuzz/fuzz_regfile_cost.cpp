// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store's text parser costs time linear in the text: each input is a pattern,
// repeated with a running number in place of each '#' to a text of 600 KB under one section
// (distinct sections and values, the case a quadratic lookup is slow on), which must parse
// well within the time a linear parser needs even under the sanitizers.
#include "platform/core/RegFileFormat.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 200)
        return 0;
    const std::string text = Repeated(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto start = std::chrono::steady_clock::now();
    try {
        ParseRegText(text);
    } catch (const RegParseError&) {
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // A linear parse of this size takes well under a tenth of a second with the sanitizers; a
    // lookup that scans all sections or values per line takes several seconds.
    if (ms >= 5000) {
        std::fprintf(stderr, "invariant broken: parse time not linear (%lld ms)\n",
                     static_cast<long long>(ms));
        std::abort();
    }
    return 0;
}
