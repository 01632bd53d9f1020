// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window's Qt window (unit Configfenster) over its logic, SettingsForm: the layout,
// its controls, and the toolkit's events turned into the form's handlers.
#include "dialogs/SettingsForm.h"

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

class AccountTable;
class PollResults;
class AccountTableModel;
class MediaPlayerControl;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTableView;
class TEingabeKonto;
class TUpDown;
namespace Ui {
class Configwindow;
}

class TConfigwindow : public QMainWindow, private SettingsView {
    Q_OBJECT
public:
    // A control of the window, used as a pointer to it. The window is created empty: its
    // contents are built on the first use of a control or at the first showing, so a window
    // that is never opened costs no widgets and no fonts.
    template <typename T> class Control {
    public:
        explicit Control(TConfigwindow* owner) : owner_(owner) {}
        Control(const Control& other) : owner_(other.owner_), control_(other.Get()) {}
        Control& operator=(const Control&) = delete;

        T* Get() const {
            if (control_ == nullptr)
                owner_->EnsureBuilt();
            return control_;
        }
        T* operator->() const { return Get(); }
        operator T*() const { return Get(); }

    private:
        friend class TConfigwindow;
        TConfigwindow* owner_;
        T* control_ = nullptr;
    };

    // Created hidden. The account list shows the given table, the status bar and the account's
    // result the given poll results; both outlive the window.
    TConfigwindow(AccountTable& table, PollResults& results, QWidget* parent = nullptr);
    ~TConfigwindow() override;

    // Builds the contents now, if not built yet.
    void EnsureBuilt();
    bool Built() const { return built_; }

    using ClosingMode = SettingsForm::ClosingMode;
    ClosingMode Mode() const { return form_.Mode(); }
    SettingsForm& Form() { return form_; }

    // Controls, by their names in the layout.
    Control<QFrame> Bevel1{this};
    Control<QTableView> DBGrid1{this};
    Control<QLabel> DBText1{this};         // Verbindung
    Control<QLabel> DBText2{this};         // Servername
    Control<QLabel> DBText3{this};         // Benutzername
    Control<QLabel> LastResult{this};      // the current account's result in the last poll
    Control<QLabel> LastPollSummary{this}; // in the status bar: the last poll in one line
    Control<QPushButton> Button1{this};
    Control<QPushButton> Button2{this};
    Control<QPushButton> Button3{this};
    Control<QPushButton> Button4{this};
    Control<QPushButton> Button5{this};
    Control<QLineEdit> POPSpanne{this};
    Control<TUpDown> UpDown1{this};
    Control<QLineEdit> Netspanne{this};
    Control<TUpDown> UpDown2{this};
    Control<QCheckBox> CheckBox1{this};
    Control<QLabel> Label10{this};
    Control<QLineEdit> Dateiname{this};
    Control<QPushButton> DateiSuche{this};
    Control<MediaPlayerControl> MediaPlayer1{this};
    Control<QLineEdit> Testserver1{this};
    Control<QCheckBox> NotificationCheckBox{this}; // MeldungAn

    // Actions.
    Control<QAction> Kontoneu{this};
    Control<QAction> Kontoedit{this};
    Control<QAction> Kontoloesch{this};
    Control<QAction> Commit{this};
    Control<QAction> Cancel{this};

    // The menu and status bars of the built window (QMainWindow's would make empty ones).
    QMenuBar* menuBar();
    QStatusBar* statusBar();

    void setVisible(bool visible) override;

    AccountTableModel& DataSource1() {
        EnsureBuilt();
        return *model_;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // SettingsView
    QWidget* Widget(SettingsControl control);
    TUpDown* UpDownControl(SettingsControl control);
    std::string Text(SettingsControl control) override;
    void SetText(SettingsControl control, const std::string& text) override;
    bool Checked(SettingsControl control) override;
    void SetChecked(SettingsControl control, bool checked) override;
    void SetEnabled(SettingsControl control, bool enabled) override;
    void SetPosition(SettingsControl upDown, int position) override;
    std::int16_t Position(SettingsControl upDown) override;
    void ShowRows(const std::vector<std::string>& rows) override;
    void ShowCurrentRow(int row) override;
    void Close() override;
    std::unique_ptr<AccountEditorView> CreateEditor() override;
    std::optional<std::string> ChooseSoundFile(const std::string& current) override;
    void OpenPreview(const std::string& fileName) override;
    bool PreviewOpen() override;
    void PlayPreview() override;
    void StopPreview() override;

    std::unique_ptr<Ui::Configwindow> ui_;
    AccountTable& table_;
    SettingsForm form_;
    AccountTableModel* model_ = nullptr;
    bool built_ = false;
    QScrollArea* scroll_ = nullptr; // the contents, when the screen is smaller than the window
    void FitIntoScreen();
    bool followingTable_ = false;
};

// The one settings window, created hidden at start-up after the main window.
extern TConfigwindow* Configwindow;
