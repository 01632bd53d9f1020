// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailwatch/MainForm.h"

#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "mailwatch/CycleParts.h"
#include "platform/core/Boxes.h"
#include "platform/core/Text.h"

#include <exception>

void MainForm::Beenden1Click() {
    table_.SaveToFile();
    EinstellungenSchreiben();
    RequestClose();
}

void MainForm::RequestClose() {
    // A second request while the first question is open asks again.
    if (CloseQuery())
        view_.Terminate();
}

bool MainForm::CloseQuery() {
    bool canClose = true;
    if (!closeApproved_)
        FormCloseQuery(canClose);
    if (canClose)
        closeApproved_ = true;
    return canClose;
}

void MainForm::FormCloseQuery(bool& CanClose) {
    CanClose = boxes_.Confirm("Wollen sie das Programm wirklich beenden? Die automatische "
                              "Überprüfung der Emailkonten wird damit abgeschaltet!");
}

void MainForm::EndWithoutQuestion() {
    closeApproved_ = true;
    quietEnd_ = true;
    WriteSettingsAtEnd();
    view_.Terminate();
}

// Settings that could not be read at start stay as stored until the user applies new ones
// (the write leaves them out).
void MainForm::WriteSettingsAtEnd() {
    try {
        EinstellungenSchreiben();
    } catch (const std::exception& e) {
        log_.WriteLine(WithFullStop(e.what()));
    }
}
