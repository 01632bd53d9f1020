// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Pop3Exchange.h"

#include "platform/core/Exception.h"
#include "platform/core/Text.h"

#include <limits>
#include <utility>

namespace {

// The n-th (0-based) blank-separated word of a line; empty when there is none.
std::string_view Word(std::string_view line, int n) {
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            return {};
        std::size_t end = i;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        // Counts down over the words passed: for "+OK 3 120" and n = 1, "+OK" brings n to 0 and
        // "3" is returned. The result is a view into the caller's line.
        if (n-- == 0)
            return line.substr(i, end - i);
        i = end;
    }
}

} // namespace

bool Pop3Exchange::IsPositive(std::string_view line) {
    // Case matters, and only the first word counts, though "+OK" may stand anywhere in it: "+OK3"
    // is positive, "+ok" and "-ERR +OK" are not.
    return Word(line, 0).find("+OK") != std::string_view::npos;
}

// Whatever is not a decimal number in range gives 0 instead of an error: a missing word, "12a",
// "-5". "+OK 3 120" gives 3.
std::int32_t Pop3Exchange::ParseCount(std::string_view statReply) {
    std::string_view w = Word(statReply, 1);
    bool negative = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    if (w.empty())
        return 0;
    std::int64_t value = 0;
    for (char c : w) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is at most 2147483647 before the next multiplication
        // and the 64-bit sum can't overflow, however long the word is. 2147483648 gives 0.
        if (value > std::numeric_limits<std::int32_t>::max())
            return 0;
    }
    return negative ? 0 : static_cast<std::int32_t>(value);
}

bool Pop3Exchange::SafeCredential(std::string_view text) {
    // The length 3 is needed, as the view would otherwise end before the NUL. A line break inside
    // a name or password would end the USER or PASS line early and turn the rest into a command of
    // its own.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool Pop3Exchange::Waiting() const {
    switch (state_) {
    case State::Idle:
    case State::Connected:
        return false;
    default:
        return true;
    }
}

// Leaves count_ alone, so MessageCount keeps its last value until the next Start. Callers that
// still need failure_, failureKind_ or the password must use them before this call.
void Pop3Exchange::Reset() {
    state_ = State::Idle;
    buffer_.clear();
    failure_.clear();
    failureKind_ = Pop3Failure::Other;
    // clear() alone would set the length and leave the characters in the buffer, so they are
    // overwritten first.
    password_.assign(password_.size(), '\0');
    password_.clear();
    user_.clear();
}

Pop3Exchange::Output Pop3Exchange::Start(std::string user, std::string password) {
    Output out;
    if (state_ != State::Idle) {
        out.done = true;
        out.error = state_ == State::Connected ? pop3text::AlreadyConnected : pop3text::NotIdle;
        out.failure = Pop3Failure::Busy;
        return out;
    }
    // Only after the state check: a Start refused while connected must not wipe the count of the
    // running session.
    count_ = 0;
    if (user.empty() || password.empty()) {
        out.done = true;
        out.error = pop3text::MissingLogin;
        out.failure = Pop3Failure::MissingLogin;
        return out;
    }
    if (!SafeCredential(user) || !SafeCredential(password)) {
        out.done = true;
        out.error = pop3text::UnsafeLogin;
        out.failure = Pop3Failure::UnsafeLogin;
        return out;
    }
    user_ = std::move(user);
    password_ = std::move(password);
    state_ = State::Opening;
    // Nothing to send yet, since the server speaks first in POP3; the bound covers opening the
    // connection.
    out.arm = true;
    return out;
}

Pop3Exchange::Output Pop3Exchange::Opened() {
    Output out;
    if (state_ == State::Opening) {
        state_ = State::Greeting;
        out.arm = true;
    }
    return out;
}

// A server text for an error message: control bytes become '?', and the text stays short
// enough for a message box.
std::string Pop3Exchange::Describe(std::string_view line) const {
    std::string text(line);
    text.resize(Utf8CutLength(text, 200));
    return WithoutControlBytes(std::move(text));
}

// The error text of a negative reply. A reply that holds the password anywhere is not shown at
// all (a masked copy would tell the password by what is left around the mask): the failure's
// German reason stands alone.
std::string Pop3Exchange::Refusal(std::string_view line, Pop3Failure failure) const {
    // The test for empty matters: an empty string is found in every line, which would withhold
    // every reply.
    if (!password_.empty() && line.find(password_) != std::string_view::npos)
        return EPop3Error(std::string(), failure).Reason();
    return FormatMessage(pop3text::Negative, {Describe(line)});
}

// Takes out by value so that commands gathered earlier in the same Received call are kept. With
// quit, done stays unset and the error waits in failure_ until the QUIT reply, a timeout or the
// end of the connection reports it.
Pop3Exchange::Output Pop3Exchange::Fail(Output out, std::string error, Pop3Failure failure,
                                        bool quit) {
    if (quit) {
        // The connection is still in step: end it politely, report once QUIT is answered.
        failure_ = std::move(error);
        failureKind_ = failure;
        state_ = State::QuitAfterFailure;
        out.send += "QUIT\r\n";
        out.arm = true;
        return out;
    }
    Reset();
    out.close = true;
    out.done = true;
    out.ok = false;
    out.error = std::move(error);
    out.failure = failure;
    return out;
}

// Handles one complete reply: a positive one sends the next command and moves the state on with
// it, so each reply is judged by the command it answers.
void Pop3Exchange::Line(Output& out, std::string_view line) {
    const bool positive = IsPositive(line);
    switch (state_) {
    case State::Greeting:
        if (!positive) {
            out = Fail(std::move(out), Refusal(line, Pop3Failure::Greeting), Pop3Failure::Greeting,
                       true);
            return;
        }
        out.send += "USER " + user_ + "\r\n";
        out.arm = true;
        state_ = State::User;
        return;
    case State::User:
        if (!positive) {
            out = Fail(std::move(out), Refusal(line, Pop3Failure::User), Pop3Failure::User, true);
            return;
        }
        out.send += "PASS " + password_ + "\r\n";
        out.arm = true;
        state_ = State::Pass;
        return;
    case State::Pass:
        if (!positive) {
            out = Fail(std::move(out), Refusal(line, Pop3Failure::Pass), Pop3Failure::Pass, true);
            return;
        }
        out.send += "STAT\r\n";
        out.arm = true;
        state_ = State::Stat;
        return;
    case State::Stat:
        if (!positive) {
            out = Fail(std::move(out), Refusal(line, Pop3Failure::Stat), Pop3Failure::Stat, true);
            return;
        }
        count_ = ParseCount(line);
        // The password stays stored while connected, because Refusal must still compare the reply
        // to QUIT with it.
        state_ = State::Connected;
        out.done = true;
        out.ok = true;
        return;
    case State::QuitAfterFailure: {
        // Taken out before Reset clears it. Whether QUIT was answered positively makes no
        // difference, the Connect has failed either way.
        std::string error = std::move(failure_);
        out.failure = failureKind_;
        Reset();
        out.close = true;
        out.done = true;
        out.error = std::move(error);
        return;
    }
    case State::Quit: {
        // Refusal must run before Reset, which wipes the password it looks for.
        std::string error = positive ? std::string() : Refusal(line, Pop3Failure::Quit);
        Reset();
        out.close = true;
        out.done = true;
        out.ok = positive;
        out.error = std::move(error);
        out.failure = Pop3Failure::Quit;
        return;
    }
    default:
        return;
    }
}

Pop3Exchange::Output Pop3Exchange::Received(std::string_view bytes) {
    Output out;
    // Opening counts as waiting for the time bound, but no reply is due before the connection is
    // open.
    auto awaitingReply = [this] { return Waiting() && state_ != State::Opening; };
    if (!awaitingReply())
        return out; // nothing is asked: unsolicited bytes are dropped
    buffer_.append(bytes);
    std::size_t start = 0;
    // One chunk may hold several replies: "+OK\r\n+OK\r\n" in Greeting puts both USER and PASS
    // into out.send and ends in Pass. The condition is tested again for each line, as Line may end
    // the wait.
    while (awaitingReply()) {
        const std::size_t lf = buffer_.find('\n', start);
        if (lf == std::string::npos) {
            // Bounds the buffer when no LF ever comes: 2049 pending bytes pass only if the last is
            // a CR, 2050 never do.
            const std::size_t pending = buffer_.size() - start;
            // A CR may still stand before the LF that ends a line of the maximal length.
            if (pending > MaxLine + 1 || (pending == MaxLine + 1 && buffer_.back() != '\r'))
                return Fail(std::move(out), pop3text::LineTooLong, Pop3Failure::Malformed, false);
            break;
        }
        std::size_t end = lf;
        if (end > start && buffer_[end - 1] == '\r')
            --end;
        // Needed besides the check above, since an overlong line may arrive together with its LF.
        if (end - start > MaxLine)
            return Fail(std::move(out), pop3text::LineTooLong, Pop3Failure::Malformed, false);
        // A copy, because Line may call Reset, which clears buffer_ while the line is in use.
        const std::string line = buffer_.substr(start, end - start);
        start = lf + 1;
        Line(out, line);
    }
    // While a reply is awaited, the incomplete rest is kept for the next chunk. Otherwise it is
    // dropped, so that bytes left over after STAT's reply aren't taken for the reply to a later
    // QUIT.
    if (awaitingReply())
        buffer_.erase(0, start);
    else
        buffer_.clear();
    return out;
}

Pop3Exchange::Output Pop3Exchange::TimedOut() {
    Output out;
    if (!Waiting())
        return out;
    // A Connect already refused by the server reports that refusal, not the missing answer to its
    // QUIT. Both values are read before Reset clears them.
    std::string error = state_ == State::QuitAfterFailure ? failure_ : pop3text::TimeOut;
    out.failure = state_ == State::QuitAfterFailure ? failureKind_ : Pop3Failure::TimedOut;
    Reset();
    out.close = true;
    out.done = true;
    out.error = std::move(error);
    return out;
}

Pop3Exchange::Output Pop3Exchange::PeerClosed() {
    Output out;
    if (state_ == State::Idle)
        return out;
    out.close = true;
    if (state_ == State::Connected) {
        Reset(); // no operation under way: the next Disconnect has nothing to do
        return out;
    }
    std::string error = state_ == State::QuitAfterFailure ? failure_ : pop3text::Closed;
    out.failure = state_ == State::QuitAfterFailure ? failureKind_ : Pop3Failure::Closed;
    Reset();
    out.done = true;
    out.error = std::move(error);
    return out;
}

Pop3Exchange::Output Pop3Exchange::Failed(std::string error, Pop3Failure failure) {
    Output out;
    if (state_ == State::Idle)
        return out;
    out.close = true;
    if (state_ == State::Connected) {
        Reset();
        return out;
    }
    // The refusal that led to QUIT outranks the transport's error, which only concerns the
    // farewell.
    if (state_ == State::QuitAfterFailure) {
        error = failure_;
        failure = failureKind_;
    }
    Reset();
    out.done = true;
    out.error = std::move(error);
    out.failure = failure;
    return out;
}

Pop3Exchange::Output Pop3Exchange::Quit() {
    Output out;
    if (state_ == State::Connected) {
        state_ = State::Quit;
        out.send = "QUIT\r\n";
        out.arm = true;
        return out;
    }
    // Not connected: in Idle there is nothing to end, which counts as success. In a waiting state
    // the call is refused as busy, and the operation under way goes on untouched.
    out.done = true;
    if (state_ == State::Idle) {
        out.ok = true;
    } else {
        out.error = pop3text::NotIdle;
        out.failure = Pop3Failure::Busy;
    }
    return out;
}
