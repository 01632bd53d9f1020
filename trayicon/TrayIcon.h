// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit TrayIcon: TTrayIcon puts one icon with a tip and a context menu into the notification
// area and turns the mouse messages for it into events. It also takes over the application's
// minimise and restore notifications, so that a minimised application shows no taskbar entry.
#include "platform/core/NotificationArea.h"
// The component is written once over either toolkit's objects.
#ifdef _WIN32
#include "platform/win/IconImage.h"
#include "platform/win/Toolkit.h"
#else
#include "platform/qt/IconImage.h"
#include "platform/qt/Toolkit.h"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class MouseButton { Left, Right, Middle };

// The set of Shift, Alt, Ctrl (keys) and Left, Right, Middle (mouse buttons).
class ShiftState {
public:
    enum Flag : unsigned { Shift = 1, Alt = 2, Ctrl = 4, Left = 8, Right = 16, Middle = 32 };
    constexpr ShiftState() = default;
    constexpr ShiftState(Flag f) : bits_(f) {}
    constexpr ShiftState operator+(ShiftState o) const { return ShiftState(bits_ | o.bits_); }
    constexpr bool Has(Flag f) const { return (bits_ & f) != 0; }
    constexpr unsigned Bits() const { return bits_; }
    constexpr bool operator==(const ShiftState&) const = default;

private:
    constexpr explicit ShiftState(unsigned bits) : bits_(bits) {}
    unsigned bits_ = 0;
};

class TTrayIcon : public ToolkitComponent {
public:
    static constexpr std::uint32_t CallbackMessage = shell::WM_USER + 1;
    static constexpr std::size_t MaxTip = 63;

    using TNotifyEvent = std::function<void(TTrayIcon& sender)>;
    using TMouseMoveEvent = std::function<void(TTrayIcon& sender, ShiftState, int x, int y)>;
    using TMouseEvent =
        std::function<void(TTrayIcon& sender, MouseButton, ShiftState, int x, int y)>;

    // Adds the icon at once (the application's icon, its title as first tip); throws
    // EOutOfResources "Cannot create shell notification icon" when the area refuses it.
    // Without an area the component uses the desktop's (CreateNotificationArea); a given
    // area must outlive the component.
    explicit TTrayIcon(ToolkitComponent* owner, NotificationArea* area = nullptr);
    ~TTrayIcon() override;

    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& text) { ChangeHint(text); }
    IconImage& Icon() { return icon_; }
    void SetIcon(const IconImage& icon) { ChangeIcon(icon); }
    // The menu must outlive the component or be cleared first.
    ToolkitMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(ToolkitMenu* menu);

    TNotifyEvent OnClick, OnDblClick, OnMinimize, OnRestore;
    // Whether the desktop shows the icon: not while the entry waits for a tray host that has
    // not come (the notification area's Shown()); `window` stands in for it meanwhile, its
    // title the tip, its icon the icon. OnShownChange when that changes.
    bool Shown() const { return area_->Shown(); }
    void SetStandIn(ToolkitWindow* window) { area_->SetStandIn(HandleOf(window)); }
    TNotifyEvent OnShownChange;
    // The notification area the icon is in (for its balloon, on Windows).
    NotificationArea& Area() { return *area_; }
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseDown, OnMouseUp;

    const NotifyIconData& IconData() const { return iconData_; }
    bool LeftPressed() const { return leftPressed_; }

    virtual void ChangeHint(const std::string& text);
    virtual void ChangeIcon(const IconImage& icon);
    virtual void ShowMenuAtCursor();
    virtual void FireClick();
    virtual void FireDblClick();
    virtual void RemoveIcon();
    virtual void FireMouseMove(ShiftState shift, int x, int y);
    virtual void FireMouseDown(MouseButton button, ShiftState shift, int x, int y);
    virtual void FireMouseUp(MouseButton button, ShiftState shift, int x, int y);
    virtual void HandleIconMessage(TMessage& message);
    virtual void UpdateIcon();
    virtual void AppMinimized();
    virtual void AppRestored();

private:
    ShiftState keys();
    void ReleaseRuntime();

    std::unique_ptr<NotificationArea> ownArea_;
    NotificationArea* area_;
    NotifyIconData iconData_;
    IconImage icon_;
    std::string hint_;
    ToolkitMenu* popupMenu_ = nullptr;
    bool leftPressed_ = false;
};
