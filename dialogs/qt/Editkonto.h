// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The account editor's Qt window: the modal dialog of unit Editkonto over its logic
// (AccountEditorForm), which checks the entries when confirmed.
#include "dialogs/AccountEditorForm.h"

#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
namespace Ui {
class EingabeKonto;
}

class TEingabeKonto : public QDialog, public AccountEditorView {
    Q_OBJECT
public:
    using Result = AccountEditorForm::Result;

    explicit TEingabeKonto(QWidget* owner = nullptr);
    ~TEingabeKonto() override;

    QLineEdit* Kontoname;
    QLineEdit* Servername;
    QLineEdit* Benutzername;
    QLineEdit* Passwort;
    QLineEdit* Passwort2;
    QPushButton* BitBtn1; // "OK", default
    QPushButton* BitBtn2; // "Abbrechen", cancel

    Result ModalResult() const { return form_.ModalResult(); }
    bool FormCloseQuery() { return form_.FormCloseQuery(); }

    void done(int r) override;

    // AccountEditorView
    std::string Text(EditorControl control) override;
    void SetText(EditorControl control, const std::string& text) override;
    void SetFocus(EditorControl control) override;
    bool Run() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* Edit(EditorControl control) const;

    std::unique_ptr<Ui::EingabeKonto> ui_;
    AccountEditorForm form_;
};
