// SPDX-License-Identifier: GPL-3.0-or-later
#include "trayicon/TrayIcon.h"

#ifdef _WIN32
#include "platform/win/Application.h"
#else
#include "platform/qt/Application.h"
#endif
#include "platform/core/Exception.h"

#include <algorithm>
#include <cstring>

using namespace shell;

namespace {

// The record holds 32-bit handles: fold the picture's 64-bit key into one.
std::uint32_t RecordHandle(const IconImage& icon) {
    // Both halves of the key go into the result: 0x0000000500000003 folds to 5 xor 3, which is 6.
    // Different keys can meet in one value, so NotifyIcon is given the picture as well.
    const std::uint64_t key = icon.Handle();
    return static_cast<std::uint32_t>(key ^ (key >> 32));
}

// Copies at most MaxTip (63) bytes and always ends them with a zero: a text of 70 bytes gives n =
// 63 and the terminator in tip[63]. Bytes after the terminator are left as they were.
void CopyTip(char (&tip)[64], const std::string& text) {
    const std::size_t n = std::min(text.size(), TTrayIcon::MaxTip);
    std::memcpy(tip, text.data(), n);
    tip[n] = '\0';
}

} // namespace

// The message window comes before the add, because the record carries its handle. The hooks come
// after it, so a refused add has only that window to undo.
TTrayIcon::TTrayIcon(ToolkitComponent* owner, NotificationArea* area)
    : ToolkitComponent(owner), area_(area) {
    Application* app = Application::instance();
    if (app)
        icon_ = IconImage(app->Icon());
    // ownArea_ only holds the lifetime of an area made here; all calls go through area_ in both
    // cases.
    if (!area_) {
        ownArea_ = CreateNotificationArea();
        area_ = ownArea_.get();
    }

    std::memset(&iconData_, 0, sizeof iconData_);
    iconData_.cbSize = sizeof iconData_;
    // The callback holds this, so the window must be given back before the object is gone.
    iconData_.hWnd = area_->AllocateMessageWindow([this](TMessage& m) { HandleIconMessage(m); });
    iconData_.hIcon = RecordHandle(icon_);
    // The title goes into the record but not into hint_. An empty hint on a new component
    // therefore counts as unchanged and leaves the title as the tip.
    const std::string title = app ? app->Title() : std::string();
    CopyTip(iconData_.szTip, title);
    iconData_.uFlags = NIF_MESSAGE | NIF_ICON;
    if (!title.empty())
        iconData_.uFlags |= NIF_TIP;
    iconData_.uCallbackMessage = CallbackMessage;
    if (!area_->NotifyIcon(NIM_ADD, iconData_, icon_)) {
        // The destructor does not run when a constructor throws, so the window is released here.
        area_->DeallocateMessageWindow(iconData_.hWnd);
        throw EOutOfResources("Cannot create shell notification icon");
    }
    area_->OnShownChanged = [this](bool) {
        if (OnShownChange)
            OnShownChange(*this);
    };
    if (app) {
        // Passing this as owner lets ReleaseHooks find these handlers again without touching
        // another component's.
        app->SetOnMinimize([this] { AppMinimized(); }, this);
        app->SetOnRestore([this] { AppRestored(); }, this);
    }
}

TTrayIcon::~TTrayIcon() {
    // The area gets an empty picture with the delete; the record still names the entry.
    icon_ = IconImage();
    area_->NotifyIcon(NIM_DELETE, iconData_, icon_);
    ReleaseRuntime();
}

void TTrayIcon::ReleaseRuntime() {
    // Only our own hooks: a component created later keeps the ones it took over.
    if (Application* app = Application::instance())
        app->ReleaseHooks(this);
    // A borrowed area outlives the component, so nothing that points back here may stay in it.
    area_->OnShownChanged = {};
    area_->SetStandIn(nullptr);
    area_->DeallocateMessageWindow(iconData_.hWnd);
}

void TTrayIcon::SetPopupMenu(ToolkitMenu* menu) {
    popupMenu_ = menu;
    area_->SetMenu(HandleOf(menu));
}

// Compares the full text, not the cut tip: two hints that differ only after byte 63 still cause a
// send.
void TTrayIcon::ChangeHint(const std::string& text) {
    if (text == hint_)
        return;
    hint_ = text;
    CopyTip(iconData_.szTip, text);
    if (!text.empty())
        iconData_.uFlags |= NIF_TIP;
    else
        iconData_.uFlags &= ~NIF_TIP;
    UpdateIcon();
}

void TTrayIcon::ChangeIcon(const IconImage& icon) {
    // Compares addresses, so an equal picture in another object is sent again. The test also keeps
    // icon_ from being assigned to itself.
    if (&icon == &icon_)
        return;
    icon_.Assign(icon);
    iconData_.hIcon = RecordHandle(icon);
    UpdateIcon();
}

void TTrayIcon::ShowMenuAtCursor() {
    // Null is the normal state without a menu, and a right press then gives only its mouse events.
    if (!popupMenu_)
        return;
    area_->PopupMenu(HandleOf(popupMenu_), area_->CursorPos());
}

void TTrayIcon::FireClick() {
    if (OnClick)
        OnClick(*this);
}

void TTrayIcon::FireDblClick() {
    if (OnDblClick)
        OnDblClick(*this);
}

void TTrayIcon::RemoveIcon() {
    area_->NotifyIcon(NIM_DELETE, iconData_, icon_);
}

void TTrayIcon::FireMouseMove(ShiftState shift, int x, int y) {
    if (OnMouseMove)
        OnMouseMove(*this, shift, x, y);
}

void TTrayIcon::FireMouseDown(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseDown)
        OnMouseDown(*this, button, shift, x, y);
}

void TTrayIcon::FireMouseUp(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseUp)
        OnMouseUp(*this, button, shift, x, y);
}

// The sign bit of a key state says that the key is down. A toggled key that is up gives 1 and does
// not count.
ShiftState TTrayIcon::keys() {
    ShiftState s;
    if (area_->KeyState(VK_SHIFT) < 0)
        s = s + ShiftState::Shift;
    if (area_->KeyState(VK_CONTROL) < 0)
        s = s + ShiftState::Ctrl;
    if (area_->KeyState(VK_MENU) < 0)
        s = s + ShiftState::Alt;
    return s;
}

// Messages for the window arrive here. Only CallbackMessage goes on to the mouse part, where
// LParam holds the mouse message.
void TTrayIcon::HandleIconMessage(TMessage& message) {
    switch (message.Msg) {
    case WM_QUERYENDSESSION:
        message.Result = 1;
        return;
    case WM_ENDSESSION:
        // WParam is 0 when the session goes on after all; the entry then stays.
        if (message.WParam != 0)
            RemoveIcon();
        return;
    case CallbackMessage:
        break;
    default:
        return;
    }

    const auto mouse = static_cast<std::uint32_t>(message.LParam);
    // Double clicks leave before keys and cursor are read and do not touch leftPressed_. They must
    // be tested before the range check, since 515 and 518 lie inside its 512 to 520.
    if (mouse == WM_LBUTTONDBLCLK || mouse == WM_RBUTTONDBLCLK || mouse == WM_MBUTTONDBLCLK) {
        FireDblClick();
        return;
    }
    if (mouse < WM_MOUSEMOVE || mouse > WM_MBUTTONUP)
        return;
    // Read once, before any handler runs, so that the events of one message share the same keys
    // and position.
    const ShiftState k = keys();
    const ScreenPoint p = area_->CursorPos();
    switch (mouse) {
    case WM_MOUSEMOVE:
        FireMouseMove(k, p.x(), p.y());
        break;
    case WM_LBUTTONDOWN:
        FireMouseDown(MouseButton::Left, k + ShiftState::Left, p.x(), p.y());
        leftPressed_ = true;
        break;
    case WM_LBUTTONUP:
        if (leftPressed_) {
            // Cleared before the event, so LeftPressed() is already false inside OnClick.
            leftPressed_ = false;
            FireClick();
        }
        FireMouseUp(MouseButton::Left, k + ShiftState::Left, p.x(), p.y());
        break;
    case WM_RBUTTONDOWN:
        FireMouseDown(MouseButton::Right, k + ShiftState::Right, p.x(), p.y());
        // Opens after OnMouseDown, so a handler can still change the menu for this press.
        ShowMenuAtCursor();
        break;
    case WM_RBUTTONUP:
        FireMouseUp(MouseButton::Right, k + ShiftState::Right, p.x(), p.y());
        break;
    case WM_MBUTTONDOWN:
        FireMouseDown(MouseButton::Middle, k + ShiftState::Middle, p.x(), p.y());
        break;
    case WM_MBUTTONUP:
        FireMouseUp(MouseButton::Middle, k + ShiftState::Middle, p.x(), p.y());
        break;
    default:
        break;
    }
}

void TTrayIcon::UpdateIcon() {
    // Sends the whole record and ignores the result, so a change after RemoveIcon raises no error.
    area_->NotifyIcon(NIM_MODIFY, iconData_, icon_);
}

void TTrayIcon::AppMinimized() {
    // The form is hidden before OnMinimize fires, so a handler runs after the hide request.
    if (Application* app = Application::instance())
        area_->ShowWindow(HandleOf(app->MainForm()), SW_HIDE);
    if (OnMinimize)
        OnMinimize(*this);
}

void TTrayIcon::AppRestored() {
    if (Application* app = Application::instance())
        area_->ShowWindow(HandleOf(app->MainForm()), SW_RESTORE);
    if (OnRestore)
        OnRestore(*this);
}
