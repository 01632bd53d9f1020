// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window built for a test on a recording notification area (offscreen has no tray).
#include "data/Funktionen.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/Application.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Icons.h"
#include "tests/support/RecordingNotificationArea.h"
#include "tests/support/Sandbox.h"
#include "trayicon/TrayIcon.h"

#include <memory>

class WindowUnderTest {
public:
    // shown: whether a tray host shows the icon from the start.
    explicit WindowUnderTest(bool acceptAdd = true, bool shown = true) {
        area = std::make_unique<RecordingNotificationArea>();
        area->acceptAdd = acceptAdd;
        area->shown = shown;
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

// A main window as the program makes it at start, as a throw-away user: the envelope icons in
// the working directory, the settings at their defaults, the boxes recorded.
class MainWindowFixture {
public:
    Sandbox sandbox;
    BoxRecorder boxes;

private:
    bool prepared_ = (WriteIcons(sandbox), FunktionenInitialisieren(), true);

public:
    WindowUnderTest window;
    THauptWindow* const w = window.window;
};

// The base of a test class whose every case runs on a fresh main window: init() calls
// OpenMainWindow(), cleanup() CloseMainWindow().
class MainWindowTest : public QObject {
protected:
    void OpenMainWindow() {
        main = std::make_unique<MainWindowFixture>();
        sandbox = &main->sandbox;
        boxes = &main->boxes;
        w = main->w;
    }
    void CloseMainWindow() {
        w = nullptr;
        boxes = nullptr;
        sandbox = nullptr;
        main.reset();
    }

    std::unique_ptr<MainWindowFixture> main;
    Sandbox* sandbox = nullptr; // main's
    BoxRecorder* boxes = nullptr;
    THauptWindow* w = nullptr;
};
