// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/Configfenster.h"

#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "dialogs/AccountTableModel.h"
#include "dialogs/Editkonto.h"
#include "dialogs/FieldText.h"
#include "dialogs/MediaPlayerControl.h"
#include "dialogs/UpDown.h"
#include "platform/qt/Application.h"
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
    return TakenText(text, AccountTextWidth);
}

} // namespace

TConfigwindow::TConfigwindow(AccountTable& accounts, QWidget* parent)
    : QMainWindow(parent), table_(accounts) {
    if (!Configwindow)
        Configwindow = this;
    // What the layout gives the window itself, known before its contents are built.
    setObjectName(QStringLiteral("Configwindow"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    move(192, 107);
}

void TConfigwindow::EnsureBuilt() {
    if (built_)
        return;
    built_ = true;
    ui_ = std::make_unique<Ui::Configwindow>();
    ui_->setupUi(this);
    Bevel1.control_ = ui_->Bevel1;
    DBGrid1.control_ = ui_->DBGrid1;
    DBText1.control_ = ui_->DBText1;
    DBText2.control_ = ui_->DBText2;
    DBText3.control_ = ui_->DBText3;
    LastResult.control_ = ui_->LastResult;
    Button1.control_ = ui_->Button1;
    Button2.control_ = ui_->Button2;
    Button3.control_ = ui_->Button3;
    Button4.control_ = ui_->Button4;
    Button5.control_ = ui_->Button5;
    POPSpanne.control_ = ui_->POPSpanne;
    UpDown1.control_ = ui_->UpDown1;
    Netspanne.control_ = ui_->Netspanne;
    UpDown2.control_ = ui_->UpDown2;
    CheckBox1.control_ = ui_->CheckBox1;
    Label10.control_ = ui_->Label10;
    Dateiname.control_ = ui_->Dateiname;
    DateiSuche.control_ = ui_->DateiSuche;
    MediaPlayer1.control_ = ui_->MediaPlayer1;
    Testserver1.control_ = ui_->Testserver1;
    Kontoneu.control_ = ui_->Kontoneu;
    Kontoedit.control_ = ui_->Kontoedit;
    Kontoloesch.control_ = ui_->Kontoloesch;
    Commit.control_ = ui_->Commit;
    Cancel.control_ = ui_->Cancel;

    // Labels take the width of their text, whatever the font.
    for (QLabel* label : ui_->centralwidget->findChildren<QLabel*>())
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
    model_ = new AccountTableModel(table_, this);
    DBGrid1->setModel(model_);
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
                if (followingTable_ || !current.isValid())
                    return;
                Dispatch([&] {
                    if (current.row() != table_.CurrentIndex())
                        table_.SetCurrentIndex(current.row());
                });
            });
    connect(model_, &AccountTableModel::CurrentRecordChanged, this,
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
    const int current = table_.CurrentIndex();
    followingTable_ = true;
    if (current >= 0) {
        const QModelIndex index = model_->index(current, AccountTableModel::VerbindungColumn);
        DBGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    } else {
        DBGrid1->selectionModel()->clear();
    }
    followingTable_ = false;
    DBText1->setText(current >= 0 ? ShownText(table_.FieldByName("Verbindung")) : QString());
    DBText2->setText(current >= 0 ? ShownText(table_.FieldByName("Servername")) : QString());
    DBText3->setText(current >= 0 ? ShownText(table_.FieldByName("Benutzername")) : QString());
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
    if (!built_)
        return; // built later, it shows them then
    QString result;
    const std::int32_t id = table_.CurrentID();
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
    closingMode_ = ClosingMode::Discard;
    // The low 16 bits, taken as a signed number; the control clamps to its limits.
    UpDown1->SetPosition(static_cast<std::int16_t>(static_cast<std::uint16_t>(SpannePOP)));
    UpDown2->SetPosition(static_cast<std::int16_t>(static_cast<std::uint16_t>(SpanneINet)));
    audiodateiBytes_ = Audiodatei;
    shownAudiodatei_ = ShownText(Audiodatei);
    Dateiname->setText(shownAudiodatei_);
    CheckBox1->setChecked(AudioAn); // runs CheckBox1Click when the state changes
    testserverBytes_ = Testserver;
    shownTestserver_ = ShownText(Testserver);
    Testserver1->setText(shownTestserver_);
}

void TConfigwindow::FormClose() {
    if (closingMode_ == ClosingMode::Commit) {
        SpannePOP = UpDown1->Position();
        SpanneINet = UpDown2->Position();
        Audiodatei =
            Dateiname->text() == shownAudiodatei_ ? audiodateiBytes_ : TakenText(Dateiname->text());
        AudioAn = CheckBox1->isChecked();
        Testserver = Testserver1->text() == shownTestserver_ ? testserverBytes_
                                                             : TakenText(Testserver1->text());
    }
    // The close box after this never commits.
    closingMode_ = ClosingMode::Discard;
}

void TConfigwindow::CommitExecute() {
    closingMode_ = ClosingMode::Commit;
    close();
}

void TConfigwindow::CancelExecute() {
    closingMode_ = ClosingMode::Discard;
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
    // Qt's own dialog: a desktop's native one would speak the desktop's language, not German.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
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
    table_.SetField("Verbindung", TakenText(editor.Kontoname->text(), AccountTextWidth));
    table_.SetField("Servername", TakenText(editor.Servername->text(), AccountTextWidth));
    table_.SetField("Benutzername", TakenText(editor.Benutzername->text(), AccountTextWidth));
    table_.SetField("Passwort", Kodieren(TakenText(editor.Passwort->text(), AccountTextWidth),
                                         Kontenschluessel()));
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
    table_.Append();
    PostOrDrop(table_, [&] { WriteAccount(*editor); });
}

void TConfigwindow::KontoeditExecute() {
    // The account is held by its ID while the editor is open: a poll or another change may move
    // the current record meanwhile.
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    Preset preset;
    preset.stored = table_.FindID(id).value_or(AccountRecord{});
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
    if (!table_.LocateID(id))
        return;
    const std::optional<Preset> unchanged = preset;
    table_.Edit();
    PostOrDrop(table_, [&] {
        table_.SetField("Verbindung", Take(editor->Kontoname->text(), unchanged, &Preset::kontoname,
                                           &AccountRecord::Verbindung));
        table_.SetField("Servername", Take(editor->Servername->text(), unchanged,
                                           &Preset::servername, &AccountRecord::Servername));
        table_.SetField("Benutzername", Take(editor->Benutzername->text(), unchanged,
                                             &Preset::benutzername, &AccountRecord::Benutzername));
        const std::string plain = editor->Passwort->text() == preset.passwort
                                      ? preset.plainPasswort
                                      : TakenText(editor->Passwort->text(), AccountTextWidth);
        table_.SetField("Passwort", Kodieren(plain, Kontenschluessel()));
    });
}

void TConfigwindow::KontoloeschExecute() {
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    const std::string name = table_.FieldByName("Verbindung");
    if (!Application::instance()->Confirm("Wollen Sie wirklich die Verbindung \"" + name +
                                          "\" löschen?"))
        return;
    // The account named in the question, wherever the current record is now.
    if (table_.LocateID(id))
        table_.Delete();
}

void TConfigwindow::GridDelete() {
    const std::int32_t id = table_.CurrentID();
    if (id == 0)
        return;
    if (!Application::instance()->ConfirmOkCancel("Datensatz löschen?"))
        return;
    if (table_.LocateID(id))
        table_.Delete();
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
