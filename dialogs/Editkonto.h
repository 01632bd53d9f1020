// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Editkonto: the modal dialog that enters or edits one account. It checks its entries when
// confirmed and neither reads nor writes the account table.
#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
namespace Ui {
class EingabeKonto;
}

class TEingabeKonto : public QDialog {
    Q_OBJECT
public:
    enum class Result { None = 0, OK = 1, Cancel = 2 };

    explicit TEingabeKonto(QWidget* owner = nullptr);
    ~TEingabeKonto() override;

    QLineEdit* Kontoname;
    QLineEdit* Servername;
    QLineEdit* Benutzername;
    QLineEdit* Passwort;
    QLineEdit* Passwort2;
    QPushButton* BitBtn1; // "OK", default
    QPushButton* BitBtn2; // "Abbrechen", cancel

    Result ModalResult() const { return modalResult_; }

    // The close check: true when the dialog may close with its current result. A refused OK
    // shows one message per failing check and puts the result back to none.
    bool FormCloseQuery();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::EingabeKonto> ui_;
    Result modalResult_ = Result::None;
};
