// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PollResults.h"

#include <iterator>
#include <vector>

const AccountResult* PollResults::Find(std::int32_t id) const {
    const auto found = accounts_.find(id);
    return id != 0 && found != accounts_.end() ? &found->second : nullptr;
}

void PollResults::Record(std::int32_t id, const AccountResult& result) {
    accounts_[id] = result;
    Changed();
}

void PollResults::Finish(const PollSummary& summary, const std::unordered_set<std::int32_t>& kept) {
    for (auto it = accounts_.begin(); it != accounts_.end();)
        it = kept.count(it->first) ? std::next(it) : accounts_.erase(it);
    last_ = summary;
    Changed();
}

int PollResults::AddListener(std::function<void()> listener) {
    listeners_[nextListener_] = std::move(listener);
    return nextListener_++;
}

void PollResults::RemoveListener(int handle) {
    listeners_.erase(handle);
}

void PollResults::Changed() {
    // A listener may remove itself or another while it runs.
    std::vector<int> handles;
    for (const auto& entry : listeners_)
        handles.push_back(entry.first);
    for (int handle : handles)
        if (const auto found = listeners_.find(handle); found != listeners_.end())
            found->second();
}
