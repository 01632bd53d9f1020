// SPDX-License-Identifier: GPL-3.0-or-later
// The account table with its file on Windows: saved and loaded with every byte, the next ID
// kept, a 0-byte file, a write-protected file.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "platform/core/Exception.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Not Kontenschluessel(): the settings tests change it in the registry meanwhile.
const std::string Key = "ujzde8gxd6ncf10epf91d";

// Runs each test in a fresh folder that is also the current directory, and puts both back
// afterwards. The tests share nothing but Key and the Add helper.
class AccountTableWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps two test processes apart. The removal first clears what an earlier
        // process with the same ID may have left, as create_directories returns false for a folder
        // that exists.
        dir =
            fs::temp_directory_path() / ("kuvertix-table-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
        old = fs::current_path();
        fs::current_path(dir); // the file is found in the current directory
    }
    void TearDown() override {
        // Leave the folder first: Windows does not delete the current directory of a running
        // process.
        fs::current_path(old);
        // Takes back the read-only mark from WriteProtectedFile, which can stop the deletion. In a
        // test without the file the call just fails, and its result is ignored.
        SetFileAttributesW((dir / "Kuvertix.cds").c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir);
    }
    // Stores the password scrambled with Key; the tests get it back by a second Kodieren with the
    // same key.
    static void Add(AccountTable& t, const std::string& name, const std::string& password) {
        t.Append();
        t.SetField("Verbindung", name);
        t.SetField("Servername", "pop." + name + ".example");
        t.SetField("Benutzername", "u\xc3\xa4");
        t.SetField("Passwort", Kodieren(password, Key));
        t.Post();
    }
    fs::path dir, old;
};

TEST_F(AccountTableWin32Test, SavedAndLoaded) {
    std::string password;
    // All byte values but zero; the zero byte is tested by "a\0b", which needs its length 3 given.
    for (int c = 1; c < 256; ++c)
        password += static_cast<char>(c);
    {
        AccountTable t;
        t.Open();
        EXPECT_EQ(t.RecordCount(), 0);
        EXPECT_EQ(t.CurrentID(), 0);
        Add(t, "eins", "geheim");
        Add(t, "zwei", password);
        Add(t, "drei", "x");
        // Index 1 is "zwei" with ID 2. Its ID is not given out again, so "vier" gets 4 and the
        // list reads 1, 3, 4.
        t.SetCurrentIndex(1);
        t.Delete();
        Add(t, "vier", std::string("a\0b", 3));
        t.Close();
    }
    ASSERT_TRUE(fs::exists("Kuvertix.cds"));
    AccountTable t;
    t.Open();
    ASSERT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.IDs(), (std::vector<std::int32_t>{1, 3, 4}));
    EXPECT_EQ(t.RecordAt(0).Verbindung, "eins");
    EXPECT_EQ(t.RecordAt(0).Benutzername, "u\xc3\xa4");
    EXPECT_EQ(Kodieren(t.RecordAt(0).Passwort, Key), "geheim");
    EXPECT_EQ(Kodieren(t.RecordAt(2).Passwort, Key), std::string("a\0b", 3));
    Add(t, "fünf", password);
    EXPECT_EQ(t.CurrentID(), 5); // the next ID came back with the file
    EXPECT_EQ(Kodieren(t.FieldByName("Passwort"), Key), password);
    t.Close();
}

TEST_F(AccountTableWin32Test, EmptyFileIsLikeNone) {
    std::ofstream("Kuvertix.cds").close();
    AccountTable t;
    t.Open();
    EXPECT_EQ(t.RecordCount(), 0);
    t.Reload(); // the close within writes the empty table
    EXPECT_GT(fs::file_size("Kuvertix.cds"), 0u);
    Add(t, "a", "b");
    EXPECT_EQ(t.CurrentID(), 1);
}

TEST_F(AccountTableWin32Test, WriteProtectedFile) {
    {
        AccountTable t;
        t.Open();
        Add(t, "a", "b");
        t.Close();
    }
    const auto before = fs::file_size("Kuvertix.cds");
    ASSERT_TRUE(SetFileAttributesW(L"Kuvertix.cds", FILE_ATTRIBUTE_READONLY));
    AccountTable t;
    t.Open();
    Add(t, "c", "d");
    try {
        t.SaveToFile();
        FAIL() << "saved";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "Datei Kuvertix.cds kann nicht erstellt werden");
    }
    EXPECT_EQ(fs::file_size("Kuvertix.cds"), before);
    // Close saves too and so meets the same error, yet the table must end up closed.
    EXPECT_THROW(t.Close(), EFCreateError);
    EXPECT_FALSE(t.Active());
    try {
        t.RecordAt(0);
        FAIL() << "read a closed table";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Operation bei geschlossener Datenmenge nicht ausführbar");
    }
}

} // namespace
