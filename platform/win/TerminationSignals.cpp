// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "platform/win/TerminationSignals.h"

#include "platform/win/Application.h"

namespace {

constexpr wchar_t ClassName[] = L"KuvertixTermination";
constexpr UINT RequestMessage = WM_APP + 1;
constexpr int Sigterm = 15;

TerminationSignals* current = nullptr;

} // namespace

struct TerminationHook {
    // Sees every message a loop of this thread takes from the queue, before it is dispatched.
    static LRESULT CALLBACK GetMessageHook(int code, WPARAM removed, LPARAM message) {
        auto* msg = reinterpret_cast<MSG*>(message);
        if (code == HC_ACTION && removed == PM_REMOVE && current && msg->message == WM_CLOSE &&
            msg->hwnd && GetAncestor(msg->hwnd, GA_ROOT) == msg->hwnd) {
            msg->message = WM_NULL; // reaches no window
            // One request closes every window of the program: one call; later ones find the
            // program ending already.
            if (!current->pending_ && !current->received_) {
                current->pending_ = true;
                PostMessageW(current->window_, RequestMessage, 0, 0);
            }
        }
        return CallNextHookEx(nullptr, code, removed, message);
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == RequestMessage) {
            if (auto* self =
                    reinterpret_cast<TerminationSignals*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                self->Requested();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, ToolkitComponent* owner)
    : ToolkitComponent(owner), onSignal_(std::move(onSignal)) {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &TerminationHook::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (registered)
        window_ = CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    current = this;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, &TerminationHook::GetMessageHook, nullptr,
                              GetCurrentThreadId());
}

TerminationSignals::~TerminationSignals() {
    if (hook_)
        UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    if (current == this)
        current = nullptr;
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void TerminationSignals::Requested() {
    pending_ = false;
    received_ = true;
    if (const auto handler = onSignal_)
        Dispatch([&] { handler(Sigterm); });
}
