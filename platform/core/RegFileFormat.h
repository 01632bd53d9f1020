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
// Pure code: no file access.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct RegValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data; // raw bytes
};

struct RegSection {
    std::string path; // as in the brackets, e.g. "HKEY_CURRENT_USER\Software"
    std::vector<RegValue> values;
};

struct RegDocument {
    std::vector<RegSection> sections;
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

// Throws RegParseError for anything that is not this format. Sections of the same path are
// merged; of two values of the same name (without regard to case) the later one holds.
RegDocument ParseRegText(std::string_view text);
std::string FormatRegText(const RegDocument& doc);
