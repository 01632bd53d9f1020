// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/RegFileFormat.h"

#include "platform/core/Text.h"

#include <cstdio>
#include <functional>
#include <unordered_map>

namespace {

// Reads registry export text into a RegDocument and writes it back with the original wording of
// what was not changed. The parser keeps each item's own text beside its decoded fields, together
// with the comments and blank lines before it. SetValueData clears that text when a value changes,
// and FormatRegText builds a line from the fields wherever the text is empty; code that sets
// fields directly must clear it too. Work is done on byte strings: a UTF-16 document is converted
// as a whole on the way in and out, and the text data in its hex lists separately.
constexpr std::string_view Header = "Windows Registry Editor Version 5.00";

// Gives 0 to 15, or -1 for any other character; ParseHexBytes uses the -1 to find where a number
// ends.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text's lines one after another: each without its line end, and as it stands (with it).
class LineReader {
public:
    // The reader and the lines it hands out are views into this text, which has to outlive them.
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool Next(std::string_view& line, std::string_view& full) {
        if (rest_.empty())
            return false;
        const auto nl = rest_.find('\n');
        // For "a\r\nb" the first call gives full "a\r\n" and line "a", the second gives "b" for
        // both. A line end at the very end of the text adds no empty line after it.
        full = rest_.substr(0, nl == std::string_view::npos ? rest_.size() : nl + 1);
        line = rest_.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        rest_.remove_prefix(full.size());
        // The first line is number 1, and lines read as continuations count as well.
        ++number_;
        return true;
    }
    int Number() const { return number_; }

private:
    std::string_view rest_;
    int number_ = 0;
};

// UTF-16LE bytes and our byte strings (Text.h's conversion, as the Windows build has it).
std::string Utf16LeFromBytes(std::string_view bytes) {
    const std::u16string units = Utf16FromBytes(bytes);
    std::string out;
    out.reserve(units.size() * 2);
    for (const char16_t u : units) {
        // Low byte first: the euro sign, U+20AC, becomes the bytes AC 20.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// False for an odd number of bytes.
bool BytesFromUtf16Le(std::string_view le, std::string& out) {
    if (le.size() % 2)
        return false;
    std::u16string units(le.size() / 2, u'\0');
    // The casts to unsigned char keep a byte of 80 or more from being sign-extended over the other
    // half: AC 20 gives 20AC.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(le[2 * i]) |
                                         (static_cast<unsigned char>(le[2 * i + 1]) << 8));
    out = BytesFromUtf16(units);
    return true;
}

// The types whose data a UTF-16 document holds as UTF-16LE: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ.
bool IsTextType(std::uint32_t type) {
    return type == 1 || type == 2 || type == 7;
}

// Makes the key under which the parse indexes paths and names, so that spellings differing in
// ASCII case meet in one entry.
std::string LowerKey(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// Reads a quoted text starting at s[0] == '"'; returns it and leaves s after the closing quote.
std::string ParseQuoted(std::string_view& s, int line) {
    std::string out;
    // Starts behind the opening quote. From "a\"b"= it returns a"b and leaves s at the equals
    // sign; s is moved only on success.
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= s.size())
            throw RegParseError(line, "unterminated string");
        const char c = s[i];
        if (c == '"')
            break;
        if (c == '\\') {
            // A backslash may stand only before another backslash or a quote; before anything
            // else, or at the end, it is an error.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                throw RegParseError(line, "bad escape");
            out += s[++i];
            continue;
        }
        out += c;
    }
    s.remove_prefix(i + 1);
    return out;
}

std::uint32_t ParseHexNumber(std::string_view digits, int line) {
    // Eight digits fill 32 bits exactly, so the shift below loses nothing.
    if (digits.empty() || digits.size() > 8)
        throw RegParseError(line, "bad number");
    std::uint32_t v = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            throw RegParseError(line, "bad number");
        // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 16 + 15 = 31.
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::string ParseHexBytes(std::string_view s, int line) {
    std::string out;
    s = TrimLeft(TrimRight(s));
    // An empty list is valid and means a value without data.
    if (s.empty())
        return out;
    for (;;) {
        s = TrimLeft(s);
        std::size_t n = 0;
        // Looks at up to three digits, so that "123" is seen as too long and refused rather than
        // split. One digit is enough: "4,0a" gives the bytes 04 and 0a.
        while (n < s.size() && n < 3 && HexDigit(s[n]) >= 0)
            ++n;
        if (n == 0 || n > 2)
            throw RegParseError(line, "bad hex byte");
        out += static_cast<char>(ParseHexNumber(s.substr(0, n), line));
        s = TrimLeft(s.substr(n));
        if (s.empty())
            return out;
        if (s.front() != ',')
            throw RegParseError(line, "bad hex list");
        // The loop now demands another byte, so a list that ends in a comma is refused.
        s.remove_prefix(1);
    }
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        // Lead bytes 80 to c1 and f5 to ff match no branch: they are continuation bytes, overlong
        // forms or beyond the Unicode range.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra and must lie inside the text, or the sequence
        // is cut short.
        if (i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 82 and ends as
            // 20AC (hexadecimal).
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Some lead bytes allow more than is valid, so the result is checked too: E0 80 80 gives
        // 0, which is overlong, and surrogates and values above 10FFFF are refused.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// A REG_SZ is written as a quoted text when that shows its bytes exactly: one final zero,
// no other zero or control byte, and valid UTF-8 so that the file stays plain text.
bool QuotedFits(const RegValue& v) {
    // Without its final zero the data would come back one byte longer, because the parser adds a
    // zero to every quoted text; such data goes out as hex.
    if (v.type != 1 || v.data.empty() || v.data.back() != '\0')
        return false;
    const std::string_view body(v.data.data(), v.data.size() - 1);
    for (const char c : body)
        if (IsControl(c))
            return false;
    return ValidUtf8(body);
}

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        // These two are the escapes that ParseQuoted accepts, so the text reads back unchanged.
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

void AppendHex(std::string& out, std::string_view prefix, std::string_view data) {
    out += prefix;
    // The column counts from the last line break. Without one, rfind gives npos and the unsigned
    // sum wraps round to the whole length of out.
    std::size_t col = out.size() - out.rfind('\n') - 1;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        out += buf;
        col += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++col;
            // Breaks only after a comma. A start of 8 columns, as in "a"=hex:, takes 3 more for
            // each byte and reaches 77 after the 23rd, where the line is broken.
            if (col > 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
}

} // namespace

namespace {

// The element whose key equals key without regard to case, or null.
template <typename T>
const T* FindNamed(const std::vector<T>& list, std::string T::*field, std::string_view key) {
    // A linear search that gives the first match; the pointer holds only until the list grows or
    // is changed.
    for (const T& element : list)
        if (EqualsIgnoreCase(element.*field, key))
            return &element;
    return nullptr;
}

// The element whose key equals key, or a new one with that key at the end.
template <typename T> T& Named(std::vector<T>& list, std::string T::*field, std::string_view key) {
    // The list itself is not const here, so taking the const away again is allowed.
    if (const T* found = FindNamed(list, field, key))
        return const_cast<T&>(*found);
    // The new element has no text of its own yet, which makes FormatRegText write it from its
    // fields.
    list.emplace_back().*field = std::string(key);
    return list.back();
}

} // namespace

const RegSection* FindSection(const RegDocument& doc, std::string_view path) {
    return FindNamed(doc.sections, &RegSection::path, path);
}

// Adding a section may move the others, so references and pointers from earlier calls must not be
// kept across this one.
RegSection& SectionFor(RegDocument& doc, std::string_view path) {
    return Named(doc.sections, &RegSection::path, path);
}

const RegValue* FindValue(const RegSection& section, std::string_view name) {
    return FindNamed(section.values, &RegValue::name, name);
}

RegValue& ValueFor(RegSection& section, std::string_view name) {
    return Named(section.values, &RegValue::name, name);
}

RegDocument ParseRegText(std::string_view input) {
    RegDocument doc;
    std::string decoded;
    std::string_view text = input;
    if (text.substr(0, 2) == "\xFF\xFE") {
        doc.encoding = RegEncoding::Utf16Le;
        if (!BytesFromUtf16Le(text.substr(2), decoded))
            throw RegParseError(1, "odd UTF-16 length");
        // A view into decoded, which therefore has to live until the parse ends.
        text = decoded;
    } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.encoding = RegEncoding::Utf8Bom;
        text.remove_prefix(3);
    }
    const bool utf16 = doc.encoding == RegEncoding::Utf16Le;
    // The first line end decides for lines made later; lines kept from the file retain their own.
    // The test for nl > 0 guards the look at the character before it.
    if (const auto nl = text.find('\n');
        nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r')
        doc.lineEnd = "\r\n";
    // Names are found through indexes, so that the parse stays linear in the text's size.
    std::unordered_map<std::string, std::size_t> sectionIndex;
    // Runs parallel to doc.sections: entry n indexes the values of section n, so both grow
    // together.
    std::vector<std::unordered_map<std::string, std::size_t>> valueIndex;
    std::size_t section = 0;
    bool inSection = false;
    bool headerSeen = false;
    std::string pending; // comments and blank lines not yet given to a line of data
    LineReader lines(text);
    std::string_view raw, full;
    while (lines.Next(raw, full)) {
        const int lineNo = lines.Number();
        std::string_view line = TrimRight(TrimLeft(raw));
        // Kept with its line end, so that it can be written back exactly.
        if (line.empty() || line.front() == ';') {
            pending += full;
            continue;
        }
        if (!headerSeen) {
            // Blanks around the header are ignored, but its wording must match exactly.
            if (line != Header)
                throw RegParseError(lineNo, "missing header");
            headerSeen = true;
            // Comments above the header are stored with it, since no section exists yet to take
            // them.
            doc.header = pending + std::string(full);
            pending.clear();
            continue;
        }
        if (line.front() == '[') {
            // Refuses an empty path as well as "[-", the form that deletes a key.
            if (line.size() < 3 || line.back() != ']' || line[1] == '-')
                throw RegParseError(lineNo, "bad section");
            const std::string_view path = line.substr(1, line.size() - 2);
            const auto [it, added] = sectionIndex.try_emplace(LowerKey(path), doc.sections.size());
            if (added) {
                doc.sections.push_back(
                    {std::string(path), {}, std::move(pending), std::string(full)});
                pending.clear();
                valueIndex.emplace_back();
            }
            // A repeated section goes on the first one: its comments go with the next value.
            section = it->second;
            inSection = true;
            continue;
        }
        if (!inSection)
            throw RegParseError(lineNo, "value outside a section");
        RegValue value;
        value.text = full;
        // The default value has an empty name, so "@" and a quoted empty name mean the same value.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            value.name = ParseQuoted(line, lineNo);
        } else {
            throw RegParseError(lineNo, "bad line");
        }
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=')
            throw RegParseError(lineNo, "missing '='");
        line = TrimLeft(line.substr(1));
        if (!line.empty() && line.front() == '"') {
            std::string s = ParseQuoted(line, lineNo);
            // Only blanks may follow the closing quote; a comment on the same line is an error.
            if (!TrimLeft(line).empty())
                throw RegParseError(lineNo, "text after string");
            value.type = 1;
            // The stored data includes the final zero, so "abc" becomes four bytes.
            value.data = s + '\0';
        } else if (line.substr(0, 6) == "dword:") {
            const std::uint32_t v = ParseHexNumber(line.substr(6), lineNo);
            value.type = 4;
            // Held as the registry holds it, low byte first: dword:00000001 becomes 01 00 00 00.
            AppendLittleEndian(value.data, v);
        } else if (line.substr(0, 3) == "hex") {
            line.remove_prefix(3);
            // Plain "hex:" is binary data; a number in brackets, itself hexadecimal, replaces this
            // type.
            value.type = 3;
            if (!line.empty() && line.front() == '(') {
                const auto close = line.find(')');
                if (close == std::string_view::npos)
                    throw RegParseError(lineNo, "bad hex type");
                // For "(2)" the bracket closes at 2 and one digit is taken; "()" gives an empty
                // number, which is refused.
                value.type = ParseHexNumber(line.substr(1, close - 1), lineNo);
                line.remove_prefix(close + 1);
            }
            if (line.empty() || line.front() != ':')
                throw RegParseError(lineNo, "bad hex value");
            line.remove_prefix(1);
            // A long list goes on over lines that end in a backslash.
            std::string list;
            for (;;) {
                // The backslash is dropped and the next line trimmed, so "01,\" followed by "  02"
                // joins to "01,02". Errors in the list name the line where the value began.
                if (!line.empty() && line.back() == '\\') {
                    list += line.substr(0, line.size() - 1);
                    if (!lines.Next(raw, full))
                        throw RegParseError(lineNo, "continuation at end of file");
                    // The kept text covers all lines of the value, so an unchanged one is written
                    // back with its own breaks.
                    value.text += full;
                    line = TrimRight(TrimLeft(raw));
                    continue;
                }
                list += line;
                break;
            }
            value.data = ParseHexBytes(list, lineNo);
            std::string bytes;
            // Text data is held as byte strings whatever the document's encoding. With an odd
            // number of bytes the conversion fails and the data stays as it was listed.
            if (utf16 && IsTextType(value.type) && BytesFromUtf16Le(value.data, bytes))
                value.data = std::move(bytes);
        } else {
            throw RegParseError(lineNo, "bad value");
        }
        value.before = std::move(pending);
        pending.clear();
        // Of two values of the same name the later one holds, spelling included, in the
        // earlier one's place.
        auto& values = doc.sections[section].values;
        // try_emplace leaves an existing entry alone, so the index goes on pointing at the first
        // place of the name.
        const auto [it, added] =
            valueIndex[section].try_emplace(LowerKey(value.name), values.size());
        if (added) {
            values.push_back(std::move(value));
        } else {
            RegValue& earlier = values[it->second];
            // Comments of both lines are joined before the earlier value is overwritten; only the
            // later line's own text survives.
            value.before = earlier.before + value.before;
            earlier = std::move(value);
        }
    }
    // An empty text gives an empty document, while one with nothing but comments or blank lines is
    // an error.
    if (!headerSeen && !text.empty())
        throw RegParseError(1, "missing header");
    // What follows the last line of data belongs to no value and is kept for the end.
    doc.end = std::move(pending);
    return doc;
}

void SetValueData(RegValue& value, std::uint32_t type, std::string data) {
    // Setting the same data again keeps the line as the file had it, including its spelling and
    // breaks.
    if (value.type == type && value.data == data && !value.text.empty())
        return;
    value.type = type;
    value.data = std::move(data);
    // Makes FormatRegText build the line anew; the comments in before are kept.
    value.text.clear();
}

namespace {

// A line of data as the file has it, or made from the fields with the document's line end.
// A line is never glued to one that ended without a line end.
void AppendLine(std::string& out, const RegDocument& doc, const std::string& before,
                const std::string& text, const std::function<void(std::string&)>& make) {
    // Needed when the last line read had no line end and something is now added behind it.
    if (!out.empty() && out.back() != '\n')
        out += doc.lineEnd;
    out += before;
    if (!text.empty()) {
        // Kept text brings its own line end, whereas a made line gets one below.
        out += text;
        return;
    }
    make(out);
    out += doc.lineEnd;
}

void AppendValue(std::string& out, const RegValue& v, bool utf16) {
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    // The order matters: the readable forms come first, and data that does not fit them falls
    // through to hex.
    if (QuotedFits(v)) {
        AppendQuoted(out, std::string_view(v.data.data(), v.data.size() - 1));
    } else if (v.type == 4 && v.data.size() == 4) {
        // Only exactly four bytes can be a dword; the same type with another length is written as
        // hex(4).
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", LittleEndian(v.data));
        out += buf;
    } else if (v.type == 3) {
        AppendHex(out, "hex:", v.data);
    } else {
        char buf[24];
        // The type is written in hexadecimal, as the parser reads it. Even ffffffff takes only 14
        // characters, so the buffer suffices.
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        // Reverses the parser's conversion: in a UTF-16 document text data is listed as UTF-16LE,
        // in the others as plain bytes.
        AppendHex(out, buf, utf16 && IsTextType(v.type) ? Utf16LeFromBytes(v.data) : v.data);
    }
}

} // namespace

std::string FormatRegText(const RegDocument& doc) {
    const bool utf16 = doc.encoding == RegEncoding::Utf16Le;
    // An empty header marks a document that was not read from a file, which gets the standard
    // line.
    std::string out = doc.header.empty() ? std::string(Header) + doc.lineEnd : doc.header;
    for (const auto& s : doc.sections) {
        // A new section stands after a blank line, as an export lists them.
        AppendLine(out, doc, s.text.empty() ? doc.lineEnd : s.before, s.text, [&](std::string& o) {
            o += '[';
            o += s.path;
            o += ']';
        });
        for (const auto& v : s.values)
            AppendLine(out, doc, v.before, v.text,
                       [&](std::string& o) { AppendValue(o, v, utf16); });
    }
    // A document never read ends with a blank line, as an export does.
    const std::string& end = doc.header.empty() && doc.end.empty() ? doc.lineEnd : doc.end;
    // The closing comments must not be glued to a last line that had no line end.
    if (!end.empty() && !out.empty() && out.back() != '\n')
        out += doc.lineEnd;
    out += end;
    // Encoding comes last, so everything above works on one byte string and the byte order mark is
    // put in front just once.
    switch (doc.encoding) {
    case RegEncoding::Utf8:
        return out;
    case RegEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + out;
    case RegEncoding::Utf16Le:
        return "\xFF\xFE" + Utf16LeFromBytes(out);
    }
    // Reached only with an encoding outside the cases above; the text then goes out without a
    // mark.
    return out;
}
