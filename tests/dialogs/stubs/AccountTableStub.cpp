// Stand-in for the account table until the real one lands: in memory only.
#include "AccountTable.h"

#include "Exception.h"

#include <map>

struct AccountTable::Impl {
    std::string fileName;
    bool active = true;
    std::vector<AccountRecord> rows;
    int current = -1;
    std::int32_t nextID = 1;
    enum class State { Browse, Insert, Edit } state = State::Browse;
    AccountRecord pending;
    std::map<int, Listener> listeners;
    int nextHandle = 1;
    void notify(Change c) {
        auto copy = listeners;
        for (auto& [h, l] : copy)
            l(c);
    }
    void needOpen() const {
        if (!active)
            throw EDatabaseError("Operation bei geschlossener Datenmenge nicht ausführbar");
    }
};

AccountTable::AccountTable(std::string fileName) : d(new Impl) {
    d->fileName = fileName;
}
AccountTable::~AccountTable() = default;
const std::string& AccountTable::FileName() const {
    return d->fileName;
}
void AccountTable::Open() {
    d->active = true;
    d->current = d->rows.empty() ? -1 : 0;
    d->notify(Change::Reset);
}
void AccountTable::Close() {
    d->active = false;
    d->notify(Change::Reset);
}
void AccountTable::Reload() {
    Close();
    Open();
}
void AccountTable::SaveToFile() {}
bool AccountTable::Active() const {
    return d->active;
}
int AccountTable::RecordCount() const {
    return d->active ? int(d->rows.size()) : 0;
}
int AccountTable::CurrentIndex() const {
    return d->active ? d->current : -1;
}
void AccountTable::SetCurrentIndex(int index) {
    d->needOpen();
    if (index < 0 || index >= int(d->rows.size()) || index == d->current)
        return;
    d->current = index;
    d->notify(Change::CurrentChanged);
}
bool AccountTable::LocateID(std::int32_t id) {
    d->needOpen();
    for (int i = 0; i < int(d->rows.size()); ++i)
        if (d->rows[i].ID == id) {
            SetCurrentIndex(i);
            return true;
        }
    return false;
}
std::int32_t AccountTable::CurrentID() const {
    return CurrentIndex() >= 0 ? d->rows[d->current].ID : 0;
}
std::string AccountTable::FieldByName(const std::string& name) const {
    d->needOpen();
    if (d->current < 0)
        return {};
    const AccountRecord& r = d->rows[d->current];
    if (name == "Verbindung")
        return r.Verbindung;
    if (name == "Servername")
        return r.Servername;
    if (name == "Benutzername")
        return r.Benutzername;
    if (name == "Passwort")
        return r.Passwort;
    if (name == "ID")
        return std::to_string(r.ID);
    throw EDatabaseError("Das Feld '" + name + "' wurde nicht gefunden");
}
AccountRecord AccountTable::RecordAt(int index) const {
    d->needOpen();
    return d->rows.at(index);
}
std::optional<AccountRecord> AccountTable::FindID(std::int32_t id) const {
    d->needOpen();
    for (const auto& r : d->rows)
        if (r.ID == id)
            return r;
    return std::nullopt;
}
std::vector<std::int32_t> AccountTable::IDs() const {
    d->needOpen();
    std::vector<std::int32_t> ids;
    for (const auto& r : d->rows)
        ids.push_back(r.ID);
    return ids;
}
void AccountTable::Append() {
    d->needOpen();
    d->state = Impl::State::Insert;
    d->pending = {};
}
void AccountTable::Edit() {
    d->needOpen();
    if (d->current < 0)
        throw EDatabaseError("no record");
    d->state = Impl::State::Edit;
    d->pending = d->rows[d->current];
}
void AccountTable::SetField(const std::string& name, const std::string& value) {
    d->needOpen();
    std::string v = value.substr(0, 255);
    if (d->state == Impl::State::Browse)
        throw EDatabaseError("not editing");
    if (name == "Verbindung")
        d->pending.Verbindung = v;
    else if (name == "Servername")
        d->pending.Servername = v;
    else if (name == "Benutzername")
        d->pending.Benutzername = v;
    else if (name == "Passwort")
        d->pending.Passwort = v;
    else
        throw EDatabaseError("Das Feld '" + name + "' wurde nicht gefunden");
}
void AccountTable::Post() {
    d->needOpen();
    if (d->state == Impl::State::Insert) {
        d->pending.ID = d->nextID++;
        d->rows.push_back(d->pending);
        d->current = int(d->rows.size()) - 1;
    } else if (d->state == Impl::State::Edit) {
        d->rows[d->current] = d->pending;
    }
    d->state = Impl::State::Browse;
    d->notify(Change::RowsChanged);
}
void AccountTable::Cancel() {
    d->state = Impl::State::Browse;
}
void AccountTable::Delete() {
    d->needOpen();
    if (d->current < 0)
        return;
    d->rows.erase(d->rows.begin() + d->current);
    if (d->current >= int(d->rows.size()))
        d->current = int(d->rows.size()) - 1;
    d->notify(Change::RowsChanged);
}
bool AccountTable::Editing() const {
    return d->state != Impl::State::Browse;
}
int AccountTable::AddListener(Listener listener) {
    d->listeners[d->nextHandle] = std::move(listener);
    return d->nextHandle++;
}
void AccountTable::RemoveListener(int handle) {
    d->listeners.erase(handle);
}
