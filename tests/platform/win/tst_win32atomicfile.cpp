// SPDX-License-Identifier: GPL-3.0-or-later
// Atomic saves on Windows: replace, write-protected files, the owner-only access list, stale
// temporary files, texts in file names, reading.
#include "platform/core/AtomicFile.h"

#include "platform/win/WideText.h"

#include <aclapi.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Exercises atomic writing, whole-file reading and directory creation against real files in a
// scratch directory under the user's temp path. Tests hand the code under test UTF-8 byte paths
// from Path, then check the result independently through wide names with Content and Names. The
// directory is named after the process ID, so test processes running at once stay apart, while
// tests within one process reuse the same path and depend on its being emptied in between.
class Win32AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, base), 0u);
        dir = fs::path(base) / (L"kuvertix-atomic-" + std::to_wstring(GetCurrentProcessId()));
        // A directory left by an ended process whose ID was reused would otherwise add stray
        // entries to what Names returns.
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
    }
    void TearDown() override {
        // A read-only file can't be deleted on Windows, and the write-protection test leaves one
        // behind, so attributes are reset before the removal. This covers direct children of the
        // directory, not files in subdirectories.
        for (const auto& e : fs::directory_iterator(dir))
            SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir);
    }
    std::string Path(const std::wstring& name) const {
        return BytesFromWide((dir / name).wstring());
    }
    std::string Content(const std::wstring& name) const {
        // Binary mode keeps "\r\n" as two bytes. A missing file also reads as "", so an empty
        // result doesn't prove that the file exists.
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().wstring());
        // Directory iteration has no guaranteed order; sorting lets tests compare against a fixed
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(Win32AtomicFileTest, WritesAndReplaces) {
    // The explicit length 5 is needed because the second byte is NUL: without it the string would
    // end after "K".
    const std::string bytes("K\0\xff\r\n", 5);
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), bytes), 0);
    EXPECT_EQ(Content(L"Kuvertix.cds"), bytes);
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), "second"), 0);
    EXPECT_EQ(Content(L"Kuvertix.cds"), "second");
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), ""), 0);
    EXPECT_EQ(Content(L"Kuvertix.cds"), "");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"Kuvertix.cds"}); // no temporary file left
    std::string back;
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), bytes), 0);
    EXPECT_EQ(ReadWholeFile(Path(L"Kuvertix.cds"), back), 0);
    EXPECT_EQ(back, bytes);
}

TEST_F(Win32AtomicFileTest, FileNamesAsUtf8) {
    // A name written by Windows (UTF-16) and the program's bytes for it address one file.
    const std::string name = Path(L"Gr\u00fc\u00dfe.cds");
    ASSERT_EQ(WriteFileAtomically(name, "x"), 0);
    EXPECT_EQ(Content(L"Gr\u00fc\u00dfe.cds"), "x");
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // \x9f escape.
    EXPECT_NE(name.find("Gr\xc3\xbc\xc3\x9f"
                        "e.cds"),
              std::string::npos);
    // Forward slashes work as separators too.
    std::string forward = name;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::string back;
    EXPECT_EQ(ReadWholeFile(forward, back), 0);
    EXPECT_EQ(back, "x");
}

TEST_F(Win32AtomicFileTest, Errors) {
    // Starts non-empty so that the next check shows a failed read clears the output.
    std::string out = "old";
    EXPECT_EQ(ReadWholeFile(Path(L"missing"), out), ENOENT);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadWholeFile(Path(L"no\\such\\dir"), out), ENOENT);
    EXPECT_EQ(ReadWholeFile(BytesFromWide(dir.wstring()), out), EISDIR);
    EXPECT_EQ(WriteFileAtomically("", "x"), ENOENT);
    // No "sub" exists here: the trailing separator alone marks the target as a directory. "folder"
    // below covers a directory that does exist.
    EXPECT_EQ(WriteFileAtomically(Path(L"sub\\"), "x"), EISDIR);
    EXPECT_EQ(WriteFileAtomically(Path(L"no-dir\\Kuvertix.cds"), "x"), ENOENT);
    ASSERT_TRUE(fs::create_directory(dir / L"folder"));
    EXPECT_EQ(WriteFileAtomically(Path(L"folder"), "x"), EISDIR);
}

// A write-protected file is refused although the move alone would replace it.
TEST_F(Win32AtomicFileTest, WriteProtectedFileRefused) {
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), "old"), 0);
    ASSERT_TRUE(SetFileAttributesW((dir / L"Kuvertix.cds").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), "new"), EACCES);
    EXPECT_EQ(Content(L"Kuvertix.cds"), "old");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"Kuvertix.cds"});
}

TEST_F(Win32AtomicFileTest, StaleTemporaryFilesRemoved) {
    // These streams are temporaries, closed at the end of their statements, so no open handle
    // hinders the removal. The six-character suffix "Ab12Cd" is removed for this target; the
    // nine-character "long-name" and the other target's file must survive.
    std::ofstream(dir / L".Kuvertix.cds.tmp-Ab12Cd") << "half";
    std::ofstream(dir / L".Kuvertix.cds.tmp-long-name") << "not ours";
    std::ofstream(dir / L".Other.cds.tmp-Ab12Cd") << "another file's";
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), "x"), 0);
    // Sorted by code unit: "." (0x2E) comes before "K" (0x4B).
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L".Kuvertix.cds.tmp-long-name",
                                                  L".Other.cds.tmp-Ab12Cd", L"Kuvertix.cds"}));
}

bool UnderWine() {
    // Wine's ntdll exports this function and Windows' own doesn't. The module is loaded in every
    // process, so its handle needs no loading or freeing.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The saved file's access list grants the user alone, and inherits nothing. Wine keeps no
// access lists: it turns ours into the Unix mode and reports that mode as a list (the user
// and SYSTEM), which must then hold no entry for anyone else either.
TEST_F(Win32AtomicFileTest, OwnerOnlyAccess) {
    ASSERT_EQ(WriteFileAtomically(Path(L"Kuvertix.cds"), "secret"), 0);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The returned list points into the descriptor, so sd must stay allocated until the last use
    // of dacl.
    ASSERT_EQ(GetNamedSecurityInfoW((dir / L"Kuvertix.cds").c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &sd),
              ERROR_SUCCESS);
    // A null list would mean full access for everyone, unlike an empty one, which grants nothing.
    ASSERT_NE(dacl, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    // The SID lies inside the user buffer, so it stays valid after the token is closed.
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    BYTE system[SECURITY_MAX_SID_SIZE];
    // The size is both input and output; the token query has overwritten it, so it is set again
    // for this buffer.
    size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    int forUser = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The header is common to all entry types, but SidStart is at this place only in certain
        // ones, so the type is checked before the SID is read.
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = &allowed->SidStart;
        if (EqualSid(sid, userSid))
            ++forUser;
        else
            EXPECT_TRUE(UnderWine() && EqualSid(sid, system)) << "an entry for someone else";
    }
    // Exactly one: an empty list, or a second entry for the user, fails too.
    EXPECT_EQ(forUser, 1);
    if (!UnderWine()) {
        EXPECT_EQ(dacl->AceCount, 1);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        // The protected flag keeps inheritable entries of the parent directory out of this list.
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
    }
    LocalFree(sd);
}

TEST_F(Win32AtomicFileTest, MakeDirectories) {
    // Mixed separators and three missing levels in one call.
    const std::string deep = Path(L"a\\b/c");
    EXPECT_EQ(MakeDirectories(deep, 0700), 0);
    EXPECT_TRUE(fs::is_directory(dir / L"a" / L"b" / L"c"));
    EXPECT_EQ(MakeDirectories(deep, 0700), 0); // already there
    std::ofstream(dir / L"file") << "x";
    EXPECT_EQ(MakeDirectories(Path(L"file"), 0700), ENOTDIR);
    EXPECT_EQ(MakeDirectories("", 0700), ENOENT);
}

} // namespace
