// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window built from a resource-script dialog template: modeless (Create, the message loop
// passes its messages through PreTranslate) or modal (RunModal, the dialog manager's own loop,
// which goes on dispatching every other window's messages). The controls are reached by their
// ids; their texts are our byte strings (WideText). Every handler runs under the dispatch
// guard: an exception from it shows the error box, and the window lives on.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct HWND__;
struct tagMSG;
struct tagNMHDR;

class DialogWindow {
public:
    explicit DialogWindow(int templateId);
    virtual ~DialogWindow();
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // Modeless, hidden until Show.
    void Create(HWND__* owner);
    // Modal: returns the result given to EndModal (or -1 when the template can't be built).
    std::intptr_t RunModal(HWND__* owner);
    void EndModal(std::intptr_t result);

    HWND__* Handle() const { return hwnd_; }
    HWND__* Control(int id) const;
    bool Visible() const;
    void Show(); // visible and in front; only in front when it is visible already
    void Hide();

    std::string Text(int id) const;
    void SetText(int id, std::string_view text);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    bool Enabled(int id) const;
    void SetEnabled(int id, bool enabled);
    void Focus(int id);
    std::string Caption() const;

    // For the message loop: true when the message was a dialog's keyboard message (Tab, Enter,
    // Escape) and has been handled.
    static bool PreTranslate(tagMSG* message);

protected:
    virtual void OnInit() {}
    // A command from a button, menu item or accelerator; `code` is the notification code.
    virtual void OnCommand(int /*id*/, int /*code*/) {}
    virtual std::intptr_t OnNotify(tagNMHDR* /*header*/) { return 0; }
    // The close box (and Alt+F4). The window stays unless the handler hides or ends it.
    virtual void OnClose() {}
    // Any other message: return true when handled, with the dialog result in `result`.
    virtual bool OnMessage(unsigned /*message*/, std::uintptr_t /*wParam*/,
                           std::intptr_t /*lParam*/, std::intptr_t& /*result*/) {
        return false;
    }
    static void Guarded(const std::function<void()>& handler);

private:
    static std::intptr_t __stdcall Procedure(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                                             std::intptr_t lParam);
    int templateId_;
    HWND__* hwnd_ = nullptr;
    bool modal_ = false;
};
