// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountFile.h"

#include "Text.h"

#include <algorithm>
#include <array>
#include <set>

namespace accountfile {
namespace {

constexpr std::string_view Magic("KVXTAB\r\n", 8);
constexpr std::uint16_t Version = 1;

struct Field {
    const char* name;
    FieldType type;
};
constexpr std::array<Field, 5> Layout{{{"ID", FieldType::AutoInc},
                                       {"Verbindung", FieldType::String},
                                       {"Servername", FieldType::String},
                                       {"Benutzername", FieldType::String},
                                       {"Passwort", FieldType::String}}};

class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    std::string_view Take(std::size_t n) {
        if (n > b_.size() - pos_)
            throw FormatError{};
        const auto s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::uint32_t U(int bytes) {
        const auto s = Take(static_cast<std::size_t>(bytes));
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
        return v;
    }
    bool AtEnd() const { return pos_ == b_.size(); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

void PutU(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string* TextOf(AccountRecord& r, std::size_t field) {
    switch (field) {
    case 1:
        return &r.Verbindung;
    case 2:
        return &r.Servername;
    case 3:
        return &r.Benutzername;
    case 4:
        return &r.Passwort;
    default:
        return nullptr;
    }
}

} // namespace

std::string TypeName(std::uint8_t type) {
    switch (static_cast<FieldType>(type)) {
    case FieldType::String:
        return "String";
    case FieldType::AutoInc:
        return "AutoInc";
    case FieldType::Integer:
        return "Integer";
    }
    return "Unknown";
}

std::uint32_t Crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

Content Decode(std::string_view bytes) {
    if (bytes.size() < Magic.size() + 4 || bytes.substr(0, Magic.size()) != Magic)
        throw FormatError{};
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader crcReader(bytes.substr(bytes.size() - 4));
    if (crcReader.U(4) != Crc32(body))
        throw FormatError{};

    Reader r(body);
    r.Take(Magic.size());
    if (r.U(2) != Version)
        throw FormatError{};
    struct Descriptor {
        std::string name;
        std::uint8_t type;
        std::uint16_t width;
    };
    std::vector<Descriptor> fields(r.U(2));
    for (auto& f : fields) {
        f.name = std::string(r.Take(r.U(1)));
        f.type = static_cast<std::uint8_t>(r.U(1));
        f.width = static_cast<std::uint16_t>(r.U(2));
        if (f.type < 1 || f.type > 3)
            throw FormatError{};
    }
    // Where each field of our layout sits in the file's records.
    std::array<std::size_t, Layout.size()> slot{};
    for (std::size_t i = 0; i < Layout.size(); ++i) {
        std::size_t found = fields.size();
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (EqualsIgnoreCase(fields[k].name, Layout[i].name)) {
                found = k;
                break;
            }
        if (found == fields.size())
            throw FormatError{FormatError::Kind::MissingField, Layout[i].name, {}, {}};
        if (fields[found].type != static_cast<std::uint8_t>(Layout[i].type))
            throw FormatError{FormatError::Kind::WrongType, Layout[i].name,
                              TypeName(static_cast<std::uint8_t>(Layout[i].type)),
                              TypeName(fields[found].type)};
        slot[i] = found;
    }

    Content c;
    c.nextID = r.U(4);
    const std::uint32_t count = r.U(4);
    std::set<std::int32_t> ids;
    std::int32_t maxID = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        std::vector<std::string> texts(fields.size());
        std::vector<std::int32_t> numbers(fields.size());
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].type == static_cast<std::uint8_t>(FieldType::String)) {
                const auto len = r.U(2);
                if (len > fields[k].width)
                    throw FormatError{};
                texts[k] = std::string(r.Take(len));
            } else {
                numbers[k] = static_cast<std::int32_t>(r.U(4));
            }
        }
        AccountRecord rec;
        rec.ID = numbers[slot[0]];
        if (rec.ID <= 0 || !ids.insert(rec.ID).second)
            throw FormatError{};
        maxID = std::max(maxID, rec.ID);
        for (std::size_t i = 1; i < Layout.size(); ++i) {
            std::string t = std::move(texts[slot[i]]);
            if (t.size() > TextWidth)
                t.resize(TextWidth);
            *TextOf(rec, i) = std::move(t);
        }
        c.records.push_back(std::move(rec));
    }
    if (!r.AtEnd() || c.nextID <= 0 || c.nextID > NoIDLeft)
        throw FormatError{};
    // A number is never given twice, whatever the file claims.
    c.nextID = std::max(c.nextID, std::int64_t(maxID) + 1);
    return c;
}

std::string Encode(const Content& content) {
    std::string out(Magic);
    PutU(out, Version, 2);
    PutU(out, Layout.size(), 2);
    for (const auto& f : Layout) {
        const std::string_view name(f.name);
        PutU(out, static_cast<std::uint32_t>(name.size()), 1);
        out += name;
        PutU(out, static_cast<std::uint32_t>(f.type), 1);
        PutU(out, f.type == FieldType::String ? TextWidth : 4, 2);
    }
    PutU(out, static_cast<std::uint32_t>(content.nextID), 4);
    PutU(out, static_cast<std::uint32_t>(content.records.size()), 4);
    for (auto rec : content.records) {
        PutU(out, static_cast<std::uint32_t>(rec.ID), 4);
        for (std::size_t i = 1; i < Layout.size(); ++i) {
            std::string_view t = *TextOf(rec, i);
            t = t.substr(0, TextWidth);
            PutU(out, static_cast<std::uint32_t>(t.size()), 2);
            out += t;
        }
    }
    PutU(out, Crc32(out), 4);
    return out;
}

} // namespace accountfile
