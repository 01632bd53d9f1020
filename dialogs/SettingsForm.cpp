// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/SettingsForm.h"

#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "platform/core/Boxes.h"
#include "platform/core/Text.h"

#include <ctime>

namespace {

// An entered text as stored: cut to the field's width before the first character that would
// not fit whole.
std::string Taken(std::string text, std::size_t maxBytes = std::string::npos) {
    text.resize(Utf8CutLength(text, maxBytes));
    return text;
}

// What an account's texts were when the editor opened, as stored and as the editor showed
// them, to give back unchanged texts byte for byte (a stored text that is not valid UTF-8
// would otherwise not survive the round trip).
struct Shown {
    std::string bytes, text;
};

std::string TakeField(const std::string& entered, const Shown& shown) {
    return entered == shown.text ? shown.bytes : Taken(entered, AccountTextWidth);
}

std::string PollTime(std::time_t when) {
    std::tm local{};
    char text[8] = "";
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::string Emails(std::int32_t count) {
    return std::to_string(count) + (count == 1 ? " Email" : " Emails");
}

// Posts the pending append or edit; on an error the pending change is dropped, so no half
// written record is left for a later operation to post, and the error goes on to the caller.
template <typename Write> void PostOrDrop(AccountTable& table, Write write) {
    try {
        write();
        table.Post();
    } catch (...) {
        if (table.Editing()) {
            try {
                table.Cancel();
            } catch (...) {
            }
        }
        throw;
    }
}

} // namespace

SettingsForm::SettingsForm(SettingsView& view, Boxes& boxes, AccountTable& table,
                           PollResults& results)
    : view_(view), boxes_(boxes), table_(table), results_(results) {}

SettingsForm::~SettingsForm() {
    if (bound_) {
        table_.RemoveListener(tableListener_);
        results_.RemoveListener(resultsListener_);
    }
}

void SettingsForm::Bind() {
    if (bound_)
        return;
    bound_ = true;
    // Spin controls: limits 15..100 and 1..100, initial positions 15 and 1 (the window sets
    // the limits, the logic the positions).
    view_.SetPosition(SettingsControl::UpDown1, 15);
    view_.SetPosition(SettingsControl::UpDown2, 1);
    tableListener_ = table_.AddListener([this](AccountTable::Change change) {
        if (change != AccountTable::Change::CurrentChanged)
            ShowRows();
        ShowCurrentRecord();
    });
    resultsListener_ = results_.AddListener([this] { ShowPollResults(); });
    ShowRows();
    ShowCurrentRecord();
}

void SettingsForm::ShowRows() {
    std::vector<std::string> rows;
    const int count = table_.RecordCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(table_.RecordAt(i).Verbindung);
    view_.ShowRows(rows);
}

void SettingsForm::ShowCurrentRecord() {
    if (!bound_)
        return;
    const int current = table_.CurrentIndex();
    view_.ShowCurrentRow(current);
    view_.SetText(SettingsControl::DBText1, current >= 0 ? table_.FieldByName("Verbindung") : "");
    view_.SetText(SettingsControl::DBText2, current >= 0 ? table_.FieldByName("Servername") : "");
    view_.SetText(SettingsControl::DBText3, current >= 0 ? table_.FieldByName("Benutzername") : "");
    ShowPollResults();
}

void SettingsForm::ShowPollResults() {
    if (!bound_)
        return; // bound later, it shows them then
    std::string result;
    if (const AccountResult* r = results_.Find(table_.CurrentID()))
        result =
            "Letzte Abfrage " + PollTime(r->when) + ": " + (r->ok ? Emails(r->count) : r->reason);
    view_.SetText(SettingsControl::LastResult, result);

    std::string summary;
    if (const PollSummary& last = results_.Last(); last.when != 0) {
        summary = "Letzte Abfrage " + PollTime(last.when) + ": ";
        if (last.accounts == 0)
            summary += "keine Konten";
        else
            summary += std::to_string(last.accounts - last.failed) + " von " +
                       std::to_string(last.accounts) + (last.accounts == 1 ? " Konto" : " Konten") +
                       " abgefragt, " + Emails(last.total);
    }
    view_.SetText(SettingsControl::LastPollSummary, summary);
}

void SettingsForm::FormShow() {
    closingMode_ = ClosingMode::Discard;
    // The low 16 bits, taken as a signed number; the control clamps to its limits.
    view_.SetPosition(SettingsControl::UpDown1,
                      static_cast<std::int16_t>(static_cast<std::uint16_t>(SpannePOP)));
    view_.SetPosition(SettingsControl::UpDown2,
                      static_cast<std::int16_t>(static_cast<std::uint16_t>(SpanneINet)));
    audiodateiBytes_ = Audiodatei;
    view_.SetText(SettingsControl::Dateiname, Audiodatei);
    shownAudiodatei_ = view_.Text(SettingsControl::Dateiname);
    // Setting the check box runs its click handler when the state changes.
    if (view_.Checked(SettingsControl::CheckBox1) != AudioAn) {
        view_.SetChecked(SettingsControl::CheckBox1, AudioAn);
        CheckBox1Click();
    }
    testserverBytes_ = Testserver;
    view_.SetText(SettingsControl::Testserver1, Testserver);
    shownTestserver_ = view_.Text(SettingsControl::Testserver1);
    view_.SetChecked(SettingsControl::NotificationCheckBox, MeldungAn);
}

void SettingsForm::FormClose() {
    if (closingMode_ == ClosingMode::Commit) {
        SpannePOP = view_.Position(SettingsControl::UpDown1);
        SpanneINet = view_.Position(SettingsControl::UpDown2);
        const std::string file = view_.Text(SettingsControl::Dateiname);
        Audiodatei = file == shownAudiodatei_ ? audiodateiBytes_ : file;
        AudioAn = view_.Checked(SettingsControl::CheckBox1);
        const std::string server = view_.Text(SettingsControl::Testserver1);
        Testserver = server == shownTestserver_ ? testserverBytes_ : server;
        MeldungAn = view_.Checked(SettingsControl::NotificationCheckBox);
        MarkSettingsApplied();
        // The close box after this never commits.
        closingMode_ = ClosingMode::Discard;
        // Saved when applied, so that an end without "Beenden" keeps them; a failing write
        // shows its box, and the settings stay applied in memory.
        EinstellungenSchreiben();
        return;
    }
    closingMode_ = ClosingMode::Discard;
}

void SettingsForm::CommitExecute() {
    closingMode_ = ClosingMode::Commit;
    view_.Close();
}

void SettingsForm::CancelExecute() {
    closingMode_ = ClosingMode::Discard;
    view_.Close();
}

void SettingsForm::CheckBox1Click() {
    const bool on = view_.Checked(SettingsControl::CheckBox1);
    for (SettingsControl control : {SettingsControl::Label10, SettingsControl::Dateiname,
                                    SettingsControl::DateiSuche, SettingsControl::MediaPlayer1})
        view_.SetEnabled(control, on);
}

void SettingsForm::DateiSucheClick() {
    const std::optional<std::string> chosen =
        view_.ChooseSoundFile(view_.Text(SettingsControl::Dateiname));
    if (!chosen)
        return;
    view_.SetText(SettingsControl::Dateiname, *chosen);
    // An error opening the preview goes to the error box; the name stays shown.
    view_.OpenPreview(*chosen);
}

void SettingsForm::MediaPlayer1PlayClick() {
    if (view_.PreviewOpen())
        view_.PlayPreview();
}

void SettingsForm::MediaPlayer1StopClick() {
    if (view_.PreviewOpen())
        view_.StopPreview();
}

void SettingsForm::KontoneuExecute() {
    const std::unique_ptr<AccountEditorView> editor = view_.CreateEditor();
    if (!editor->Run())
        return;
    table_.Append();
    PostOrDrop(table_, [&] {
        using C = EditorControl;
        table_.SetField("Verbindung", Taken(editor->Text(C::Kontoname), AccountTextWidth));
        table_.SetField("Servername", Taken(editor->Text(C::Servername), AccountTextWidth));
        table_.SetField("Benutzername", Taken(editor->Text(C::Benutzername), AccountTextWidth));
        table_.SetField("Passwort", Kodieren(Taken(editor->Text(C::Passwort), AccountTextWidth),
                                             Kontenschluessel()));
    });
    // Each change reaches the file when it is made; a failing write shows its box and the
    // table keeps the change for the next save.
    table_.SaveToFile();
}

void SettingsForm::KontoeditExecute() {
    // The account is held by its ID while the editor is open: a poll or another change may move
    // the current record meanwhile.
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    const AccountRecord stored = table_.FindID(id).value_or(AccountRecord{});
    const std::unique_ptr<AccountEditorView> editor = view_.CreateEditor();
    using C = EditorControl;
    const auto preset = [&](C control, const std::string& bytes) {
        editor->SetText(control, bytes);
        return Shown{bytes, editor->Text(control)};
    };
    const Shown kontoname = preset(C::Kontoname, stored.Verbindung);
    const Shown servername = preset(C::Servername, stored.Servername);
    const Shown benutzername = preset(C::Benutzername, stored.Benutzername);
    const Shown passwort = preset(C::Passwort, Kodieren(stored.Passwort, Kontenschluessel()));
    editor->SetText(C::Passwort2, passwort.bytes);
    if (!editor->Run())
        return;
    // Deleted meanwhile: nothing to write to.
    if (!table_.LocateID(id))
        return;
    table_.Edit();
    PostOrDrop(table_, [&] {
        table_.SetField("Verbindung", TakeField(editor->Text(C::Kontoname), kontoname));
        table_.SetField("Servername", TakeField(editor->Text(C::Servername), servername));
        table_.SetField("Benutzername", TakeField(editor->Text(C::Benutzername), benutzername));
        table_.SetField("Passwort", Kodieren(TakeField(editor->Text(C::Passwort), passwort),
                                             Kontenschluessel()));
    });
    const std::optional<AccountRecord> now = table_.FindID(id);
    if (now && (now->Verbindung != stored.Verbindung || now->Servername != stored.Servername ||
                now->Benutzername != stored.Benutzername || now->Passwort != stored.Passwort))
        table_.SaveToFile();
}

void SettingsForm::KontoloeschExecute() {
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    const std::string name = table_.FieldByName("Verbindung");
    if (!boxes_.Confirm("Wollen Sie wirklich die Verbindung \"" + name + "\" löschen?"))
        return;
    // The account named in the question, wherever the current record is now.
    if (table_.LocateID(id)) {
        table_.Delete();
        table_.SaveToFile();
    }
}

void SettingsForm::GridDelete() {
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    if (!boxes_.ConfirmOkCancel("Datensatz löschen?"))
        return;
    if (table_.LocateID(id)) {
        table_.Delete();
        table_.SaveToFile();
    }
}

void SettingsForm::DBGrid1RowChosen(int row) {
    if (row >= 0 && row != table_.CurrentIndex())
        table_.SetCurrentIndex(row);
}
