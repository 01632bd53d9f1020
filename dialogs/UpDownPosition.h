// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The position of an up/down control attached to an edit: a 16-bit signed number within the
// control's limits. Read back, it is the edit's number when that is a whole number within the
// limits, else the previous position.
#include <cstdint>
#include <string_view>

class UpDownPosition {
public:
    void SetLimits(std::int16_t min, std::int16_t max);
    std::int16_t Min() const { return min_; }
    std::int16_t Max() const { return max_; }
    // Clamped to the limits (no wrap-around); returns the new position.
    std::int16_t Set(int position);
    std::int16_t Position() const { return position_; }
    // The position after reading back the edit's text (UTF-8).
    std::int16_t ReadBack(std::string_view editText);

private:
    std::int16_t min_ = 0;
    std::int16_t max_ = 100;
    std::int16_t position_ = 0;
};
