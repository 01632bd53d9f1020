// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the last poll found, never stored: each account's result by its ID, and the poll's
// totals. It makes accounts that could not be checked visible (tip, settings window). The
// check cycle writes it; windows listen and show it again when it changes.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct AccountResult {
    std::time_t when = 0;
    bool ok = false;
    std::int32_t count = 0; // ok: the STAT count
    std::string reason;     // not ok: why, in a few German words
};

struct PollSummary {
    std::time_t when = 0; // 0: no poll has ended yet
    int accounts = 0;     // accounts polled
    int failed = 0;       // of them not checked
    std::int32_t total = 0;
};

class PollResults {
public:
    // The account's result in the last poll, or null.
    const AccountResult* Find(std::int32_t id) const;
    bool Has(std::int32_t id) const { return Find(id) != nullptr; }
    const PollSummary& Last() const { return last_; }

    // One account's result, as it comes in.
    void Record(std::int32_t id, const AccountResult& result);
    // The poll's end: its totals; results of accounts not in `kept` go.
    void Finish(const PollSummary& summary, const std::unordered_set<std::int32_t>& kept);

    // Called after every change. Returns a handle for RemoveListener.
    int AddListener(std::function<void()> listener);
    void RemoveListener(int handle);

private:
    void Changed();
    std::unordered_map<std::int32_t, AccountResult> accounts_; // constant time at 100,000 accounts
    PollSummary last_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};
