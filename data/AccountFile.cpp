// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AccountFile.h"

#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <set>

namespace accountfile {
namespace {

// Turns a table of account records into bytes and back, without touching any file. Decode checks
// the magic and the closing CRC before it parses a field, then matches the file's own field list
// to AccountFields by name, so the order may differ and extra fields are read and dropped. Encode
// writes the fields in AccountFields order and ends with the CRC. Reader bounds each read, which
// turns a length or count that overruns the data into a FormatError.
constexpr std::string_view Magic("KVXTAB\r\n", 8);
constexpr std::uint16_t Version = 1;

constexpr std::size_t FieldCount = std::size(AccountFields);

FieldType TypeOf(const AccountField& f) {
    return f.text ? FieldType::String : FieldType::AutoInc;
}

class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could for a huge
    // n. The result points into the input, which must outlive it.
    std::string_view Take(std::size_t n) {
        if (n > b_.size() - pos_)
            throw FormatError{};
        const auto s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::uint32_t U(int bytes) { return LittleEndian(Take(static_cast<std::size_t>(bytes))); }
    bool AtEnd() const { return pos_ == b_.size(); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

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
            // One step per bit of the index, lowest first. For i = 128 seven shifts bring c to 1,
            // and the eighth gives 0xEDB88320, which becomes t[128].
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
    // At least twelve bytes, so that size() - 4 below cannot wrap.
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
        // The record loop reads whatever is not a String as four bytes, so an unknown type must be
        // refused here.
        if (f.type < 1 || f.type > 3)
            throw FormatError{};
    }
    // Where each field of our layout sits in the file's records.
    std::array<std::size_t, FieldCount> slot{};
    // The first field with a matching name wins. A file that starts with Passwort, then ID, gives
    // slot[0] = 1 and slot[4] = 0.
    for (std::size_t i = 0; i < FieldCount; ++i) {
        std::size_t found = fields.size();
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (EqualsIgnoreCase(fields[k].name, AccountFields[i].name)) {
                found = k;
                break;
            }
        if (found == fields.size())
            throw FormatError{FormatError::Kind::MissingField, AccountFields[i].name, {}, {}};
        if (fields[found].type != static_cast<std::uint8_t>(TypeOf(AccountFields[i])))
            throw FormatError{FormatError::Kind::WrongType, AccountFields[i].name,
                              TypeName(static_cast<std::uint8_t>(TypeOf(AccountFields[i]))),
                              TypeName(fields[found].type)};
        slot[i] = found;
    }

    Content c;
    c.nextID = r.U(4);
    const std::uint32_t count = r.U(4);
    std::set<std::int32_t> ids;
    std::int32_t maxID = 0;
    // Nothing is reserved from count: one that is too large ends in Take's throw once the bytes
    // run out.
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
        // A number above 2147483647 became negative in the cast, so this refuses it too.
        if (rec.ID <= 0 || !ids.insert(rec.ID).second)
            throw FormatError{};
        maxID = std::max(maxID, rec.ID);
        for (std::size_t i = 1; i < FieldCount; ++i) {
            std::string t = std::move(texts[slot[i]]);
            // The file may declare a wider field than ours; its text is cut, not refused.
            if (t.size() > AccountTextWidth)
                t.resize(AccountTextWidth);
            rec.*AccountFields[i].text = std::move(t);
        }
        c.records.push_back(std::move(rec));
    }
    // Bytes left over before the CRC count as damage. A next ID of 0 or above 2147483648 is
    // refused, but one that is merely too low is raised: 3 with a highest ID of 7 becomes 8.
    if (!r.AtEnd() || c.nextID <= 0 || c.nextID > NoIDLeft)
        throw FormatError{};
    // A number is never given twice, whatever the file claims.
    c.nextID = std::max(c.nextID, std::int64_t(maxID) + 1);
    return c;
}

std::string Encode(const Content& content) {
    std::string out(Magic);
    AppendLittleEndian(out, Version, 2);
    AppendLittleEndian(out, FieldCount, 2);
    for (const auto& f : AccountFields) {
        const std::string_view name(f.name);
        AppendLittleEndian(out, static_cast<std::uint32_t>(name.size()), 1);
        out += name;
        AppendLittleEndian(out, static_cast<std::uint32_t>(TypeOf(f)), 1);
        AppendLittleEndian(out, f.text ? AccountTextWidth : 4, 2);
    }
    AppendLittleEndian(out, static_cast<std::uint32_t>(content.nextID), 4);
    AppendLittleEndian(out, static_cast<std::uint32_t>(content.records.size()), 4);
    for (const auto& rec : content.records) {
        AppendLittleEndian(out, static_cast<std::uint32_t>(rec.ID), 4);
        // Starts at 1 because ID, at index 0, has a null member pointer.
        for (std::size_t i = 1; i < FieldCount; ++i) {
            std::string_view t = rec.*AccountFields[i].text;
            // Keeps the length within the width declared above; Decode refuses a longer one.
            t = t.substr(0, AccountTextWidth);
            AppendLittleEndian(out, static_cast<std::uint32_t>(t.size()), 2);
            out += t;
        }
    }
    // Crc32 runs on out before the append changes it, so the CRC covers everything but itself.
    AppendLittleEndian(out, Crc32(out), 4);
    return out;
}

} // namespace accountfile
