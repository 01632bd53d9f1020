// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/WideText.h"

#include "platform/core/Text.h"

// Converts text between byte strings and Windows' wide strings by way of std::u16string, copied
// unit for unit, so wchar_t must hold exactly one UTF-16 unit.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wide characters, as on Windows");

std::wstring WideFromBytes(std::string_view bytes) {
    const std::u16string units = Utf16FromBytes(bytes);
    return std::wstring(units.begin(), units.end());
}

std::string BytesFromWide(std::wstring_view wide) {
    const std::u16string units(wide.begin(), wide.end());
    return BytesFromUtf16(units);
}
