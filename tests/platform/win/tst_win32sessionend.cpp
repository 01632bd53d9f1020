// SPDX-License-Identifier: GPL-3.0-or-later
// The session's end as Wine's own "wineboot --end-session" brings it to a running program
// (session_holder.exe beside the test): the program is asked first, with a question allowed,
// and ends its loop once the session does end; a program that refuses goes on running.
#include "tests/support/Win32Start.h"

#include <windows.h>

#include <gtest/gtest.h>

using win32test::ProgramBesideTest;
using win32test::Start;

namespace {

// The end of the session asks console programs too: this test stays to see the result.
BOOL WINAPI StayAtTheSessionsEnd(DWORD event) {
    return event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

int EndSession(const std::string& arguments) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    Start wineboot(std::wstring(system) + L"\\wineboot.exe", arguments);
    return wineboot.Status(60000);
}

class Win32SessionEndTest : public ::testing::Test {
protected:
    void SetUp() override { SetConsoleCtrlHandler(&StayAtTheSessionsEnd, TRUE); }
    void TearDown() override { SetConsoleCtrlHandler(&StayAtTheSessionsEnd, FALSE); }
};

TEST_F(Win32SessionEndTest, TheProgramIsAskedThenItsLoopEnds) {
    Start program(ProgramBesideTest(L"session_holder.exe"), "agree");
    ASSERT_EQ(program.Line(), "ready");
    EXPECT_EQ(EndSession("--end-session"), 0);
    EXPECT_EQ(program.Line(), "query 1");
    EXPECT_EQ(program.Line(), "end");
    EXPECT_EQ(program.Line(), "loop ended");
    EXPECT_EQ(program.Status(), 0);
}

TEST_F(Win32SessionEndTest, AProgramThatRefusesRunsOn) {
    Start program(ProgramBesideTest(L"session_holder.exe"), "refuse");
    ASSERT_EQ(program.Line(), "ready");
    EndSession("--end-session");
    EXPECT_EQ(program.Line(), "query 1");
    EXPECT_EQ(program.Line(1000), ""); // no end
    EXPECT_EQ(program.Status(0), -1);  // still running
}

TEST_F(Win32SessionEndTest, AnotherProgramsRequestToEndComesAsTheSignalAndClosesNoWindow) {
    Start program(ProgramBesideTest(L"session_holder.exe"), "agree");
    ASSERT_EQ(program.Line(), "ready");
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    Start taskkill(std::wstring(system) + L"\\taskkill.exe",
                   "/PID " + std::to_string(program.ProcessId()));
    EXPECT_EQ(taskkill.Status(), 0);
    EXPECT_EQ(program.Line(), "signal 15"); // once, and no window saw a WM_CLOSE
    EXPECT_EQ(program.Line(), "loop ended");
    EXPECT_EQ(program.Status(), 0);
}

} // namespace
