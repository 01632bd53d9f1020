// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Funktionen.h"

#include "platform/core/Exception.h"
#include "platform/core/RegistryStore.h"
#include "platform/core/Text.h"

#include <vector>

std::int32_t SpannePOP = 15;
std::int32_t SpanneINet = 1;
bool AudioAn = false;
std::string Audiodatei;
std::string Testserver;
bool MeldungAn = true;

std::int32_t MailSumme = 0;
bool MailVorhanden = false;

void FunktionenInitialisieren() {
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
    ~KeyGuard() { store_.CloseKey(key_); }
    reg::Key Get() const { return key_; }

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

void WriteString(RegistryStore& store, reg::Key key, const std::string& name,
                 const std::string& text) {
    // A text with a zero byte inside ends there, as the stored text would.
    WriteValue(store, key, name, reg::Sz, std::string(text.c_str()) + '\0');
}

// A configuration value: the store's text of that name, else the fallback.
std::string ConfigValue(const std::string& name, const std::string& fallback) {
    RegistryStore& store = CurrentUserRegistry();
    reg::Key key = 0;
    if (store.OpenKey(KeyPath, &key) != reg::Success)
        return fallback;
    KeyGuard guard(store, key);
    if (!ValueExists(store, key, name))
        return fallback;
    return ReadString(store, key, name);
}

} // namespace

void EinstellungenLesen() {
    RegistryStore& store = CurrentUserRegistry();
    reg::Key key = 0;
    if (store.OpenKey(KeyPath, &key) != reg::Success)
        return;
    store.CloseKey(key);
    if (store.OpenKey(KeyPath, &key) != reg::Success)
        return;
    KeyGuard guard(store, key);
    if (ValueExists(store, key, "SpannePOP"))
        SpannePOP = ReadInteger(store, key, "SpannePOP");
    if (ValueExists(store, key, "SpanneINet"))
        SpanneINet = ReadInteger(store, key, "SpanneINet");
    if (ValueExists(store, key, "AudioAn"))
        AudioAn = ReadInteger(store, key, "AudioAn") != 0;
    if (ValueExists(store, key, "Audiodatei"))
        Audiodatei = ReadString(store, key, "Audiodatei");
    if (ValueExists(store, key, "Testserver"))
        Testserver = ReadString(store, key, "Testserver");
    if (ValueExists(store, key, "MeldungAn"))
        MeldungAn = ReadInteger(store, key, "MeldungAn") != 0;
}

void EinstellungenSchreiben() {
    RegistryStore& store = CurrentUserRegistry();
    reg::Key key = 0;
    if (store.CreateKey(KeyPath, &key) != reg::Success)
        return;
    KeyGuard guard(store, key);
    WriteInteger(store, key, "SpannePOP", SpannePOP);
    WriteInteger(store, key, "SpanneINet", SpanneINet);
    WriteInteger(store, key, "AudioAn", AudioAn ? 1 : 0);
    WriteString(store, key, "Audiodatei", Audiodatei);
    WriteString(store, key, "Testserver", Testserver);
    WriteInteger(store, key, "MeldungAn", MeldungAn ? 1 : 0);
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
