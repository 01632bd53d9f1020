// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/DialogWindow.h"

#include "platform/win/Application.h"
#include "platform/win/WideText.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <vector>

namespace {
// The modeless dialogs alive, for PreTranslate.
std::vector<HWND>& Modeless() {
    // Create adds a handle and the destructor removes it. Modal dialogs stay out, as the dialog
    // manager's own loop handles their keys.
    static std::vector<HWND> windows;
    return windows;
}

void EnsureCommonControls() {
    // Runs once, before the first dialog exists: a template with a control whose window class is
    // not registered can't be built.
    static const bool done = [] {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS |
                                                            ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&controls) != FALSE;
    }();
    (void)done;
}
} // namespace

DialogWindow::DialogWindow(int templateId) : templateId_(templateId) {
    EnsureCommonControls();
}

DialogWindow::~DialogWindow() {
    // A modal window belongs to DialogBoxParamW, which destroys it itself.
    if (hwnd_ && !modal_) {
        HWND hwnd = hwnd_;
        hwnd_ = nullptr;
        // Cleared before DestroyWindow, whose messages reach Procedure while this object is being
        // destroyed; finding null there, it calls no handler.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        DestroyWindow(hwnd);
        auto& windows = Modeless();
        windows.erase(std::remove(windows.begin(), windows.end(), hwnd), windows.end());
    }
}

void DialogWindow::Create(HWND owner) {
    modal_ = false;
    // `this` travels as the parameter of WM_INITDIALOG, so hwnd_ is set and OnInit has run before
    // this call returns.
    hwnd_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
                               reinterpret_cast<DLGPROC>(&DialogWindow::Procedure),
                               reinterpret_cast<LPARAM>(this));
    if (hwnd_)
        Modeless().push_back(hwnd_);
}

std::intptr_t DialogWindow::RunModal(HWND owner) {
    modal_ = true;
    const INT_PTR result = DialogBoxParamW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
        reinterpret_cast<DLGPROC>(&DialogWindow::Procedure), reinterpret_cast<LPARAM>(this));
    // The window is gone by now. Text() gives an empty string from here on, so a handler must
    // fetch the controls' values before the dialog ends.
    hwnd_ = nullptr;
    return result;
}

void DialogWindow::EndModal(std::intptr_t result) {
    // EndDialog only marks the dialog as ended; the window lives until the running handler has
    // returned. For a modeless dialog nothing happens.
    if (hwnd_ && modal_)
        EndDialog(hwnd_, result);
}

HWND DialogWindow::Control(int id) const {
    return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr;
}

bool DialogWindow::Visible() const {
    return hwnd_ && IsWindowVisible(hwnd_);
}

void DialogWindow::Show() {
    if (!hwnd_)
        return;
    // Asked first, because a minimised window still counts as visible and would otherwise stay
    // minimised.
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
    else if (!IsWindowVisible(hwnd_))
        ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
}

void DialogWindow::Hide() {
    if (hwnd_)
        ShowWindow(hwnd_, SW_HIDE);
}

std::string DialogWindow::Text(int id) const {
    HWND control = Control(id);
    if (!control)
        return {};
    // One more for the terminating zero: "abc" needs 4, and GetWindowTextW returns 3. The reported
    // length may be larger than the text, so the string is cut to what was really copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return BytesFromWide(text);
}

void DialogWindow::SetText(int id, std::string_view text) {
    SetDlgItemTextW(hwnd_, id, WideFromBytes(text).c_str());
}

bool DialogWindow::Checked(int id) const {
    // The third state of a three-state box counts as not checked.
    return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
}

void DialogWindow::SetChecked(int id, bool checked) {
    CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool DialogWindow::Enabled(int id) const {
    HWND control = Control(id);
    return control && IsWindowEnabled(control);
}

void DialogWindow::SetEnabled(int id, bool enabled) {
    if (HWND control = Control(id))
        EnableWindow(control, enabled);
}

void DialogWindow::Focus(int id) {
    // Through the dialog manager, so that the default button follows.
    if (HWND control = Control(id))
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

std::string DialogWindow::Caption() const {
    if (!hwnd_)
        return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return BytesFromWide(text);
}

bool DialogWindow::PreTranslate(MSG* message) {
    for (HWND window : Modeless()) {
        // IsChild also finds controls nested deeper. Returning at once matters: the message may
        // run a handler that creates or destroys a dialog, which changes the list this loop walks.
        if (window == message->hwnd || IsChild(window, message->hwnd))
            return IsDialogMessageW(window, message) != FALSE;
    }
    return false;
}

// Within the class this name hides the Guarded template of Application.h, so Procedure's calls
// come here.
void DialogWindow::Guarded(const std::function<void()>& handler) {
    Dispatch(handler);
}

// A dialog procedure returns whether it handled the message; the message's own result goes into
// DWLP_MSGRESULT.
INT_PTR CALLBACK DialogWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<DialogWindow*>(lParam);
        // The pointer and hwnd_ are set before OnInit, which needs them to reach the controls and
        // may itself cause messages to this procedure.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        Guarded([self] { self->OnInit(); });
        // TRUE lets the dialog manager set the initial focus.
        return TRUE;
    }
    auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that come before WM_INITDIALOG, or during the destructor, have no object and get
    // the default handling.
    if (!self)
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        Guarded([&] { self->OnCommand(LOWORD(wParam), HIWORD(wParam)); });
        return TRUE;
    case WM_NOTIFY: {
        std::intptr_t result = 0;
        Guarded([&] { result = self->OnNotify(reinterpret_cast<NMHDR*>(lParam)); });
        // Set after the handler, since messages handled inside it may write the same slot. If the
        // handler throws, the answer is 0.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    case WM_CLOSE:
        // Without TRUE the dialog manager would turn the close into an IDCANCEL command. Escape
        // does arrive as that command, so it goes to OnCommand and not here.
        Guarded([&] { self->OnClose(); });
        return TRUE;
    default: {
        std::intptr_t result = 0;
        bool handled = false;
        // If the handler throws, `handled` stays false and the message gets the default handling.
        Guarded([&] { handled = self->OnMessage(message, wParam, lParam, result); });
        if (handled)
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return handled;
    }
    }
}
