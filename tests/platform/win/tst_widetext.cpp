// SPDX-License-Identifier: GPL-3.0-or-later
// Byte strings to UTF-16 and back: UTF-8 as its characters, every other byte kept.
#include "platform/win/WideText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

TEST(WideText, Table) {
    const Case cases[] = {
        {"ascii", "Kuvertix", L"Kuvertix"},
        {"umlauts", "Grüße", L"Gr\u00fc\u00dfe"},
        {"three bytes", "\xe2\x82\xac", L"\u20ac"},
        {"four bytes: a pair", "\xf0\x9f\x93\xa7", L"\xd83d\xdce7"},
        {"zero kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"latin-1 byte escaped", "T\xf6ne", L"T\xdcf6ne"},
        {"cut sequence escaped", "a\xc3", L"a\xdcc3"},
        {"overlong escaped", "\xc0\xaf", L"\xdcc0\xdcaf"},
        {"encoded surrogate escaped", "\xed\xb2\x80", L"\xdced\xdcb2\xdc80"},
        {"above U+10FFFF escaped", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"},
        {"pair then escape", "\xf0\x9f\x93\xa7\x80", L"\xd83d\xdce7\xdc80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideFromBytes(c.bytes), c.wide) << c.name;
        EXPECT_EQ(BytesFromWide(c.wide), c.bytes) << c.name;
    }
}

TEST(WideText, EveryByteStringComesBack) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    EXPECT_EQ(BytesFromWide(WideFromBytes(all)), all);
    // Every pair of bytes, also those that start or end a sequence.
    for (int a = 0x80; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string s{char(a), char(b), char(0xbf), char(0x80)};
            ASSERT_EQ(BytesFromWide(WideFromBytes(s)), s) << a << " " << b;
        }
}

TEST(WideText, ForeignLoneSurrogatesReadAsReplacement) {
    // Not our escapes: a lone high surrogate, a low one below the escape range.
    EXPECT_EQ(BytesFromWide(L"a\xd800"
                            L"b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(BytesFromWide(L"\xdc7f"), "\xef\xbf\xbd");
    EXPECT_EQ(BytesFromWide(L"\xd83d"), "\xef\xbf\xbd"); // a pair cut at the end
}

} // namespace
