// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers for byte strings that several components share.
#include <cstddef>
#include <string_view>

// ASCII letters lower-cased, every other byte unchanged.
char AsciiLower(char c);
// Equal when the bytes match, ASCII letters compared without regard to case (as the registry
// compares names; other bytes exactly).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The largest length of at most max bytes at which text can be cut without splitting a UTF-8
// sequence.
std::size_t Utf8CutLength(std::string_view text, std::size_t max);
// The length of text that was cut already, without a UTF-8 sequence the cut left incomplete
// at its end.
std::size_t Utf8CompleteLength(std::string_view text);
