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
class QPushButton;
class QTableView;
class TEingabeKonto;
class TUpDown;
namespace Ui {
class Configwindow;
}

class TConfigwindow : public QMainWindow {
    Q_OBJECT
public:
    // Created hidden. The account list shows the given table, which outlives the window.
    explicit TConfigwindow(AccountTable& table, QWidget* parent = nullptr);
    ~TConfigwindow() override;

    enum class ClosingMode { Discard, Commit };
    ClosingMode Mode() const { return closingMode; }

    // Controls, by their names in the layout.
    QFrame* Bevel1;
    QTableView* DBGrid1;
    QLabel* DBText1; // Verbindung
    QLabel* DBText2; // Servername
    QLabel* DBText3; // Benutzername
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLineEdit* POPSpanne;
    TUpDown* UpDown1;
    QLineEdit* Netspanne;
    TUpDown* UpDown2;
    QCheckBox* CheckBox1;
    QLabel* Label10;
    QLineEdit* Dateiname;
    QPushButton* DateiSuche;
    MediaPlayerControl* MediaPlayer1;
    QLineEdit* Testserver1;

    // Actions.
    QAction* Kontoneu;
    QAction* Kontoedit;
    QAction* Kontoloesch;
    QAction* Commit;
    QAction* Cancel;

    AccountTableModel& DataSource1() { return *model; }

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

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCurrentRecord();
    void WriteAccount(const TEingabeKonto& editor);

    std::unique_ptr<Ui::Configwindow> ui;
    AccountTable& table;
    AccountTableModel* model;
    ClosingMode closingMode = ClosingMode::Discard;
    bool followingTable = false;
    // The texts FormShow put into the two text settings' edits, with the bytes they came from:
    // an edit left unchanged gives back its setting's bytes exactly.
    QString shownAudiodatei, shownTestserver;
    std::string audiodateiBytes, testserverBytes;
};

// The one settings window, created hidden at start-up after the main window.
extern TConfigwindow* Configwindow;
