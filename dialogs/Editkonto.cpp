// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/Editkonto.h"

#include "platform/qt/Application.h"
#include "ui_Editkonto.h"

#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <algorithm>

TEingabeKonto::TEingabeKonto(QWidget* owner) : QDialog(owner), ui_(new Ui::EingabeKonto) {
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
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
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
    const int left = std::max(0, over.x() + (over.width() - frame.width()) / 2);
    const int top = std::max(0, over.y() + (over.height() - frame.height()) / 2);
    move(left, top);
    QDialog::showEvent(event);
}

bool TEingabeKonto::FormCloseQuery() {
    bool canClose = true;
    if (modalResult_ != Result::OK)
        return canClose;
    struct Check {
        QLineEdit* subject;
        const char* message;
        QLineEdit* focus;
    };
    // Check 5 compares the two passwords; the others test their edit for emptiness.
    const Check checks[] = {
        {Kontoname, "Bitte geben sie einen Kontonamen an!!", Kontoname},
        {Servername, "Bitte geben sie einen Servernamen an!!", Servername},
        {Benutzername, "Bitte geben sie einen Benutzernamen an!!", Benutzername},
        {Passwort, "Bitte geben sie ein Passwort an!!", Passwort},
        {nullptr, "Bitte geben Sie 2 gleiche Passworte ein", Passwort},
    };
    // Every check runs, also after a failure: the focus ends on the last one that failed.
    for (const Check& check : checks) {
        const bool fails =
            check.subject ? check.subject->text().isEmpty() : Passwort->text() != Passwort2->text();
        if (!fails)
            continue;
        Application::instance()->MessageBox(check.message);
        canClose = false;
        check.focus->setFocus();
    }
    return canClose;
}

void TEingabeKonto::done(int r) {
    modalResult_ = r == QDialog::Accepted ? Result::OK : Result::Cancel;
    if (!FormCloseQuery()) {
        modalResult_ = Result::None;
        setResult(0);
        return;
    }
    QDialog::done(r);
}
