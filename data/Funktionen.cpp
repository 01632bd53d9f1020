// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Funktionen.h"

#include "platform/core/Exception.h"
#include "platform/core/RegistryStore.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <vector>

std::int32_t SpannePOP = 15;
std::int32_t SpanneINet = 1;
bool AudioAn = false;
std::string Audiodatei;
std::string Testserver;
bool MeldungAn = true;

std::int32_t MailSumme = 0;
bool MailVorhanden = false;

namespace {
// The settings in the order they are read and written, and which of them hold no value read
// from the store because reading failed at or before them.
enum Setting { Pop, Inet, Audio, File, Server, Meldung, SettingCount };
constexpr const char* SettingNames[SettingCount] = {"SpannePOP",  "SpanneINet", "AudioAn",
                                                    "Audiodatei", "Testserver", "MeldungAn"};
bool NotRead[SettingCount] = {};
} // namespace

void FunktionenInitialisieren() {
    for (bool& n : NotRead)
        n = false;
    SpanneINet = 1;
    SpannePOP = 15;
    MailSumme = 0;
    MailVorhanden = false;
    Audiodatei.clear();
    AudioAn = false;
    Testserver.clear();
    MeldungAn = true;
}

namespace {

constexpr const char* KeyPath = "\\Software\\Lindenhaus\\Kuvertix";

// The built-in keys, used when the settings store holds no value of that name.
constexpr const char* DefaultKontenschluessel = "ujzde8gxd6ncf10epf91d";
constexpr const char* DefaultErsatzschluessel = "sdhuusbssmbhbrejnerdsjrvfdssugl";

// Closes the key on every way out.
class KeyGuard {
public:
    KeyGuard(RegistryStore& store, reg::Key key) : store_(store), key_(key) {}
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    ~KeyGuard() {
        if (key_)
            store_.CloseKey(key_);
    }
    reg::Key Get() const { return key_; }
    // Closes now; the result tells whether gathered writes reached the store.
    reg::Result Close() {
        const reg::Key key = key_;
        key_ = 0;
        return store_.CloseKey(key);
    }

private:
    RegistryStore& store_;
    reg::Key key_;
};

bool ValueExists(RegistryStore& store, reg::Key key, const std::string& name) {
    reg::Type type = 0;
    std::uint32_t size = 0;
    return store.QueryValue(key, name, &type, &size) == reg::Success;
}

[[noreturn]] void Fail(const char* pattern, const std::string& name) {
    throw ERegistryException(FormatMessage(pattern, {name}));
}

std::int32_t ReadInteger(RegistryStore& store, reg::Key key, const std::string& name) {
    unsigned char buf[4] = {0, 0, 0, 0};
    std::uint32_t size = sizeof buf;
    reg::Type type = 0;
    if (store.ReadValue(key, name, &type, buf, &size) != reg::Success)
        Fail("Konnte Daten für '%s' nicht holen", name);
    if (type != reg::Dword)
        Fail("Ungültiger Datentyp für '%s'", name);
    return static_cast<std::int32_t>(LittleEndian({reinterpret_cast<const char*>(buf), 4}));
}

std::string ReadString(RegistryStore& store, reg::Key key, const std::string& name) {
    reg::Type type = 0;
    std::uint32_t size = 0;
    if (store.QueryValue(key, name, &type, &size) != reg::Success)
        Fail("Konnte Daten für '%s' nicht holen", name);
    if (size == 0)
        return {};
    std::vector<char> buf(size);
    if (store.ReadValue(key, name, &type, buf.data(), &size) != reg::Success)
        Fail("Konnte Daten für '%s' nicht holen", name);
    if (type != reg::Sz && type != reg::ExpandSz)
        Fail("Ungültiger Datentyp für '%s'", name);
    const std::string data(buf.data(), size);
    return data.substr(0, data.find('\0'));
}

void WriteValue(RegistryStore& store, reg::Key key, const std::string& name, reg::Type type,
                const std::string& data) {
    if (store.SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())) !=
        reg::Success)
        Fail("Konnte Daten für '%s' nicht setzen", name);
}

void WriteInteger(RegistryStore& store, reg::Key key, const std::string& name, std::int32_t v) {
    std::string bytes;
    AppendLittleEndian(bytes, static_cast<std::uint32_t>(v));
    WriteValue(store, key, name, reg::Dword, bytes);
}

// The text a value holds, if it is one (as ReadString reads it), without raising errors.
bool StoredText(RegistryStore& store, reg::Key key, const std::string& name, std::string& text) {
    reg::Type type = 0;
    std::uint32_t size = 0;
    if (store.QueryValue(key, name, &type, &size) != reg::Success ||
        (type != reg::Sz && type != reg::ExpandSz))
        return false;
    std::vector<char> buf(size);
    if (size && store.ReadValue(key, name, &type, buf.data(), &size) != reg::Success)
        return false;
    text.assign(buf.data(), size);
    text.resize(std::min(text.size(), text.find('\0')));
    return true;
}

void WriteString(RegistryStore& store, reg::Key key, const std::string& name,
                 const std::string& text) {
    // A text with a zero byte inside ends there, as the stored text would.
    const std::string value(text.c_str());
    // The same text stays as it is stored (an expandable text keeps its type).
    std::string stored;
    if (StoredText(store, key, name, stored) && stored == value)
        return;
    WriteValue(store, key, name, reg::Sz, value + '\0');
}

// A configuration value: the store's text of that name, else the fallback. A store too large
// to be read holds no value the program can use: the fallback, as for a missing one.
std::string ConfigValue(const std::string& name, const std::string& fallback) {
    RegistryStore& store = CurrentUserRegistry();
    reg::Key key = 0;
    try {
        if (store.OpenKey(KeyPath, &key) != reg::Success)
            return fallback;
    } catch (const ERegistryFileTooLarge&) {
        return fallback;
    }
    KeyGuard guard(store, key);
    if (!ValueExists(store, key, name))
        return fallback;
    return ReadString(store, key, name);
}

} // namespace

void EinstellungenLesen() {
    for (bool& n : NotRead)
        n = false;
    int reached = 0; // the setting being read: it and those after it are not read on an error
    try {
        RegistryStore& store = CurrentUserRegistry();
        StoreUse use(store); // one read of the store for the whole start
        reg::Key key = 0;
        if (store.OpenKey(KeyPath, &key) != reg::Success)
            return;
        store.CloseKey(key);
        if (store.OpenKey(KeyPath, &key) != reg::Success)
            return;
        KeyGuard guard(store, key);
        if (ValueExists(store, key, "SpannePOP"))
            SpannePOP = ReadInteger(store, key, "SpannePOP");
        reached = Inet;
        if (ValueExists(store, key, "SpanneINet"))
            SpanneINet = ReadInteger(store, key, "SpanneINet");
        reached = Audio;
        if (ValueExists(store, key, "AudioAn"))
            AudioAn = ReadInteger(store, key, "AudioAn") != 0;
        reached = File;
        if (ValueExists(store, key, "Audiodatei"))
            Audiodatei = ReadString(store, key, "Audiodatei");
        reached = Server;
        if (ValueExists(store, key, "Testserver"))
            Testserver = ReadString(store, key, "Testserver");
        reached = Meldung;
        if (ValueExists(store, key, "MeldungAn"))
            MeldungAn = ReadInteger(store, key, "MeldungAn") != 0;
    } catch (...) {
        // What is stored there stays as stored until the user applies new settings.
        for (int i = reached; i < SettingCount; ++i)
            NotRead[i] = true;
        throw;
    }
}

void MarkSettingsApplied() {
    for (bool& n : NotRead)
        n = false;
}

void EinstellungenSchreiben() {
    RegistryStore& store = CurrentUserRegistry();
    const char* first = nullptr; // the first value this save writes
    for (int i = 0; i < SettingCount && !first; ++i)
        if (!NotRead[i])
            first = SettingNames[i];
    if (!first)
        return; // nothing but values that could not be read: they stay as stored
    StoreUse use(store);
    reg::Key key = 0;
    if (store.CreateKey(KeyPath, &key) != reg::Success)
        return;
    KeyGuard guard(store, key);
    if (!NotRead[Pop])
        WriteInteger(store, key, "SpannePOP", SpannePOP);
    if (!NotRead[Inet])
        WriteInteger(store, key, "SpanneINet", SpanneINet);
    if (!NotRead[Audio])
        WriteInteger(store, key, "AudioAn", AudioAn ? 1 : 0);
    if (!NotRead[File])
        WriteString(store, key, "Audiodatei", Audiodatei);
    if (!NotRead[Server])
        WriteString(store, key, "Testserver", Testserver);
    if (!NotRead[Meldung])
        WriteInteger(store, key, "MeldungAn", MeldungAn ? 1 : 0);
    // The store may gather the writes and save them all at the close.
    if (guard.Close() != reg::Success)
        Fail("Konnte Daten für '%s' nicht setzen", first);
}

std::string Kodieren(std::string text, std::string key) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    bool allBlank = true;
    for (const char c : key)
        if (!blank(c)) {
            allBlank = false;
            break;
        }
    if (allBlank) {
        // Scrambling never fails: an unreadable or blank configured key gives the built-in one.
        try {
            key = Ersatzschluessel();
        } catch (const Exception&) {
            key.clear();
        }
        if (key.empty())
            key = DefaultErsatzschluessel;
    }
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
    return text;
}

std::string Kontenschluessel() {
    return ConfigValue("Kontenschluessel", DefaultKontenschluessel);
}
std::string Ersatzschluessel() {
    return ConfigValue("Ersatzschluessel", DefaultErsatzschluessel);
}
std::string TestkontoServer() {
    return ConfigValue("TestkontoServer", {});
}
std::string TestkontoBenutzer() {
    return ConfigValue("TestkontoBenutzer", {});
}
std::string TestkontoPasswort() {
    return ConfigValue("TestkontoPasswort", {});
}
