// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The accounts file's binary form. Pure code: bytes in, records out, and back.
//
// Layout, integers little-endian:
//   magic    8 bytes  "KVXTAB\r\n"
//   version  u16      1
//   fields   u16      count, then per field: name length u8, name, type u8, width u16
//   nextID   u32      1 to 2147483648; 2147483648 (above every possible ID) once the last is given
//   records  u32      count, then per record and field in field order:
//                     AutoInc/Integer: i32; String: length u16, then that many bytes
//   crc      u32      CRC-32 (IEEE) of every byte before it
#include "data/AccountTable.h"

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace accountfile {

enum class FieldType : std::uint8_t { String = 1, AutoInc = 2, Integer = 3 };

// The table engine's name of a type, as its error texts give it ("String", "AutoInc", ...).
std::string TypeName(std::uint8_t type);

// The next ID once 2147483647, the largest, has been given: no record can have it.
constexpr std::int64_t NoIDLeft = std::int64_t(INT32_MAX) + 1;

struct Content {
    std::int64_t nextID = 1; // 1 to NoIDLeft
    std::vector<AccountRecord> records;
};

struct FormatError {
    enum class Kind { Corrupt, MissingField, WrongType } kind = Kind::Corrupt;
    std::string field, expected, found;
};

// Throws FormatError. Empty input is not a table (the caller treats a 0-byte file itself).
// A record ID that is not positive or is held twice makes the file damaged; a next ID that is
// not above the highest ID is read as the one after it (NoIDLeft after the largest).
Content Decode(std::string_view bytes);
std::string Encode(const Content& content);

std::uint32_t Crc32(std::string_view bytes);

} // namespace accountfile
