// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/CheckCycle.h"

#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "mailwatch/CycleParts.h"
#include "platform/core/Boxes.h"
#include "platform/core/Exception.h"

#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace {

constexpr std::uint32_t TestMailInterval = 900000;
constexpr std::uint32_t TestFailInterval = 60000;

// Sets a flag for the lifetime of a scope, also when the scope is left by an exception.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace

// The running poll: the IDs taken at its start, read one by one when their turn comes, so the
// table's current record (the settings window's selection) never moves.
struct CheckCycle::Poll {
    std::vector<std::int32_t> ids;
    std::size_t next = 0;
    std::time_t started = std::time(nullptr);
    std::int32_t current = 0; // the account being polled
    std::string name;         // its Verbindung
    std::unordered_set<std::int32_t> polled;
    std::unordered_set<std::int32_t> failed;
    AccountCounts withMail;         // the accounts that have mail, in table order
    std::optional<std::string> key; // Kontenschluessel, read once per poll
};

CheckCycle::CheckCycle(const Parts& parts, AccountTable& table, PollResults& results)
    : parts_(parts), table_(table), results_(results) {}

CheckCycle::~CheckCycle() = default;

void CheckCycle::Stop() {
    poll_.reset();
}

std::uint32_t CheckCycle::IntervalFromMinutes(std::int32_t minutes) {
    // Unsigned arithmetic gives the 32-bit product's bits without signed overflow.
    return static_cast<std::uint32_t>(minutes) * 60000u;
}

std::int32_t CheckCycle::AddCount(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

// ---------------------------------------------------------------------------------------------
// Tick and connectivity probe

void CheckCycle::Timer1Timer() {
    // No accounts, nothing to check: no probe and no box (a closed table still reports its
    // error through the poll).
    if (table_.Active() && table_.RecordCount() == 0)
        return;
    parts_.probe.SetHost(Testserver.empty() ? std::string("localhost") : Testserver);
    parts_.probe.Open();
}

void CheckCycle::Woken() {
    if (parts_.timer.Interval() != 0)
        Timer1Timer();
}

void CheckCycle::ClientSocket1Connect() {
    parts_.probe.Close();
    parts_.display.SetHint("Verbindung offen - POP-Server suchen");
    parts_.timer.SetInterval(IntervalFromMinutes(SpannePOP));
    // One poll or Test at a time on the one client: this cycle's poll is skipped.
    if (PollRunning() || TestRunning() || parts_.client.Busy())
        return;
    StartPoll();
}

void CheckCycle::ClientSocket1Error(int& ErrorCode) {
    ErrorCode = 0;
    // One failure box at a time: a failure while it is open goes straight on.
    if (!failureBoxOpen_) {
        const std::string host = parts_.probe.Host();
        FlagScope open(failureBoxOpen_);
        parts_.boxes.MessageBox("Keine Verbindung zum Server " + host);
    }
    parts_.timer.SetInterval(IntervalFromMinutes(SpanneINet));
    if (MailSumme <= 0)
        parts_.display.SetHint("Keine Internetverbindung");
    else
        parts_.display.SetHint(std::to_string(MailSumme) + " Email vorhanden");
}

void CheckCycle::LookupFailed(const std::exception& error) {
    // One lookup-failure box at a time: a failure while it is open shows nothing more.
    if (lookupBoxOpen_)
        return;
    FlagScope open(lookupBoxOpen_);
    parts_.boxes.ShowErrorText(error.what());
}

// ---------------------------------------------------------------------------------------------
// Mailbox poll

void CheckCycle::StartPoll() {
    MailSumme = 0;
    auto poll = std::make_unique<Poll>();
    poll->ids = table_.IDs();
    poll_ = std::move(poll);
    PollNextAccount();
}

void CheckCycle::PollNextAccount() {
    // Errors reading the table or the key end the poll and reach the error box.
    try {
        while (poll_ && poll_->next < poll_->ids.size()) {
            const std::int32_t id = poll_->ids[poll_->next++];
            const std::optional<AccountRecord> account = table_.FindID(id);
            if (!account)
                continue; // deleted since the poll began
            poll_->current = id;
            poll_->name = account->Verbindung;
            if (!poll_->key)
                poll_->key = Kontenschluessel();
            parts_.client.SetLogin(account->Servername, account->Benutzername,
                                   Kodieren(account->Passwort, *poll_->key));
            parts_.client.Connect(
                [this](std::exception_ptr error) { PollAccountConnected(error); });
            return;
        }
    } catch (...) {
        poll_.reset();
        throw;
    }
    EndPoll();
}

void CheckCycle::PollAccountConnected(std::exception_ptr error) {
    if (!poll_)
        return;
    RecordAccountResult(error);
    if (error) {
        PollNextAccount();
        return;
    }
    MailSumme = AddCount(MailSumme, parts_.client.MessageCount());
    if (parts_.client.MessageCount() > 0)
        poll_->withMail.emplace_back(poll_->name, parts_.client.MessageCount());
    parts_.client.Disconnect([this](std::exception_ptr) {
        // A refused QUIT after a counted STAT is discarded: the count stays.
        if (poll_)
            PollNextAccount();
    });
}

std::string CheckCycle::FailureLine(const std::string& name, const std::string& reason,
                                    const std::string& message) {
    std::string line = "kuvertix: Konto \"" + name + "\" nicht abgefragt: " + reason;
    if (message != reason)
        line += " (" + message + ")";
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?'; // one line, whatever the account's name holds
    return line;
}

// The account's result under its ID, for the settings window; a failure also goes to the
// failure log (the session's log) with the account's name and the reason.
void CheckCycle::RecordAccountResult(std::exception_ptr error) {
    AccountResult result;
    result.when = poll_->started;
    if (!error) {
        result.ok = true;
        result.count = parts_.client.MessageCount();
    } else {
        poll_->failed.insert(poll_->current);
        std::string message;
        try {
            std::rethrow_exception(error);
        } catch (const EPop3Error& e) {
            result.reason = e.Reason();
            message = e.Message();
        } catch (const std::exception& e) {
            result.reason = message = e.what();
        } catch (...) {
            result.reason = message = "Unbekannter Fehler";
        }
        parts_.log.WriteLine(FailureLine(poll_->name, result.reason, message));
    }
    poll_->polled.insert(poll_->current);
    results_.Record(poll_->current, result);
}

void CheckCycle::EndPoll() {
    // An account deleted meanwhile is not counted, and its result goes.
    std::unordered_set<std::int32_t> polled;
    polled.reserve(poll_->polled.size());
    int failed = 0;
    for (std::int32_t id : poll_->polled) {
        if (!table_.FindID(id))
            continue;
        polled.insert(id);
        failed += static_cast<int>(poll_->failed.count(id));
    }
    PollSummary summary;
    summary.when = poll_->started;
    summary.accounts = static_cast<int>(polled.size());
    summary.failed = failed;
    summary.total = MailSumme;
    const AccountCounts withMail = std::move(poll_->withMail);
    poll_.reset();
    results_.Finish(summary, polled);
    Notify(withMail);
}

// ---------------------------------------------------------------------------------------------
// Notification

// The tip's text, with a second line when accounts could not be checked in the last poll.
std::string CheckCycle::WithFailures(std::string hint) const {
    const int failed = results_.Last().failed;
    if (failed > 0)
        hint += "\n" + std::to_string(failed) + (failed == 1 ? " Konto" : " Konten") +
                " nicht abgefragt";
    return hint;
}

std::string CheckCycle::NotificationBody(const std::string& hint, const AccountCounts& withMail) {
    constexpr std::size_t MaxLine = 120;
    std::string line;
    for (const auto& [name, count] : withMail) {
        std::string item = name + ": " + std::to_string(count);
        for (char& c : item)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' '; // a name's line break makes no line of its own
        std::string next = line.empty() ? item : line + ", " + item;
        if (next.size() > MaxLine) {
            line += line.empty() ? "…" : ", …";
            break;
        }
        line = std::move(next);
    }
    return line.empty() ? hint : hint + "\n" + line;
}

void CheckCycle::Notify(const AccountCounts& withMail) {
    const bool hadMail = MailVorhanden;
    const std::int32_t previousTotal = lastPollTotal_;
    lastPollTotal_ = MailSumme;
    if (MailSumme <= 0) {
        MailVorhanden = false;
        parts_.display.ShowEnvelope(MailDisplay::Envelope::Closed);
        parts_.display.SetHint(WithFailures("Keine Emails vorhanden"));
        return;
    }
    std::string soundError;
    if (!MailVorhanden && AudioAn && !Audiodatei.empty()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(Audiodatei), ec)) {
            try {
                parts_.player.PlayFile(Audiodatei);
            } catch (const EMediaError& e) {
                soundError = e.Message(); // shown once the mail is
            }
        }
    }
    MailVorhanden = true;
    parts_.display.ShowEnvelope(MailDisplay::Envelope::Open);
    const std::string hint = WithFailures(std::to_string(MailSumme) + " Email auf dem Server!!");
    parts_.display.SetHint(hint);
    // New mail: at the change from no mail to mail, and when the total rose since the last
    // poll.
    if (notifier_ && MeldungAn && (!hadMail || MailSumme > previousTotal))
        notifier_->NewMail("Neue Emails", NotificationBody(hint, withMail));
    if (!soundError.empty())
        SoundFileFailed(soundError);
}

void CheckCycle::SoundFileFailed(const std::string& message) {
    // One box for a sound file that can't be opened at a time; the next poll after one
    // without mail tries the file again.
    if (soundBoxOpen_)
        return;
    FlagScope open(soundBoxOpen_);
    parts_.boxes.ShowErrorText(message);
}

// ---------------------------------------------------------------------------------------------
// Test button

void CheckCycle::Button1Click() {
    if (PollRunning() || TestRunning() || parts_.client.Busy())
        return;
    parts_.client.SetLogin(TestkontoServer(), TestkontoBenutzer(), TestkontoPasswort());
    testRunning_ = true;
    parts_.client.Connect([this](std::exception_ptr error) { TestConnected(error); });
}

void CheckCycle::TestConnected(std::exception_ptr error) {
    if (error) {
        TestFailed();
        return;
    }
    MailSumme = AddCount(MailSumme, parts_.client.MessageCount());
    if (MailSumme > 0) {
        MailVorhanden = true;
        parts_.timer.SetInterval(TestMailInterval);
        parts_.display.ShowEnvelope(MailDisplay::Envelope::Open);
    }
    parts_.client.Disconnect([this](std::exception_ptr quitError) {
        if (quitError)
            TestFailed();
        else
            testRunning_ = false;
    });
}

void CheckCycle::TestFailed() {
    testRunning_ = false;
    if (!MailVorhanden) {
        parts_.timer.SetInterval(TestFailInterval);
        parts_.display.SetHint("Kuvertix - keine Verbindung offen");
    } else {
        parts_.display.SetHint("Kuvertix - " + std::to_string(MailSumme) +
                               " Emails auf dem Server");
    }
}
