// SPDX-License-Identifier: GPL-3.0-or-later
// One program per folder under Wine, with real program starts (instance_holder.exe beside
// this test): a second start hands over and counts only when the running program answered;
// the lock is the folder's, whatever path names it; a holder that never answers gives
// NoAnswer; one that ends meanwhile, is killed or stops answering lets the new start run.
#include "platform/win/SingleInstance.h"
#include "platform/win/WideText.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring HelperPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"instance_holder.exe";
}

// A start of the helper, its standard output read back line by line.
class Start {
public:
    explicit Start(const std::string& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        CreatePipe(&read_, &write, &inherit, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + HelperPath() + L"\" " + WideFromBytes(arguments);
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info) != FALSE;
        CloseHandle(write);
        if (started_) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
        }
    }
    ~Start() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
                TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        CloseHandle(read_);
    }
    bool Started() const { return started_; }

    // The next line of output, or "" when none came within `ms`.
    std::string Line(DWORD ms = 15000) {
        const ULONGLONG end = GetTickCount64() + ms;
        for (;;) {
            const auto at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr))
                return {}; // the program ended
            if (available > 0) {
                char chunk[256];
                DWORD got = 0;
                ReadFile(read_, chunk, sizeof chunk, &got, nullptr);
                buffer_.append(chunk, got);
                continue;
            }
            if (GetTickCount64() >= end)
                return {};
            Sleep(10); // a pipe has no wait with a timeout
        }
    }

    // The exit status, once the program has ended within `ms`; -1 when it still runs.
    int Status(DWORD ms = 30000) {
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        return static_cast<int>(status);
    }
    void Kill() { TerminateProcess(process_, 9); }

private:
    HANDLE read_ = nullptr;
    HANDLE process_ = nullptr;
    bool started_ = false;
    std::string buffer_;
};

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
    Start first("hold " + Folder() + " answer");
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.Line(), "First");
    Start second("claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 0); // handed over
    EXPECT_EQ(first.Line(), "shown");
    // The same folder by another path (through "." and the parent's "..", in capitals) is
    // the same program; another folder is not.
    std::wstring upper = folder;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    const std::string detour = "\"" + BytesFromWide(folder) + "\\.\\..\\" +
                               BytesFromWide(upper.substr(upper.find_last_of(L'\\') + 1)) + "\"";
    Start third("claim " + detour + " 10000");
    EXPECT_EQ(third.Status(), 0);
    EXPECT_EQ(first.Line(), "shown");
    Start elsewhere("claim " + Other() + " 10000");
    EXPECT_EQ(elsewhere.Status(), 10); // runs
}

TEST_F(Win32SingleInstanceTest, AHolderThatNeverAnswersGivesNoAnswer) {
    Start first("hold " + Folder() + " busy 60000");
    ASSERT_EQ(first.Line(), "First");
    Start second("claim " + Folder() + " 1500");
    EXPECT_EQ(second.Status(), 1);
}

TEST_F(Win32SingleInstanceTest, AHolderThatEndsMeanwhileLetsTheNewStartRun) {
    Start first("hold " + Folder() + " busy 1500");
    ASSERT_EQ(first.Line(), "First");
    Start second("claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
    EXPECT_EQ(first.Status(), 0);
}

TEST_F(Win32SingleInstanceTest, AKilledHolderLeavesTheLockToTheNextStart) {
    Start first("hold " + Folder() + " busy 60000");
    ASSERT_EQ(first.Line(), "First");
    first.Kill();
    first.Status();
    Start second("claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
}

TEST_F(Win32SingleInstanceTest, AnEndingHolderIsWaitedForNotHandedTo) {
    Start first("hold " + Folder() + " stop 1000");
    ASSERT_EQ(first.Line(), "First");
    Start second("claim " + Folder() + " 10000");
    EXPECT_EQ(second.Status(), 10);
    EXPECT_EQ(first.Line(), ""); // it was not asked to show itself
}

TEST(Win32SingleInstance, TheLockIsNamedInTheSessionsNamespace) {
    SingleInstance instance(".");
    EXPECT_EQ(instance.LockName().rfind("Local\\Kuvertix-", 0), 0u) << instance.LockName();
    EXPECT_EQ(instance.LockName().find('\\', 6), std::string::npos);
}

} // namespace
