// SPDX-License-Identifier: GPL-3.0-or-later
#include <winsock2.h>

#include <windows.h>
#include <ws2ipdef.h>
// after the Winsock headers
#include <iphlpapi.h>

#include "platform/win/WakeWatcher.h"

#include "platform/win/Application.h"

#include <vector>

namespace {

constexpr wchar_t ClassName[] = L"KuvertixWake";
constexpr UINT NetworkNotice = WM_APP + 1;
constexpr UINT_PTR SettleTimer = 1;

std::function<bool()>& OnlineProbe() {
    static std::function<bool()> probe;
    return probe;
}

// Reachable: an operational interface other than loopback that has an address.
bool InterfacesOnline() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return false;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next)
        if (a->OperStatus == IfOperStatusUp && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
            a->FirstUnicastAddress)
            return true;
    return false;
}

bool Online() {
    if (const auto& probe = OnlineProbe())
        return probe();
    return InterfacesOnline();
}

// On a thread of the system's: only tells the window.
void WINAPI InterfaceChanged(void* window, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    PostMessageW(static_cast<HWND>(window), NetworkNotice, 0, 0);
}

} // namespace

struct WakeWindow {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<WakeWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            switch (message) {
            case WM_POWERBROADCAST:
                // Sent at every resume; the one after user input (PBT_APMRESUMESUSPEND)
                // follows it and would only start the wait again.
                if (wParam == PBT_APMRESUMEAUTOMATIC)
                    self->Event();
                return TRUE;
            case NetworkNotice:
                self->NetworkChanged();
                return 0;
            case WM_TIMER:
                if (wParam == SettleTimer) {
                    self->Settled();
                    return 0;
                }
                break;
            default:
                break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

WakeWatcher::WakeWatcher(ToolkitComponent* owner, int settleMilliseconds)
    : ToolkitComponent(owner), settle_(settleMilliseconds) {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WakeWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    // The power messages reach top-level windows only: a hidden one.
    if (registered)
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    online_ = Online();
    HANDLE notice = nullptr;
    // Wine's stub accepts the registration with no handle and never notifies.
    watchesNetwork_ =
        NotifyIpInterfaceChange(AF_UNSPEC, &InterfaceChanged, window_, FALSE, &notice) == NO_ERROR;
    notice_ = notice;
}

WakeWatcher::~WakeWatcher() {
    // Waits for a notice under way on the system's thread; none comes after.
    if (notice_)
        CancelMibChangeNotify2(notice_);
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void WakeWatcher::SetOnlineProbeForTests(std::function<bool()> probe) {
    OnlineProbe() = std::move(probe);
}

void WakeWatcher::NetworkNoticeForTests() {
    InterfaceChanged(window_, nullptr, MibParameterNotification);
}

void WakeWatcher::NetworkChanged() {
    const bool online = Online();
    const bool cameBack = online && !online_;
    online_ = online;
    if (cameBack)
        Event();
}

void WakeWatcher::Event() {
    settling_ = true;
    SetTimer(window_, SettleTimer, static_cast<UINT>(settle_ > 0 ? settle_ : 1), nullptr);
}

void WakeWatcher::Settled() {
    KillTimer(window_, SettleTimer);
    settling_ = false;
    if (const auto handler = OnWake)
        Dispatch(handler);
}
