// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUI objects that the platform-independent components hold and pass on, for a Win32
// program without Qt: a component base with an owner, the menu and window handles, a point.
#include "platform/core/ToolkitHandles.h"

#include <algorithm>
#include <vector>

struct HMENU__;
struct HWND__;

// An owner deletes the components it owns when it ends, as Qt's object tree does.
class ToolkitComponent {
public:
    explicit ToolkitComponent(ToolkitComponent* owner = nullptr) : owner_(owner) {
        if (owner_)
            owner_->owned_.push_back(this);
    }
    ToolkitComponent(const ToolkitComponent&) = delete;
    ToolkitComponent& operator=(const ToolkitComponent&) = delete;
    virtual ~ToolkitComponent() {
        while (!owned_.empty())
            delete owned_.back(); // takes itself off the list
        if (owner_)
            owner_->owned_.erase(std::find(owner_->owned_.begin(), owner_->owned_.end(), this));
    }
    ToolkitComponent* Owner() const { return owner_; }

private:
    ToolkitComponent* owner_;
    std::vector<ToolkitComponent*> owned_;
};

using ToolkitMenu = HMENU__;  // ToolkitMenu* is an HMENU (a popup menu)
using ToolkitWindow = HWND__; // ToolkitWindow* is an HWND (a top-level window)

using ToolkitPoint = ScreenPoint;

// The menu and the window as the shared code passes them on, and back.
inline MenuHandle* HandleOf(HMENU__* menu) {
    return reinterpret_cast<MenuHandle*>(menu);
}
inline WindowHandle* HandleOf(HWND__* window) {
    return reinterpret_cast<WindowHandle*>(window);
}
inline HMENU__* MenuOf(MenuHandle* menu) {
    return reinterpret_cast<HMENU__*>(menu);
}
inline HWND__* WindowOf(WindowHandle* window) {
    return reinterpret_cast<HWND__*>(window);
}
