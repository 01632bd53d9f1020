// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Microseconds on the performance counter: the clock the Win32 timers check their due times
// against (SetTimer's own ticks may come early).
#include <windows.h>

#include <cstdint>

inline std::uint64_t NowMicroseconds() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart / frequency * 1000000 +
                                      now.QuadPart % frequency * 1000000 / frequency);
}
