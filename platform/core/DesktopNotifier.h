// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's notifications (the bubble that tells of new mail) as the program sees them:
// show one with a summary, a body and an icon, in place of the program's previous one; tell
// whether anybody shows them; report the user's click on one. On Linux the desktop's
// notification service over D-Bus (platform/qt/DBusNotifier), on Windows the notification
// area's balloon on the program's entry (platform/win/Win32Notifier). IconImage is the
// toolkit's (platform/qt or platform/win).
#include <functional>
#include <memory>
#include <string>

class IconImage;
class NotificationArea;

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Shows a notification; texts are UTF-8. It replaces the program's previous notification
    // while that one is still shown. `icon` may be null (the desktop's default). Nothing here
    // fails: without a service nothing is shown.
    virtual void Show(const std::string& summary, const std::string& body,
                      const IconImage* icon) = 0;
    // Whether a service was there to show notifications (when the notifier was made).
    virtual bool Available() const = 0;

    // The user chose the notification itself (its default action). Called under the dispatch
    // guard.
    std::function<void()> OnActivated;
};

// The desktop's notifications. `area` is the notification area whose entry a balloon belongs
// to (Windows); the D-Bus notifier does not need it.
std::unique_ptr<DesktopNotifier> CreateDesktopNotifier(NotificationArea& area);

// Tests of other components: CreateDesktopNotifier() returns what `factory` makes (an empty
// function restores the desktop's).
void SetDesktopNotifierFactory(
    std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)> factory);
