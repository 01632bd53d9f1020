// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/win/Configfenster.h"

#include "dialogs/win/Editkonto.h"

#include "platform/win/WideText.h"
#include "resources/win/ResourceIds.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>

namespace {
// Pixels at 96 dpi, scaled to the window's monitor (the program is per-monitor DPI aware).
int Scaled(HWND window, int pixels) {
    HDC dc = GetDC(window);
    // Without a device context the factor is 96/96 and the pixels stay unscaled. At 144 dpi, 220
    // pixels become 330.
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc)
        ReleaseDC(window, dc);
    return MulDiv(pixels, dpi, 96);
}

// Draws the preview player's button: a push button face with a play triangle or a stop square.
void DrawPlayerButton(const DRAWITEMSTRUCT& item) {
    RECT face = item.rcItem;
    UINT state = DFCS_BUTTONPUSH;
    if (item.itemState & ODS_SELECTED)
        state |= DFCS_PUSHED;
    if (item.itemState & ODS_DISABLED)
        state |= DFCS_INACTIVE;
    DrawFrameControl(item.hDC, &face, DFC_BUTTON, state);
    const int height = face.bottom - face.top, width = face.right - face.left;
    // The symbol is a little under half the button's height, at least 4 pixels: a face 25 high
    // gives 25 / 2 - 1 = 11. In a face 40 wide it then starts (40 - 11) / 2 = 14 from the left, or
    // 15 while pressed, so that it moves with the pushed face.
    const int side = std::max(4, height / 2 - 1);
    const int left = face.left + (width - side) / 2 + ((item.itemState & ODS_SELECTED) ? 1 : 0);
    const int top = face.top + (height - side) / 2 + ((item.itemState & ODS_SELECTED) ? 1 : 0);
    HBRUSH brush =
        GetSysColorBrush((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    HGDIOBJ oldBrush = SelectObject(item.hDC, brush);
    // Polygon outlines with the current pen; the null pen leaves just the brush's fill. Both old
    // objects go back before the function ends because the device context belongs to the sender of
    // WM_DRAWITEM. The system colour brush is not ours to delete.
    HGDIOBJ oldPen = SelectObject(item.hDC, GetStockObject(NULL_PEN));
    if (item.CtlID == IdMediaPlayer1Play) {
        const POINT triangle[] = {{left, top}, {left + side, top + side / 2}, {left, top + side}};
        Polygon(item.hDC, triangle, 3);
    } else {
        RECT square{left, top, left + side, top + side};
        FillRect(item.hDC, &square, brush);
    }
    SelectObject(item.hDC, oldPen);
    SelectObject(item.hDC, oldBrush);
    if (item.itemState & ODS_FOCUS) {
        InflateRect(&face, -3, -3);
        DrawFocusRect(item.hDC, &face);
    }
}
} // namespace

// Set by the first window constructed and cleared by that same window's destructor.
TConfigwindow* Configwindow = nullptr;

namespace {
// Translates the form's control names to the dialog's ids. MediaPlayer1 stands for two buttons but
// maps to Play alone, so whatever concerns both, as in SetEnabled, must address Stop separately.
int ControlId(SettingsControl control) {
    using C = SettingsControl;
    switch (control) {
    case C::DBText1:
        return IdDBText1;
    case C::DBText2:
        return IdDBText2;
    case C::DBText3:
        return IdDBText3;
    case C::LastResult:
        return IdLastResult;
    case C::LastPollSummary:
        return IdStatusBar1;
    case C::POPSpanne:
        return IdPOPSpanne;
    case C::UpDown1:
        return IdUpDown1;
    case C::Netspanne:
        return IdNetspanne;
    case C::UpDown2:
        return IdUpDown2;
    case C::CheckBox1:
        return IdCheckBox1;
    case C::Label10:
        return IdLabel10;
    case C::Dateiname:
        return IdDateiname;
    case C::DateiSuche:
        return IdDateiSuche;
    case C::MediaPlayer1:
        return IdMediaPlayer1Play;
    case C::Testserver1:
        return IdTestserver1;
    case C::NotificationCheckBox:
        return IdNotificationCheckBox;
    }
    return 0;
}

std::wstring CurrentDirectory() {
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it, so the resize cuts the null off.
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}
} // namespace

// The limits are set before Create so that OnInit finds them when it copies ranges and positions
// into the up-down controls. Bind comes last, when the controls the form works on through this
// view exist.
TConfigwindow::TConfigwindow(AccountTable& accounts, PollResults& results, Boxes& boxes)
    : DialogWindow(IdConfigwindow), boxes_(boxes), form_(*this, boxes, accounts, results) {
    if (!Configwindow)
        Configwindow = this;
    upDown1_.SetLimits(15, 100);
    upDown1_.Set(15);
    upDown2_.SetLimits(1, 100);
    upDown2_.Set(1);
    Create(nullptr);
    form_.Bind();
}

TConfigwindow::~TConfigwindow() {
    // A further window that did not take the pointer must not clear it for the one that did.
    if (Configwindow == this)
        Configwindow = nullptr;
}

void TConfigwindow::OnInit() {
    HWND grid = Control(IdDBGrid1);
    ListView_SetExtendedListViewStyle(grid, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The columns' titles are the fields' names; ID is present but not visible.
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(L"ID");
    column.cx = 0;
    column.iSubItem = 0;
    SendMessageW(grid, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = const_cast<wchar_t*>(L"Verbindung");
    column.cx = Scaled(Handle(), 220);
    column.iSubItem = 1;
    SendMessageW(grid, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));

    // The controls take their ranges and start values from the UpDownPosition members, so the two
    // sides begin equal: 15 to 100 at 15, and 1 to 100 at 1.
    for (auto [id, position] : {std::pair{IdUpDown1, &upDown1_}, std::pair{IdUpDown2, &upDown2_}}) {
        HWND upDown = Control(id);
        SendMessageW(upDown, UDM_SETRANGE32, static_cast<WPARAM>(position->Min()), position->Max());
        SendMessageW(upDown, UDM_SETPOS32, 0, position->Position());
    }
    // The base class's version takes a dialog id; the override of the same name here takes a
    // SettingsControl and hides it, hence the qualified call.
    DialogWindow::SetChecked(IdCheckBox1, true);
    // Makes Enter press the IdCommit button.
    SendMessageW(Handle(), DM_SETDEFID, IdCommit, 0);
    // At 192, 107 on the screen, whatever the dialog font's size.
    SetWindowPos(Handle(), nullptr, Scaled(Handle(), 192), Scaled(Handle(), 107), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    HICON letter = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IdBrief));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(letter));
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(letter));
}

void TConfigwindow::ShowAndRaise() {
    // Must be read before Show, after which the window would count as visible and FormShow would
    // not run.
    const bool newShowing = !Visible();
    Show();
    if (newShowing)
        Guarded([this] { form_.FormShow(); });
}

std::vector<std::string> TConfigwindow::Rows() const {
    HWND grid = Control(IdDBGrid1);
    std::vector<std::string> rows;
    const int count = ListView_GetItemCount(grid);
    for (int i = 0; i < count; ++i) {
        // Room for 511 characters and the null; a longer name comes back cut.
        wchar_t text[512] = {};
        LVITEMW item{};
        item.iSubItem = 1;
        item.pszText = text;
        item.cchTextMax = 512;
        SendMessageW(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
        rows.push_back(BytesFromWide(text));
    }
    return rows;
}

// The search starts before the first row, and -1 comes back when no row is selected.
int TConfigwindow::CurrentRow() const {
    return ListView_GetNextItem(Control(IdDBGrid1), -1, LVNI_SELECTED);
}

std::string TConfigwindow::Text(SettingsControl control) {
    return DialogWindow::Text(ControlId(control));
}

void TConfigwindow::SetText(SettingsControl control, const std::string& text) {
    DialogWindow::SetText(ControlId(control), text);
}

bool TConfigwindow::Checked(SettingsControl control) {
    return DialogWindow::Checked(ControlId(control));
}

void TConfigwindow::SetChecked(SettingsControl control, bool checked) {
    // BM_SETCHECK sends no click: the handler does not run.
    DialogWindow::SetChecked(ControlId(control), checked);
}

// The player's two buttons are switched together, as the form knows them as one control. The
// up-downs are also invalidated with their background erased, so they are redrawn in the new
// state.
void TConfigwindow::SetEnabled(SettingsControl control, bool enabled) {
    DialogWindow::SetEnabled(ControlId(control), enabled);
    if (control == SettingsControl::MediaPlayer1)
        DialogWindow::SetEnabled(IdMediaPlayer1Stop, enabled);
    else if (control == SettingsControl::UpDown1 || control == SettingsControl::UpDown2)
        InvalidateRect(Control(ControlId(control)), nullptr, TRUE);
}

UpDownPosition& TConfigwindow::PositionOf(SettingsControl upDown) {
    // Any control other than UpDown2 yields the first position, so callers should pass one of the
    // two up-downs.
    return upDown == SettingsControl::UpDown2 ? upDown2_ : upDown1_;
}

void TConfigwindow::SetPosition(SettingsControl upDown, int position) {
    UpDownPosition& spin = PositionOf(upDown);
    // The position is clamped here first and the controls get the result: 5 for UpDown1, whose
    // limits are 15 and 100, appears as 15 in both the up-down and its edit.
    spin.Set(position);
    // The up-down writes its position into its buddy edit.
    SendMessageW(Control(ControlId(upDown)), UDM_SETPOS32, 0, spin.Position());
    DialogWindow::SetText(upDown == SettingsControl::UpDown2 ? IdNetspanne : IdPOPSpanne,
                          std::to_string(spin.Position()));
}

std::int16_t TConfigwindow::Position(SettingsControl upDown) {
    // The number is taken from the edit's text, not from the up-down control, so that what the
    // user typed counts.
    UpDownPosition& spin = PositionOf(upDown);
    return spin.ReadBack(
        DialogWindow::Text(upDown == SettingsControl::UpDown2 ? IdNetspanne : IdPOPSpanne));
}

void TConfigwindow::ShowRows(const std::vector<std::string>& names) {
    HWND grid = Control(IdDBGrid1);
    // While this is set, OnNotify ignores selection changes in the list. Otherwise filling it from
    // the table would be reported to the form as the user choosing a row.
    followingTable_ = true;
    // Painting is off while the rows are replaced and must be turned on again below, or the list
    // would stay unpainted.
    SendMessageW(grid, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(grid);
    for (std::size_t i = 0; i < names.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        // Column 0 is the ID column of width 0, so its text is left empty; the visible name goes
        // into subitem 1.
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(grid, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // The wide text needs a variable of its own, since pszText points into it until the
        // message has been handled.
        std::wstring name = WideFromBytes(names[i]);
        LVITEMW text{};
        text.iSubItem = 1;
        text.pszText = name.data();
        SendMessageW(grid, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&text));
    }
    SendMessageW(grid, WM_SETREDRAW, TRUE, 0);
    followingTable_ = false;
}

void TConfigwindow::ShowCurrentRow(int row) {
    HWND grid = Control(IdDBGrid1);
    followingTable_ = true;
    // Index -1 addresses all rows. Clearing them first leaves a single row selected below, or none
    // when row is negative.
    ListView_SetItemState(grid, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0) {
        ListView_SetItemState(grid, row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(grid, row, FALSE);
    }
    followingTable_ = false;
}

void TConfigwindow::Close() {
    // A hidden window returns here, so repeated calls run FormClose once for each showing.
    if (!Visible())
        return;
    Guarded([this] { form_.FormClose(); });
    Hide();
}

std::unique_ptr<AccountEditorView> TConfigwindow::CreateEditor() {
    // The editor gets this window as its owner for the modal run; the caller owns the returned
    // object.
    return std::make_unique<TEingabeKonto>(Handle(), boxes_);
}

std::optional<std::string> TConfigwindow::ChooseSoundFile(const std::string& current) {
    std::wstring file(32768, L'\0');
    const std::wstring preset = WideFromBytes(current);
    // At most 32767 characters are copied, so the last element of the buffer stays null and the
    // preset is always terminated.
    std::copy_n(preset.begin(), std::min(preset.size(), file.size() - 1), file.begin());
    const std::wstring folder = CurrentDirectory();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = Handle();
    // The filter is a list of pairs, description then patterns, each ended by a null. The
    // literal's own closing null supplies the second one that ends the list.
    dialog.lpstrFilter = L"Audiodateien\0*.wav;*.mid\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = L"Audiodatei festlegen";
    dialog.lpstrDefExt = L"wav";
    // The program reads its files from the current directory: the dialog must not change it.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                   OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    // Cancelling and a failure of the dialog both give an empty result.
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    // Cuts the buffer from 32768 characters down to the chosen name, so that no trailing nulls are
    // carried along.
    file.resize(wcsnlen(file.c_str(), file.size()));
    // The full path, as the dialog gives it.
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(file.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On success the length excludes the null and is below the buffer's size. Zero means failure
    // and a larger value means the path did not fit; in both cases the name is kept as the dialog
    // gave it.
    if (length > 0 && length < full.size())
        full.resize(length);
    else
        full = file;
    return BytesFromWide(full);
}

void TConfigwindow::OpenPreview(const std::string& fileName) {
    // The preview functions are empty until SetPreview is called; calling an empty std::function
    // would throw, so each of these methods tests first.
    if (preview_.open)
        preview_.open(fileName);
}

bool TConfigwindow::PreviewOpen() {
    // Without a player this reports false, the same as a player with nothing open.
    return preview_.isOpen && preview_.isOpen();
}

void TConfigwindow::PlayPreview() {
    if (preview_.play)
        preview_.play();
}

void TConfigwindow::StopPreview() {
    if (preview_.stop)
        preview_.stop();
}

void TConfigwindow::OnCommand(int id, int code) {
    // Buttons send BN_CLICKED (0), menu items 0: the action runs for either.
    if (code != BN_CLICKED)
        return;
    // Menu items and buttons that share an id reach the same method of the form; the window
    // decides nothing itself.
    switch (id) {
    case IdKontoneu:
        form_.KontoneuExecute();
        break;
    case IdKontoedit:
        form_.KontoeditExecute();
        break;
    case IdKontoloesch:
        form_.KontoloeschExecute();
        break;
    case IdCommit:
        form_.CommitExecute();
        break;
    case IdCancel:
        form_.CancelExecute();
        break;
    case IdCheckBox1:
        form_.CheckBox1Click();
        break;
    case IdDateiSuche:
        form_.DateiSucheClick();
        break;
    case IdMediaPlayer1Play:
        form_.MediaPlayer1PlayClick();
        break;
    case IdMediaPlayer1Stop:
        form_.MediaPlayer1StopClick();
        break;
    default:
        break; // IDCANCEL (Escape): the window has no cancel button
    }
}

std::intptr_t TConfigwindow::OnNotify(NMHDR* header) {
    if (header->idFrom != IdDBGrid1)
        return 0;
    if (header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // Moving from row 2 to row 3 sends a change for both rows. Only the one that gains the
        // selection passes these tests, so the form hears of the choice once, with row 3.
        if (!followingTable_ && (change->uChanged & LVIF_STATE) &&
            (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
            form_.DBGrid1RowChosen(change->iItem);
    } else if (header->code == LVN_KEYDOWN) {
        const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
        // The high bit of the key state is set while Ctrl is held down. Delete alone does nothing
        // here.
        if (key->wVKey == VK_DELETE && (GetKeyState(VK_CONTROL) & 0x8000))
            form_.GridDelete();
    }
    return 0;
}

void TConfigwindow::OnClose() {
    // The close box takes the same way as the form's own Close, so FormClose runs before the
    // window is hidden.
    Close();
}

bool TConfigwindow::OnMessage(unsigned message, std::uintptr_t, std::intptr_t lParam,
                              std::intptr_t& result) {
    if (message == WM_DRAWITEM) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Only the two player buttons are drawn here. DrawPlayerButton paints a square for every
        // id other than Play, so another owner-drawn control must not be let through this test.
        if (item->CtlID == IdMediaPlayer1Play || item->CtlID == IdMediaPlayer1Stop) {
            DrawPlayerButton(*item);
            result = TRUE;
            return true;
        }
    } else if (message == WM_SIZE) {
        // A status bar places itself along the bottom of its parent when it receives WM_SIZE and
        // works out its own size, so the zeros are enough. The message is still reported as
        // unhandled, leaving the rest of its processing to the base class.
        SendMessageW(Control(IdStatusBar1), WM_SIZE, 0, 0);
    }
    return false;
}
