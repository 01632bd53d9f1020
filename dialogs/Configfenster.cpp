// SPDX-License-Identifier: GPL-3.0-or-later
#include "Configfenster.h"

#include "AccountTable.h"
#include "AccountTableModel.h"
#include "Application.h"
#include "Editkonto.h"
#include "FieldText.h"
#include "Funktionen.h"
#include "MediaPlayerControl.h"
#include "UpDown.h"
#include "ui_Configfenster.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <ctime>
#include <optional>

TConfigwindow* Configwindow = nullptr;

namespace {

// Size of the window's client area below the menu bar and above the status bar.
constexpr int ClientWidth = 543;
constexpr int ClientHeight = 325;

// What an account's texts were when the editor opened, to give back unchanged texts byte for
// byte (a stored text that is not valid UTF-8 would otherwise not survive the round trip).
struct Preset {
    AccountRecord stored;
    QString kontoname, servername, benutzername, passwort;
    std::string plainPasswort;
};

std::string Take(const QString& text, const std::optional<Preset>& preset, QString Preset::*shown,
                 std::string AccountRecord::*bytes) {
    if (preset && text == (*preset).*shown)
        return (*preset).stored.*bytes;
    return TakenText(text, FieldWidth);
}

} // namespace

TConfigwindow::TConfigwindow(AccountTable& accounts, QWidget* parent)
    : QMainWindow(parent), table(accounts) {
    if (!Configwindow)
        Configwindow = this;
    // What the layout gives the window itself, known before its contents are built.
    setObjectName(QStringLiteral("Configwindow"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    move(192, 107);
}

void TConfigwindow::EnsureBuilt() {
    if (built)
        return;
    built = true;
    ui = std::make_unique<Ui::Configwindow>();
    ui->setupUi(this);
    Bevel1.control_ = ui->Bevel1;
    DBGrid1.control_ = ui->DBGrid1;
    DBText1.control_ = ui->DBText1;
    DBText2.control_ = ui->DBText2;
    DBText3.control_ = ui->DBText3;
    LastResult.control_ = ui->LastResult;
    Button1.control_ = ui->Button1;
    Button2.control_ = ui->Button2;
    Button3.control_ = ui->Button3;
    Button4.control_ = ui->Button4;
    Button5.control_ = ui->Button5;
    POPSpanne.control_ = ui->POPSpanne;
    UpDown1.control_ = ui->UpDown1;
    Netspanne.control_ = ui->Netspanne;
    UpDown2.control_ = ui->UpDown2;
    CheckBox1.control_ = ui->CheckBox1;
    Label10.control_ = ui->Label10;
    Dateiname.control_ = ui->Dateiname;
    DateiSuche.control_ = ui->DateiSuche;
    MediaPlayer1.control_ = ui->MediaPlayer1;
    Testserver1.control_ = ui->Testserver1;
    Kontoneu.control_ = ui->Kontoneu;
    Kontoedit.control_ = ui->Kontoedit;
    Kontoloesch.control_ = ui->Kontoloesch;
    Commit.control_ = ui->Commit;
    Cancel.control_ = ui->Cancel;

    // Labels take the width of their text, whatever the font.
    for (QLabel* label : ui->centralwidget->findChildren<QLabel*>())
        if (label->objectName().startsWith("Label"))
            label->adjustSize();
    for (QLabel* text : {DBText1, DBText2, DBText3, LastResult})
        text->setTextFormat(Qt::PlainText);

    // Spin controls: limits 15..100 and 1..100, initial positions 15 and 1.
    UpDown1->SetLimits(15, 100);
    UpDown1->SetAssociate(POPSpanne);
    UpDown1->SetPosition(15);
    UpDown2->SetLimits(1, 100);
    UpDown2->SetAssociate(Netspanne);
    UpDown2->SetPosition(1);

    // Account list.
    model = new AccountTableModel(table, this);
    DBGrid1->setModel(model);
    DBGrid1->setColumnHidden(AccountTableModel::IDColumn, true);
    DBGrid1->setColumnWidth(AccountTableModel::VerbindungColumn, 220);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves between columns; with the one visible column it goes on to the next control
    // (Qt's cell navigation would wrap through the rows and never leave the list).
    DBGrid1->setTabKeyNavigation(false);
    DBGrid1->setShowGrid(true);
    DBGrid1->horizontalHeader()->setSectionsMovable(false);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setMinimumSectionSize(1);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 4);
    DBGrid1->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGrid1->verticalHeader()->setMinimumWidth(12);
    DBGrid1->installEventFilter(this);
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (followingTable || !current.isValid())
                    return;
                Dispatch([&] {
                    if (current.row() != table.CurrentIndex())
                        table.SetCurrentIndex(current.row());
                });
            });
    connect(model, &AccountTableModel::CurrentRecordChanged, this,
            &TConfigwindow::ShowCurrentRecord);

    // Actions, shown by their buttons and menu items.
    const struct {
        QAction* action;
        QPushButton* button;
        void (TConfigwindow::*handler)();
    } bindings[] = {
        {Kontoneu, Button1, &TConfigwindow::KontoneuExecute},
        {Kontoedit, Button2, &TConfigwindow::KontoeditExecute},
        {Kontoloesch, Button3, &TConfigwindow::KontoloeschExecute},
        {Cancel, Button4, &TConfigwindow::CancelExecute},
        {Commit, Button5, &TConfigwindow::CommitExecute},
    };
    for (const auto& binding : bindings) {
        binding.button->setText(binding.action->text());
        connect(binding.button, &QPushButton::clicked, binding.action, &QAction::trigger);
        connect(binding.action, &QAction::triggered, this,
                [this, handler = binding.handler] { Dispatch([&] { (this->*handler)(); }); });
    }
    connect(CheckBox1, &QCheckBox::toggled, this, &TConfigwindow::CheckBox1Click);
    connect(DateiSuche, &QPushButton::clicked, this,
            [this] { Dispatch([this] { DateiSucheClick(); }); });

    statusBar()->clearMessage();
    // A widget of the status bar, not a message: the menus' status tips do not wipe it.
    LastPollSummary.control_ = new QLabel(statusBar());
    LastPollSummary->setObjectName(QStringLiteral("LastPollSummary"));
    LastPollSummary->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(LastPollSummary, 1);
    resize(ClientWidth,
           ClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    ShowCurrentRecord();
}

void TConfigwindow::setVisible(bool visible) {
    // Built before Qt shows it: polished, sized and laid out as a window built at creation.
    if (visible)
        EnsureBuilt();
    QMainWindow::setVisible(visible);
}

QMenuBar* TConfigwindow::menuBar() {
    EnsureBuilt();
    return QMainWindow::menuBar();
}

QStatusBar* TConfigwindow::statusBar() {
    EnsureBuilt();
    return QMainWindow::statusBar();
}

TConfigwindow::~TConfigwindow() {
    if (Configwindow == this)
        Configwindow = nullptr;
}

// The grid and the data texts follow the table's current record.
void TConfigwindow::ShowCurrentRecord() {
    const int current = table.CurrentIndex();
    followingTable = true;
    if (current >= 0) {
        const QModelIndex index = model->index(current, AccountTableModel::VerbindungColumn);
        DBGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    } else {
        DBGrid1->selectionModel()->clear();
    }
    followingTable = false;
    DBText1->setText(current >= 0 ? ShownText(table.FieldByName("Verbindung")) : QString());
    DBText2->setText(current >= 0 ? ShownText(table.FieldByName("Servername")) : QString());
    DBText3->setText(current >= 0 ? ShownText(table.FieldByName("Benutzername")) : QString());
    ShowPollResults();
}

namespace {

QString PollTime(std::time_t when) {
    return QDateTime::fromSecsSinceEpoch(when).toString(QStringLiteral("HH:mm"));
}

QString Emails(std::int32_t count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" Email") : QStringLiteral(" Emails"));
}

} // namespace

void TConfigwindow::ShowPollResults() {
    if (!built)
        return; // built later, it shows them then
    QString result;
    const std::int32_t id = table.CurrentID();
    if (const auto found = LastResults.find(id); id != 0 && found != LastResults.end()) {
        const AccountResult& r = found->second;
        result = QStringLiteral("Letzte Abfrage ") + PollTime(r.when) + QStringLiteral(": ") +
                 (r.ok ? Emails(r.count) : ShownText(r.reason));
    }
    LastResult->setText(result);

    QString summary;
    if (LastPoll.when != 0) {
        summary =
            QStringLiteral("Letzte Abfrage ") + PollTime(LastPoll.when) + QStringLiteral(": ");
        if (LastPoll.accounts == 0)
            summary += QStringLiteral("keine Konten");
        else
            summary +=
                QString::number(LastPoll.accounts - LastPoll.failed) + QStringLiteral(" von ") +
                QString::number(LastPoll.accounts) +
                (LastPoll.accounts == 1 ? QStringLiteral(" Konto") : QStringLiteral(" Konten")) +
                QStringLiteral(" abgefragt, ") + Emails(LastPoll.total);
    }
    LastPollSummary->setText(summary);
}

void TConfigwindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window restored by the window manager is not a new showing.
    if (!event->spontaneous())
        FormShow();
}

void TConfigwindow::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TConfigwindow::FormShow() {
    closingMode = ClosingMode::Discard;
    // The low 16 bits, taken as a signed number; the control clamps to its limits.
    UpDown1->SetPosition(static_cast<std::int16_t>(static_cast<std::uint16_t>(SpannePOP)));
    UpDown2->SetPosition(static_cast<std::int16_t>(static_cast<std::uint16_t>(SpanneINet)));
    audiodateiBytes = Audiodatei;
    shownAudiodatei = ShownText(Audiodatei);
    Dateiname->setText(shownAudiodatei);
    CheckBox1->setChecked(AudioAn); // runs CheckBox1Click when the state changes
    testserverBytes = Testserver;
    shownTestserver = ShownText(Testserver);
    Testserver1->setText(shownTestserver);
}

void TConfigwindow::FormClose() {
    if (closingMode == ClosingMode::Commit) {
        SpannePOP = UpDown1->Position();
        SpanneINet = UpDown2->Position();
        Audiodatei =
            Dateiname->text() == shownAudiodatei ? audiodateiBytes : TakenText(Dateiname->text());
        AudioAn = CheckBox1->isChecked();
        Testserver = Testserver1->text() == shownTestserver ? testserverBytes
                                                            : TakenText(Testserver1->text());
    }
    // The close box after this never commits.
    closingMode = ClosingMode::Discard;
}

void TConfigwindow::CommitExecute() {
    closingMode = ClosingMode::Commit;
    close();
}

void TConfigwindow::CancelExecute() {
    closingMode = ClosingMode::Discard;
    close();
}

void TConfigwindow::CheckBox1Click() {
    const bool on = CheckBox1->isChecked();
    Label10->setEnabled(on);
    Dateiname->setEnabled(on);
    DateiSuche->setEnabled(on);
    MediaPlayer1->setEnabled(on);
}

void TConfigwindow::DateiSucheClick() {
    QFileDialog dialog(this, QStringLiteral("Audiodatei festlegen"), QDir::currentPath(),
                       QStringLiteral("Audiodateien (*.wav *.mid)"));
    dialog.setObjectName("OpenDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    if (!Dateiname->text().isEmpty())
        dialog.selectFile(Dateiname->text());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    Dateiname->setText(chosen);
    // An error opening the preview goes to the error box; the name stays shown.
    MediaPlayer1->Open(TakenText(chosen));
}

void TConfigwindow::WriteAccount(const TEingabeKonto& editor) {
    table.SetField("Verbindung", TakenText(editor.Kontoname->text(), FieldWidth));
    table.SetField("Servername", TakenText(editor.Servername->text(), FieldWidth));
    table.SetField("Benutzername", TakenText(editor.Benutzername->text(), FieldWidth));
    table.SetField("Passwort",
                   Kodieren(TakenText(editor.Passwort->text(), FieldWidth), Kontenschluessel()));
}

namespace {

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

void TConfigwindow::KontoneuExecute() {
    const auto editor = std::make_unique<TEingabeKonto>(this);
    if (editor->exec() != QDialog::Accepted)
        return;
    table.Append();
    PostOrDrop(table, [&] { WriteAccount(*editor); });
}

void TConfigwindow::KontoeditExecute() {
    // The account is held by its ID while the editor is open: a poll or another change may move
    // the current record meanwhile.
    const std::int32_t id = table.CurrentID();
    if (id == 0)
        return;
    Preset preset;
    preset.stored = table.FindID(id).value_or(AccountRecord{});
    preset.plainPasswort = Kodieren(preset.stored.Passwort, Kontenschluessel());
    preset.kontoname = ShownText(preset.stored.Verbindung);
    preset.servername = ShownText(preset.stored.Servername);
    preset.benutzername = ShownText(preset.stored.Benutzername);
    preset.passwort = ShownText(preset.plainPasswort);

    const auto editor = std::make_unique<TEingabeKonto>(this);
    editor->Kontoname->setText(preset.kontoname);
    editor->Servername->setText(preset.servername);
    editor->Benutzername->setText(preset.benutzername);
    editor->Passwort->setText(preset.passwort);
    editor->Passwort2->setText(preset.passwort);
    if (editor->exec() != QDialog::Accepted)
        return;
    // Deleted meanwhile: nothing to write to.
    if (!table.LocateID(id))
        return;
    const std::optional<Preset> unchanged = preset;
    table.Edit();
    PostOrDrop(table, [&] {
        table.SetField("Verbindung", Take(editor->Kontoname->text(), unchanged, &Preset::kontoname,
                                          &AccountRecord::Verbindung));
        table.SetField("Servername", Take(editor->Servername->text(), unchanged,
                                          &Preset::servername, &AccountRecord::Servername));
        table.SetField("Benutzername", Take(editor->Benutzername->text(), unchanged,
                                            &Preset::benutzername, &AccountRecord::Benutzername));
        const std::string plain = editor->Passwort->text() == preset.passwort
                                      ? preset.plainPasswort
                                      : TakenText(editor->Passwort->text(), FieldWidth);
        table.SetField("Passwort", Kodieren(plain, Kontenschluessel()));
    });
}

void TConfigwindow::KontoloeschExecute() {
    const std::int32_t id = table.CurrentID();
    if (id == 0)
        return;
    const std::string name = table.FieldByName("Verbindung");
    if (!Application::instance()->Confirm("Wollen Sie wirklich die Verbindung \"" + name +
                                          "\" löschen?"))
        return;
    // The account named in the question, wherever the current record is now.
    if (table.LocateID(id))
        table.Delete();
}

void TConfigwindow::GridDelete() {
    const std::int32_t id = table.CurrentID();
    if (id == 0)
        return;
    if (!Application::instance()->ConfirmOkCancel("Datensatz löschen?"))
        return;
    if (table.LocateID(id))
        table.Delete();
}

void TConfigwindow::keyPressEvent(QKeyEvent* event) {
    // Enter reaches the window when the focused control does not use it: a focused push button
    // is pressed, anything else presses the default button "Übernehmen".
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        else
            Commit->trigger();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool TConfigwindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DBGrid1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            Dispatch([this] { GridDelete(); });
            return true;
        }
        if (key->key() == Qt::Key_Insert)
            return true; // the list adds no records
    }
    return QMainWindow::eventFilter(watched, event);
}
