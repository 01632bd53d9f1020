// SPDX-License-Identifier: GPL-3.0-or-later
// The failure log of the Windows program: kuvertix.log in the user's local application-data
// folder, one line per failure appended with its time, the line's bytes kept.
#include "mailwatch/win/FailureLogFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Binary mode keeps each CR LF as it lies on disk; text mode would turn it into a bare LF and the
// pattern below could not match. A file that can't be opened reads as empty.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(FailureLogFile, InTheLocalApplicationDataFolder) {
    const FailureLogFile log;
    wchar_t local[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    EXPECT_EQ(log.Path(), std::wstring(local) + L"\\Kuvertix\\kuvertix.log");
    // Nothing has been written yet: the folder must exist as soon as the log object does.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(log.Path()).parent_path()));
}

TEST(FailureLogFile, AppendsOneStampedLineEach) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kuvertix-log-" + std::to_string(GetCurrentProcessId()) + ".log");
    // Lines are appended, so a leftover file under the same process ID would add its own.
    std::filesystem::remove(path);
    FailureLogFile log(path.wstring());
    log.WriteLine("kuvertix: Konto \"Büro\" nicht abgefragt: Anmeldung abgelehnt");
    log.WriteLine("zweite");
    const std::string text = ReadAll(path);
    // The match covers the whole text, so an extra line fails too. "zweite" takes 28 bytes: 19 of
    // time, a space, 6 letters, CR LF.
    const std::regex expected("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d kuvertix: Konto "
                              "\"B\xC3\xBCro\" nicht abgefragt: Anmeldung abgelehnt\r\n"
                              "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d zweite\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    std::filesystem::remove(path);
}

TEST(FailureLogFile, UnwritableFolderDropsTheLine) {
    FailureLogFile log(L"C:\\kein\\solcher\\ordner\\kuvertix.log");
    log.WriteLine("verloren"); // nothing thrown, nothing created
    // Creating even one of the missing parents would make this top folder appear.
    EXPECT_FALSE(std::filesystem::exists("C:\\kein"));
}

} // namespace
