// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/Editkonto.h"

#include "dialogs/qt/FieldText.h"
#include "platform/qt/Application.h"
#include "ui_Editkonto.h"

#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <algorithm>

// Runs the modal account dialog and lets the form decide whether it may close. Both buttons, like
// Escape and the window's close box, end in done(), which asks the form first. The form reads and
// fills the fields through Text, SetText and SetFocus, and Run tells its caller whether the dialog
// ended confirmed.
TEingabeKonto::TEingabeKonto(QWidget* owner)
    : QDialog(owner), ui_(new Ui::EingabeKonto), form_(*this, ApplicationBoxes()) {
    ui_->setupUi(this);
    Kontoname = ui_->Kontoname;
    Servername = ui_->Servername;
    Benutzername = ui_->Benutzername;
    Passwort = ui_->Passwort;
    Passwort2 = ui_->Passwort2;
    BitBtn1 = ui_->BitBtn1;
    BitBtn2 = ui_->BitBtn2;
    // One-line labels take the width of their text, whatever the font.
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5})
        label->adjustSize();
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    setModal(true);
    ConnectGuarded(BitBtn1, &QPushButton::clicked, this, [this] { accept(); });
    ConnectGuarded(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });
}

TEingabeKonto::~TEingabeKonto() = default;

void TEingabeKonto::showEvent(QShowEvent* event) {
    // Centred over the main window; never above or left of the screen's origin.
    QRect over;
    if (Application* app = Application::instance(); app && app->MainForm())
        over = app->MainForm()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // Over a window at x 100 and 800 wide, a dialog 300 wide starts at 100 + 250 = 350. Over one
    // at 0 and 200 wide the sum is -50, which becomes 0.
    const int left = std::max(0, over.x() + (over.width() - frame.width()) / 2);
    const int top = std::max(0, over.y() + (over.height() - frame.height()) / 2);
    move(left, top);
    QDialog::showEvent(event);
}

void TEingabeKonto::done(int r) {
    if (!form_.CloseWith(r == QDialog::Accepted ? Result::OK : Result::Cancel)) {
        // The form refused: QDialog::done is not reached, so the dialog stays open and exec()
        // keeps running. The result is put back to 0 for the next try.
        setResult(0);
        return;
    }
    QDialog::done(r);
}

QLineEdit* TEingabeKonto::Edit(EditorControl control) const {
    switch (control) {
    case EditorControl::Kontoname:
        return Kontoname;
    case EditorControl::Servername:
        return Servername;
    case EditorControl::Benutzername:
        return Benutzername;
    case EditorControl::Passwort:
        return Passwort;
    case EditorControl::Passwort2:
        return Passwort2;
    }
    // A value outside the list falls back to the first field, so the callers can use the pointer
    // unchecked.
    return Kontoname;
}

std::string TEingabeKonto::Text(EditorControl control) {
    return TakenText(Edit(control)->text());
}

void TEingabeKonto::SetText(EditorControl control, const std::string& text) {
    Edit(control)->setText(ShownText(text));
}

void TEingabeKonto::SetFocus(EditorControl control) {
    Edit(control)->setFocus();
}

bool TEingabeKonto::Run() {
    return exec() == QDialog::Accepted;
}
