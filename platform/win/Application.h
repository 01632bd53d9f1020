// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object of a Win32 program without Qt: title, icon, main window,
// minimise/restore notifications, the message loop, the three modal boxes (task dialogs with
// German buttons, whatever the system's language), the dispatch guard that shows escaping
// errors, and the session's end (logoff, shutdown).
#include "platform/win/IconImage.h"
#include "platform/win/Toolkit.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>

// windows.h names MessageBox as a macro (MessageBoxA or MessageBoxW). Included before this
// header it is undone here; included after it, a call of the member goes to one of the two
// aliases below.
#ifdef MessageBox
#undef MessageBox
#endif

// What the session tells the program before it ends (WM_QUERYENDSESSION): whether a question
// may be asked, and the program's answer.
class SessionEnd {
public:
    explicit SessionEnd(bool allowsInteraction) : allowsInteraction_(allowsInteraction) {}
    // False when the end is forced (ENDSESSION_CRITICAL) or asked for by an installer
    // (ENDSESSION_CLOSEAPP): nobody is there to answer a box.
    bool AllowsInteraction() const { return allowsInteraction_; }
    void Cancel() { cancelled_ = true; } // the session should not end
    bool Cancelled() const { return cancelled_; }

private:
    bool allowsInteraction_;
    bool cancelled_ = false;
};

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

    // The main window. Its destruction ends the message loop; the user minimising it minimises
    // the application (and restoring it restores).
    ToolkitWindow* MainForm() const { return mainForm_; }
    void SetMainForm(ToolkitWindow* form);

    // Minimise/restore notifications: one handler each; setting one replaces the old one.
    // ReleaseHooks(owner) clears a handler only while `owner` is the one that set it.
    void SetOnMinimize(std::function<void()> handler, const void* owner = nullptr);
    void SetOnRestore(std::function<void()> handler, const void* owner = nullptr);
    void ReleaseHooks(const void* owner);
    void Minimize(); // minimises the main window, then calls the minimise handler
    void Restore();  // restores the main window, then calls the restore handler
    bool Minimized() const { return minimized_; }

    // Runs the message loop. A main window created minimised (WS_MINIMIZE) is not shown: the
    // application minimises itself instead. Returns the exit status. Messages for a modeless
    // dialog go through its keyboard handling (IsDialogMessageW).
    int Run();
    void Terminate();        // the loop stops at its next turn
    bool Terminated() const; // Terminate() was called and the loop has not ended yet

    // The three modal boxes. Each runs its own nested loop, so timers and sockets go on; the
    // program's other windows take no input meanwhile. All are centred on the screen.
    void MessageBox(const std::string& text); // caption Title(), one "OK"
    void MessageBoxA(const std::string& text) { MessageBox(text); }
    void MessageBoxW(const std::string& text) { MessageBox(text); }
    bool Confirm(const std::string& text);         // caption "Bestätigung", "&Ja" (true) / "&Nein"
    bool ConfirmOkCancel(const std::string& text); // caption "Bestätigung", "OK" / "Abbrechen"
    void ShowException(const std::exception& e);   // error box: stop icon, caption Title()
    void ShowErrorText(const std::string& message);
    // The error box's text: a full stop is added unless the last character sorts at or
    // before '.' (as an unsigned byte).
    static std::string ErrorBoxText(const std::string& message);

    // Test hook: answers boxes without a person. Called before a box is shown; a value is the
    // answer (the dialog's result: IDOK, IDYES, IDNO, IDCANCEL) and the box is not shown;
    // nullopt shows it. Real boxes are found as the dialog window (#32770) with the caption,
    // its buttons as child windows with their texts.
    enum class BoxKind { Message, Confirm, ConfirmOkCancel, Error };
    struct BoxRequest {
        BoxKind kind;
        std::string caption;
        std::string text;
    };
    using BoxHook = std::function<std::optional<int>(const BoxRequest&)>;
    static void SetBoxHook(BoxHook hook);

    // The session ends (logoff, shutdown). OnCommitDataRequest answers WM_QUERYENDSESSION:
    // it may ask (when the session allows) and Cancel(). OnSessionEnd runs in WM_ENDSESSION
    // when the session does end: the process may be ended as soon as it returns, so whatever
    // must be kept is written there. Both run under the dispatch guard; the loop ends after.
    std::function<void(SessionEnd&)> OnCommitDataRequest;
    std::function<void()> OnSessionEnd;
    // The hidden top-level window that receives the session's messages (tests).
    ToolkitWindow* SessionWindow() const { return sessionWindow_; }

private:
    struct Hook {
        std::function<void()> handler;
        const void* owner = nullptr;
    };
    friend struct ApplicationWindows; // the window procedures (Application.cpp)
    void ShowOkBox(BoxKind kind, const std::string& text);
    std::string title_;
    IconImage icon_;
    ToolkitWindow* mainForm_ = nullptr;
    ToolkitWindow* sessionWindow_ = nullptr;
    Hook onMinimize_, onRestore_;
    bool minimized_ = false;
    bool terminated_ = false;
    bool sessionEnding_ = false;
};

class Boxes;
// The application's boxes as the forms' logic asks them (platform/core/Boxes.h).
Boxes& ApplicationBoxes();

namespace dispatch_detail {
void ShowEscaped(std::exception_ptr error) noexcept;
} // namespace dispatch_detail

// Runs a program callback under the dispatch guard. Every platform component calls the program's
// callbacks through it; program code never wraps a component's callback again.
void Dispatch(const std::function<void()>& handler);

// The body of a window or dialog procedure under the dispatch guard: an exception shows the
// error box, and the procedure returns `fallback` to the system.
template <typename Body>
auto Guarded(Body&& body, decltype(body()) fallback) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        dispatch_detail::ShowEscaped(std::current_exception());
        return fallback;
    }
}
