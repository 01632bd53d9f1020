// SPDX-License-Identifier: GPL-3.0-or-later
// One program per folder under Wine, with real program starts (instance_holder.exe beside
// this test): a second start hands over and counts only when the running program answered;
// the lock is the folder's, whatever path names it; a holder that never answers gives
// NoAnswer; one that ends meanwhile, is killed or stops answering lets the new start run.
#include "platform/win/SingleInstance.h"
#include "platform/win/WideText.h"
#include "tests/support/Win32Start.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using win32test::ProgramBesideTest;
using win32test::Start;

namespace {

std::wstring HelperPath() {
    return ProgramBesideTest(L"instance_holder.exe");
}

class Win32SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring base = std::wstring(temp) + L"kuvertix-instance-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++counter_);
        folder = base;
        other = base + L"-other";
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW(other.c_str(), nullptr);
    }
    void TearDown() override {
        RemoveDirectoryW(folder.c_str());
        RemoveDirectoryW(other.c_str());
    }
    std::string Folder() const { return "\"" + BytesFromWide(folder) + "\""; }
    std::string Other() const { return "\"" + BytesFromWide(other) + "\""; }
    std::wstring folder, other;
    static inline int counter_ = 0;
};

TEST_F(Win32SingleInstanceTest, ASecondStartHandsOverAndTheFirstShowsItself) {
    Start first(HelperPath(), "hold " + Folder() + " answer");
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.Line(), "First");
    Start second(HelperPath(), "claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 0); // handed over
    EXPECT_EQ(first.Line(), "shown");
    // The same folder by another path (through "." and the parent's "..", in capitals) is
    // the same program; another folder is not.
    std::wstring upper = folder;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    const std::string detour = "\"" + BytesFromWide(folder) + "\\.\\..\\" +
                               BytesFromWide(upper.substr(upper.find_last_of(L'\\') + 1)) + "\"";
    Start third(HelperPath(), "claim " + detour + " 10000");
    EXPECT_EQ(third.Status(), 0);
    EXPECT_EQ(first.Line(), "shown");
    Start elsewhere(HelperPath(), "claim " + Other() + " 10000");
    EXPECT_EQ(elsewhere.Status(), 10); // runs
}

TEST_F(Win32SingleInstanceTest, AHolderThatNeverAnswersGivesNoAnswer) {
    Start first(HelperPath(), "hold " + Folder() + " busy 60000");
    ASSERT_EQ(first.Line(), "First");
    Start second(HelperPath(), "claim " + Folder() + " 1500");
    EXPECT_EQ(second.Status(), 1);
}

TEST_F(Win32SingleInstanceTest, AHolderThatEndsMeanwhileLetsTheNewStartRun) {
    Start first(HelperPath(), "hold " + Folder() + " busy 1500");
    ASSERT_EQ(first.Line(), "First");
    Start second(HelperPath(), "claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
    EXPECT_EQ(first.Status(), 0);
}

TEST_F(Win32SingleInstanceTest, AKilledHolderLeavesTheLockToTheNextStart) {
    Start first(HelperPath(), "hold " + Folder() + " busy 60000");
    ASSERT_EQ(first.Line(), "First");
    first.Kill();
    first.Status();
    Start second(HelperPath(), "claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
}

TEST_F(Win32SingleInstanceTest, AnEndingHolderIsWaitedForNotHandedTo) {
    Start first(HelperPath(), "hold " + Folder() + " stop 1000");
    ASSERT_EQ(first.Line(), "First");
    Start second(HelperPath(), "claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
    EXPECT_EQ(first.Line(), ""); // it was not asked to show itself
}

TEST(Win32SingleInstance, TheLockIsNamedInTheSessionsNamespace) {
    SingleInstance instance(".");
    EXPECT_EQ(instance.LockName().rfind("Local\\Kuvertix-", 0), 0u) << instance.LockName();
    EXPECT_EQ(instance.LockName().find('\\', 6), std::string::npos);
}

} // namespace
