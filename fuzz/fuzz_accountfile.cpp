// SPDX-License-Identifier: GPL-3.0-or-later
// The accounts file loader: never crashes, and a table it accepts is saved back unchanged.
#include "data/AccountFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The checksum would stop almost every mutation at the door: put the right one in, so that
    // the fuzzer reaches the field and record parsing (the unit tests cover checksum failures).
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.size() >= 4) {
        const std::uint32_t crc =
            accountfile::Crc32(std::string_view(input).substr(0, input.size() - 4));
        for (int i = 0; i < 4; ++i)
            input[input.size() - 4 + static_cast<std::size_t>(i)] =
                static_cast<char>((crc >> (8 * i)) & 0xff);
    }
    accountfile::Content content;
    try {
        content = accountfile::Decode(input);
    } catch (const accountfile::FormatError&) {
        return 0;
    }
    const std::string bytes = accountfile::Encode(content);
    const accountfile::Content again = accountfile::Decode(bytes); // must not throw
    if (again.nextID != content.nextID || again.records.size() != content.records.size() ||
        accountfile::Encode(again) != bytes)
        std::abort();
    for (std::size_t i = 0; i < content.records.size(); ++i) {
        const auto &a = content.records[i], &b = again.records[i];
        if (a.ID != b.ID || a.Verbindung != b.Verbindung || a.Servername != b.Servername ||
            a.Benutzername != b.Benutzername || a.Passwort != b.Passwort || a.ID >= again.nextID)
            std::abort();
    }
    return 0;
}
