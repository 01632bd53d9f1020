// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our texts are byte strings, shown as UTF-8; the Win32 W functions take UTF-16. The two
// conversions keep every byte string: valid UTF-8 becomes the same characters in UTF-16, and
// each byte that is not part of valid UTF-8 becomes the lone low surrogate U+DC00 + byte
// (0x80..0xFF), which comes back as that byte. So a text written through the registry or a
// file name reads back byte for byte, and a text typed on Windows reads as its UTF-8 form,
// as it would from the settings file on Linux. (The conversion itself is Text.h's.)
// A lone surrogate from elsewhere that is not such an escape reads as U+FFFD.
#include <string>
#include <string_view>

std::wstring WideFromBytes(std::string_view bytes);
std::string BytesFromWide(std::wstring_view wide);
