// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's notifications on Windows: the balloon of the program's entry in the shell's
// notification area (NIF_INFO); a new one takes the place of the one shown, and the user's
// click on it (NIN_BALLOONUSERCLICK) reaches OnActivated. Windows 10 and later show it as a
// toast.
#include "platform/core/DesktopNotifier.h"

class Win32NotificationArea;

class Win32Notifier : public DesktopNotifier {
public:
    // Null: no shell area of ours (a test's recording area); nothing is shown then.
    explicit Win32Notifier(Win32NotificationArea* area);
    ~Win32Notifier() override;

    void Show(const std::string& summary, const std::string& body, const IconImage* icon) override;
    bool Available() const override { return area_ != nullptr; }

private:
    Win32NotificationArea* area_;
};
