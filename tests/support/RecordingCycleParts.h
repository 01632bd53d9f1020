// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check cycle's parts for tests of its logic, without a toolkit: they record what the
// cycle asks of them, and the POP3 client answers from a table of mailboxes when the test
// lets its pending callbacks run (as the event loop would, later and one at a time).
#include "mailwatch/CycleParts.h"
#include "platform/core/Boxes.h"
#include "platform/core/Exception.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RecordingTimer final : public CheckTimer {
public:
    std::uint32_t Interval() const override { return interval; }
    void SetInterval(std::uint32_t milliseconds) override { interval = milliseconds; }
    std::uint32_t interval = 60000;
};

class RecordingProbe final : public ProbeSocket {
public:
    std::string Host() const override { return host; }
    void SetHost(const std::string& h) override { host = h; }
    void Open() override { ++opened; }
    void Close() override { ++closed; }
    std::string host;
    int opened = 0, closed = 0;
};

// A mailbox: its password and message count; a wrong password is refused at PASS with the
// server's reply `refusal` (empty: a reply not shown).
struct TestMailbox {
    std::string password;
    std::int32_t count = 0;
    std::string refusal = "-ERR Anmeldung fehlgeschlagen";
};

class ScriptedMailboxClient final : public MailboxClient {
public:
    std::map<std::string, TestMailbox> mailboxes;           // by user name
    std::function<void(const std::string& user)> onConnect; // runs as an account is asked
    std::vector<std::string> asked;                         // the users, in order

    void SetLogin(const std::string&, const std::string& u, const std::string& p) override {
        user_ = u;
        password_ = p;
    }
    void Connect(Done done) override {
        asked.push_back(user_);
        if (onConnect)
            onConnect(user_);
        std::exception_ptr error;
        const auto found = mailboxes.find(user_);
        if (found == mailboxes.end() || found->second.password != password_) {
            // An empty refusal: the error as a reply that held the password gives it, the
            // reason alone.
            const std::string refusal =
                found == mailboxes.end() ? TestMailbox().refusal : found->second.refusal;
            error = std::make_exception_ptr(
                EPop3Error(refusal.empty() ? EPop3Error("", Pop3Failure::Pass).Reason()
                                           : "Server antwortet negativ: " + refusal,
                           Pop3Failure::Pass));
        }
        count_ = error ? 0 : found->second.count;
        pending_.push_back([done = std::move(done), error] { done(error); });
    }
    std::int32_t MessageCount() const override { return count_; }
    void Disconnect(Done done) override {
        pending_.push_back([done = std::move(done)] { done(nullptr); });
    }
    bool Busy() const override { return !pending_.empty(); }

    // Runs the pending callbacks, and those they start, until none is left.
    void RunPending() {
        while (!pending_.empty()) {
            auto next = std::move(pending_.front());
            pending_.pop_front();
            next();
        }
    }

private:
    std::string user_, password_;
    std::int32_t count_ = 0;
    std::deque<std::function<void()>> pending_;
};

class RecordingPlayer final : public SoundPlayer {
public:
    void PlayFile(const std::string& fileName) override { played.push_back(fileName); }
    std::vector<std::string> played;
};

class RecordingDisplay final : public MailDisplay {
public:
    void SetHint(const std::string& h) override { hint = h; }
    void ShowEnvelope(Envelope e) override { envelope = e; }
    std::string hint;
    Envelope envelope = Envelope::Closed;
};

class RecordingBoxes final : public Boxes {
public:
    void MessageBox(const std::string& text) override { shown.push_back(text); }
    bool Confirm(const std::string& text) override {
        shown.push_back(text);
        return confirmAnswer;
    }
    bool ConfirmOkCancel(const std::string& text) override {
        shown.push_back(text);
        return confirmAnswer;
    }
    void ShowErrorText(const std::string& message) override { shown.push_back(message); }
    std::vector<std::string> shown;
    bool confirmAnswer = true;
};

class RecordingLog final : public FailureLog {
public:
    // Kept as written: a line break inside a line would show as one here.
    void WriteLine(const std::string& line) override { text += line + "\n"; }
    std::string text;
};
