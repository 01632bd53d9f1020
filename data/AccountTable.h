// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The account table: an in-memory table of account records bound to the accounts file.
// Field texts are byte strings; every byte (zero included) is kept, a longer text is cut to
// the field width.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AccountRecord {
    std::int32_t ID = 0;
    std::string Verbindung;
    std::string Servername;
    std::string Benutzername;
    std::string Passwort; // scrambled form, any bytes
};

// The fields of a record, defined here once for the accounts file, the table and the windows:
// in the file's order, the number first, then the texts, each of at most AccountTextWidth
// bytes.
struct AccountField {
    const char* name;
    std::string AccountRecord::*text; // null for the number, "ID"
};
inline constexpr std::size_t AccountTextWidth = 255;
inline constexpr AccountField AccountFields[] = {
    {"ID", nullptr},
    {"Verbindung", &AccountRecord::Verbindung},
    {"Servername", &AccountRecord::Servername},
    {"Benutzername", &AccountRecord::Benutzername},
    {"Passwort", &AccountRecord::Passwort},
};

class AccountTable {
public:
    // The listener learns of every change: rows added, changed or removed, the current record
    // moved, the table opened or closed. Views re-read what they show.
    enum class Change { Reset, RowsChanged, CurrentChanged };
    using Listener = std::function<void(Change)>;

    explicit AccountTable(std::string fileName = "Kuvertix.cds");
    AccountTable(const AccountTable&) = delete;
    AccountTable& operator=(const AccountTable&) = delete;
    ~AccountTable(); // does not save: the owner closes the table (Close) at an orderly end

    const std::string& FileName() const;

    // Opens from the file; a missing or 0-byte file gives the empty table. First record current.
    // Throws EFOpenError, EDatabaseError (wrong layout). On failure the table stays closed.
    void Open();
    // Saves (as SaveToFile), then closes. If the save throws, the table is closed anyway.
    // A closed table does nothing.
    void Close();
    // Saves, closes and opens again from the same file. If the save throws, the table stays
    // open as it was (what it holds is not lost, and a later save tries again); only a file
    // that cannot be read back leaves it closed.
    void Reload();
    // Posts a pending edit, then writes the file atomically (0600). Throws EFCreateError.
    void SaveToFile();
    bool Active() const;

    // Rows. Every operation below except CurrentID/RecordCount/CurrentIndex/Editing throws
    // EDatabaseError("Operation bei geschlossener Datenmenge nicht ausführbar") when closed.
    // Moving the current record (SetCurrentIndex, LocateID) posts a pending edit first.
    int RecordCount() const;  // 0 when closed
    int CurrentIndex() const; // -1 when empty or closed
    void SetCurrentIndex(int index);
    bool LocateID(std::int32_t id); // makes that record current; false if none has it
    std::int32_t CurrentID() const; // 0 when empty or closed
    std::string FieldByName(const std::string& name) const; // current record; EDatabaseError
                                                            // "Das Feld '%s' wurde nicht gefunden"
    AccountRecord RecordAt(int index) const; // EDatabaseError "Datensatz nicht gefunden" if
                                             // index is not in 0..RecordCount()-1
    // Without moving the current record; in constant time, as LocateID.
    std::optional<AccountRecord> FindID(std::int32_t id) const;
    std::vector<std::int32_t> IDs() const; // all IDs in table order, without moving the current

    // Editing: Append or Edit, SetField..., Post (or Cancel). Append makes the new record
    // current at Post and gives it the next ID; once 2147483647 has been given, Append throws
    // EDatabaseError and changes nothing. Delete removes the current record; the next
    // one, else the previous one, becomes current (during an Append it drops the new record).
    // Append posts a pending edit first; Edit during an edit does nothing, on an empty table it
    // appends, as the table engine does; Post without an edit does nothing. SetField outside an
    // edit throws EDatabaseError("Datenmenge nicht im Bearbeitungs- oder Einfügemodus"), on "ID"
    // EDatabaseError("Feld 'ID' kann nicht modifiziert werden"), on an unknown name
    // EDatabaseError("Das Feld '%s' wurde nicht gefunden"). While appending, the fields and
    // CurrentID read the new record (ID 0 until Post).
    void Append();
    void Edit();
    void SetField(const std::string& name, const std::string& value);
    void Post();
    void Cancel();
    void Delete();
    bool Editing() const;

    // Returns a handle for RemoveListener.
    int AddListener(Listener listener);
    void RemoveListener(int handle);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
