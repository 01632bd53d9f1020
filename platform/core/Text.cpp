// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Text.h"

// Text helpers that work on bytes and ignore the locale: ASCII case folding, cuts at UTF-8
// boundaries, control byte replacement, little-endian numbers and conversion between bytes and
// UTF-16. Bytes survive the way to UTF-16 and back even when they are not valid UTF-8:
// Utf8Sequence decides what is valid, and a byte it refuses travels as a lone low surrogate that
// BytesFromUtf16 turns back into the byte. No state is kept between calls.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A to Z are folded, so "Ä" and "ä" stay different.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t max) {
    if (text.size() <= max)
        return text.size();
    std::size_t cut = max;
    // text[cut] is in range, since the text is longer than max. For the bytes 61 C3 A9 and max 2,
    // A9 is a continuation byte, so the cut moves back to 1.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // text[cut] continues a sequence: cut before its lead byte
    return cut;
}

// Drops a last sequence whose end has not arrived: for E2 82 the lead byte needs three bytes and
// two are there, so the result is 0. A text of continuation bytes alone keeps its full length.
std::size_t Utf8CompleteLength(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(text[lead - 1]);
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n - (lead - 1) < need)
            return lead - 1;
    }
    return n;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

std::string WithoutControlBytes(std::string text) {
    for (char& c : text)
        if (IsControl(c))
            c = '?';
    return text;
}

std::string WithFullStop(const std::string& message) {
    // Compared unsigned, so a message ending in a UTF-8 letter gets its full stop too; one ending
    // in '.', '!' or ')' is left alone.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

std::string MessageText(std::string_view text, std::size_t max) {
    return WithoutControlBytes(std::string(text.substr(0, max)));
}

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. bytes may be at most 4, the width of value.
void AppendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t LittleEndian(std::string_view bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

namespace {

constexpr char32_t EscapeBase = 0xDC00; // + byte 0x80..0xFF

void PutUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 leaves 0xF600 here, which gives the pair D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates, at most
// U+10FFFF), with its code point; 0 when the byte there does not start one.
std::size_t Utf8Sequence(std::string_view s, std::size_t i, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // min refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::u16string Utf16FromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        if (const std::size_t n = Utf8Sequence(bytes, i, c)) {
            PutUtf16(out, c);
            i += n;
        } else {
            // Only this byte is consumed, so a valid sequence right after it is still found. It is
            // at least 0x80, as ASCII is always accepted.
            out += static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

std::string BytesFromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // Pairs are tried first, because the low half of a real pair can lie in the escape range.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const char32_t low = units[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= EscapeBase + 0x80 && u <= EscapeBase + 0xFF)
            out += static_cast<char>(u - EscapeBase);
        else if (u >= 0xD800 && u <= 0xDFFF)
            PutUtf8(out, 0xFFFD);
        else
            PutUtf8(out, u);
    }
    return out;
}
