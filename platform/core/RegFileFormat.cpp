// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/RegFileFormat.h"

#include "platform/core/Text.h"

#include <cstdio>
#include <unordered_map>

namespace {

constexpr std::string_view Header = "Windows Registry Editor Version 5.00";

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

// The text's lines one after another, without their line ends; no copy, no list of lines.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool Next(std::string_view& line) {
        if (done_ || rest_.empty())
            return false;
        const auto nl = rest_.find('\n');
        line = rest_.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (nl == std::string_view::npos)
            done_ = true;
        else
            rest_.remove_prefix(nl + 1);
        ++number_;
        return true;
    }
    int Number() const { return number_; }

private:
    std::string_view rest_;
    bool done_ = false;
    int number_ = 0;
};

std::string LowerKey(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// Reads a quoted text starting at s[0] == '"'; returns it and leaves s after the closing quote.
std::string ParseQuoted(std::string_view& s, int line) {
    std::string out;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= s.size())
            throw RegParseError(line, "unterminated string");
        const char c = s[i];
        if (c == '"')
            break;
        if (c == '\\') {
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
    if (digits.empty() || digits.size() > 8)
        throw RegParseError(line, "bad number");
    std::uint32_t v = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            throw RegParseError(line, "bad number");
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::string ParseHexBytes(std::string_view s, int line) {
    std::string out;
    s = TrimLeft(TrimRight(s));
    if (s.empty())
        return out;
    for (;;) {
        s = TrimLeft(s);
        std::size_t n = 0;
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
        s.remove_prefix(1);
    }
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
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
        if (i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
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
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

void AppendHex(std::string& out, std::string_view prefix, std::string_view data) {
    out += prefix;
    std::size_t col = out.size() - out.rfind('\n') - 1;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        out += buf;
        col += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++col;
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
    for (const T& element : list)
        if (EqualsIgnoreCase(element.*field, key))
            return &element;
    return nullptr;
}

// The element whose key equals key, or a new one with that key at the end.
template <typename T> T& Named(std::vector<T>& list, std::string T::*field, std::string_view key) {
    if (const T* found = FindNamed(list, field, key))
        return const_cast<T&>(*found);
    list.emplace_back().*field = std::string(key);
    return list.back();
}

} // namespace

const RegSection* FindSection(const RegDocument& doc, std::string_view path) {
    return FindNamed(doc.sections, &RegSection::path, path);
}

RegSection& SectionFor(RegDocument& doc, std::string_view path) {
    return Named(doc.sections, &RegSection::path, path);
}

const RegValue* FindValue(const RegSection& section, std::string_view name) {
    return FindNamed(section.values, &RegValue::name, name);
}

RegValue& ValueFor(RegSection& section, std::string_view name) {
    return Named(section.values, &RegValue::name, name);
}

RegDocument ParseRegText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    RegDocument doc;
    // Names are found through indexes, so that the parse stays linear in the text's size.
    std::unordered_map<std::string, std::size_t> sectionIndex;
    std::vector<std::unordered_map<std::string, std::size_t>> valueIndex;
    std::size_t section = 0;
    bool inSection = false;
    bool headerSeen = false;
    LineReader lines(text);
    std::string_view raw;
    while (lines.Next(raw)) {
        const int lineNo = lines.Number();
        std::string_view line = TrimRight(TrimLeft(raw));
        if (line.empty() || line.front() == ';')
            continue;
        if (!headerSeen) {
            if (line != Header)
                throw RegParseError(lineNo, "missing header");
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']' || line[1] == '-')
                throw RegParseError(lineNo, "bad section");
            const std::string_view path = line.substr(1, line.size() - 2);
            const auto [it, added] = sectionIndex.try_emplace(LowerKey(path), doc.sections.size());
            if (added) {
                doc.sections.push_back({std::string(path), {}});
                valueIndex.emplace_back();
            }
            section = it->second;
            inSection = true;
            continue;
        }
        if (!inSection)
            throw RegParseError(lineNo, "value outside a section");
        RegValue value;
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
            if (!TrimLeft(line).empty())
                throw RegParseError(lineNo, "text after string");
            value.type = 1;
            value.data = s + '\0';
        } else if (line.substr(0, 6) == "dword:") {
            const std::uint32_t v = ParseHexNumber(line.substr(6), lineNo);
            value.type = 4;
            AppendLittleEndian(value.data, v);
        } else if (line.substr(0, 3) == "hex") {
            line.remove_prefix(3);
            value.type = 3;
            if (!line.empty() && line.front() == '(') {
                const auto close = line.find(')');
                if (close == std::string_view::npos)
                    throw RegParseError(lineNo, "bad hex type");
                value.type = ParseHexNumber(line.substr(1, close - 1), lineNo);
                line.remove_prefix(close + 1);
            }
            if (line.empty() || line.front() != ':')
                throw RegParseError(lineNo, "bad hex value");
            line.remove_prefix(1);
            // A long list goes on over lines that end in a backslash.
            std::string list;
            for (;;) {
                if (!line.empty() && line.back() == '\\') {
                    list += line.substr(0, line.size() - 1);
                    if (!lines.Next(raw))
                        throw RegParseError(lineNo, "continuation at end of file");
                    line = TrimRight(TrimLeft(raw));
                    continue;
                }
                list += line;
                break;
            }
            value.data = ParseHexBytes(list, lineNo);
        } else {
            throw RegParseError(lineNo, "bad value");
        }
        // Of two values of the same name the later one holds, spelling included.
        auto& values = doc.sections[section].values;
        const auto [it, added] =
            valueIndex[section].try_emplace(LowerKey(value.name), values.size());
        if (added)
            values.push_back(std::move(value));
        else
            values[it->second] = std::move(value);
    }
    if (!headerSeen && !text.empty())
        throw RegParseError(1, "missing header");
    return doc;
}

std::string FormatRegText(const RegDocument& doc) {
    std::string out(Header);
    out += "\n\n";
    for (const auto& s : doc.sections) {
        out += '[';
        out += s.path;
        out += "]\n";
        for (const auto& v : s.values) {
            if (v.name.empty())
                out += '@';
            else
                AppendQuoted(out, v.name);
            out += '=';
            if (QuotedFits(v)) {
                AppendQuoted(out, std::string_view(v.data.data(), v.data.size() - 1));
            } else if (v.type == 4 && v.data.size() == 4) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", LittleEndian(v.data));
                out += buf;
            } else if (v.type == 3) {
                AppendHex(out, "hex:", v.data);
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                AppendHex(out, buf, v.data);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}
