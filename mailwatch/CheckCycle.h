// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check cycle of the main window, for every toolkit: a tick of Timer1 starts the probe;
// a connected probe starts the poll of every account; the poll's end updates the notification
// icon, plays the sound and records the results. The Test button polls the test account. The
// platform's parts come in through small interfaces (CycleParts.h).
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class AccountTable;
class Boxes;
class CheckTimer;
class FailureLog;
class MailDisplay;
class MailNotifier;
class MailboxClient;
class PollResults;
class ProbeSocket;
class SoundPlayer;

class CheckCycle {
public:
    struct Parts {
        CheckTimer& timer;     // Timer1
        ProbeSocket& probe;    // ClientSocket1
        MailboxClient& client; // NMPOP31
        SoundPlayer& player;   // MediaPlayer1
        MailDisplay& display;  // TrayIcon1 with the envelope icons
        Boxes& boxes;
        FailureLog& log;
    };
    // The table and the results outlive the cycle.
    CheckCycle(const Parts& parts, AccountTable& table, PollResults& results);
    ~CheckCycle();
    CheckCycle(const CheckCycle&) = delete;
    CheckCycle& operator=(const CheckCycle&) = delete;

    // Handlers.
    void Timer1Timer();
    void ClientSocket1Connect();
    // A failed probe connection; ErrorCode in/out as the socket's OnError gives it.
    void ClientSocket1Error(int& ErrorCode);
    // A failed probe lookup.
    void LookupFailed(const std::exception& error);
    void Button1Click();
    // After a resume or when the network comes back: a cycle starts as a tick starts it; a
    // stopped timer (interval 0) means no checks, and stays so.
    void Woken();
    // A sound file that can't be opened, reported by a player that checks it later than
    // PlayFile returns (PlayFile may also throw EMediaError at once): its box, one at a time.
    void SoundFileFailed(const std::string& message);

    // New mail is also told through `notifier` (null: not at all).
    void SetNotifier(MailNotifier* notifier) { notifier_ = notifier; }

    // A poll or a Test is using the POP3 client.
    bool PollRunning() const { return poll_ != nullptr; }
    bool TestRunning() const { return testRunning_; }
    // Drops a running poll (the window goes): nothing of it reports afterwards.
    void Stop();

    // Timer interval for a number of minutes: the 32-bit product, read as unsigned.
    static std::uint32_t IntervalFromMinutes(std::int32_t minutes);
    // a + b, held at the 32-bit maximum instead of overflowing.
    static std::int32_t AddCount(std::int32_t a, std::int32_t b);
    // The failure log's line for an account: one line whatever the name or the server's text
    // holds.
    static std::string FailureLine(const std::string& name, const std::string& reason,
                                   const std::string& message);
    // The notification's text: the tip, then the accounts with mail and their counts while
    // that line stays short.
    using AccountCounts = std::vector<std::pair<std::string, std::int32_t>>;
    static std::string NotificationBody(const std::string& hint, const AccountCounts& withMail);

private:
    struct Poll;
    void StartPoll();
    void PollNextAccount();
    void PollAccountConnected(std::exception_ptr error);
    void RecordAccountResult(std::exception_ptr error);
    void EndPoll();
    std::string WithFailures(std::string hint) const;
    void Notify(const AccountCounts& withMail);
    void TestConnected(std::exception_ptr error);
    void TestFailed();

    Parts parts_;
    AccountTable& table_;
    PollResults& results_;
    std::unique_ptr<Poll> poll_;
    bool testRunning_ = false;
    bool failureBoxOpen_ = false;
    bool lookupBoxOpen_ = false;
    bool soundBoxOpen_ = false;
    MailNotifier* notifier_ = nullptr;
    std::int32_t lastPollTotal_ = 0; // the total of the poll before, for the notification
};
