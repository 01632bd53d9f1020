// SPDX-License-Identifier: GPL-3.0-or-later
// The registry store over the real registry (Wine's): result codes, value types, the sizes of
// the 8-bit view, texts as UTF-16 in the registry and as the same bytes in the program.
#include "platform/win/Win32RegistryStore.h"

#include "platform/win/WideText.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

constexpr wchar_t TestKey[] = L"Software\\KuvertixTests\\Store";
constexpr const char* TestPath = "\\Software\\KuvertixTests\\Store";

class Win32RegistryStoreTest : public ::testing::Test {
protected:
    // Its own key: the settings tests may run at the same time in the same prefix.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, TestKey); }
    void TearDown() override {
        if (key)
            store.CloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, TestKey);
    }
    // The value as the registry holds it.
    std::wstring RawText(const wchar_t* name, DWORD expectedType = REG_SZ) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, TestKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                               nullptr, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, expectedType);
        std::wstring out(size / 2, L'\0');
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, TestKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                               out.data(), &size),
                  ERROR_SUCCESS);
        return out;
    }
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TestKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    std::string Read(const std::string& name, reg::Type* type = nullptr) {
        std::uint32_t size = 0;
        EXPECT_EQ(store.QueryValue(key, name, type, &size), reg::Success);
        std::string data(size, '\0');
        EXPECT_EQ(store.ReadValue(key, name, type, data.data(), &size), reg::Success);
        EXPECT_EQ(size, data.size());
        return data;
    }

    Win32RegistryStore store;
    reg::Key key = 0;
};

TEST_F(Win32RegistryStoreTest, KeysAndResultCodes) {
    EXPECT_EQ(store.OpenKey(TestPath, &key), reg::FileNotFound);
    EXPECT_EQ(store.OpenKey("", &key), reg::InvalidParameter);
    EXPECT_EQ(store.OpenKey("\\\\", &key), reg::InvalidParameter);
    EXPECT_EQ(store.OpenKey(TestPath, nullptr), reg::InvalidParameter);
    ASSERT_EQ(store.CreateKey(TestPath, &key), reg::Success); // with the keys above it
    EXPECT_NE(key, 0u);
    EXPECT_EQ(store.CloseKey(key), reg::Success);
    key = 0;
    // Paths with or without the leading backslash, in any case.
    ASSERT_EQ(store.OpenKey("software\\KUVERTIXTESTS\\store", &key), reg::Success);
    reg::Type type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(store.QueryValue(key, "missing", &type, &size), reg::FileNotFound);
    EXPECT_EQ(store.QueryValue(0, "x", &type, &size), reg::InvalidHandle);
    EXPECT_EQ(store.SetValue(0, "x", reg::Dword, "\0\0\0\0", 4), reg::InvalidHandle);
    EXPECT_EQ(store.CloseKey(0), reg::InvalidHandle);
    char buf[4];
    EXPECT_EQ(store.ReadValue(key, "x", &type, buf, nullptr), reg::InvalidParameter);
}

TEST_F(Win32RegistryStoreTest, TypesAndSizes) {
    ASSERT_EQ(store.CreateKey(TestPath, &key), reg::Success);
    const char dword[4] = {0x0f, 0, 0, char(0x80)};
    ASSERT_EQ(store.SetValue(key, "SpannePOP", reg::Dword, dword, 4), reg::Success);
    reg::Type type = 0;
    EXPECT_EQ(Read("spannepop", &type), std::string(dword, 4));
    EXPECT_EQ(type, reg::Dword);
    DWORD raw = 0, rawSize = sizeof raw;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, TestKey, L"SpannePOP", RRF_RT_REG_DWORD, nullptr,
                           &raw, &rawSize),
              ERROR_SUCCESS);
    EXPECT_EQ(raw, 0x8000000fu);

    // A text: 5 characters in the registry, their 6 bytes and the zero in the program.
    ASSERT_EQ(store.SetValue(key, "Testserver", reg::Sz,
                             "Gr\xc3\xbc\xc3\x9f"
                             "e",
                             8),
              reg::Success);
    EXPECT_EQ(RawText(L"Testserver"), std::wstring(L"Gr\u00fc\u00dfe\0", 6));
    std::uint32_t size = 0;
    EXPECT_EQ(store.QueryValue(key, "Testserver", &type, &size), reg::Success);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, reg::Sz);

    // A buffer too small: nothing copied, the size needed.
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(store.ReadValue(key, "Testserver", &type, small, &size), reg::MoreData);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::string(small, 4), "xxxx");
    // As on other systems, a text of up to 4 bytes fits an integer's buffer.
    ASSERT_EQ(store.SetValue(key, "SpanneINet", reg::Sz, "15", 3), reg::Success);
    size = sizeof small;
    EXPECT_EQ(store.ReadValue(key, "SpanneINet", &type, small, &size), reg::Success);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(type, reg::Sz);

    // Writing replaces the value whatever its type; the empty text is one zero.
    ASSERT_EQ(store.SetValue(key, "SpannePOP", reg::Sz, "\0", 1), reg::Success);
    EXPECT_EQ(Read("SpannePOP", &type), std::string("\0", 1));
    EXPECT_EQ(type, reg::Sz);
    EXPECT_EQ(RawText(L"SpannePOP"), std::wstring(L"\0", 1));
    // Other types pass unchanged, also sizes of none and an odd number of bytes.
    ASSERT_EQ(store.SetValue(key, "bin", reg::Binary, "\x01\xff\x00", 3), reg::Success);
    EXPECT_EQ(Read("bin", &type), std::string("\x01\xff\x00", 3));
    EXPECT_EQ(type, reg::Binary);
    ASSERT_EQ(store.SetValue(key, "none", reg::Binary, nullptr, 0), reg::Success);
    EXPECT_EQ(Read("none"), std::string());
}

TEST_F(Win32RegistryStoreTest, TextsFromWindowsReadAsUtf8) {
    const wchar_t path[] = L"%USERPROFILE%\\T\u00f6ne\\\u266b.wav";
    SetRaw(L"Audiodatei", REG_EXPAND_SZ, path, sizeof path);
    const wchar_t name[] = L"K\u00f6nig";
    SetRaw(name, REG_SZ, L"x", 4);
    ASSERT_EQ(store.OpenKey(TestPath, &key), reg::Success);
    reg::Type type = 0;
    // Literally: the variable is not expanded.
    EXPECT_EQ(Read("Audiodatei", &type),
              std::string("%USERPROFILE%\\T\xc3\xb6ne\\\xe2\x99\xab.wav") + '\0');
    EXPECT_EQ(type, reg::ExpandSz);
    EXPECT_EQ(Read("K\xc3\xb6nig"), std::string("x\0", 2));
    // An odd last byte is no UTF-16 unit.
    SetRaw(L"odd", REG_SZ, "a\0b", 3);
    EXPECT_EQ(Read("odd"), "a");
}

TEST_F(Win32RegistryStoreTest, EveryByteKept) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    all += '\0';
    ASSERT_EQ(store.CreateKey(TestPath, &key), reg::Success);
    ASSERT_EQ(store.SetValue(key, "all", reg::Sz, all.data(), std::uint32_t(all.size())),
              reg::Success);
    ASSERT_EQ(store.SetValue(key, "\xe4", reg::Sz, "n\0", 2), reg::Success);
    EXPECT_EQ(store.CloseKey(key), reg::Success);
    key = 0;
    ASSERT_EQ(store.OpenKey(TestPath, &key), reg::Success);
    EXPECT_EQ(Read("all"), all);
    EXPECT_EQ(Read("\xe4"), std::string("n\0", 2));
    // In the registry: ASCII as itself, a byte outside UTF-8 as its escape.
    const std::wstring raw = RawText(L"all");
    EXPECT_EQ(raw.substr(0, 3), L"\x01\x02\x03");
    EXPECT_EQ(raw[0x7f], L'\xdc80');
    EXPECT_EQ(raw, WideFromBytes(all));
}

TEST(Win32RegistryFactory, MakesTheRegistryStore) {
    const auto store = CreateRegistryStore();
    EXPECT_NE(dynamic_cast<Win32RegistryStore*>(store.get()), nullptr);
}

} // namespace
