// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Win32Notifier.h"

#include "platform/win/Win32NotificationArea.h"

// Passes notifications to the balloon of a Win32NotificationArea it does not own, relays clicks on
// that balloon to OnActivated, and keeps the replaceable factory from which notifiers are made.
// The constructor puts a lambda holding this into the area's OnBalloonClick and the destructor
// empties it again, so the area must outlive the notifier. The area has one such slot: a second
// notifier on it takes over the clicks.
Win32Notifier::Win32Notifier(Win32NotificationArea* area) : area_(area) {
    if (area_)
        area_->OnBalloonClick = [this] {
            if (OnActivated) {
                // The copy keeps the running function alive when the handler itself assigns a new
                // OnActivated.
                const std::function<void()> handler = OnActivated;
                handler();
            }
        };
}

Win32Notifier::~Win32Notifier() {
    if (area_)
        area_->OnBalloonClick = {};
}

void Win32Notifier::Show(const std::string& summary, const std::string& body,
                         const IconImage* icon) {
    if (area_)
        area_->ShowBalloon(summary, body, icon);
}

namespace {
std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)>& NotifierFactory() {
    static std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)> factory;
    return factory;
}
} // namespace

std::unique_ptr<DesktopNotifier> CreateDesktopNotifier(NotificationArea& area) {
    if (NotifierFactory())
        return NotifierFactory()(area);
    // For another kind of area the cast gives null, and Show does nothing.
    return std::make_unique<Win32Notifier>(dynamic_cast<Win32NotificationArea*>(&area));
}

void SetDesktopNotifierFactory(
    std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)> factory) {
    NotifierFactory() = std::move(factory);
}
