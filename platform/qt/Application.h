// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: title, icon, Qt's own texts in German, main window,
// minimise/restore notifications, the message loop, the three modal boxes and the dispatch
// guard that shows escaping errors.
#include "platform/core/Boxes.h"

#include <QApplication>
#include <QIcon>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

class QWidget;

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;
    static Application* instance();

    // Program file name without directory and extension, every character after the first
    // lower-cased ("/usr/bin/KUVERTIX.exe" -> "Kuvertix").
    static std::string TitleFromProgramPath(const std::string& path);
    std::string Title() const;
    void SetTitle(const std::string& title); // tests only

    QIcon Icon() const;
    void SetIcon(const QIcon& icon);

    // The main window: the first form created. Its close ends the program.
    QWidget* MainForm() const;
    void SetMainForm(QWidget* form);

    // Minimise/restore notifications: one handler each; setting one replaces the old one.
    // `owner` tags the handler so that ReleaseHooks(owner) clears it only while it is still
    // the installed one (a later owner that took over keeps its handler).
    void SetOnMinimize(std::function<void()> handler, const void* owner = nullptr);
    void SetOnRestore(std::function<void()> handler, const void* owner = nullptr);
    void ReleaseHooks(const void* owner);
    void Minimize(); // minimises the application, then calls the minimise handler
    void Restore();  // restores the application, then calls the restore handler
    bool Minimized() const;

    // Runs the message loop. A main window whose state is minimised is not shown: the
    // application minimises itself instead. Returns the exit status.
    int Run();
    void Terminate();        // the loop stops at its next turn
    bool Terminated() const; // Terminate() was called and the loop has not ended yet

    // The three modal boxes. Each runs its own nested loop, so timers and sockets go on.
    // All are centred on the screen.
    void MessageBox(const std::string& text);      // caption Title(), one "OK"
    bool Confirm(const std::string& text);         // caption "Bestätigung", "&Ja" (true) / "&Nein"
    bool ConfirmOkCancel(const std::string& text); // caption "Bestätigung", "OK" / "Abbrechen"
    void ShowException(const std::exception& e);   // error box: stop icon, caption Title()
    void ShowErrorText(const std::string& message);
    // The error box's text: a full stop is added unless the last character sorts at or
    // before '.' (as an unsigned byte).
    static std::string ErrorBoxText(const std::string& message);

    // Test hook: answers boxes without a person. Called before a box is shown; a value is the
    // answer (QMessageBox::StandardButton as int: Ok, Yes, No, Cancel) and the box is not
    // shown; nullopt shows it. Real boxes can also be answered in tests: they are found
    // through QApplication::activeModalWidget() (a QMessageBox with the buttons' texts).
    enum class BoxKind { Message, Confirm, ConfirmOkCancel, Error };
    struct BoxRequest {
        BoxKind kind;
        std::string caption;
        std::string text;
    };
    using BoxHook = std::function<std::optional<int>(const BoxRequest&)>;
    static void SetBoxHook(BoxHook hook);

    // Dispatch guard: every event reaches the program through here; an exception escaping a
    // handler is shown in the error box and the program runs on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void LoadGermanQtTexts(); // Qt's translations from the system's Qt translations folder
    void ShowOkBox(BoxKind kind, const std::string& text);
    struct Impl;
    Impl* d;
};

// The application's boxes, for the forms' logic.
Boxes& ApplicationBoxes();

// Runs a program callback under the dispatch guard. Every platform component calls the program's
// callbacks through it (from inside their own signal handling, where an exception must not
// unwind Qt); program code never wraps a component's callback again.
void Dispatch(const std::function<void()>& handler);

// Connects a Qt signal (a button, a menu item, a list's current row) to a program handler that
// runs under the dispatch guard. The handler takes all the signal's arguments, or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection ConnectGuarded(const Sender* sender, Signal signal, const QObject* context,
                                       Handler handler) {
    return QObject::connect(
        sender, signal, context, [handler = std::move(handler)](const auto&... args) {
            Dispatch([&] {
                if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                    handler(args...);
                else
                    handler();
            });
        });
}
