// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 application object under Wine: title rule, error-box text, the real task-dialog
// boxes (German buttons in an English system, captions, the answer of each button and of
// Escape, the program's other windows disabled meanwhile, timers going on inside), the message
// loop and the main window, the dispatch guard, and the session's end.
#include "platform/win/Application.h"
#include "platform/core/Exception.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Win32Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace win32test;

namespace {

// Drives a real Application through its texts, boxes, message loop and session messages. Box calls
// block until they are answered, so each test arranges the answer beforehand: OnNextBox and timers
// act from inside the box's own loop, or a BoxRecorder answers with no window at all. Loop tests
// likewise post messages or set timers before they call Run. Timer and window procedures can't
// capture, so their results travel through statics, window data or window properties.
TEST(Win32Application, TitleFromProgramPath) {
    // Folders and the last extension go, the first character stays and the rest is lowered:
    // MAIL.WATCH.exe loses only .exe and becomes Mail.watch. A path that ends in a separator gives
    // an empty title.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Programme\\KUVERTIX.EXE", "Kuvertix"},
        {"Z:/opt/kuvertix/kuvertix.exe", "kuvertix"}, // the first character stays as it is
        {"C:\\a.b\\MAIL.WATCH.exe", "Mail.watch"},
        {"D:ÄRGER.EXE", "Ärger"}, // a drive-relative path; umlauts lowered as letters
        {"C:\\x\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::TitleFromProgramPath(c.path), c.title) << c.path;
}

TEST(Win32Application, ErrorBoxTextAddsTheFullStopUnlessTheLastCharacterSortsAtOrBeforeIt) {
    // The last byte is compared with '.', 0x2E: '!' (0x21) and '-' (0x2D) get no full stop, '?'
    // (0x3F) does. The bytes must compare as unsigned, since "ß" ends in 0x9F, which is negative
    // as a signed char. An empty message has no last byte and stays empty.
    const struct {
        const char* message;
        const char* text;
    } cases[] = {
        {"Datei MailOpen.ico kann nicht geöffnet werden",
         "Datei MailOpen.ico kann nicht geöffnet werden."},
        {"Fertig.", "Fertig."},
        {"Wirklich?", "Wirklich?."}, // '?' sorts after '.'
        {"Ende!", "Ende!"},
        {"a-", "a-"},
        {"Größe ß", "Größe ß."}, // a byte of a multi-byte character sorts after '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::ErrorBoxText(c.message), c.text) << c.message;
}

class Win32ApplicationTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so handlers and the terminated state don't carry
    // over. The title set here is the caption expected of message and error boxes.
    void SetUp() override { app.SetTitle("Kuvertix"); }
    Application app;
};

// A box still open after `ms` is closed (a test that failed to answer it must not hang).
bool stuckBox = false;
// The timer belongs to no window, so its callback is run by whichever loop dispatches messages,
// also a box's own. The caller must kill the returned id once its box is answered.
UINT_PTR CloseStuckBoxAfter(UINT ms) {
    stuckBox = false;
    return SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (HWND box = OpenBox()) {
            stuckBox = true;
            SendMessageW(box, WM_CLOSE, 0, 0);
        }
    });
}

// Copies of what the box showed, so that the checks can run after its window is gone.
struct SeenBox {
    std::string caption;
    std::vector<std::string> buttons;
    bool showsText = false;
    bool centred = false;
};

SeenBox Describe(HWND box, const std::string& text) {
    SeenBox seen;
    seen.caption = WindowText(box);
    seen.buttons = ButtonTexts(box);
    seen.showsText = ShowsText(box, text);
    RECT r{}, work{};
    GetWindowRect(box, &r);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Left plus right is twice the centre, so a difference of 4 allows 2 pixels. A box from 401 to
    // 881 in a work area from 0 to 1280 gives 1282 - 1280 = 2 and passes.
    seen.centred = std::abs((r.left + r.right) - (work.left + work.right)) <= 4 &&
                   std::abs((r.top + r.bottom) - (work.top + work.bottom)) <= 4;
    return seen;
}

TEST_F(Win32ApplicationTest, BoxesHaveTheirCaptionsGermanButtonsAndAnswers) {
    const std::string text = "Wollen sie das Programm wirklich beenden?";
    // Each box answered by each of its ways out: the button's text pressed, or Escape.
    const struct {
        Application::BoxKind kind;
        const char* press; // a button's text, or nullptr for Escape (the close box alike)
        bool answer;
    } cases[] = {
        {Application::BoxKind::Confirm, "&Ja", true},
        {Application::BoxKind::Confirm, "&Nein", false},
        {Application::BoxKind::Confirm, nullptr, false},
        {Application::BoxKind::ConfirmOkCancel, "OK", true},
        {Application::BoxKind::ConfirmOkCancel, "Abbrechen", false},
        {Application::BoxKind::ConfirmOkCancel, nullptr, false},
        {Application::BoxKind::Message, "OK", true},
        {Application::BoxKind::Message, nullptr, true},
        {Application::BoxKind::Error, "OK", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + (c.press ? c.press : "Esc"));
        SeenBox seen;
        bool pressed = false;
        // Registered before the box call below, which returns only once the box is answered. The
        // references stay valid because that call ends within the same pass of the loop.
        OnNextBox([&](HWND box) {
            // An error box passes its text through the full-stop rule, and '?' sorts after '.', so
            // "beenden?" is shown as "beenden?.".
            seen = Describe(box, c.kind == Application::BoxKind::Error ? text + "." : text);
            if (!c.press) {
                // The key reaches the box's loop as typed: the dialog's keyboard handling.
                PostMessageW(ButtonByText(box, seen.buttons.back()), WM_KEYDOWN, VK_ESCAPE, 0);
                pressed = true;
            } else if (HWND button = ButtonByText(box, c.press)) {
                Click(button);
                pressed = true;
            }
        });
        // If the wanted button isn't there, nothing is pressed and the box stays open; this closes
        // it after eight seconds, and the pass then fails on pressed.
        const UINT_PTR watchdog = CloseStuckBoxAfter(8000);
        // MessageBox and ShowException return nothing, so their rows expect this starting value.
        bool answer = true;
        switch (c.kind) {
        case Application::BoxKind::Confirm:
            answer = app.Confirm(text);
            break;
        case Application::BoxKind::ConfirmOkCancel:
            answer = app.ConfirmOkCancel(text);
            break;
        case Application::BoxKind::Message:
            app.MessageBox(text);
            break;
        case Application::BoxKind::Error:
            app.ShowException(ESocketError(text));
            break;
        }
        // Left running, it could close the box of a later row.
        KillTimer(nullptr, watchdog);
        ASSERT_TRUE(pressed) << "no box, or no such button";
        ASSERT_FALSE(stuckBox) << "the box stayed open";
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(seen.showsText);
        EXPECT_TRUE(seen.centred);
        const bool question = c.kind == Application::BoxKind::Confirm ||
                              c.kind == Application::BoxKind::ConfirmOkCancel;
        EXPECT_EQ(seen.caption, question ? "Bestätigung" : "Kuvertix");
        const std::vector<std::string> buttons = c.kind == Application::BoxKind::Confirm
                                                     ? std::vector<std::string>{"&Ja", "&Nein"}
                                                 : c.kind == Application::BoxKind::ConfirmOkCancel
                                                     ? std::vector<std::string>{"OK", "Abbrechen"}
                                                     : std::vector<std::string>{"OK"};
        EXPECT_EQ(seen.buttons, buttons);
    }
}

TEST_F(Win32ApplicationTest, ABoxRunsItsOwnLoopAndTheOtherWindowsWaitForIt) {
    HWND other = CreateWindowExW(0, L"STATIC", L"Einstellungen", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    int ticks = 0;
    // Nothing but the box's loop dispatches messages during this test, so ticks that arrive while
    // the box is open prove that this loop serves other windows too.
    const UINT_PTR timer = SetTimer(other, 1, 10, nullptr);
    ASSERT_TRUE(timer);
    // Counts the window's timer messages, which the box's loop dispatches.
    SetWindowLongPtrW(other, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ticks));
    // The counter's address is stored in the window before this procedure takes over, so the first
    // timer message already finds it.
    const auto old = SetWindowLongPtrW(
        other, GWLP_WNDPROC,
        reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_TIMER)
                ++*reinterpret_cast<int*>(GetWindowLongPtrW(w, GWLP_USERDATA));
            return DefWindowProcW(w, m, wp, lp);
        }));
    // Looks again 300 ms after the box opened, from the box's own loop, and answers it.
    static int ticksAtOpen, ticksWhileOpen;
    // Static because the inner timer callback can't capture. The values are set again below, since
    // statics outlive a single run of the test.
    static bool disabledMeanwhile;
    static HWND otherWindow;
    otherWindow = other;
    ticksWhileOpen = 0;
    disabledMeanwhile = false;
    OnNextBox([&](HWND) {
        ticksAtOpen = ticks;
        SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            const int* counter =
                reinterpret_cast<int*>(GetWindowLongPtrW(otherWindow, GWLP_USERDATA));
            ticksWhileOpen = *counter - ticksAtOpen;
            // Read before the click, because the window is enabled again once the box has gone.
            disabledMeanwhile = !IsWindowEnabled(otherWindow);
            if (HWND box = OpenBox())
                Click(ButtonByText(box, "OK"));
        });
    });
    app.MessageBox("Hallo");
    // A 10 ms timer could tick about 30 times in 300 ms; three are enough, which leaves room for a
    // slow machine.
    EXPECT_GE(ticksWhileOpen, 3);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(other));
    KillTimer(other, 1);
    SetWindowLongPtrW(other, GWLP_WNDPROC, old);
    DestroyWindow(other);
}

TEST_F(Win32ApplicationTest, TheHookAnswersBoxesUnseen) {
    BoxRecorder recorder;
    // Used up in order by the first two questions; the third finds none left.
    recorder.answers = {BoxRecorder::AnswerNo, BoxRecorder::AnswerCancel};
    EXPECT_FALSE(app.Confirm("Datensatz löschen?"));
    EXPECT_FALSE(app.ConfirmOkCancel("Weiter?"));
    EXPECT_TRUE(app.Confirm("Datensatz löschen?")); // the default answer
    app.ShowErrorText("Kaputt");
    ASSERT_EQ(recorder.boxes.size(), 4u);
    EXPECT_EQ(recorder.boxes[0].caption, "Bestätigung");
    EXPECT_EQ(recorder.boxes[3].caption, "Kuvertix");
    // The full stop is already there, so the recorder receives the finished box text and not the
    // raw message.
    EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"Kaputt."});
    EXPECT_FALSE(OpenBox());
}

// A window procedure whose body throws, under the guard.
LRESULT CALLBACK ThrowingProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // When the body throws, Guarded shows the error and returns the second argument, here -1. The
    // exception must not travel on through the system's code that called the procedure.
    return Guarded(
        [&]() -> LRESULT {
            if (m == WM_APP)
                throw ESocketError("Host nicht gefunden");
            // Not an exception class and without a message, so the box can only say "Unbekannter
            // Fehler.".
            if (m == WM_APP + 1)
                throw 42;
            return DefWindowProcW(w, m, wp, lp);
        },
        LRESULT(-1));
}

TEST_F(Win32ApplicationTest, NoExceptionLeavesAWindowProcedureOrACallback) {
    BoxRecorder recorder;
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ThrowingProcedure));
    // A message sent within one thread calls the procedure directly, so the fallback value comes
    // straight back.
    EXPECT_EQ(SendMessageW(w, WM_APP, 0, 0), -1);
    PostMessageW(w, WM_APP + 1, 0, 0); // through the message loop's DispatchMessageW
    // Waits for the second box, as the posted message is handled only when the loop gets to it;
    // gives up after five seconds.
    PumpUntil([&] { return recorder.boxes.size() == 2; }, 5000);
    // The same guard for a callback that has no result. The text ends in ':', which sorts after
    // '.', hence the ":." expected below.
    Dispatch([] { throw EMediaError("Die Audiodatei \"x\" kann nicht geöffnet werden:"); });
    EXPECT_EQ(recorder.Errors(),
              (std::vector<std::string>{"Host nicht gefunden.", "Unbekannter Fehler.",
                                        "Die Audiodatei \"x\" kann nicht geöffnet werden:."}));
    EXPECT_TRUE(IsWindow(w)); // the program runs on
    DestroyWindow(w);
}

TEST_F(Win32ApplicationTest, TerminateBeforeTheLoopEndsItAtOnceAndLeavesLaterBoxesAlone) {
    app.Terminate();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(app.Run(), 0);
    // Run takes back the request it has served, so the same object can go on being used.
    EXPECT_FALSE(app.Terminated());
    // The quit did not stay behind for the next box's loop.
    bool seen = false;
    OnNextBox([&](HWND box) {
        seen = true;
        Click(ButtonByText(box, "&Ja"));
    });
    EXPECT_TRUE(app.Confirm("Noch da?"));
    EXPECT_TRUE(seen);
}

// The window starts hidden unless style includes WS_VISIBLE.
HWND MainWindow(DWORD style) {
    return CreateWindowExW(0, L"STATIC", L"Kuvertix", WS_OVERLAPPEDWINDOW | style, 50, 50, 300, 200,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Win32ApplicationTest, AMainWindowMarkedMinimisedIsNotShownAndItsEndEndsTheLoop) {
    HWND form = MainWindow(WS_MINIMIZE);
    app.SetMainForm(form);
    int minimised = 0;
    // Starts as true, so the test also fails if the probe never runs.
    bool visibleInLoop = true;
    app.SetOnMinimize([&] { ++minimised; });
    // Inside the loop: the window is still hidden; then the user's close destroys it.
    PostMessageW(form, WM_NULL, 0, 0);
    SetTimer(nullptr, 0, 10, nullptr);
    OnNextBox([](HWND) {}, 1); // no box expected; only clears a pending answer
    struct Probe {
        static VOID CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            // A timer callback has no argument for the test's data, so it finds the application
            // through instance() and the result's address through the window's property.
            Application* a = Application::instance();
            *reinterpret_cast<bool*>(GetPropW(a->MainForm(), L"visible")) =
                IsWindowVisible(a->MainForm()) != FALSE;
            // Comes last, because the property and the window's visibility can be read only while
            // the window exists. Destroying the main window is what ends Run.
            DestroyWindow(a->MainForm());
        }
    };
    SetPropW(form, L"visible", &visibleInLoop);
    // Fires only once Run dispatches messages, so the visibility is the one inside the loop.
    SetTimer(nullptr, 0, 50, &Probe::Tick);
    EXPECT_EQ(app.Run(), 0);
    // The start in the minimised state is reported to the handler like a minimising by the user.
    EXPECT_EQ(minimised, 1);
    EXPECT_FALSE(visibleInLoop);
    EXPECT_FALSE(IsWindow(form));
    EXPECT_EQ(app.MainForm(), nullptr);
}

TEST_F(Win32ApplicationTest, TheUserMinimisingTheMainWindowMinimisesTheApplication) {
    HWND form = MainWindow(0);
    app.SetMainForm(form);
    std::vector<std::string> log;
    app.SetOnMinimize([&] { log.push_back("Minimize"); });
    app.SetOnRestore([&] { log.push_back("Restore"); });
    ShowWindow(form, SW_SHOW);
    EXPECT_FALSE(app.Minimized());
    // Goes through the window itself, while app.Minimize below starts from the application; both
    // ways must reach the same handlers.
    ShowWindow(form, SW_MINIMIZE); // as the caption's button does
    EXPECT_TRUE(app.Minimized());
    ShowWindow(form, SW_RESTORE);
    EXPECT_FALSE(app.Minimized());
    app.Minimize();
    app.Minimize(); // once only
    EXPECT_TRUE(IsIconic(form));
    app.Restore();
    EXPECT_FALSE(IsIconic(form));
    // Five changes are asked for but four are logged: the second of the two Minimize calls finds
    // the application already minimised.
    EXPECT_EQ(log, (std::vector<std::string>{"Minimize", "Restore", "Minimize", "Restore"}));
    // Detached first, because destroying the window while it is still the main form would end the
    // application.
    app.SetMainForm(nullptr);
    DestroyWindow(form);
    EXPECT_FALSE(app.Terminated()); // no longer the main window
}

TEST_F(Win32ApplicationTest, TheSessionsEndAsksWhenAllowedAndEndsTheLoop) {
    HWND session = app.SessionWindow();
    ASSERT_TRUE(session);
    EXPECT_FALSE(GetParent(session)); // top-level: the session's messages reach it
    std::vector<bool> allowed;
    bool cancel = true;
    app.OnCommitDataRequest = [&](SessionEnd& end) {
        allowed.push_back(end.AllowsInteraction());
        if (cancel)
            end.Cancel();
    };
    int ended = 0;
    app.OnSessionEnd = [&] { ++ended; };
    // FALSE is the answer that objects to the session's end. The handler cancels here, and a plain
    // logoff is the one case of the three that allows it to ask the user.
    EXPECT_EQ(SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    SendMessageW(session, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF); // the end was called off
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(app.Terminated());
    cancel = false;
    // A critical end and a request to close the application still call the handler, but without
    // permission to ask.
    EXPECT_EQ(SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL), TRUE);
    EXPECT_EQ(SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    EXPECT_EQ(allowed, (std::vector<bool>{true, false, false}));

    // A handler's error is shown and the session still ends.
    BoxRecorder recorder;
    // Counts before it throws, so ended shows that the handler ran although it failed.
    app.OnSessionEnd = [&] {
        ++ended;
        throw ERegistryException("Einstellungen nicht gespeichert");
    };
    // Posted, so it waits in the queue until Run dispatches it; Run returning shows that the
    // handler's exception didn't keep the loop alive.
    PostMessageW(session, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"Einstellungen nicht gespeichert."});
}

} // namespace
