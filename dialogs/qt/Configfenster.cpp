// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/Configfenster.h"

#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "dialogs/qt/AccountTableModel.h"
#include "dialogs/qt/Editkonto.h"
#include "dialogs/qt/FieldText.h"
#include "dialogs/qt/MediaPlayerControl.h"
#include "dialogs/qt/UpDown.h"
#include "platform/qt/Application.h"
#include "platform/qt/MediaPlayer.h"
#include "ui_Configfenster.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <algorithm>
#include <optional>

// Shows the settings and passes events on to the form, which works on the window through the
// private SettingsView functions. Contents come late: the first use of a control, or the first
// showing, runs EnsureBuilt, which fills the Control members, makes the grid's model, connects the
// events and finally binds the form. User actions then run from widget or action to a form
// handler, and the form answers through calls such as SetText or ShowCurrentRow. Changes made by
// those calls are kept from coming back as user input by a signal blocker and by followingTable_.
TConfigwindow* Configwindow = nullptr;

namespace {

// Size of the window's client area below the menu bar and above the status bar.
constexpr int ClientWidth = 543;
constexpr int ClientHeight = 349;

} // namespace

// The Control members are declared before form_, so they already exist when the form receives this
// window as its view.
TConfigwindow::TConfigwindow(AccountTable& accounts, PollResults& results, QWidget* parent)
    : QMainWindow(parent), table_(accounts), form_(*this, ApplicationBoxes(), accounts, results) {
    // The first window created takes the global pointer. A later one leaves it alone, and the
    // destructor clears it only when it points to the window being destroyed.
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
    // Set before the work starts, because statusBar() and menuBar() below call EnsureBuilt again
    // and must find it done instead of building a second time.
    built_ = true;
    ui_ = std::make_unique<Ui::Configwindow>();
    ui_->setupUi(this);
    // Every Control has to be filled before its first use below. An empty one would call
    // EnsureBuilt, which now returns at once, and hand out a null pointer.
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
    NotificationCheckBox.control_ = ui_->NotificationCheckBox;
    Kontoneu.control_ = ui_->Kontoneu;
    Kontoedit.control_ = ui_->Kontoedit;
    Kontoloesch.control_ = ui_->Kontoloesch;
    Commit.control_ = ui_->Commit;
    Cancel.control_ = ui_->Cancel;

    // Labels take the width of their text, whatever the font.
    for (QLabel* label : ui_->centralwidget->findChildren<QLabel*>())
        if (label->objectName().startsWith("Label"))
            label->adjustSize();
    // QLabel guesses the format by default, so an account named "<b>x</b>" would appear as a bold
    // x. As plain text it is shown character by character.
    for (QLabel* text : {DBText1, DBText2, DBText3, LastResult})
        text->setTextFormat(Qt::PlainText);

    // Spin controls: limits 15..100 and 1..100.
    UpDown1->SetLimits(15, 100);
    UpDown1->SetAssociate(POPSpanne);
    UpDown2->SetLimits(1, 100);
    UpDown2->SetAssociate(Netspanne);

    // Account list.
    model_ = new AccountTableModel(table_, this);
    DBGrid1->setModel(model_);
    // The ID stays in the model but out of sight, leaving the account's name as the one visible
    // column.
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
    // A row is the font height plus 4 pixels, so a 16 pixel font gives rows of 20.
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 4);
    DBGrid1->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGrid1->verticalHeader()->setMinimumWidth(12);
    DBGrid1->installEventFilter(this);
    // The selection model belongs to the model set above; setModel creates a new one, so this
    // connection has to come after it.
    ConnectGuarded(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   [this](const QModelIndex& current, const QModelIndex&) {
                       // Only a row chosen in the grid is reported. Moves made by ShowCurrentRow
                       // and the loss of the current row are left out.
                       if (!followingTable_ && current.isValid())
                           form_.DBGrid1RowChosen(current.row());
                   });

    // Actions, shown by their buttons and menu items.
    const struct {
        QAction* action;
        QPushButton* button;
        void (SettingsForm::*handler)();
    } bindings[] = {
        {Kontoneu, Button1, &SettingsForm::KontoneuExecute},
        {Kontoedit, Button2, &SettingsForm::KontoeditExecute},
        {Kontoloesch, Button3, &SettingsForm::KontoloeschExecute},
        {Cancel, Button4, &SettingsForm::CancelExecute},
        {Commit, Button5, &SettingsForm::CommitExecute},
    };
    for (const auto& binding : bindings) {
        binding.button->setText(binding.action->text());
        // The click goes through the action, so button, menu item and the Enter key share one
        // handler, and a disabled action does nothing whichever way it is triggered.
        connect(binding.button, &QPushButton::clicked, binding.action, &QAction::trigger);
        ConnectGuarded(binding.action, &QAction::triggered, this,
                       [this, handler = binding.handler] { (form_.*handler)(); });
    }
    // toggled also fires when code changes the box, which is why SetChecked blocks signals.
    ConnectGuarded(CheckBox1.Get(), &QCheckBox::toggled, this, [this] { form_.CheckBox1Click(); });
    ConnectGuarded(DateiSuche.Get(), &QPushButton::clicked, this,
                   [this] { form_.DateiSucheClick(); });
    MediaPlayer1->OnPlay = [this] { form_.MediaPlayer1PlayClick(); };
    MediaPlayer1->OnStop = [this] { form_.MediaPlayer1StopClick(); };

    statusBar()->clearMessage();
    // A widget of the status bar, not a message: the menus' status tips do not wipe it.
    LastPollSummary.control_ = new QLabel(statusBar());
    LastPollSummary->setObjectName(QStringLiteral("LastPollSummary"));
    LastPollSummary->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(LastPollSummary, 1);
    // The constants cover the contents only, so both bars are added, measured once the summary
    // label is in place. With bars of 22 and 20 pixels the window becomes 543 by 391.
    resize(ClientWidth,
           ClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    // Comes last, so that controls, model and connections are ready for whatever the form does
    // with its view.
    form_.Bind();
}

void TConfigwindow::setVisible(bool visible) {
    // Built before Qt shows it: polished, sized and laid out as a window built at creation.
    if (visible && !isVisible()) {
        EnsureBuilt();
        // Runs at each change from hidden to visible, since the screen may differ from the one at
        // the last showing. A call for a window already visible leaves size and place alone.
        FitIntoScreen();
    }
    QMainWindow::setVisible(visible);
}

// A large font DPI or scale can make the screen smaller than the window: the window keeps
// within the screen's available area, its contents scrolling when they do not fit, and the
// focused control is scrolled into view.
void TConfigwindow::FitIntoScreen() {
    // The centre of the window may lie on no screen at all; then the primary screen counts, and
    // with none the window stays as it is.
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame, where it is known already.
    const QSize frame = isVisible() || testAttribute(Qt::WA_WState_Created)
                            ? frameGeometry().size() - geometry().size()
                            : QSize(0, 0);
    // Taken from the built size, not the current one: the question is whether the full contents
    // fit, even if the window has been made smaller meanwhile.
    const QSize whole(ClientWidth, ClientHeight + menuBar()->sizeHint().height() +
                                       statusBar()->sizeHint().height());
    const QSize room = available.size() - frame;
    // A window 391 high in a room of 370 gets the scroll area. It is put in once and stays, even
    // when a later screen has room enough.
    if ((whole.width() > room.width() || whole.height() > room.height()) && !scroll_) {
        QWidget* content = takeCentralWidget();
        // The fixed size keeps the layout as designed, so the scroll area scrolls it instead of
        // squeezing it. takeCentralWidget gives up ownership of the contents, and setWidget passes
        // it to the scroll area.
        content->setFixedSize(ClientWidth, ClientHeight);
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidget(content);
        setCentralWidget(scroll_);
        // With scroll_ as the context object the connection ends together with the scroll area, so
        // the lambda cannot run after it is deleted.
        connect(qApp, &QApplication::focusChanged, scroll_, [this](QWidget*, QWidget* now) {
            if (now && scroll_->widget() && scroll_->widget()->isAncestorOf(now))
                scroll_->ensureWidgetVisible(now);
        });
    }
    // Only ever shrinks: a side that fits keeps its length.
    if (width() > room.width() || height() > room.height())
        resize(std::min(width(), room.width()), std::min(height(), room.height()));
    const QSize outer = size() + frame;
    // right() is the last pixel inside, hence the + 1. On a screen from 0 to 1279 a window 543
    // wide may start at 737 at most, so 900 becomes 737. The max keeps the bounds of clamp in
    // order when the window is wider than the screen; it then starts at the left edge.
    const int x = std::clamp(pos().x(), available.left(),
                             std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(pos().y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height()));
    move(x, y);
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

void TConfigwindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window restored by the window manager is not a new showing.
    if (!event->spontaneous())
        Dispatch([this] { form_.FormShow(); });
}

void TConfigwindow::closeEvent(QCloseEvent* event) {
    // The form hears of the closing but cannot stop it: the event is accepted in any case.
    Dispatch([this] { form_.FormClose(); });
    event->accept();
}

void TConfigwindow::keyPressEvent(QKeyEvent* event) {
    // Enter reaches the window when the focused control does not use it: a focused push button
    // is pressed, anything else presses the default button "Übernehmen".
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A focused button that is disabled counts as no button, so Enter goes to Commit. The
        // keypad modifier is masked out above to let the numeric pad's Enter work too, while Ctrl
        // or Shift with Enter goes on to the base class.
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
            // The true below ends the key's way here, so the grid does not handle it as well.
            Dispatch([this] { form_.GridDelete(); });
            return true;
        }
        if (key->key() == Qt::Key_Insert)
            return true; // the list adds no records
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The window as the form sees it

QWidget* TConfigwindow::Widget(SettingsControl control) {
    using C = SettingsControl;
    // Each case reads a Control, so asking for a widget builds the window if needed. A value
    // outside the list gives nullptr, which the callers check or pass to qobject_cast, where it
    // stays null.
    switch (control) {
    case C::DBText1:
        return DBText1;
    case C::DBText2:
        return DBText2;
    case C::DBText3:
        return DBText3;
    case C::LastResult:
        return LastResult;
    case C::LastPollSummary:
        return LastPollSummary;
    case C::POPSpanne:
        return POPSpanne;
    case C::UpDown1:
        return UpDown1;
    case C::Netspanne:
        return Netspanne;
    case C::UpDown2:
        return UpDown2;
    case C::CheckBox1:
        return CheckBox1;
    case C::Label10:
        return Label10;
    case C::Dateiname:
        return Dateiname;
    case C::DateiSuche:
        return DateiSuche;
    case C::MediaPlayer1:
        return MediaPlayer1;
    case C::Testserver1:
        return Testserver1;
    case C::NotificationCheckBox:
        return NotificationCheckBox;
    }
    return nullptr;
}

TUpDown* TConfigwindow::UpDownControl(SettingsControl control) {
    // Anything other than UpDown2 means UpDown1, so the result needs no null check in the callers.
    return control == SettingsControl::UpDown2 ? UpDown2.Get() : UpDown1.Get();
}

std::string TConfigwindow::Text(SettingsControl control) {
    QWidget* widget = Widget(control);
    // The widget's class decides where its text is: edit, label or button, tried in turn. A
    // control of another kind reads as empty, and SetText leaves it unchanged.
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return TakenText(edit->text());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return TakenText(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return TakenText(button->text());
    return {};
}

void TConfigwindow::SetText(SettingsControl control, const std::string& text) {
    QWidget* widget = Widget(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(ShownText(text));
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(ShownText(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(ShownText(text));
}

bool TConfigwindow::Checked(SettingsControl control) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(control));
    return button && button->isChecked();
}

void TConfigwindow::SetChecked(SettingsControl control, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(Widget(control))) {
        // Without the blocker setChecked would emit toggled, and CheckBox1Click would run as if
        // the user had clicked.
        const QSignalBlocker quiet(button);
        button->setChecked(checked);
    }
}

void TConfigwindow::SetEnabled(SettingsControl control, bool enabled) {
    if (QWidget* widget = Widget(control))
        widget->setEnabled(enabled);
}

void TConfigwindow::SetPosition(SettingsControl upDown, int position) {
    UpDownControl(upDown)->SetPosition(position);
}

std::int16_t TConfigwindow::Position(SettingsControl upDown) {
    return UpDownControl(upDown)->Position();
}

void TConfigwindow::ShowRows(const std::vector<std::string>&) {
    // The grid's model reads the rows from the table itself.
}

// The grid follows the table's current record.
void TConfigwindow::ShowCurrentRow(int row) {
    // The selection change below emits currentRowChanged. With the flag set the form is not told
    // of its own move as if the user had chosen the row.
    followingTable_ = true;
    if (row >= 0) {
        // Needs the built window, since model_ is set by EnsureBuilt.
        const QModelIndex index = model_->index(row, AccountTableModel::VerbindungColumn);
        DBGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    } else {
        // A negative row means no current record: both the selection and the current index go.
        DBGrid1->selectionModel()->clear();
    }
    followingTable_ = false;
}

void TConfigwindow::Close() {
    close();
}

std::unique_ptr<AccountEditorView> TConfigwindow::CreateEditor() {
    // The caller owns the editor although this window is its Qt parent. It must be released before
    // the window is destroyed, or it would be deleted twice.
    return std::make_unique<TEingabeKonto>(this);
}

std::optional<std::string> TConfigwindow::ChooseSoundFile(const std::string& current) {
    QFileDialog dialog(this, QStringLiteral("Audiodatei festlegen"), QDir::currentPath(),
                       QStringLiteral("Audiodateien (*.wav *.mid)"));
    dialog.setObjectName("OpenDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's own dialog: a desktop's native one would speak the desktop's language, not German.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    if (!current.empty())
        dialog.selectFile(ShownText(current));
    // A cancelled dialog gives no value, which the caller can tell apart from a chosen file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Stored as an absolute path, so the name does not depend on the working directory of a later
    // run.
    return TakenText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
}

// Opening goes through the control itself, while the three functions below talk to its player
// directly.
void TConfigwindow::OpenPreview(const std::string& fileName) {
    MediaPlayer1->Open(fileName);
}

bool TConfigwindow::PreviewOpen() {
    return MediaPlayer1->Player().IsOpen();
}

void TConfigwindow::PlayPreview() {
    MediaPlayer1->Player().Play();
}

void TConfigwindow::StopPreview() {
    MediaPlayer1->Player().Stop();
}
