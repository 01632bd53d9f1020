// SPDX-License-Identifier: GPL-3.0-or-later
// The account table as users drive it: sequences of append, edit, delete, move, save, reload,
// close/open and loads of arbitrary files, run against a small model of what the table must
// hold. After each step: the records equal the model's, byte for byte, in order; IDs are
// positive, unique and never given twice; every save loads again; a refused file is left as it
// was.
#include "data/AccountFile.h"
#include "data/AccountTable.h"
#include "fuzz/FuzzSupport.h"
#include "platform/core/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Turns the fuzzer's bytes into at most 64 operations and applies each to a real AccountTable and
// to a Model beside it. One byte picks the operation; its high bits, handed on to the helpers,
// pick variants such as a dropped edit or an overlong text. Compare runs after each step, and
// CheckSaved reads the file back after the steps that must have written it. All inputs of a
// process share one file path, so the file is deleted before each input starts.
constexpr std::int64_t MaxID = INT32_MAX;

// The table's file, in a scratch folder removed at exit.
const std::string& FilePath() {
    // Made once per process, at the first call. The atexit handler cannot capture, so the folder's
    // name sits in a static of its own, constructed before the handler is registered and therefore
    // destroyed after it has run. The file goes first because rmdir removes only an empty folder.
    static const std::string path = [] {
        const std::string dir = MakeScratchFolder();
        static std::string removeAtExit;
        removeAtExit = dir;
        std::atexit([] {
            std::remove((removeAtExit + "/Kuvertix.cds").c_str());
            rmdir(removeAtExit.c_str());
        });
        return dir + "/Kuvertix.cds";
    }();
    return path;
}

std::string ReadFile() {
    return ReadWholeFile(FilePath());
}

// The stream is closed on return, so a table opened next reads all the bytes.
void WriteFile(const std::string& bytes) {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool SameRecord(const AccountRecord& a, const AccountRecord& b) {
    return a.ID == b.ID && a.Verbindung == b.Verbindung && a.Servername == b.Servername &&
           a.Benutzername == b.Benutzername && a.Passwort == b.Passwort;
}

// What the table must hold. The rows stay while the table is closed, since opening it again must
// bring them back. With rows present `current` is a valid index, without rows it is -1.
struct Model {
    bool active = false;
    std::vector<AccountRecord> rows;
    int current = -1;
    // The next ID when known (after a save or an append); else only its lower bound is known.
    std::int64_t next = 0;
    // One past the largest ID seen; deleting a record does not lower it, so a freed ID still
    // counts as used.
    std::int64_t lowerBound = 1;
    std::set<std::int32_t> given; // every ID this table has held since its file was loaded

    // The smallest ID an append may give. After loading IDs 3 and 7, `next` is 0 and this is 8,
    // although the file may name a higher next ID.
    std::int64_t Floor() const { return next ? next : lowerBound; }
};

struct Run {
    std::unique_ptr<AccountTable> table = std::make_unique<AccountTable>(FilePath());
    Model m;

    // Checks only what the table shows through its getters. A closed table must show no records,
    // index -1 and ID 0, whatever rows the model keeps for the next opening.
    void Compare() {
        Check(table->Active() == m.active, "active");
        Check(table->RecordCount() == (m.active ? static_cast<int>(m.rows.size()) : 0), "count");
        Check(table->CurrentIndex() == (m.active ? m.current : -1), "current");
        if (!m.active) {
            Check(table->CurrentID() == 0, "closed table has an ID");
            return;
        }
        std::set<std::int32_t> ids;
        for (std::size_t i = 0; i < m.rows.size(); ++i) {
            const AccountRecord r = table->RecordAt(static_cast<int>(i));
            Check(SameRecord(r, m.rows[i]), "record differs from the model");
            Check(r.ID > 0 && r.ID < m.Floor(), "ID not below the next ID");
            Check(ids.insert(r.ID).second, "ID held twice");
        }
        Check(table->CurrentID() == (m.current < 0 ? 0 : m.rows[std::size_t(m.current)].ID),
              "current ID");
    }

    // The model learns a table read from a file it did not write.
    void Adopt() {
        m.active = true;
        m.rows.clear();
        m.given.clear();
        // The file's own next ID is not asked for here, so it stays unknown until a save or an
        // append reveals it.
        m.next = 0;
        m.lowerBound = 1;
        for (int i = 0; i < table->RecordCount(); ++i) {
            m.rows.push_back(table->RecordAt(i));
            const std::int32_t id = m.rows.back().ID;
            Check(id > 0, "loaded ID not positive");
            Check(m.given.insert(id).second, "loaded ID held twice");
            // Widened before the addition: an ID of INT32_MAX gives 2147483648 instead of
            // overflowing.
            m.lowerBound = std::max(m.lowerBound, std::int64_t(id) + 1);
        }
        m.current = m.rows.empty() ? -1 : 0;
    }

    // After a save: the file loads and holds exactly the model.
    void CheckSaved() {
        accountfile::Content c;
        try {
            c = accountfile::Decode(ReadFile());
        } catch (const accountfile::FormatError&) {
            Check(false, "a saved file does not load");
        }
        Check(c.records.size() == m.rows.size(), "saved record count");
        for (std::size_t i = 0; i < c.records.size(); ++i)
            Check(SameRecord(c.records[i], m.rows[i]), "saved record differs");
        const std::int64_t saved = c.nextID;
        // A next ID not known before need only lie above the IDs seen; a known one must match
        // exactly. From then on the saved value is the known one.
        Check(saved >= m.lowerBound, "saved next ID below a held ID");
        Check(!m.next || saved == m.next, "saved next ID differs");
        m.next = saved;
        // Decoding alone does not show that the table takes the file, so a second table opens it
        // too.
        AccountTable again(FilePath());
        try {
            again.Open();
        } catch (const Exception&) {
            Check(false, "a saved file is refused by the table");
        }
        Check(again.RecordCount() == static_cast<int>(m.rows.size()), "reopened record count");
    }

    std::string Text(Input& in, bool longer) {
        std::size_t len = in.Byte();
        // A length byte of 100 then asks for 300 bytes; the reader gives fewer when the input runs
        // out.
        if (longer)
            len += 200; // past the field width
        return in.Bytes(len);
    }

    void WriteFields(Input& in, AccountRecord& r, std::uint8_t op) {
        // Bit f selects field f: mask 0x05 sets Verbindung and Benutzername. The other fields use
        // up no input and must keep their contents.
        const std::uint8_t mask = in.Byte();
        static const char* const names[] = {"Verbindung", "Servername", "Benutzername", "Passwort"};
        std::string* fields[] = {&r.Verbindung, &r.Servername, &r.Benutzername, &r.Passwort};
        for (int f = 0; f < 4; ++f)
            if (mask & (1 << f)) {
                const std::string value = Text(in, (op & 0x80) && f == 3);
                // The table gets the full text, while the model keeps only the first
                // AccountTextWidth bytes: an overlong value must be cut, not refused.
                table->SetField(names[f], value);
                *fields[f] = value.substr(0, AccountTextWidth);
            }
    }

    void AppendRecord(Input& in, std::uint8_t op, bool viaEdit = false) {
        // Taken before the call, as the catch branch changes m.next.
        const bool exhausted = m.Floor() > MaxID;
        try {
            if (viaEdit)
                table->Edit();
            else
                table->Append();
        } catch (const EDatabaseError& e) {
            // A refusal is right when the known next ID is past the largest, or when it is
            // unknown, as a loaded file may have named one the model has not seen. Afterwards the
            // model takes the IDs as used up, so later appends must be refused too.
            Check(!m.next || m.next > MaxID, "append refused with IDs left");
            Check(e.what()[0] != '\0', "refused append without a text");
            m.next = MaxID + 1;
            return;
        }
        Check(!exhausted, "append accepted after the largest ID was given");
        AccountRecord r;
        WriteFields(in, r, op);
        // Op 0x49 is 73, and 73 % 9 = 1 makes it an append; 0x40 is set and 0x20 is not, so Delete
        // drops it. The model is left untouched: the current row must be the former one again, and
        // a known next ID must not move.
        if (op & 0x40) { // dropped before it is posted
            if (op & 0x20)
                table->Cancel();
            else
                table->Delete();
            return;
        }
        table->Post();
        // The table chooses the ID, so the model learns it only after Post and then checks that it
        // is new.
        r.ID = table->CurrentID();
        Check(r.ID >= m.Floor(), "new ID below the next ID");
        Check(m.given.insert(r.ID).second, "ID given twice");
        m.next = std::int64_t(r.ID) + 1;
        m.lowerBound = m.next;
        m.rows.push_back(r);
        m.current = static_cast<int>(m.rows.size()) - 1;
    }

    void EditRecord(Input& in, std::uint8_t op) {
        // Edit on a table without records must start a new one, so the step is judged as an
        // append.
        if (m.current < 0) { // the engine appends on an empty table
            AppendRecord(in, op, true);
            return;
        }
        table->Edit();
        // Works on a copy, so that after Cancel the model still holds the old values.
        AccountRecord r = m.rows[std::size_t(m.current)];
        WriteFields(in, r, op);
        if (op & 0x40) {
            table->Cancel();
            return;
        }
        table->Post();
        m.rows[std::size_t(m.current)] = r;
    }

    // A well-formed file of the given next ID and records, written here from the layout in
    // AccountFile.h (not by the code under test), so that every number in it is fuzzed.
    static std::string WellFormedFile(Input& in) {
        std::string b("KVXTAB\r\n", 8);
        // Appends the low `bytes` bytes of v, lowest first: put(5, 2) adds 05 00.
        auto put = [&b](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                b += static_cast<char>((v >> (8 * i)) & 0xff);
        };
        auto number = [&in] {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= std::uint32_t(in.Byte()) << (8 * i);
            return v;
        };
        put(1, 2);
        put(5, 2);
        for (const char* name : {"ID", "Verbindung", "Servername", "Benutzername", "Passwort"}) {
            put(static_cast<std::uint32_t>(std::strlen(name)), 1);
            b += name;
            put(name[0] == 'I' ? 2 : 1, 1);
            put(name[0] == 'I' ? 4 : 255, 2);
        }
        put(number(), 4);
        const int count = in.Byte() % 8;
        put(static_cast<std::uint32_t>(count), 4);
        for (int r = 0; r < count; ++r) {
            put(number(), 4);
            for (int f = 0; f < 4; ++f) {
                // At most 255 bytes, the width written in the header above. The length is taken
                // from the text itself, because the input may end early.
                const std::string text = in.Bytes(in.Byte());
                put(static_cast<std::uint32_t>(text.size()), 2);
                b += text;
            }
        }
        // Covers everything before it, so it has to come last.
        put(accountfile::Crc32(b), 4);
        return b;
    }

    void LoadFile(Input& in, std::uint8_t op) {
        std::string bytes;
        if (op & 0x40) {
            bytes = WellFormedFile(in);
        } else {
            std::size_t len = in.Byte();
            len |= std::size_t(in.Byte()) << 8;
            bytes = in.Bytes(len);
        }
        // Put the right checksum in unless asked not to, so that mutations reach the records.
        if (!(op & 0x80) && bytes.size() >= 4) {
            const std::uint32_t crc =
                accountfile::Crc32(std::string_view(bytes).substr(0, bytes.size() - 4));
            for (std::size_t i = 0; i < 4; ++i)
                bytes[bytes.size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
        }
        WriteFile(bytes);
        // Opened in a second table, so that a refusal leaves the old one and the model as they
        // were.
        auto loaded = std::make_unique<AccountTable>(FilePath());
        try {
            loaded->Open();
        } catch (const Exception&) {
            Check(!loaded->Active(), "refused file left the table open");
            loaded->Close();
            loaded.reset();
            // Compared after Close and destruction, so neither of them may write to the refused
            // file.
            Check(ReadFile() == bytes, "a refused file was changed");
            return; // the old table goes on; its next save replaces the refused file
        }
        table = std::move(loaded);
        Adopt();
    }

    void Step(Input& in) {
        const std::uint8_t op = in.Byte();
        if (!m.active) {
            if ((op & 7) == 0) { // the closed table refuses work but shows nothing
                bool refused = false;
                try {
                    table->Append();
                } catch (const EDatabaseError&) {
                    refused = true;
                }
                Check(refused, "closed table accepted an append");
                return;
            }
            // Files are loaded only while the table is open, and closing it saves, so the file
            // still holds the model's rows. Opening puts the current row back to the first.
            table->Open();
            m.active = true;
            m.current = m.rows.empty() ? -1 : 0;
            return;
        }
        switch (op % 9) {
        case 0:
        case 1:
            AppendRecord(in, op);
            break;
        case 2:
            EditRecord(in, op);
            break;
        case 3:
            // With no records this must do nothing; an exception would end the run as unexpected.
            table->Delete();
            if (m.current >= 0) {
                m.rows.erase(m.rows.begin() + m.current);
                // The next record moves into the gap. Deleting the last of three leaves index 2
                // with two rows, so it becomes 1; deleting the only row gives -1.
                if (m.current >= static_cast<int>(m.rows.size()))
                    m.current = static_cast<int>(m.rows.size()) - 1;
            }
            break;
        case 4: {
            // Runs from -2 to 253, so indexes on both sides of the valid range occur; those must
            // leave the current row alone.
            const int index = static_cast<int>(in.Byte()) - 2;
            table->SetCurrentIndex(index);
            if (index >= 0 && index < static_cast<int>(m.rows.size()))
                m.current = index;
            break;
        }
        case 5:
            table->SaveToFile();
            CheckSaved();
            break;
        case 6:
            // The model's rows stay, so Reload has to write unsaved changes before it reads the
            // file again.
            table->Reload();
            CheckSaved();
            m.current = m.rows.empty() ? -1 : 0;
            break;
        case 7:
            // Closing must save as well, which CheckSaved confirms from the file.
            table->Close();
            m.active = false;
            CheckSaved();
            break;
        case 8:
            LoadFile(in, op);
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::remove(FilePath().c_str());
    Input in(data, size);
    Run run;
    // With no file there the table must open empty, with 1 as its next ID.
    run.table->Open();
    run.m.active = true;
    run.m.next = 1;
    // A step takes at least one byte, so the loop ends even without the limit, which bounds the
    // work on long inputs.
    for (int steps = 0; !in.Empty() && steps < 64; ++steps) {
        try {
            run.Step(in);
        } catch (const Exception& e) {
            // Expected refusals are caught inside the steps; an exception that gets here is a
            // finding.
            std::fprintf(stderr, "unexpected error: %s\n", e.what());
            std::abort();
        }
        run.Compare();
    }
    return 0;
}
