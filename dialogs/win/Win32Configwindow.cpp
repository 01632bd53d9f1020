// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/win/Win32Configwindow.h"

#include "platform/win/WideText.h"
#include "resources/win/ResourceIds.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

namespace {
// Pixels at 96 dpi, scaled to the window's.
int Scaled(HWND window, int pixels) {
    // MapDialogRect turns the 4 units of r.right into the width of one character cell in pixels. A
    // cell 6 wide leaves 220 pixels at 220; a cell 9 wide gives 220 * 9 / 6 = 330.
    RECT r{0, 0, 4, 8};
    MapDialogRect(window, &r); // 4 x 8 dialog units are one character cell
    // The template's font is 6 x 13 px at 96 dpi; the cell grows with the DPI.
    return MulDiv(pixels, r.right, 6);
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
    // A face 21 pixels high gives a symbol of 21 / 2 - 1 = 9; very low faces still get 4. The
    // extra pixel added to left and top while the button is selected makes the symbol follow the
    // pressed face.
    const int side = std::max(4, height / 2 - 1);
    const int left = face.left + (width - side) / 2 + ((item.itemState & ODS_SELECTED) ? 1 : 0);
    const int top = face.top + (height - side) / 2 + ((item.itemState & ODS_SELECTED) ? 1 : 0);
    HBRUSH brush =
        GetSysColorBrush((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    HGDIOBJ oldBrush = SelectObject(item.hDC, brush);
    // The null pen keeps Polygon from drawing an outline around the filled triangle. FillRect
    // takes its brush as an argument and uses no pen.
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

// This window keeps no settings logic: it fills the controls and passes user actions on through
// OnAction, OnCurrentRowChanged, OnGridDeleteKey and OnCloseBox, each of which may be unset.
// Create has to come before any call that touches a control, since the constructor just names the
// template.
Win32Configwindow::Win32Configwindow() : DialogWindow(IdConfigwindow) {}

void Win32Configwindow::Create(HWND owner) {
    DialogWindow::Create(owner);
}

void Win32Configwindow::OnInit() {
    HWND grid = Control(IdDBGrid1);
    ListView_SetExtendedListViewStyle(grid, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                                                LVS_EX_HEADERDRAGDROP);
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

    // The first up-down runs from 15 to 100, the second from 1 to 100, each starting at its
    // minimum.
    SetSpin(IdUpDown1, 15, 100, 15);
    SetSpin(IdUpDown2, 1, 100, 1);
    SetChecked(IdCheckBox1, true);
    // Enter then presses IdCommit.
    SendMessageW(Handle(), DM_SETDEFID, IdCommit, 0);
    SendMessageW(
        Handle(), WM_SETICON, ICON_SMALL,
        reinterpret_cast<LPARAM>(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IdBrief))));
}

void Win32Configwindow::SetSpin(int upDownId, int minimum, int maximum, int position) {
    HWND upDown = Control(upDownId);
    // The range goes first because the control clamps a new position to the range it has at that
    // moment.
    SendMessageW(upDown, UDM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
    SendMessageW(upDown, UDM_SETPOS32, 0, position);
}

void Win32Configwindow::SetRows(const std::vector<std::string>& names) {
    HWND grid = Control(IdDBGrid1);
    // Deleting and inserting rows can change the selection; the flag keeps OnNotify from reporting
    // that as the user's choice.
    settingRows_ = true;
    // Has to be read before the rows are deleted, as the selection goes with them.
    const int current = CurrentRow();
    ListView_DeleteAllItems(grid);
    for (std::size_t i = 0; i < names.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(grid, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Kept in a variable because pszText points into it while the message is handled.
        std::wstring name = WideFromBytes(names[i]);
        LVITEMW text{};
        text.iSubItem = 1;
        text.pszText = name.data();
        SendMessageW(grid, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&text));
    }
    settingRows_ = false;
    // The selection returns by index, not by name: with row 3 selected, a new list of five names
    // selects row 3 again, while a list of three leaves no row selected. The callback does not run
    // in either case, because SetCurrentRow raises the flag itself.
    if (current >= 0 && current < static_cast<int>(names.size()))
        SetCurrentRow(current);
}

std::vector<std::string> Win32Configwindow::Rows() const {
    HWND grid = Control(IdDBGrid1);
    std::vector<std::string> rows;
    const int count = ListView_GetItemCount(grid);
    for (int i = 0; i < count; ++i) {
        // Names are read up to 511 characters plus the null.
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

int Win32Configwindow::CurrentRow() const {
    // Gives -1 when no row is selected, which SetRows relies on.
    return ListView_GetNextItem(Control(IdDBGrid1), -1, LVNI_SELECTED);
}

void Win32Configwindow::SetCurrentRow(int row) {
    HWND grid = Control(IdDBGrid1);
    settingRows_ = true;
    // Index -1 means all rows, so a negative row argument ends with nothing selected.
    ListView_SetItemState(grid, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0) {
        ListView_SetItemState(grid, row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(grid, row, FALSE);
    }
    // The flag is simply cleared, not put back to an earlier value. A caller that needs it set
    // across this call would lose it, which is why SetRows clears its own before calling here.
    settingRows_ = false;
}

void Win32Configwindow::OnCommand(int id, int code) {
    switch (id) {
    case IdKontoneu:
    case IdKontoedit:
    case IdKontoloesch:
    case IdCommit:
    case IdCancel:
    case IdDateiSuche:
    case IdMediaPlayer1Play:
    case IdMediaPlayer1Stop:
        // Buttons (BN_CLICKED is 0) and menu items (code 0) alike.
        if (code == BN_CLICKED && OnAction)
            OnAction(id);
        break;
    case IdCheckBox1:
        if (code == BN_CLICKED && OnAction)
            OnAction(id);
        break;
    case IDCANCEL:
        break; // Escape: the window has no cancel button
    default:
        break;
    }
}

std::intptr_t Win32Configwindow::OnNotify(NMHDR* header) {
    if (header->idFrom != IdDBGrid1)
        return 0;
    if (header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // A move of the selection sends one change for the row left and one for the row entered;
        // the tests on the old and new state let the second through. Changes made by SetRows and
        // SetCurrentRow are held back by the flag.
        if (!settingRows_ && (change->uChanged & LVIF_STATE) &&
            (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) &&
            OnCurrentRowChanged)
            OnCurrentRowChanged(change->iItem);
    } else if (header->code == LVN_KEYDOWN) {
        const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
        // The high bit of GetKeyState is set while Ctrl is down, so the handler runs for
        // Ctrl+Delete and not for Delete alone.
        if (key->wVKey == VK_DELETE && (GetKeyState(VK_CONTROL) & 0x8000) && OnGridDeleteKey)
            OnGridDeleteKey();
    }
    return 0;
}

void Win32Configwindow::OnClose() {
    // With a handler set, hiding the window is left to it; without one the close box hides the
    // window and does not destroy it.
    if (OnCloseBox)
        OnCloseBox();
    else
        Hide();
}

bool Win32Configwindow::OnMessage(unsigned message, std::uintptr_t, std::intptr_t lParam,
                                  std::intptr_t& result) {
    if (message == WM_DRAWITEM) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->CtlID == IdMediaPlayer1Play || item->CtlID == IdMediaPlayer1Stop) {
            DrawPlayerButton(*item);
            // For WM_DRAWITEM, TRUE tells the system that the item has been drawn.
            result = TRUE;
            return true;
        }
    } else if (message == WM_SIZE) {
        // Passing the message on lets the status bar fit itself to the new width of its parent; it
        // ignores the parameters.
        SendMessageW(Control(IdStatusBar1), WM_SIZE, 0, 0);
    }
    return false;
}
