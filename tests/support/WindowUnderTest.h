// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window built for a test on a recording notification area (offscreen has no tray).
#include "Application.h"
#include "Hauptfenster.h"
#include "RecordingNotificationArea.h"
#include "TrayIcon.h"

#include <memory>

class WindowUnderTest {
public:
    explicit WindowUnderTest(bool acceptAdd = true) {
        area = std::make_unique<RecordingNotificationArea>();
        area->acceptAdd = acceptAdd;
        window = new THauptWindow(nullptr, area.get());
        Application::instance()->SetMainForm(window);
    }
    ~WindowUnderTest() {
        delete window;
        Application::instance()->SetMainForm(nullptr);
    }
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    std::unique_ptr<RecordingNotificationArea> area; // outlives the window
    THauptWindow* window = nullptr;
};
