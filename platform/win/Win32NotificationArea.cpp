// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Win32NotificationArea.h"

#include "platform/win/Application.h"
#include "platform/win/IconImage.h"
#include "platform/win/Toolkit.h"
#include "platform/win/WideText.h"

#include <cstring>

struct Win32NotificationArea::Window {
    Win32NotificationArea* area = nullptr;
    HWND hwnd = nullptr;
    MessageHandler handler;
    bool added = false;
    NOTIFYICONDATAW entry{}; // as last sent, while the shell has it
};

namespace {

constexpr wchar_t ClassName[] = L"KuvertixTrayMessages";

bool RegisterMessageClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW; // replaced per window once its handler is in place
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = ClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// The tip was cut at 63 bytes: a UTF-8 sequence begun at its end but not finished goes.
std::string_view WithoutCutSequence(std::string_view tip) {
    std::size_t lead = tip.size();
    while (lead > 0 && (static_cast<unsigned char>(tip[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return tip;
    const auto c = static_cast<unsigned char>(tip[lead - 1]);
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return tip.size() - (lead - 1) < need ? tip.substr(0, lead - 1) : tip;
}

// Copies `text` as UTF-16 into a field of N units, cut before the terminating zero and never
// inside a surrogate pair.
template <std::size_t N> void CopyWide(wchar_t (&field)[N], const std::string& text) {
    std::wstring wide = WideFromBytes(text);
    if (wide.size() > N - 1) {
        std::size_t n = N - 1;
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
            --n; // a high surrogate whose pair would be cut off
        wide.resize(n);
    }
    std::memcpy(field, wide.data(), wide.size() * sizeof(wchar_t));
    field[wide.size()] = L'\0';
}

} // namespace

Win32NotificationArea::Win32NotificationArea() = default;

Win32NotificationArea::~Win32NotificationArea() {
    while (!windows_.empty())
        DeallocateMessageWindow(windows_.begin()->first);
}

HWND Win32NotificationArea::WindowOf(std::uint32_t hWnd) {
    // Window handles fit in 32 bits on 64-bit Windows and are sign-extended back.
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(hWnd)));
}

LRESULT CALLBACK Win32NotificationArea::WindowProcedure(HWND hwnd, UINT msg, WPARAM wParam,
                                                        LPARAM lParam) {
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w || !w->handler)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // A new shell (explorer restarted) starts with an empty notification area: add the
    // entry again, as it was.
    static const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    if (msg == taskbarCreated && w->added)
        Shell_NotifyIconW(NIM_ADD, &w->entry);
    if (w->added && msg == w->entry.uCallbackMessage && LOWORD(lParam) == NIN_BALLOONUSERCLICK &&
        w->area->OnBalloonClick) {
        const std::function<void()> click = w->area->OnBalloonClick;
        Dispatch(click);
    }
    // Every message goes to the handler, with no default processing; an error it raises is
    // shown in the error box and the message counts as handled.
    TMessage m{msg, wParam, lParam, 0};
    const MessageHandler handler = w->handler; // the handler may deallocate the window
    Dispatch([&] { handler(m); });
    return m.Result;
}

std::uint32_t Win32NotificationArea::AllocateMessageWindow(MessageHandler handler) {
    if (!RegisterMessageClass())
        return 0;
    // A zero-size, top-level popup tool window, never shown.
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        return 0;
    auto w = std::make_unique<Window>();
    w->area = this;
    w->hwnd = hwnd;
    w->handler = std::move(handler);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
    const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
    windows_[id] = std::move(w);
    return id;
}

void Win32NotificationArea::DeallocateMessageWindow(std::uint32_t hWnd) {
    const auto it = windows_.find(hWnd);
    if (it == windows_.end())
        return;
    std::unique_ptr<Window> w = std::move(it->second);
    windows_.erase(it);
    // Nothing reaches the handler from here on, not even the window's own end.
    SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    SetWindowLongPtrW(w->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    DestroyWindow(w->hwnd);
}

NOTIFYICONDATAW Win32NotificationArea::ShellRecord(const NotifyIconData& data,
                                                   const IconImage& icon) {
    NOTIFYICONDATAW n;
    std::memset(&n, 0, sizeof n);
    n.cbSize = sizeof n;
    n.hWnd = WindowOf(data.hWnd);
    n.uID = data.uID;
    n.uFlags = data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    n.uCallbackMessage = data.uCallbackMessage;
    n.hIcon = icon.ToHICON();
    const std::string_view tip(data.szTip, strnlen(data.szTip, sizeof data.szTip));
    const std::wstring wide = WideFromBytes(WithoutCutSequence(tip));
    // 63 bytes are at most 63 UTF-16 units: the shell's 128 always hold them.
    static_assert(sizeof n.szTip / sizeof n.szTip[0] > sizeof data.szTip);
    std::memcpy(n.szTip, wide.data(), wide.size() * sizeof(wchar_t));
    return n;
}

bool Win32NotificationArea::NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                                       const IconImage& icon) {
    NOTIFYICONDATAW n = ShellRecord(data, icon);
    const bool ok = Shell_NotifyIconW(message, &n) != FALSE;
    if (const auto it = windows_.find(data.hWnd); it != windows_.end()) {
        Window& w = *it->second;
        if (message == NIM_DELETE)
            w.added = false;
        else if (ok && (message == NIM_ADD || w.added)) {
            w.added = true;
            w.entry = n;
        }
    }
    return ok;
}

NOTIFYICONDATAW Win32NotificationArea::BalloonRecord(const NOTIFYICONDATAW& entry,
                                                     const std::string& title,
                                                     const std::string& text,
                                                     const IconImage* icon) {
    NOTIFYICONDATAW n;
    std::memset(&n, 0, sizeof n);
    n.cbSize = sizeof n;
    n.hWnd = entry.hWnd;
    n.uID = entry.uID;
    n.uFlags = NIF_INFO; // the balloon alone: icon and tip stay as they are
    CopyWide(n.szInfoTitle, title);
    CopyWide(n.szInfo, text);
    n.uTimeout = 10000; // ignored since Vista, where the system's setting holds
    n.dwInfoFlags = NIIF_INFO;
#if NTDDI_VERSION >= 0x06000000
    if (icon && !icon->Empty()) {
        n.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        n.hBalloonIcon = icon->ToHICON();
    }
#else
    (void)icon;
#endif
    return n;
}

bool Win32NotificationArea::ShowBalloon(const std::string& title, const std::string& text,
                                        const IconImage* icon) {
    for (const auto& [id, w] : windows_) {
        if (!w->added)
            continue;
        NOTIFYICONDATAW n = BalloonRecord(w->entry, title, text, icon);
        return Shell_NotifyIconW(NIM_MODIFY, &n) != FALSE;
    }
    return false;
}

ScreenPoint Win32NotificationArea::CursorPos() {
    POINT p{};
    GetCursorPos(&p);
    return {static_cast<int>(p.x), static_cast<int>(p.y)};
}

std::int16_t Win32NotificationArea::KeyState(int virtualKey) {
    return GetKeyState(virtualKey);
}

void Win32NotificationArea::PopupMenu(MenuHandle* handle, ScreenPoint at) {
    HMENU menu = ::MenuOf(handle);
    if (!menu)
        return;
    // The menu needs a window of ours in front, or it stays open when the user clicks
    // elsewhere; the shell's own rule for menus of notification icons.
    HWND owner = windows_.empty() ? nullptr : windows_.begin()->second->hwnd;
    if (owner)
        SetForegroundWindow(owner);
    const unsigned id = static_cast<unsigned>(TrackPopupMenuEx(
        menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x(), at.y(), owner, nullptr));
    if (owner)
        PostMessageW(owner, WM_NULL, 0, 0);
    if (id && OnMenuCommand)
        OnMenuCommand(id);
}

void Win32NotificationArea::SetMenu(MenuHandle*) {
    // The shell does not draw the menu: it opens through PopupMenu on the right press.
}

void Win32NotificationArea::ShowWindow(WindowHandle* handle, int command) {
    if (HWND window = ::WindowOf(handle))
        ::ShowWindow(window, command);
}

namespace {
std::function<std::unique_ptr<NotificationArea>()>& AreaFactory() {
    static std::function<std::unique_ptr<NotificationArea>()> factory;
    return factory;
}
} // namespace

std::unique_ptr<NotificationArea> CreateNotificationArea() {
    if (AreaFactory())
        return AreaFactory()();
    return std::make_unique<Win32NotificationArea>();
}

void SetNotificationAreaFactory(std::function<std::unique_ptr<NotificationArea>()> factory) {
    AreaFactory() = std::move(factory);
}
