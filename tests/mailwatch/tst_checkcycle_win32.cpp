// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle's poll over recording parts under Wine: the cases of every system; the
// main window's end.
#include "mailwatch/MainForm.h"
#include "tests/mailwatch/CycleCases.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(CheckCycleWin32, Poll) {
    for (const CycleCase& c : CycleCases) {
        SCOPED_TRACE(c.title);
        const CycleOutcome out = RunCycleCase(c, "kuvertix-unused-test-table.cds");
        EXPECT_EQ(out.total, c.expected.total);
        EXPECT_EQ(out.hint, c.expected.hint);
        EXPECT_EQ(out.envelopeOpen, c.expected.envelopeOpen);
        EXPECT_EQ(out.accounts, c.expected.accounts);
        EXPECT_EQ(out.failed, c.expected.failed);
        EXPECT_EQ(out.log, c.expected.log);
    }
}

namespace {
struct RecordingMainWindow final : MainWindowView {
    void Terminate() override { ++terminated; }
    int terminated = 0;
};
} // namespace

// "Beenden" writes the table and asks; "&Nein" runs on, "&Ja" ends, and a later request passes
// without the question. An end by a signal asks nothing.
TEST(MainFormWin32, Ending) {
    const std::string file = "kuvertix-tst_mainform_win32.cds";
    std::remove(file.c_str());
    FunktionenInitialisieren();
    AccountTable table(file);
    table.Open();
    RecordingMainWindow window;
    RecordingBoxes boxes;
    RecordingLog log;
    MainForm form(window, boxes, log, table);
    const std::string question = "Wollen sie das Programm wirklich beenden? Die automatische "
                                 "Überprüfung der Emailkonten wird damit abgeschaltet!";
    boxes.confirmAnswer = false;
    form.Beenden1Click();
    EXPECT_EQ(window.terminated, 0);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{question});
    std::FILE* saved = std::fopen(file.c_str(), "rb");
    EXPECT_NE(saved, nullptr);
    if (saved)
        std::fclose(saved);
    boxes.confirmAnswer = true;
    form.RequestClose();
    EXPECT_EQ(window.terminated, 1);
    EXPECT_TRUE(form.CloseQuery());
    EXPECT_EQ(boxes.shown.size(), 2u);

    MainForm quiet(window, boxes, log, table);
    quiet.EndWithoutQuestion();
    EXPECT_EQ(window.terminated, 2);
    EXPECT_TRUE(quiet.QuietEnd());
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(log.text.empty());
    std::remove(file.c_str());
}
