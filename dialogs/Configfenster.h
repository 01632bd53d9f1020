// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Configfenster: the settings window. It lists, adds, edits and deletes the accounts of the
// account table at once, and copies its controls into the settings only when closed with
// "Übernehmen".
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

class AccountTable;
class AccountTableModel;
class MediaPlayerControl;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTableView;
class TEingabeKonto;
class TUpDown;
namespace Ui {
class Configwindow;
}

class TConfigwindow : public QMainWindow {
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

    // Created hidden. The account list shows the given table, which outlives the window.
    explicit TConfigwindow(AccountTable& table, QWidget* parent = nullptr);
    ~TConfigwindow() override;

    // Builds the contents now, if not built yet.
    void EnsureBuilt();
    bool Built() const { return built_; }

    enum class ClosingMode { Discard, Commit };
    ClosingMode Mode() const { return closingMode_; }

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

    // Handlers. The action and button connections run them under the dispatch guard; called
    // directly they pass a table or player error to the caller.
    void FormShow();
    void FormClose();
    void CommitExecute();
    void CancelExecute();
    void CheckBox1Click();
    void DateiSucheClick();
    void KontoneuExecute();
    void KontoeditExecute();
    void KontoloeschExecute();
    // The grid's own delete (Ctrl+Del), after its question "Datensatz löschen?".
    void GridDelete();

    // Shows the last poll's results again (the main window calls it as they come in).
    void ShowPollResults();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCurrentRecord();
    void WriteAccount(const TEingabeKonto& editor);

    std::unique_ptr<Ui::Configwindow> ui_;
    AccountTable& table_;
    AccountTableModel* model_ = nullptr;
    bool built_ = false;
    ClosingMode closingMode_ = ClosingMode::Discard;
    bool followingTable_ = false;
    // The texts FormShow put into the two text settings' edits, with the bytes they came from:
    // an edit left unchanged gives back its setting's bytes exactly.
    QString shownAudiodatei_, shownTestserver_;
    std::string audiodateiBytes_, testserverBytes_;
};

// The one settings window, created hidden at start-up after the main window.
extern TConfigwindow* Configwindow;
