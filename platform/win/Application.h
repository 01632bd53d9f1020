// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object of a Win32 program without Qt, as far as the components built for
// Windows today need it: title, icon, main window, minimise/restore notifications.
#include "platform/win/IconImage.h"
#include "platform/win/Toolkit.h"

#include <functional>
#include <string>

class Application {
public:
    // The title comes from the program file's name (GetModuleFileNameW); the icon is the
    // system's application icon.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    static Application* instance();

    // Program file name without directory and extension, every character after the first
    // lower-cased ("C:\Programme\KUVERTIX.EXE" -> "Kuvertix").
    static std::string TitleFromProgramPath(const std::string& path);
    std::string Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; } // tests only

    IconImage Icon() const { return icon_; }
    void SetIcon(const IconImage& icon) { icon_ = icon; }

    ToolkitWindow* MainForm() const { return mainForm_; }
    void SetMainForm(ToolkitWindow* form) { mainForm_ = form; }

    // Minimise/restore notifications: one handler each; setting one replaces the old one.
    // ReleaseHooks(owner) clears a handler only while `owner` is the one that set it.
    void SetOnMinimize(std::function<void()> handler, const void* owner = nullptr);
    void SetOnRestore(std::function<void()> handler, const void* owner = nullptr);
    void ReleaseHooks(const void* owner);
    void Minimize(); // minimises the main window, then calls the minimise handler
    void Restore();  // restores the main window, then calls the restore handler
    bool Minimized() const { return minimized_; }

private:
    struct Hook {
        std::function<void()> handler;
        const void* owner = nullptr;
    };
    std::string title_;
    IconImage icon_;
    ToolkitWindow* mainForm_ = nullptr;
    Hook onMinimize_, onRestore_;
    bool minimized_ = false;
};
