// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window and the account editor as Win32 dialogs under Wine: the templates'
// controls, texts, tab order, default buttons and layout, and the views driven through window
// messages as the dialog manager delivers them (Enter, Escape, the close box, clicks), over the
// real forms, a real account table and recorded boxes.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "dialogs/win/Configfenster.h"
#include "dialogs/win/Editkonto.h"
#include "platform/core/Boxes.h"
#include "platform/win/WideText.h"
#include "resources/win/ResourceIds.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#undef MessageBox

namespace {

// Boxes implementation that opens no window: every text goes into `shown` in call order, and
// questions are answered from `answers`. Because nothing modal appears, a script can click through
// a dialog without a second message loop starting underneath it. The tests compare `shown` as a
// whole, so they also notice extra or reordered messages.
struct RecordedBoxes : Boxes {
    std::vector<std::string> shown;
    std::deque<bool> answers;
    void MessageBox(const std::string& text) override { shown.push_back(text); }
    bool Confirm(const std::string& text) override { return Answer(text); }
    bool ConfirmOkCancel(const std::string& text) override { return Answer(text); }
    void ShowErrorText(const std::string& message) override {
        // The prefix keeps an error distinguishable from a plain message with the same wording.
        shown.push_back("error: " + message);
    }
    // The question is recorded even when no answer is queued. An empty queue counts as "no", so a
    // test has to queue a `true` for each question it wants accepted; answers are used up front to
    // back.
    bool Answer(const std::string& text) {
        shown.push_back(text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Dispatches messages (a modeless dialog's keys through the dialog manager; inside a modal
// dialog's loop, that dialog's keys through it) until `done`.
bool PumpUntil(const std::function<bool()>& done, DWORD ms = 10000, HWND modal = nullptr) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        // The queue is drained completely before `done` is asked, so the condition sees the effect
        // of every message posted so far, including those posted while handling others.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message the dialog manager has consumed must not be dispatched as well, or a key
            // such as Enter would act twice. Modeless dialogs get the first look; `modal` is
            // needed only when a script pumps while the modal dialog's own loop is waiting for
            // that script to return.
            if (DialogWindow::PreTranslate(&msg) || (modal && IsDialogMessageW(modal, &msg)))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Asked before the deadline is checked, so a condition met in the last round still counts
        // as success even if the time is up.
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        // Sleeps until input arrives, but for 20 ms at most, so `done` and the deadline are still
        // checked when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// A key pressed in a control, as the keyboard would deliver it to the focused window.
void PressKey(HWND control, UINT key) {
    // Posted rather than sent: the dialog manager works on messages taken from the queue, so a
    // sent key would reach the control directly and Enter or Escape would never become a button
    // press. The 1 is the repeat count.
    PostMessageW(control, WM_KEYDOWN, key, 1);
    // Repeat count 1 plus bits 30 and 31, which say that the key was down before and is now being
    // released.
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

std::string TextOf(HWND window) {
    // One character more than the reported length, for the terminator GetWindowTextW writes. Its
    // return value excludes the terminator, so the resize trims it: "OK" has length 2, gets a
    // buffer of 3 and ends up as 2 characters.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), int(text.size()))));
    return BytesFromWide(text);
}

// Runs `script` inside the next modal loop, once its dialog with `caption` exists.
void DuringModal(const std::wstring& caption, std::function<void(HWND)> script) {
    // Static because the timer callback is a plain function pointer and cannot capture. There is
    // one slot only: a second call before the first script has started replaces that script.
    static std::function<void(HWND)> pending;
    static std::wstring wanted;
    pending = std::move(script);
    wanted = caption;
    // A timer without a window is served by whatever message loop runs on this thread, which is
    // how the script gets into a modal loop the test does not control. It must therefore be set
    // before the call that opens the dialog. It ticks every 10 ms until the dialog is found.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND dialog = FindWindowW(nullptr, wanted.c_str());
        // A dialog exists before it is shown, while it is still being set up; waiting for
        // visibility keeps the script from touching half-filled controls.
        if (!dialog || !IsWindowVisible(dialog))
            return;
        // The timer is stopped and the script moved out before it runs, because a script may pump
        // messages itself: another tick would otherwise start it a second time. Emptying the slot
        // first also lets a script arm a further one.
        KillTimer(nullptr, id);
        auto run = std::move(pending);
        pending = nullptr;
        run(dialog);
    });
}

// A control's rectangle in pixels at 96 dpi with the standard dialog font (6 x 13 per 4 x 8
// dialog units), whatever font the system substitutes: the template's own numbers checked
// against the layout's pixels.
RECT StandardPixels(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    // Two points, so both corners of the rectangle are converted from screen to dialog client
    // coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    // One 4 x 8 unit cell mapped to pixels gives the width and height the current font really
    // uses, which are the divisors below.
    RECT cell{0, 0, 4, 8};
    MapDialogRect(dialog, &cell);
    // Scales from the actual font to the standard one. If the cell is 8 pixels wide, a control at
    // pixel 107 gives 107 * 6 / 8 = 80.25, rounded to 80.
    const auto x = [&](LONG v) { return static_cast<LONG>(std::lround(v * 6.0 / cell.right)); };
    const auto y = [&](LONG v) { return static_cast<LONG>(std::lround(v * 13.0 / cell.bottom)); };
    // The last two members carry width and height, not the right and bottom edges; ExpectLayout
    // reads them that way.
    return {x(r.left), y(r.top), x(r.right - r.left), y(r.bottom - r.top)};
}

// Expected position and size of one control, in the pixels StandardPixels returns.
struct Place {
    int id;
    LONG left, top, width, height;
};

void ExpectLayout(HWND dialog, const std::vector<Place>& places) {
    for (const Place& p : places) {
        const RECT got = StandardPixels(dialog, p.id);
        SCOPED_TRACE("control " + std::to_string(p.id));
        // The tolerance covers the rounding to whole dialog units, which are 1.5 pixels wide and
        // 1.625 high in the standard font. A left edge of 80 pixels would be 53.33 units; stored
        // as 53 it comes back as 79.5.
        EXPECT_NEAR(got.left, p.left, 2);
        EXPECT_NEAR(got.top, p.top, 2);
        EXPECT_NEAR(got.right, p.width, 2);
        EXPECT_NEAR(got.bottom, p.height, 2);
    }
}

// Walks the tab stops as the Tab key would, returning their control ids. The dialog manager's walk
// is circular, so it ends when the next stop is the first one again; the size limit ends it should
// the walk never return there.
std::vector<int> TabOrder(HWND dialog) {
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    for (HWND at = first; at; at = GetNextDlgTabItem(dialog, at, FALSE)) {
        order.push_back(GetDlgCtrlID(at));
        if (GetNextDlgTabItem(dialog, at, FALSE) == first || order.size() > 40)
            break;
    }
    return order;
}

// Gives each test an empty account table in its own temporary folder and boxes without recorded
// texts. The process id in the folder name keeps test processes running at the same time apart.
// The settings themselves are globals such as SpannePOP and Testserver, so a test sets the ones it
// depends on before showing the window.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kuvertix-dialogs-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        table = std::make_unique<AccountTable>((folder / "Kuvertix.cds").string());
        table->Open();
        FunktionenInitialisieren();
    }
    void TearDown() override {
        // The table goes before the folder holding its file. A failed removal is ignored through
        // the error code instead of throwing out of the teardown.
        table.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void AddAccount(const std::string& name, const std::string& server) {
        table->Append();
        table->SetField("Verbindung", name);
        table->SetField("Servername", server);
        table->SetField("Benutzername", "anna");
        // The table holds the password encoded, never as plain text. Kodieren with the same key
        // also reverses itself, which SettingsAccountList relies on to read a password back.
        table->SetField("Passwort", Kodieren("geheim", Kontenschluessel()));
        table->Post();
    }

    std::filesystem::path folder;
    std::unique_ptr<AccountTable> table;
    PollResults results;
    RecordedBoxes boxes;
};

TEST_F(Dialogs, EditorTemplate) {
    TEingabeKonto editor(nullptr, boxes);
    // The expectations sit in a script that runs only if the dialog appears; without this flag the
    // test would pass with none of them evaluated.
    bool checked = false;
    DuringModal(L"Kontendaten", [&](HWND dialog) {
        ExpectLayout(dialog, {{IdKontoname, 80, 32, 185, 21},
                              {IdServername, 80, 60, 185, 21},
                              {IdBenutzername, 80, 92, 185, 21},
                              {IdPasswort, 80, 124, 185, 21},
                              {IdPasswort2, 80, 155, 185, 21},
                              {IdBitBtn1, 8, 184, 81, 25},
                              {IdBitBtn2, 184, 184, 83, 25}});
        EXPECT_EQ(TabOrder(dialog),
                  (std::vector<int>{IdKontoname, IdServername, IdBenutzername, IdPasswort,
                                    IdPasswort2, IdBitBtn1, IdBitBtn2}));
        // The reply has the button's id in the low word and a marker in the high word, so the
        // whole value would not compare equal.
        EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IdBitBtn1);
        EXPECT_EQ(TextOf(GetDlgItem(dialog, IdBitBtn1)), "OK");
        EXPECT_EQ(TextOf(GetDlgItem(dialog, IdBitBtn2)), "Abbrechen");
        for (int id : {IdPasswort, IdPasswort2})
            EXPECT_EQ(SendMessageW(GetDlgItem(dialog, id), EM_GETPASSWORDCHAR, 0, 0), L'*');
        std::vector<std::string> labels;
        // Static labels share the id -1, so they are found by walking the children, not by id.
        // Depending on whether the template's 16-bit id was sign-extended, it reads as -1 or
        // 0xFFFF. The walk follows creation order, hence the fixed order of the expected texts.
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetDlgCtrlID(c) == -1 || GetDlgCtrlID(c) == 0xFFFF)
                labels.push_back(TextOf(c));
        EXPECT_EQ(labels,
                  (std::vector<std::string>{"Einstellungen des Kontos", "Kontenname", "Server",
                                            "Benutzername", "Passwort", "Wiederholung Passwort"}));
        checked = true;
        // Ends the modal loop; without it Run would not return. Posting lets the script finish
        // before the dialog closes.
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_FALSE(editor.Run());
    EXPECT_TRUE(checked);
    EXPECT_EQ(editor.Form().ModalResult(), AccountEditorForm::Result::Cancel);
}

// OK through Enter: refused with every message while boxes are empty, the focus on the last
// failing check's edit, the dialog open; accepted once corrected, the texts (umlauts) kept.
TEST_F(Dialogs, EditorOkRefusedThenAccepted) {
    TEingabeKonto editor(nullptr, boxes);
    // Filled in before the dialog opens, so the first refusal brings three messages and none about
    // the server.
    editor.SetText(EditorControl::Servername, "pop.example.de");
    DuringModal(L"Kontendaten", [&](HWND dialog) {
        PressKey(GetDlgItem(dialog, IdKontoname), VK_RETURN);
        // Run's own loop is blocked while this script executes, so the posted Enter has to be
        // pumped here, with the dialog passed along so that the key reaches its default button.
        // Two empty passwords are equal, so no mismatch message is expected either.
        PumpUntil([&] { return boxes.shown.size() >= 3; }, 5000, dialog);
        EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Bitte geben sie einen Kontonamen an!!",
                                                         "Bitte geben sie einen Benutzernamen an!!",
                                                         "Bitte geben sie ein Passwort an!!"}));
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IdPasswort));
        SetDlgItemTextW(dialog, IdKontoname, L"Müller");
        SetDlgItemTextW(dialog, IdBenutzername, L"anna");
        SetDlgItemTextW(dialog, IdPasswort, L"Geheim");
        SetDlgItemTextW(dialog, IdPasswort2, L"geheim"); // differs in case only
        boxes.shown.clear();
        // BM_CLICK is sent, so the whole check has run and its messages are recorded by the time
        // the call returns.
        SendMessageW(GetDlgItem(dialog, IdBitBtn1), BM_CLICK, 0, 0);
        EXPECT_EQ(boxes.shown,
                  (std::vector<std::string>{"Bitte geben Sie 2 gleiche Passworte ein"}));
        SetDlgItemTextW(dialog, IdPasswort2, L"Geheim");
        // Cleared before the last click, so the empty list checked after Run proves that the
        // accepted OK showed nothing.
        boxes.shown.clear();
        SendMessageW(GetDlgItem(dialog, IdBitBtn1), BM_CLICK, 0, 0);
    });
    EXPECT_TRUE(editor.Run());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(editor.Text(EditorControl::Kontoname), "Müller");
    EXPECT_EQ(editor.Text(EditorControl::Servername), "pop.example.de");
    EXPECT_EQ(editor.Text(EditorControl::Passwort), "Geheim");
}

// All edits are empty here, so OK would be refused with messages; the empty list shows that
// cancelling skips those checks. Both the key and the close message are posted and handled by
// Run's own loop once the script has returned.
TEST_F(Dialogs, EditorEscapeAndCloseBoxCancelWithoutMessages) {
    for (const bool escape : {true, false}) {
        TEingabeKonto editor(nullptr, boxes);
        DuringModal(L"Kontendaten", [&](HWND dialog) {
            if (escape)
                PressKey(GetDlgItem(dialog, IdKontoname), VK_ESCAPE);
            else
                PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        EXPECT_FALSE(editor.Run());
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(Dialogs, SettingsTemplate) {
    TConfigwindow window(*table, results, boxes);
    HWND dialog = window.Handle();
    // The controls can be examined without showing the window, since the dialog already exists
    // after construction. Everything below needs the handle, hence the assertion that stops the
    // test.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(window.Caption(), "Einstellungen");
    ExpectLayout(dialog, {{IdDBGrid1, 8, 24, 249, 145},
                          {IdDBText1, 352, 32, 177, 17},
                          {IdDBText2, 352, 56, 177, 17},
                          {IdDBText3, 352, 80, 177, 17},
                          {IdKontoneu, 272, 152, 75, 25},
                          {IdKontoedit, 360, 152, 75, 25},
                          {IdKontoloesch, 448, 152, 75, 25},
                          {IdPOPSpanne, 240, 196, 33, 21},
                          {IdUpDown1, 273, 196, 15, 21},
                          {IdNetspanne, 240, 220, 33, 21},
                          {IdUpDown2, 273, 220, 15, 21},
                          {IdCheckBox1, 8, 248, 353, 17},
                          {IdDateiname, 64, 272, 193, 21},
                          {IdDateiSuche, 256, 272, 25, 21},
                          {IdTestserver1, 64, 300, 193, 21},
                          {IdNotificationCheckBox, 8, 328, 353, 17},
                          {IdCancel, 440, 264, 97, 25},
                          {IdCommit, 440, 296, 97, 25}});
    EXPECT_EQ(TabOrder(dialog),
              (std::vector<int>{IdKontoneu, IdKontoedit, IdKontoloesch, IdDBGrid1, IdPOPSpanne,
                                IdUpDown1, IdNetspanne, IdUpDown2, IdCheckBox1, IdDateiname,
                                IdDateiSuche, IdMediaPlayer1Play, IdTestserver1,
                                IdNotificationCheckBox, IdCancel, IdCommit}));
    EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IdCommit);
    for (auto [id, text] :
         {std::pair{IdKontoneu, "Neu"},
          {IdKontoedit, "Bearbeiten"},
          {IdKontoloesch, "Löschen"},
          {IdCancel, "Abbrechen"},
          {IdCommit, "Übernehmen"},
          {IdDateiSuche, "..."},
          {IdCheckBox1, "Benachrichtigung bei neuen Emails durch Abspielen "
                        "einer Audiodatei"},
          {IdNotificationCheckBox, "Desktop-Benachrichtigung bei neuen Emails anzeigen"}})
        EXPECT_EQ(window.DialogWindow::Text(id), text);
    // The spin controls are up-downs with their edits as buddies.
    EXPECT_EQ(
        reinterpret_cast<HWND>(SendMessageW(GetDlgItem(dialog, IdUpDown1), UDM_GETBUDDY, 0, 0)),
        GetDlgItem(dialog, IdPOPSpanne));
    EXPECT_EQ(
        reinterpret_cast<HWND>(SendMessageW(GetDlgItem(dialog, IdUpDown2), UDM_GETBUDDY, 0, 0)),
        GetDlgItem(dialog, IdNetspanne));
    // The account list: report style, columns ID (hidden) and Verbindung.
    HWND grid = GetDlgItem(dialog, IdDBGrid1);
    // The view type is a field of several bits, not a flag: the list view style also contains the
    // report bit, so the field is masked out and compared as a whole.
    EXPECT_EQ(GetWindowLongW(grid, GWL_STYLE) & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_EQ(ListView_GetColumnWidth(grid, 0), 0);
    EXPECT_GT(ListView_GetColumnWidth(grid, 1), 200);
    // The menu bar.
    HMENU menu = GetMenu(dialog);
    ASSERT_NE(menu, nullptr);
    // Reads an entry by position, since popups have no command id to look them up by. The text
    // comes back with its ampersand, which marks the access key.
    const auto item = [](HMENU m, int at) {
        wchar_t text[64] = {};
        GetMenuStringW(m, static_cast<UINT>(at), text, 64, MF_BYPOSITION);
        return BytesFromWide(text);
    };
    EXPECT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(item(menu, 0), "&Fenster");
    EXPECT_EQ(item(menu, 1), "&Konten");
    EXPECT_EQ(item(menu, 2), "&Hilfe");
    // A null submenu means that the entry opens no popup.
    EXPECT_EQ(GetSubMenu(menu, 2), nullptr); // no items
    EXPECT_EQ(item(GetSubMenu(menu, 0), 0), "Abbrechen");
    EXPECT_EQ(item(GetSubMenu(menu, 0), 1), "Übernehmen");
    HMENU konten = GetSubMenu(menu, 1);
    EXPECT_EQ(GetMenuItemCount(konten), 5);
    // The entries carry the ids of the buttons below the list, so a menu choice and a click arrive
    // as the same command.
    EXPECT_EQ(GetMenuItemID(konten, 0), static_cast<UINT>(IdKontoedit));
    EXPECT_EQ(GetMenuItemID(konten, 2), static_cast<UINT>(IdKontoneu));
    EXPECT_EQ(GetMenuItemID(konten, 4), static_cast<UINT>(IdKontoloesch));
}

// The showing's ends: Enter in an edit and "Übernehmen" take the controls over, the close box
// and "Abbrechen" do not; a spin edit's text that is no number keeps the previous position.
TEST_F(Dialogs, SettingsCommitAndDiscard) {
    TConfigwindow window(*table, results, boxes);
    HWND dialog = window.Handle();
    // Both values lie outside what the spin controls accept, so the showing has to clamp them: 5
    // appears as 15 and 200 as 100.
    SpannePOP = 5;
    SpanneINet = 200;
    window.ShowAndRaise();
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.DialogWindow::Text(IdPOPSpanne), "15");
    EXPECT_EQ(window.DialogWindow::Text(IdNetspanne), "100");

    // Up arrow on the spin: 16.
    SendMessageW(GetDlgItem(dialog, IdUpDown1), UDM_SETPOS32, 0, 16);
    SetDlgItemTextW(dialog, IdNetspanne, L"abc");
    SetDlgItemTextW(dialog, IdTestserver1, L"prüfhost.example");
    SetFocus(GetDlgItem(dialog, IdTestserver1));
    // The dialog manager turns Enter in an edit into a press of the default button, "Übernehmen".
    // The window is modeless, so the key takes effect only while PumpUntil runs.
    PressKey(GetDlgItem(dialog, IdTestserver1), VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return !window.Visible(); }));
    EXPECT_EQ(SpannePOP, 16);
    // The commit takes the spin's position, not the edit's text: "abc" leaves the position at the
    // clamped 100, which replaces the 200 set at the start.
    EXPECT_EQ(SpanneINet, 100);
    EXPECT_EQ(Testserver, "prüfhost.example");

    // Each round edits the test server and leaves without committing, so the value from the Enter
    // commit above must survive both.
    for (const bool closeBox : {true, false}) {
        window.ShowAndRaise();
        SetDlgItemTextW(dialog, IdTestserver1, L"anders");
        if (closeBox)
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        else
            SendMessageW(GetDlgItem(dialog, IdCancel), BM_CLICK, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !window.Visible(); }));
        EXPECT_EQ(Testserver, "prüfhost.example");
    }
    // Escape is no cancel button here: the window stays.
    window.ShowAndRaise();
    PressKey(GetDlgItem(dialog, IdTestserver1), VK_ESCAPE);
    // There is no event to wait for when nothing should happen, so the condition is never true and
    // the pump runs its full 200 ms, giving the key time to act.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(window.Visible());
}

TEST_F(Dialogs, SettingsSoundControlsFollowTheCheckBox) {
    TConfigwindow window(*table, results, boxes);
    HWND dialog = window.Handle();
    // Set before the showing, which loads the controls from these globals.
    AudioAn = true;
    Audiodatei = "C:\\Klänge\\neu.wav";
    window.ShowAndRaise();
    const int soundControls[] = {IdLabel10, IdDateiname, IdDateiSuche, IdMediaPlayer1Play,
                                 IdMediaPlayer1Stop};
    for (int id : soundControls)
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    // Unticks the box and notifies the dialog as a mouse click would; setting the check state
    // directly would send no notification.
    SendMessageW(GetDlgItem(dialog, IdCheckBox1), BM_CLICK, 0, 0);
    for (int id : soundControls)
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    // Disabling the edit leaves its text in place, and the commit still stores it, so switching
    // the sound off does not lose the chosen file.
    EXPECT_EQ(window.DialogWindow::Text(IdDateiname), "C:\\Klänge\\neu.wav");
    SendMessageW(GetDlgItem(dialog, IdCommit), BM_CLICK, 0, 0);
    EXPECT_FALSE(AudioAn);
    EXPECT_EQ(Audiodatei, "C:\\Klänge\\neu.wav");
}

// The list shows the accounts; choosing a row moves the table's current record and the data
// texts follow; Ctrl+Del deletes after the list's own question; "Neu" runs the editor and adds
// the account it returns.
TEST_F(Dialogs, SettingsAccountList) {
    AddAccount("Privat", "pop.privat.de");
    AddAccount("Büro", "pop.büro.de");
    TConfigwindow window(*table, results, boxes);
    HWND dialog = window.Handle();
    HWND grid = GetDlgItem(dialog, IdDBGrid1);
    window.ShowAndRaise();
    EXPECT_EQ(window.Rows(), (std::vector<std::string>{"Privat", "Büro"}));

    // Changing the item state raises the same notification as choosing the row by mouse or arrow
    // key. It is handled before the call returns, so the table can be checked without pumping.
    ListView_SetItemState(grid, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(table->CurrentIndex(), 0);
    EXPECT_EQ(window.DialogWindow::Text(IdDBText2), "pop.privat.de");
    ListView_SetItemState(grid, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(table->CurrentIndex(), 1);
    EXPECT_EQ(window.DialogWindow::Text(IdDBText1), "Büro");
    EXPECT_EQ(window.DialogWindow::Text(IdDBText2), "pop.büro.de");

    // Ctrl+Del with Ctrl held down.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // A key message does not say whether Ctrl is held; that is looked up in the thread's key
    // state, where the high bit 0x80 means down. It is cleared again after the deletion so that
    // later input is not taken for a Ctrl combination.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    // One "yes" for the list's question; with an empty queue the deletion would be declined.
    boxes.answers = {true};
    SetFocus(grid);
    SendMessageW(grid, WM_KEYDOWN, VK_DELETE, 1);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Datensatz löschen?"}));
    // Row 1, "Büro", was the current record, so it is the one that goes.
    EXPECT_EQ(window.Rows(), (std::vector<std::string>{"Privat"}));

    // Armed before the click on "Neu", because that click opens the editor modally and returns
    // only once it has closed.
    DuringModal(L"Kontendaten", [](HWND editor) {
        SetDlgItemTextW(editor, IdKontoname, L"Ähre");
        SetDlgItemTextW(editor, IdServername, L"127.0.0.1");
        SetDlgItemTextW(editor, IdBenutzername, L"jörg");
        SetDlgItemTextW(editor, IdPasswort, L"pässwort");
        SetDlgItemTextW(editor, IdPasswort2, L"pässwort");
        SendMessageW(GetDlgItem(editor, IdBitBtn1), BM_CLICK, 0, 0);
    });
    SendMessageW(GetDlgItem(dialog, IdKontoneu), BM_CLICK, 0, 0);
    EXPECT_EQ(window.Rows(), (std::vector<std::string>{"Privat", "Ähre"}));
    // Moves the current record to the last id, the added account, since FieldByName reads the
    // current record; a failure stops the test before it compares another account's fields.
    ASSERT_TRUE(table->LocateID(table->IDs().back()));
    EXPECT_EQ(table->FieldByName("Benutzername"), "jörg");
    // Applying Kodieren to the stored value gives the typed password back, umlaut included, which
    // shows that it was encoded exactly once on the way in.
    EXPECT_EQ(Kodieren(table->FieldByName("Passwort"), Kontenschluessel()), "pässwort");
}

} // namespace
