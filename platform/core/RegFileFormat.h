// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text form of the settings store: the Windows registry export format (version 5.00),
// with values as 8-bit bytes (hex(2) and hex(1) data are the value's bytes, not UTF-16).
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Lindenhaus\Kuvertix]
//   "SpannePOP"=dword:0000000f
//   "Testserver"="mail.example.org"
//   "Audiodatei"=hex(2):25,48,4f,4d,45,25,00
// A file exported by the registry editor is UTF-16LE with a byte order mark; there the data of
// hex(1), hex(2) and hex(7) are UTF-16LE too, and are read as the same texts in UTF-8. A
// document is written back as it was read: its encoding, comments, blank lines, line ends and
// the lines of every value not set since stay byte for byte.
// Pure code: no file access.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RegValue {
    RegValue(std::string name = {}, std::uint32_t type = 0, std::string data = {})
        : name(std::move(name)), type(type), data(std::move(data)) {}
    std::string name;
    std::uint32_t type = 0;
    std::string data; // raw bytes
    // As read: the comments and blank lines before it, and its own lines, line ends included.
    // An empty text is written from the fields (SetValueData clears it).
    std::string before, text;
};

struct RegSection {
    RegSection(std::string path = {}, std::vector<RegValue> values = {}, std::string before = {},
               std::string text = {})
        : path(std::move(path)), values(std::move(values)), before(std::move(before)),
          text(std::move(text)) {}
    std::string path; // as in the brackets, e.g. "HKEY_CURRENT_USER\Software"
    std::vector<RegValue> values;
    std::string before, text; // as RegValue's: what precedes the bracket line, and that line
};

enum class RegEncoding { Utf8, Utf8Bom, Utf16Le };

struct RegDocument {
    std::vector<RegSection> sections;
    RegEncoding encoding = RegEncoding::Utf8;
    std::string lineEnd = "\n"; // of the first line read; new lines get it
    std::string header;         // up to the header line, included; empty: the plain header
    std::string end;            // comments and blank lines after the last line of data
};

class RegParseError : public std::runtime_error {
public:
    RegParseError(int line, const std::string& what) : std::runtime_error(what), line(line) {}
    int line; // 1-based
};

// Lookups by path or name without regard to case, one rule for every reader and writer: a
// document holds each section path once, and each value name once within its section (the
// parser merges repeats), so the match found is the only one.
const RegSection* FindSection(const RegDocument& doc, std::string_view path);
RegSection& SectionFor(RegDocument& doc, std::string_view path); // found, or appended
const RegValue* FindValue(const RegSection& section, std::string_view name);
RegValue& ValueFor(RegSection& section, std::string_view name); // found, or appended
// Gives the value that type and data; its lines are written anew only if they change.
void SetValueData(RegValue& value, std::uint32_t type, std::string data);

// Throws RegParseError for anything that is not this format. Sections of the same path are
// merged; of two values of the same name (without regard to case) the later one holds.
RegDocument ParseRegText(std::string_view text);
std::string FormatRegText(const RegDocument& doc);
