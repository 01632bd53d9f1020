// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cases shared by the settings tests of every store (the .reg file on Linux, the registry
// under Wine): the values in the key, written as lines of a registry export, and what
// EinstellungenLesen makes of them; and the scrambling's table.
#include <climits>
#include <string_view>

// Holds constant tables for data-driven tests; nothing here runs by itself. A settings row joins
// registry export lines with the fields and the error text expected after reading them, and
// SettingsHeader followed by a row's values forms a complete export. The notification rows do the
// same for one further value that is read last, and the Kodieren rows give text, key and expected
// output.
struct SettingsReadCase {
    const char* name;
    const char* values; // lines below [HKEY_CURRENT_USER\Software\Lindenhaus\Kuvertix]
    // Start values are 15 and 1. The dword is read as a signed number, so fffffffb gives -5 and
    // 80000000 gives INT_MIN.
    int pop, inet;
    bool audio;
    const char* file;
    const char* server;
    // Reading stops at the first error: fields read before it keep their new values, later ones
    // their start values. With SpannePOP 7 and a bad SpanneINet, pop is 7 while audio stays false
    // despite AudioAn 1.
    const char* error; // the ERegistryException's text, or ""
};

inline constexpr std::string_view SettingsHeader =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n";

// Numbers after dword: are hexadecimal, so 1e is 30 and 16 is 22. Two errors differ by length: the
// text "15" is 3 bytes with its zero, fits into an integer's 4 and fails on its type, while
// "abcdef" with 7 bytes cannot be fetched.
inline constexpr SettingsReadCase SettingsReadCases[] = {
    {"key without values", "", 15, 1, false, "", "", ""},
    {"only Testserver", "\"Testserver\"=\"mail.example.org\"\n", 15, 1, false, "",
     "mail.example.org", ""},
    {"AudioAn 2 is true", "\"AudioAn\"=dword:00000002\n", 15, 1, true, "", "", ""},
    {"all five",
     "\"SpannePOP\"=dword:1e\n\"SpanneINet\"=dword:00000003\n"
     "\"AudioAn\"=dword:00000001\n\"Audiodatei\"=\"C:\\\\Töne\\\\a.wav\"\n"
     "\"Testserver\"=\"10.0.0.1\"\n",
     30, 3, true, "C:\\Töne\\a.wav", "10.0.0.1", ""},
    {"names without case", "\"spannepop\"=dword:00000007\n\"TESTSERVER\"=\"h\"\n", 7, 1, false, "",
     "h", ""},
    {"expand string literal", "\"Audiodatei\"=hex(2):25,48,4f,4d,45,25,2f,61,2e,77,61,76,00\n", 15,
     1, false, "%HOME%/a.wav", "", ""},
    {"zero interval", "\"SpannePOP\"=dword:00000000\n", 0, 1, false, "", "", ""},
    {"negative interval", "\"SpannePOP\"=dword:fffffffb\n\"SpanneINet\"=dword:80000000\n", -5,
     INT_MIN, false, "", "", ""},
    {"short dword", "\"SpanneINet\"=hex(4):05\n", 15, 5, false, "", "", ""},
    {"text ends at first zero", "\"Testserver\"=hex(1):61,62,00,63,00\n", 15, 1, false, "", "ab",
     ""},
    {"text without zero", "\"Testserver\"=hex(1):61,62\n", 15, 1, false, "", "ab", ""},
    {"size 0 text", "\"Audiodatei\"=hex(1):\n\"Testserver\"=hex:\n", 15, 1, false, "", "", ""},
    {"later of two holds",
     "\"Testserver\"=\"erst.example.org\"\n\"SpannePOP\"=dword:16\n"
     "\"testserver\"=\"spaet.example.org\"\n",
     22, 1, false, "", "spaet.example.org", ""},
    {"SpannePOP as text", "\"SpannePOP\"=\"15\"\n\"SpanneINet\"=dword:9\n\"Testserver\"=\"x\"\n",
     15, 1, false, "", "", "Ungültiger Datentyp für 'SpannePOP'"},
    {"integer longer than 4 bytes",
     "\"SpannePOP\"=dword:7\n\"SpanneINet\"=\"abcdef\"\n\"AudioAn\"=dword:1\n", 7, 1, false, "", "",
     "Konnte Daten für 'SpanneINet' nicht holen"},
    {"AudioAn as 8 bytes", "\"AudioAn\"=hex(b):01,00,00,00,00,00,00,00\n", 15, 1, false, "", "",
     "Konnte Daten für 'AudioAn' nicht holen"},
    {"Testserver as dword", "\"Audiodatei\"=\"a\"\n\"Testserver\"=dword:1\n", 15, 1, false, "a", "",
     "Ungültiger Datentyp für 'Testserver'"},
};

// The desktop notification's setting, read as AudioAn is: start value on, any number but 0
// on, after the five others.
struct MeldungAnCase {
    const char* name;
    const char* values;
    // In the error rows this is the start value, since the setting was not taken over.
    bool meldung;
    const char* error;
};
inline constexpr MeldungAnCase MeldungAnCases[] = {
    {"missing is on", "\"AudioAn\"=dword:00000001\n", true, ""},
    {"0 is off", "\"MeldungAn\"=dword:00000000\n", false, ""},
    {"2 is on", "\"meldungan\"=dword:00000002\n", true, ""},
    {"as text", "\"MeldungAn\"=\"0\"\n", true, "Ungültiger Datentyp für 'MeldungAn'"},
    {"not read after an error", "\"Testserver\"=dword:1\n\"MeldungAn\"=dword:0\n", true,
     "Ungültiger Datentyp für 'Testserver'"},
};

struct KodierenCase {
    const char* name;
    // Views with a length, because the bytes may include zeros, which would end a C string.
    std::string_view text, key, expected;
};

using namespace std::string_view_literals;
// Text and key are combined by exclusive or, the key starting over when it is used up: 'A' (41)
// with 'p' (70) gives 31, the digit '1', and with 'q' (71) gives 30, the digit '0'. Equal bytes
// give zero.
inline constexpr KodierenCase KodierenCases[] = {
    {"empty text", ""sv, "key"sv, ""sv},
    {"key repeats", "AAAAA"sv, "pq"sv, "10101"sv},
    {"leading blank used", "ab"sv, " k"sv, "A\x09"sv},
    {"zero where text meets key", "abc"sv, "xbz"sv, "\x19\x00\x19"sv},
    {"high bytes", "\xff\x80"sv, "\x7f"sv, "\x80\xff"sv},
};
