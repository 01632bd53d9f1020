// SPDX-License-Identifier: GPL-3.0-or-later
// The settings in the real registry (Wine's): the cases of every store, first start, writing
// back, texts as UTF-16 in the registry, the configuration values, the scrambling.
#include "data/Funktionen.h"
#include "platform/core/Exception.h"
#include "platform/core/RegFileFormat.h"
#include "platform/win/WideText.h"
#include "tests/data/SettingsCases.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

constexpr wchar_t Key[] = L"Software\\Lindenhaus\\Kuvertix";

class FunktionenWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Lindenhaus");
        FunktionenInitialisieren();
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Lindenhaus"); }

    // Puts the values of a registry export into the key, as Windows would hold them: the
    // texts' bytes as UTF-16, other types as they are.
    static void Seed(std::string_view values) {
        const RegDocument doc = ParseRegText(std::string(SettingsHeader) + std::string(values));
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        for (const RegValue& v : doc.sections.at(0).values) {
            std::string data = v.data;
            if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
                const std::wstring w = WideFromBytes(data);
                data.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
            }
            ASSERT_EQ(RegSetValueExW(k, WideFromBytes(v.name).c_str(), 0, v.type,
                                     reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS);
        }
        RegCloseKey(k);
    }
    static bool KeyExists(const wchar_t* path) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    static DWORD Type(const wchar_t* name) {
        DWORD type = 0;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, Key, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                               nullptr, nullptr),
                  ERROR_SUCCESS);
        return type;
    }
    static std::wstring Text(const wchar_t* name) {
        DWORD type = 0, size = 0;
        RegGetValueW(HKEY_CURRENT_USER, Key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size);
        std::wstring out(size / 2, L'\0');
        RegGetValueW(HKEY_CURRENT_USER, Key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, out.data(),
                     &size);
        return out;
    }
    static DWORD Dword(const wchar_t* name) {
        DWORD v = 0, size = sizeof v;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, Key, name, RRF_RT_REG_DWORD, nullptr, &v, &size),
                  ERROR_SUCCESS);
        return v;
    }
};

TEST_F(FunktionenWin32Test, FirstStartWithoutKey) {
    EinstellungenLesen();
    EXPECT_EQ(SpannePOP, 15);
    EXPECT_EQ(SpanneINet, 1);
    EXPECT_FALSE(AudioAn);
    EXPECT_FALSE(KeyExists(L"Software\\Lindenhaus")); // untouched until written

    EinstellungenSchreiben();
    EXPECT_EQ(Type(L"SpannePOP"), DWORD(REG_DWORD));
    EXPECT_EQ(Dword(L"SpannePOP"), 15u);
    EXPECT_EQ(Dword(L"SpanneINet"), 1u);
    EXPECT_EQ(Dword(L"AudioAn"), 0u);
    EXPECT_EQ(Type(L"Audiodatei"), DWORD(REG_SZ));
    EXPECT_EQ(Text(L"Testserver"), std::wstring(L"\0", 1)); // the empty text: one zero
    EXPECT_EQ(Dword(L"MeldungAn"), 1u);
}

TEST_F(FunktionenWin32Test, MeldungAn) {
    for (const MeldungAnCase& c : MeldungAnCases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Lindenhaus");
        Seed(c.values);
        FunktionenInitialisieren();
        std::string caught;
        try {
            EinstellungenLesen();
        } catch (const ERegistryException& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, c.error);
        EXPECT_EQ(MeldungAn, c.meldung);
        if (!caught.empty())
            continue;
        MeldungAn = !MeldungAn;
        EinstellungenSchreiben();
        EXPECT_EQ(Type(L"MeldungAn"), DWORD(REG_DWORD));
        EXPECT_EQ(Dword(L"MeldungAn"), c.meldung ? 0u : 1u);
    }
}

TEST_F(FunktionenWin32Test, ReadCases) {
    for (const SettingsReadCase& c : SettingsReadCases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Lindenhaus");
        Seed(c.values);
        FunktionenInitialisieren();
        std::string caught;
        try {
            EinstellungenLesen();
        } catch (const ERegistryException& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, c.error);
        EXPECT_EQ(SpannePOP, c.pop);
        EXPECT_EQ(SpanneINet, c.inet);
        EXPECT_EQ(AudioAn, c.audio);
        EXPECT_EQ(Audiodatei, c.file);
        EXPECT_EQ(Testserver, c.server);
    }
}

TEST_F(FunktionenWin32Test, WriteBack) {
    Seed("\"audioan\"=dword:00000002\n"
         "\"Audiodatei\"=hex(2):25,48,4f,4d,45,25,2f,61,00\n"
         "\"Kontenschluessel\"=\"geheim\"\n");
    EinstellungenLesen();
    Testserver = "T\xc3\xb6ne";
    EinstellungenSchreiben();
    EXPECT_EQ(Dword(L"AudioAn"), 1u);
    // The text as read keeps its type; changed, it is written as a plain text.
    EXPECT_EQ(Type(L"Audiodatei"), DWORD(REG_EXPAND_SZ));
    EXPECT_EQ(Text(L"Audiodatei"), std::wstring(L"%HOME%/a\0", 9));
    EXPECT_EQ(Text(L"Testserver"), std::wstring(L"T\u00f6ne\0", 5)); // UTF-16 in the registry
    EXPECT_EQ(Text(L"Kontenschluessel"), std::wstring(L"geheim\0", 7));
    FunktionenInitialisieren();
    EinstellungenLesen();
    EXPECT_TRUE(AudioAn);
    EXPECT_EQ(Audiodatei, "%HOME%/a");
    EXPECT_EQ(Testserver, "T\xc3\xb6ne");
    Audiodatei = "%HOME%/b";
    EinstellungenSchreiben();
    EXPECT_EQ(Type(L"Audiodatei"), DWORD(REG_SZ));
    EXPECT_EQ(Text(L"Audiodatei"), std::wstring(L"%HOME%/b\0", 9));
}

// A value of the wrong type stops the reading; neither it nor the values after it are written
// over at the end, until the user applies settings.
TEST_F(FunktionenWin32Test, UnreadableNotWrittenOver) {
    Seed("\"SpannePOP\"=\"20\"\n\"SpanneINet\"=dword:00000003\n"
         "\"Testserver\"=\"probe.example.org\"\n");
    EXPECT_THROW(EinstellungenLesen(), ERegistryException);
    EinstellungenSchreiben();
    EXPECT_EQ(Type(L"SpannePOP"), DWORD(REG_SZ));
    EXPECT_EQ(Dword(L"SpanneINet"), 3u);
    EXPECT_EQ(Text(L"Testserver"), std::wstring(L"probe.example.org\0", 18));
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(k, L"AudioAn", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
    MarkSettingsApplied();
    EinstellungenSchreiben();
    EXPECT_EQ(Dword(L"SpannePOP"), 15u);
    EXPECT_EQ(Dword(L"SpanneINet"), 1u);
}

TEST_F(FunktionenWin32Test, BytesKept) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    Audiodatei = all;
    Testserver = "Gr\xc3\xbc\xc3\x9f"
                 "e";
    EinstellungenSchreiben();
    EXPECT_EQ(Text(L"Testserver"), std::wstring(L"Gr\u00fc\u00dfe\0", 6));
    FunktionenInitialisieren();
    EinstellungenLesen();
    EXPECT_EQ(Audiodatei, all);
    EXPECT_EQ(Testserver, "Gr\xc3\xbc\xc3\x9f"
                          "e");
}

TEST_F(FunktionenWin32Test, ConfigValues) {
    EXPECT_EQ(Kontenschluessel().size(), 21u);
    EXPECT_EQ(Ersatzschluessel().size(), 31u);
    EXPECT_EQ(TestkontoServer(), "");
    EXPECT_FALSE(KeyExists(L"Software\\Lindenhaus"));
    Seed("\"Kontenschluessel\"=\"k1\"\n\"ersatzschluessel\"=\"e1\"\n"
         "\"TestkontoServer\"=\"pop.test\"\n\"TestkontoPasswort\"=hex(1):70,00\n");
    EXPECT_EQ(Kontenschluessel(), "k1");
    EXPECT_EQ(Ersatzschluessel(), "e1");
    EXPECT_EQ(TestkontoServer(), "pop.test");
    EXPECT_EQ(TestkontoBenutzer(), "");
    EXPECT_EQ(TestkontoPasswort(), "p");
    EXPECT_EQ(Kodieren("ab", " "), Kodieren("ab", "e1"));
}

TEST(KodierenWin32, Cases) {
    for (const KodierenCase& c : KodierenCases) {
        SCOPED_TRACE(c.name);
        const std::string text(c.text), key(c.key);
        EXPECT_EQ(Kodieren(text, key), std::string(c.expected));
        EXPECT_EQ(Kodieren(Kodieren(text, key), key), text);
    }
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string viaDefault = Kodieren(all, Ersatzschluessel());
    for (const std::string& blank : {std::string(), std::string("   "), std::string("\t\n \r")})
        EXPECT_EQ(Kodieren(all, blank), viaDefault);
}

} // namespace
