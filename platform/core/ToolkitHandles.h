// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUI toolkit's popup menu and top-level window as the shared code passes them on: opaque
// handles. platform/qt/Toolkit.h and platform/win/Toolkit.h turn their own objects into handles
// (HandleOf) and back (MenuOf, WindowOf). And a point on the screen.

struct MenuHandle;   // a popup menu of the toolkit
struct WindowHandle; // a top-level window of the toolkit

// A point on the screen, in pixels.
class ScreenPoint {
public:
    constexpr ScreenPoint() = default;
    constexpr ScreenPoint(int x, int y) : x_(x), y_(y) {}
    constexpr int x() const { return x_; }
    constexpr int y() const { return y_; }
    constexpr bool operator==(const ScreenPoint&) const = default;

private:
    int x_ = 0;
    int y_ = 0;
};
