// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/UpDownPosition.h"

#include <algorithm>
#include <charconv>

// Keeps a 16-bit position within two limits. SetLimits and Set clamp into them, while ReadBack
// ignores a number outside them and keeps the old position. min must not exceed max, since
// std::clamp is undefined otherwise.
void UpDownPosition::SetLimits(std::int16_t min, std::int16_t max) {
    min_ = min;
    max_ = max;
    Set(position_);
}

std::int16_t UpDownPosition::Set(int position) {
    position_ = static_cast<std::int16_t>(std::clamp<int>(position, min_, max_));
    return position_;
}

std::int16_t UpDownPosition::ReadBack(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int typed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), typed, 10);
    // The end check refuses trailing characters: with limits 15 and 100, "20" is taken, while
    // "20x" and "101" change nothing.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() &&
        typed >= min_ && typed <= max_)
        position_ = static_cast<std::int16_t>(typed);
    return position_;
}
