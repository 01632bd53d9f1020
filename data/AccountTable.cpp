// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AccountTable.h"

#include "data/AccountFile.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Exception.h"
#include "platform/core/Text.h"

#include <cerrno>
#include <map>
#include <unordered_map>

namespace {

// Keeps the accounts in memory and ties them to one file. Open loads the rows; Append or Edit
// prepares a buffer, SetField fills it and Post puts it into the rows, so RecordAt and FindID see
// no unfinished edit. SaveToFile posts first, then writes the whole table. Operations that change
// the rows keep the ID index in step and notify the listeners afterwards; SetField and Cancel tell
// them nothing.
constexpr const char* ClosedText = "Operation bei geschlossener Datenmenge nicht ausführbar";
constexpr const char* NoIDLeftText =
    "Kein neuer Datensatz möglich: die größte ID (2147483647) ist bereits vergeben";

// The text field of that name, or null (for "ID" and unknown names).
std::string* TextField(AccountRecord& r, const std::string& name) {
    for (const AccountField& f : AccountFields)
        if (f.text && EqualsIgnoreCase(name, f.name))
            return &(r.*f.text);
    return nullptr;
}

[[noreturn]] void FieldNotFound(const std::string& name) {
    throw EDatabaseError(FormatMessage("Das Feld '%s' wurde nicht gefunden", {name}));
}

} // namespace

// Between operations positions[rows[i].ID] == i holds for each row, and current is a valid index,
// or -1 when there are no rows. buffer counts only while mode is not Browse.
struct AccountTable::Impl {
    enum class Mode { Browse, Appending, Editing };

    std::string fileName;
    bool active = false;
    std::vector<AccountRecord> rows;
    std::unordered_map<std::int32_t, std::size_t> positions; // ID -> index in rows
    std::int64_t nextID = 1; // accountfile::NoIDLeft once the largest ID is given
    int current = -1;
    Mode mode = Mode::Browse;
    AccountRecord buffer; // the record being appended or edited
    std::map<int, Listener> listeners;
    int nextHandle = 1;

    // Only sets entries; the caller must erase that of a removed row. With IDs 4, 7, 9 and 7
    // deleted, IndexFrom(1) moves 9 from position 2 to 1.
    void IndexFrom(std::size_t first) {
        for (std::size_t i = first; i < rows.size(); ++i)
            positions[rows[i].ID] = i;
    }

    // The index of the record with that ID, or -1.
    int PositionOf(std::int32_t id) const {
        const auto it = positions.find(id);
        return it == positions.end() ? -1 : static_cast<int>(it->second);
    }

    // A pending edit is dropped with the rows. The listeners stay, and so does nextID until Load
    // sets it anew.
    void Clear() {
        active = false;
        rows.clear();
        positions.clear();
        current = -1;
        mode = Mode::Browse;
    }

    void CheckActive() const {
        if (!active)
            throw EDatabaseError(ClosedText);
    }

    // A listener removed by another during the round is still called, since the copy holds it. An
    // empty function is skipped because calling it would throw. An exception from a listener ends
    // the round and reaches the caller.
    void Notify(Change change) {
        auto copy = listeners; // a listener may remove itself
        for (auto& [handle, listener] : copy)
            if (listener)
                listener(change);
    }

    // The errors thrown here come before any member is changed, so a refused file leaves the
    // object as it was. A missing or empty file yields the default Content: no rows, next ID 1.
    void Load() {
        std::string bytes;
        const int err = ReadWholeFile(fileName, bytes);
        if (err && err != ENOENT)
            throw EFOpenError(FormatMessage("Datei %s kann nicht geöffnet werden", {fileName}));
        accountfile::Content content;
        if (!err && !bytes.empty()) {
            try {
                content = accountfile::Decode(bytes);
            } catch (const accountfile::FormatError& e) {
                using Kind = accountfile::FormatError::Kind;
                if (e.kind == Kind::MissingField)
                    FieldNotFound(e.field);
                if (e.kind == Kind::WrongType)
                    throw EDatabaseError(FormatMessage(
                        "Unterschiedliche Typen für Feld '%s'; erwartet: %s, gefunden: %s",
                        {e.field, e.expected, e.found}));
                // Damaged or not ours: refuse it, so that no save can replace the accounts
                // in it by an empty table.
                throw EFOpenError(FormatMessage("Datei %s kann nicht geöffnet werden", {fileName}));
            }
        }
        rows = std::move(content.records);
        positions.clear();
        IndexFrom(0);
        nextID = content.nextID;
        current = rows.empty() ? -1 : 0;
        mode = Mode::Browse;
        active = true;
    }

    void Save() {
        accountfile::Content content{nextID, rows};
        if (WriteFileAtomically(fileName, accountfile::Encode(content)) != 0)
            throw EFCreateError(FormatMessage("Datei %s kann nicht erstellt werden", {fileName}));
    }

    // The mode is tested first: an append to an empty table has current -1 but a record in buffer.
    const AccountRecord* CurrentRecord() const {
        if (mode != Mode::Browse)
            return &buffer;
        if (current < 0)
            return nullptr;
        return &rows[static_cast<std::size_t>(current)];
    }
};

AccountTable::AccountTable(std::string fileName) : d(std::make_unique<Impl>()) {
    d->fileName = std::move(fileName);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
AccountTable::~AccountTable() = default;

const std::string& AccountTable::FileName() const {
    return d->fileName;
}

void AccountTable::Open() {
    if (d->active)
        return;
    d->Load();
    d->Notify(Change::Reset);
}

void AccountTable::Close() {
    if (!d->active)
        return;
    // The destructor runs on a normal return and while an exception from SaveToFile passes
    // through, so the table ends up closed both ways.
    struct CloseAnyway {
        Impl* d;
        ~CloseAnyway() {
            d->Clear();
            try {
                d->Notify(Change::Reset);
            } catch (...) { // a failing view must not turn a failed save into a crash
            }
        }
    } closeAnyway{d.get()};
    SaveToFile();
}

void AccountTable::Reload() {
    if (d->active) {
        // A save that fails leaves the table open as it is: it holds what was read, and a
        // later save tries again.
        SaveToFile();
        d->Clear();
        // Open sends a second Reset once it has loaded, so listeners see a closed table first,
        // then the new rows.
        d->Notify(Change::Reset);
    }
    Open();
}

void AccountTable::SaveToFile() {
    d->CheckActive();
    Post();
    d->Save();
}

bool AccountTable::Active() const {
    return d->active;
}

int AccountTable::RecordCount() const {
    return d->active ? static_cast<int>(d->rows.size()) : 0;
}

int AccountTable::CurrentIndex() const {
    return d->active ? d->current : -1;
}

void AccountTable::SetCurrentIndex(int index) {
    d->CheckActive();
    if (index < 0 || index >= static_cast<int>(d->rows.size()))
        return;
    // Must precede the comparison, because posting an append moves current. With three rows,
    // current 1 and an append pending, SetCurrentIndex(1) finds current at 3 after Post and still
    // has to move back to 1.
    Post();
    if (index == d->current)
        return;
    d->current = index;
    d->Notify(Change::CurrentChanged);
}

bool AccountTable::LocateID(std::int32_t id) {
    d->CheckActive();
    const int index = d->PositionOf(id);
    if (index < 0)
        return false;
    SetCurrentIndex(index);
    return true;
}

std::int32_t AccountTable::CurrentID() const {
    if (!d->active)
        return 0;
    const AccountRecord* r = d->CurrentRecord();
    return r ? r->ID : 0;
}

std::string AccountTable::FieldByName(const std::string& name) const {
    d->CheckActive();
    AccountRecord empty;
    const AccountRecord* r = d->CurrentRecord();
    // TextField needs a record it may write to, hence the copy. Without a current record the empty
    // one answers, so known names read as empty and unknown ones still throw.
    AccountRecord copy = r ? *r : empty;
    if (EqualsIgnoreCase(name, "ID"))
        return copy.ID ? std::to_string(copy.ID) : std::string();
    if (const std::string* text = TextField(copy, name))
        return *text;
    FieldNotFound(name);
}

AccountRecord AccountTable::RecordAt(int index) const {
    d->CheckActive();
    if (index < 0 || index >= static_cast<int>(d->rows.size()))
        throw EDatabaseError("Datensatz nicht gefunden");
    return d->rows[static_cast<std::size_t>(index)];
}

std::optional<AccountRecord> AccountTable::FindID(std::int32_t id) const {
    d->CheckActive();
    const int index = d->PositionOf(id);
    if (index < 0)
        return std::nullopt;
    return d->rows[static_cast<std::size_t>(index)];
}

std::vector<std::int32_t> AccountTable::IDs() const {
    d->CheckActive();
    std::vector<std::int32_t> ids;
    ids.reserve(d->rows.size());
    for (const auto& r : d->rows)
        ids.push_back(r.ID);
    return ids;
}

void AccountTable::Append() {
    d->CheckActive();
    // Posting may use up the last ID, so the test of nextID has to follow it.
    Post();
    // An ID is never given twice: past the largest there is no new record.
    if (d->nextID >= accountfile::NoIDLeft)
        throw EDatabaseError(NoIDLeftText);
    d->buffer = AccountRecord{};
    d->mode = Impl::Mode::Appending;
}

void AccountTable::Edit() {
    d->CheckActive();
    if (d->mode != Impl::Mode::Browse)
        return;
    if (d->current < 0) { // an empty table has nothing to edit: the engine appends instead
        Append();
        return;
    }
    d->buffer = d->rows[static_cast<std::size_t>(d->current)];
    d->mode = Impl::Mode::Editing;
}

void AccountTable::SetField(const std::string& name, const std::string& value) {
    d->CheckActive();
    if (d->mode == Impl::Mode::Browse)
        throw EDatabaseError("Datenmenge nicht im Bearbeitungs- oder Einfügemodus");
    // TextField returns null for ID as well, so without this test the error would say that the
    // field was not found.
    if (EqualsIgnoreCase(name, "ID"))
        throw EDatabaseError(FormatMessage("Feld '%s' kann nicht modifiziert werden", {name}));
    std::string* text = TextField(d->buffer, name);
    if (!text)
        FieldNotFound(name);
    *text = value.substr(0, AccountTextWidth);
}

void AccountTable::Post() {
    d->CheckActive();
    switch (d->mode) {
    case Impl::Mode::Browse:
        return;
    case Impl::Mode::Appending:
        // Append let nextID be at most 2147483647, so the cast keeps the value, and the 64-bit
        // counter can step on to 2147483648. The ID is taken only here, so a cancelled append uses
        // none.
        d->buffer.ID = static_cast<std::int32_t>(d->nextID++);
        d->rows.push_back(d->buffer);
        d->positions[d->buffer.ID] = d->rows.size() - 1;
        d->current = static_cast<int>(d->rows.size()) - 1;
        break;
    case Impl::Mode::Editing:
        // SetField refuses ID, so the row keeps its number and positions needs no update.
        d->rows[static_cast<std::size_t>(d->current)] = d->buffer;
        break;
    }
    // Back to Browse before the listeners run, or one that moves the current record would post the
    // same buffer again.
    d->mode = Impl::Mode::Browse;
    d->Notify(Change::RowsChanged);
}

void AccountTable::Cancel() {
    d->CheckActive();
    d->mode = Impl::Mode::Browse;
}

void AccountTable::Delete() {
    d->CheckActive();
    if (d->mode == Impl::Mode::Appending) { // deleting an unposted record drops it
        Cancel();
        return;
    }
    d->mode = Impl::Mode::Browse;
    if (d->current < 0)
        return;
    // The ID must be read before the row is erased. nextID is not lowered for it.
    d->positions.erase(d->rows[static_cast<std::size_t>(d->current)].ID);
    d->rows.erase(d->rows.begin() + d->current);
    d->IndexFrom(static_cast<std::size_t>(d->current));
    // With three rows and current 2, the erase leaves two and current becomes 1; after the only
    // row it becomes -1.
    if (d->current >= static_cast<int>(d->rows.size()))
        d->current = static_cast<int>(d->rows.size()) - 1;
    d->Notify(Change::RowsChanged);
}

bool AccountTable::Editing() const {
    return d->active && d->mode != Impl::Mode::Browse;
}

int AccountTable::AddListener(Listener listener) {
    // Handles only count up, so an old one cannot remove a later listener.
    const int handle = d->nextHandle++;
    d->listeners[handle] = std::move(listener);
    return handle;
}

void AccountTable::RemoveListener(int handle) {
    d->listeners.erase(handle);
}
