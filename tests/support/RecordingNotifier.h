// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop notifier that records what the program shows, for tests of the windows that own
// one. Install() makes every notifier made from then on a recording one (the last one made is
// Last()); the destructor restores the desktop's.
#include "platform/core/DesktopNotifier.h"
#include "platform/qt/IconImage.h"

#include <string>
#include <vector>

class RecordingNotifier : public DesktopNotifier {
public:
    struct Shown {
        std::string summary, body;
        std::uintptr_t icon; // the picture's handle, 0 without one
    };
    std::vector<Shown> shown;
    bool available = true;

    void Show(const std::string& summary, const std::string& body, const IconImage* icon) override {
        shown.push_back({summary, body, icon ? icon->Handle() : 0});
    }
    bool Available() const override { return available; }

    // The user clicks the notification.
    void Click() {
        if (OnActivated)
            OnActivated();
    }
};

class RecordingNotifiers {
public:
    RecordingNotifiers() {
        SetDesktopNotifierFactory([this](NotificationArea&) {
            auto notifier = std::make_unique<RecordingNotifier>();
            last_ = notifier.get();
            return notifier;
        });
    }
    ~RecordingNotifiers() { SetDesktopNotifierFactory({}); }
    RecordingNotifiers(const RecordingNotifiers&) = delete;
    RecordingNotifiers& operator=(const RecordingNotifiers&) = delete;
    // The notifier made last (owned by the window that made it).
    RecordingNotifier* Last() const { return last_; }

private:
    RecordingNotifier* last_ = nullptr;
};
