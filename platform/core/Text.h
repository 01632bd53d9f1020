// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers for byte strings that several components share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ASCII letters lower-cased, every other byte unchanged.
char AsciiLower(char c);
// Equal when the bytes match, ASCII letters compared without regard to case (as the registry
// compares names; other bytes exactly).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The largest length of at most max bytes at which text can be cut without splitting a UTF-8
// sequence.
std::size_t Utf8CutLength(std::string_view text, std::size_t max);
// Space or tab.
bool IsBlank(char c);
// A control byte: below 0x20, or DEL.
bool IsControl(char c);
// The text with each control byte replaced by '?', as outside text shows in a message.
std::string WithoutControlBytes(std::string text);
// An error text as the error box shows it: a full stop is added unless the last character
// sorts at or before '.' (as an unsigned byte).
std::string WithFullStop(const std::string& message);
// The first max bytes of an outside text (a server name, an address) for a message, control
// bytes replaced.
std::string MessageText(std::string_view text, std::size_t max = 100);

// Unsigned numbers of 1 to 4 bytes, least significant byte first, as the stores keep them.
void AppendLittleEndian(std::string& out, std::uint32_t value, int bytes = 4);
std::uint32_t LittleEndian(std::string_view bytes); // of bytes.size() (at most 4) bytes

// The length of text that was cut already, without a UTF-8 sequence the cut left incomplete
// at its end.
std::size_t Utf8CompleteLength(std::string_view text);

// UTF-16 and our byte strings, both ways without loss: valid UTF-8 is the same characters in
// UTF-16, and each byte that is not part of valid UTF-8 becomes the lone low surrogate
// U+DC00 + byte (0x80..0xFF), which comes back as that byte. A lone surrogate from elsewhere
// that is not such an escape reads as U+FFFD.
std::u16string Utf16FromBytes(std::string_view bytes);
std::string BytesFromUtf16(std::u16string_view units);
