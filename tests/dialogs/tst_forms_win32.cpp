// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window's and the account editor's logic under Wine, over recording views: the
// cases the Qt windows' tests run too, the texts that keep their bytes, and the account flows.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "tests/dialogs/DialogCases.h"
#include "tests/support/RecordingCycleParts.h"
#include "tests/support/RecordingViews.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using C = SettingsControl;
using E = EditorControl;

// GoogleTest builds a new fixture for each test, but the settings (SpannePOP, Audiodatei and
// others) are globals outside it. The tests set those globals, let FormShow carry them into the
// view's maps, change the maps as a user would, and read the globals back after CommitExecute.
class FormsTest : public ::testing::Test {
protected:
    // The old file must go before Open, or the table could start with a former run's accounts. The
    // form takes the view in its constructor, so the pointer back from view to form can only be
    // set here, ahead of Bind.
    void SetUp() override {
        // A missing file is no error: remove then just returns false.
        std::filesystem::remove(TableFile());
        FunktionenInitialisieren();
        table.Open();
        view.form = &form;
        form.Bind();
    }
    // Stores the password as the program does, through Kodieren. The same call with the same key
    // turns it back, which is how the tests read it.
    void AddAccount(const std::string& name, const std::string& password) {
        table.Append();
        table.SetField("Verbindung", name);
        table.SetField("Servername", "pop.example");
        table.SetField("Benutzername", "anna");
        table.SetField("Passwort", Kodieren(password, Kontenschluessel()));
        table.Post();
    }

    void TearDown() override { std::filesystem::remove(TableFile()); }
    // The changes are saved as they are made: each test starts from no file.
    static std::string TableFile() {
        // The name is fixed, so the tests share one path and depend on the removal in SetUp and
        // TearDown.
        return (std::filesystem::temp_directory_path() / "kuvertix-tst_forms_win32.cds").string();
    }

    // Members are built in the order declared: boxes, table and results must stand before the view
    // and the form that are constructed from them.
    RecordingBoxes boxes;
    AccountTable table{TableFile()};
    PollResults results;
    RecordingSettingsView view{boxes};
    SettingsForm form{view, boxes, table, results};
};

// Gives the control names used in the shared case table; no focus becomes "".
const char* FocusName(std::optional<EditorControl> focus) {
    if (!focus)
        return "";
    switch (*focus) {
    case E::Kontoname:
        return "Kontoname";
    case E::Servername:
        return "Servername";
    case E::Benutzername:
        return "Benutzername";
    case E::Passwort:
        return "Passwort";
    case E::Passwort2:
        return "Passwort2";
    }
    // Reached only by a value outside the five. "?" keeps it from passing as "no focus".
    return "?";
}

} // namespace

TEST(EditorForm, Checks) {
    for (const EditorCheckCase& c : EditorCheckCases) {
        SCOPED_TRACE(c.name);
        RecordingBoxes boxes;
        RecordingEditorView editor(boxes, {});
        // Must follow the order of c.texts, as Fill does for the Qt dialog.
        const E edits[] = {E::Kontoname, E::Servername, E::Benutzername, E::Passwort, E::Passwort2};
        for (int i = 0; i < 5; ++i)
            editor.SetText(edits[i], c.texts[i]);
        AccountEditorForm checks(editor, boxes);
        const bool closes = checks.CloseWith(AccountEditorForm::Result::OK);
        // A null focus in the case means acceptance, so CloseWith must return true exactly then.
        EXPECT_EQ(closes, c.focus == nullptr);
        EXPECT_EQ(boxes.shown, std::vector<std::string>(c.messages.begin(), c.messages.end()));
        // EXPECT_STREQ treats a null pointer and "" as different, hence the replacement of null on
        // the right.
        EXPECT_STREQ(FocusName(editor.focus), c.focus ? c.focus : "");
        EXPECT_EQ(checks.ModalResult(),
                  closes ? AccountEditorForm::Result::OK : AccountEditorForm::Result::None);
        // Closing without OK runs no check.
        RecordingBoxes none;
        // Works on the same editor, with the case's texts still in it, but has its own message
        // list. Even texts that OK refuses must not stop Cancel.
        AccountEditorForm cancel(editor, none);
        EXPECT_TRUE(cancel.CloseWith(AccountEditorForm::Result::Cancel));
        EXPECT_TRUE(none.shown.empty());
    }
}

// The stored values may differ from the positions shown. Committing without a change writes the
// shown position back, so c.pop and c.inet are expected both in the view and in the globals.
TEST_F(FormsTest, SpinPositions) {
    for (const SpinCase& c : SpinCases) {
        SCOPED_TRACE(c.name);
        SpannePOP = c.storedPop;
        SpanneINet = c.storedInet;
        form.FormShow();
        EXPECT_EQ(view.texts[C::POPSpanne], std::to_string(c.pop));
        EXPECT_EQ(view.texts[C::Netspanne], std::to_string(c.inet));
        form.CommitExecute();
        EXPECT_EQ(SpannePOP, c.pop);
        EXPECT_EQ(SpanneINet, c.inet);
    }
}

TEST_F(FormsTest, TypedPosition) {
    for (const TypedPositionCase& c : TypedPositionCases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that a stored result cannot be left over from the case before.
        SpannePOP = 20;
        form.FormShow();
        // Typed after FormShow, which fills this text from SpannePOP and would overwrite it.
        view.texts[C::POPSpanne] = c.typed;
        form.CommitExecute();
        EXPECT_EQ(SpannePOP, c.stored);
    }
}

// Texts that are not UTF-8 (Latin-1 bytes) come back byte for byte when left unchanged; a
// changed text is taken as typed; the close box never commits.
TEST_F(FormsTest, TextsKeepTheirBytes) {
    const std::string file = "C:\\Kl\xe4nge\\post\xff.wav";
    Audiodatei = file;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "f" of "fung" would become part of \xfc.
    Testserver = "pr\xfc"
                 "fung.example";
    form.FormShow();
    EXPECT_NE(view.texts[C::Dateiname], file); // shown with replacement characters
    form.CommitExecute();
    EXPECT_EQ(Audiodatei, file);
    EXPECT_EQ(Testserver, "pr\xfc"
                          "fung.example");

    form.FormShow();
    view.texts[C::Testserver1] = "mail.example";
    view.Close(); // the close box
    EXPECT_EQ(Testserver, "pr\xfc"
                          "fung.example");
    // Shows the window afresh from the globals; the text dropped by the close box has to be typed
    // again.
    form.FormShow();
    view.texts[C::Testserver1] = "mail.example";
    form.CommitExecute();
    EXPECT_EQ(Testserver, "mail.example");
    // Only the server was edited. The untouched file name keeps its raw bytes in the same commit,
    // so a change counts for its own field alone.
    EXPECT_EQ(Audiodatei, file);
}

TEST_F(FormsTest, SoundControlsFollowTheCheckBox) {
    const SettingsControl sound[] = {C::Label10, C::Dateiname, C::DateiSuche, C::MediaPlayer1};
    AudioAn = true;
    form.FormShow();
    for (SettingsControl control : sound)
        EXPECT_TRUE(view.enabled[control]);
    view.checked[C::CheckBox1] = false;
    // Setting the view's map calls nothing, so the test makes the click call itself.
    form.CheckBox1Click();
    for (SettingsControl control : sound)
        EXPECT_FALSE(view.enabled[control]);
    form.CommitExecute();
    EXPECT_FALSE(AudioAn);

    // A chosen file is shown and opened; the player's error goes on, the name stays.
    view.chosenFile = "C:\\Töne\\a.wav";
    view.previewError = "Datei kann nicht geöffnet werden";
    EXPECT_THROW(form.DateiSucheClick(), EMediaError);
    EXPECT_EQ(view.texts[C::Dateiname], "C:\\Töne\\a.wav");
    form.MediaPlayer1PlayClick(); // nothing open: nothing plays
    EXPECT_TRUE(view.log.empty());
    // With the error gone, the same chosen file opens, and Play now reaches the log.
    view.previewError.clear();
    form.DateiSucheClick();
    form.MediaPlayer1PlayClick();
    form.MediaPlayer1StopClick();
    EXPECT_EQ(view.log, (std::vector<std::string>{"Play", "Stop"}));
}

// The steps build on each other: "Privat" becomes record 0, the added account record 1, and the
// last step deletes record 1. Each callback pushed to editorUsers plays the user in the next
// editor; true stands for OK, false for cancelling.
TEST_F(FormsTest, AccountFlows) {
    // "Neu": the editor's entries, the password scrambled, cut to the field's width.
    view.editorUsers.push_back([](RecordingEditorView& e) {
        e.SetText(E::Kontoname, "Privat");
        e.SetText(E::Servername, "pop.example");
        e.SetText(E::Benutzername, "anna");
        e.SetText(E::Passwort, "geheim");
        e.SetText(E::Passwort2, "geheim");
        return true;
    });
    form.KontoneuExecute();
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.RecordAt(0).Verbindung, "Privat");
    EXPECT_EQ(Kodieren(table.RecordAt(0).Passwort, Kontenschluessel()), "geheim");
    EXPECT_EQ(view.rows, (std::vector<std::string>{"Privat"}));
    EXPECT_EQ(view.currentRow, 0);
    EXPECT_EQ(view.texts[C::DBText1], "Privat");

    // "Neu" cancelled, and an editor whose checks refuse until corrected.
    view.editorUsers.push_back([](RecordingEditorView&) { return false; });
    form.KontoneuExecute();
    // Cancelling leaves no half-filled record behind.
    EXPECT_EQ(table.RecordCount(), 1);

    // "Bearbeiten": stored bytes that are not UTF-8 come back unchanged when left alone.
    AddAccount("Gr\xfc\xdf"
               "e",
               "p\xe4ss");
    view.editorUsers.push_back([](RecordingEditorView& e) {
        e.SetText(E::Servername, "neu.example");
        return true;
    });
    form.KontoeditExecute();
    const AccountRecord edited = table.RecordAt(1);
    // Split before "e" for the same reason as above: "e" is a hex digit.
    EXPECT_EQ(edited.Verbindung, "Gr\xfc\xdf"
                                 "e");
    EXPECT_EQ(edited.Servername, "neu.example");
    EXPECT_EQ(Kodieren(edited.Passwort, Kontenschluessel()), "p\xe4ss");

    // "Löschen" asks with the account's name; "&Nein" keeps it.
    boxes.shown.clear();
    boxes.confirmAnswer = false;
    form.KontoloeschExecute();
    EXPECT_EQ(table.RecordCount(), 2);
    boxes.confirmAnswer = true;
    form.KontoloeschExecute();
    // Two identical questions, one for each call: the refused deletion asked as well. The name
    // appears with its stored bytes.
    EXPECT_EQ(boxes.shown,
              (std::vector<std::string>{"Wollen Sie wirklich die Verbindung \"Gr\xfc\xdf"
                                        "e\" löschen?",
                                        "Wollen Sie wirklich die Verbindung \"Gr\xfc\xdf"
                                        "e\" löschen?"}));
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(view.rows, (std::vector<std::string>{"Privat"}));
}

TEST_F(FormsTest, PollResultsShown) {
    AddAccount("Privat", "x");
    EXPECT_EQ(view.texts[C::LastPollSummary], "");
    AccountResult refused;
    refused.when = 1;
    refused.reason = "Anmeldung abgelehnt";
    results.Record(1, refused);
    // "Letzte Abfrage HH:MM: ..." in local time.
    const auto shows = [](const std::string& text, const std::string& end) {
        // 20 is the 15 characters of "Letzte Abfrage " plus 5 for HH:MM. With the 21 of ":
        // Anmeldung abgelehnt" the text must be 41 long. The clock digits are not compared, as
        // they depend on the local time zone.
        return text.size() == 20 + end.size() && text.rfind("Letzte Abfrage ", 0) == 0 &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_PRED2(shows, view.texts[C::LastResult], ": Anmeldung abgelehnt");
    // The view follows Record and Finish without another FormShow. Here the 2 and the 3 come out
    // as the number of accounts and of mails.
    results.Finish({1, 2, 1, 3}, {1});
    EXPECT_PRED2(shows, view.texts[C::LastPollSummary], ": 1 von 2 Konten abgefragt, 3 Emails");
}
