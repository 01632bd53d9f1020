// SPDX-License-Identifier: GPL-3.0-or-later
// TTrayIcon over the Windows shell's notification area (Wine's, docked into an XEmbed tray on
// a private X server): the entry added, changed and deleted, the tip as UTF-16, the mouse
// reaching the component through the shell's callback message, the menu on the right press,
// the main window hidden and restored.
// The Win32 headers come with Win32NotificationArea.h: their macros (NIM_MODIFY ...) stand
// for the constants of the same names.
// The component's header comes before the Win32 macros.
// clang-format off
#include "platform/win/Application.h"
#include "trayicon/TrayIcon.h"
#include "platform/win/WideText.h"
#include "platform/win/Win32NotificationArea.h"
#include "platform/win/Win32Notifier.h"
// clang-format on

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Dispatches messages until `done` holds, at most `ms` milliseconds.
bool PumpUntil(const std::function<bool()>& done, DWORD ms = 30000) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT);
    }
}

// The shell's window for our entry (Wine's X11 driver docks one per icon).
HWND ShellIconWindow() {
    return FindWindowW(L"__winex11_tray_icon", nullptr);
}

// The top-level windows, for a failure's message.
std::string TopLevelWindows() {
    std::string out;
    EnumWindows(
        [](HWND w, LPARAM p) {
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            RECT r{};
            GetWindowRect(w, &r);
            *reinterpret_cast<std::string*>(p) +=
                BytesFromWide(name) + (IsWindowVisible(w) ? " visible " : " hidden ") +
                std::to_string(r.left) + "," + std::to_string(r.top) + "-" +
                std::to_string(r.right) + "," + std::to_string(r.bottom) + "\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// A mouse message to the shell's icon window, as the system delivers it there: the shell
// turns it into our entry's callback message.
void ToShellIcon(HWND icon, UINT message) {
    PostMessageW(icon, message, 0, MAKELPARAM(10, 10));
}

void RecordEvents(TTrayIcon& tray, Log& log) {
    const auto button = [](MouseButton b) {
        return b == MouseButton::Left ? "Left" : b == MouseButton::Right ? "Right" : "Middle";
    };
    tray.OnClick = [&log](TTrayIcon&) { log.push_back("Click"); };
    tray.OnDblClick = [&log](TTrayIcon&) { log.push_back("DblClick"); };
    tray.OnMinimize = [&log](TTrayIcon&) { log.push_back("Minimize"); };
    tray.OnRestore = [&log](TTrayIcon&) { log.push_back("Restore"); };
    tray.OnMouseMove = [&log](TTrayIcon&, ShiftState, int, int) {
        if (log.empty() || log.back() != "MouseMove")
            log.push_back("MouseMove");
    };
    tray.OnMouseDown = [&log, button](TTrayIcon&, MouseButton b, ShiftState, int x, int y) {
        log.push_back(std::string("MouseDown ") + button(b) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    tray.OnMouseUp = [&log, button](TTrayIcon&, MouseButton b, ShiftState, int, int) {
        log.push_back(std::string("MouseUp ") + button(b));
    };
}

Log WithoutMoves(const Log& log) {
    Log out;
    for (const auto& l : log)
        if (l != "MouseMove")
            out.push_back(l);
    return out;
}

class Win32NotificationAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.SetTitle("Kuvertix");
        ASSERT_TRUE(PumpUntil([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }))
            << "no shell tray";
    }
    // Modifying an entry succeeds only while the shell has it.
    bool ShellHas(TTrayIcon& tray) {
        return area.NotifyIcon(NIM_MODIFY, tray.IconData(), tray.Icon());
    }
    // The same, for the record of a component that is gone.
    static bool ShellHas(const NotifyIconData& record) {
        NOTIFYICONDATAW n = Win32NotificationArea::ShellRecord(record, IconImage());
        n.uFlags = 0;
        return Shell_NotifyIconW(NIM_MODIFY, &n);
    }
    Application app;
    Win32NotificationArea area;
};

TEST_F(Win32NotificationAreaTest, EntryAddedChangedDeleted) {
    {
        TTrayIcon tray(nullptr, &area);
        EXPECT_TRUE(ShellHas(tray));
        const HWND message = Win32NotificationArea::WindowOf(tray.IconData().hWnd);
        EXPECT_TRUE(IsWindow(message));
        EXPECT_FALSE(IsWindowVisible(message));
        tray.SetHint("Keine Emails vorhanden");
        IconImage other(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION)));
        tray.SetIcon(other);
        EXPECT_TRUE(ShellHas(tray));
        // The session ends: the entry goes; later changes fail quietly.
        TMessage m{WM_ENDSESSION, 1, 0, 0};
        tray.HandleIconMessage(m);
        EXPECT_FALSE(ShellHas(tray));
        tray.SetHint("later");
        // A real message to the message window reaches the component.
        EXPECT_EQ(SendMessageW(message, WM_QUERYENDSESSION, 0, 0), 1);
    }
}

// A shell that starts anew has lost the entry; its broadcast brings it back as it was.
TEST_F(Win32NotificationAreaTest, AddedAgainForANewShell) {
    TTrayIcon tray(nullptr, &area);
    tray.SetHint("Keine Emails vorhanden");
    ASSERT_TRUE(ShellHas(tray));
    NOTIFYICONDATAW lost = Win32NotificationArea::ShellRecord(tray.IconData(), tray.Icon());
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
    ASSERT_FALSE(ShellHas(tray));
    const HWND message = Win32NotificationArea::WindowOf(tray.IconData().hWnd);
    SendMessageW(message, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(ShellHas(tray));
    // Deleted by the component, it stays deleted.
    TMessage m{WM_ENDSESSION, 1, 0, 0};
    tray.HandleIconMessage(m);
    SendMessageW(message, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(ShellHas(tray));
}

TEST_F(Win32NotificationAreaTest, DestructionDeletesTheEntry) {
    NotifyIconData record{};
    {
        TTrayIcon tray(nullptr, &area);
        record = tray.IconData();
        ASSERT_TRUE(ShellHas(record));
    }
    EXPECT_FALSE(ShellHas(record));
    EXPECT_FALSE(IsWindow(Win32NotificationArea::WindowOf(record.hWnd)));

    // Owned by another component: the owner's end takes the entry with it.
    auto owner = std::make_unique<ToolkitComponent>();
    record = (new TTrayIcon(owner.get(), &area))->IconData();
    ASSERT_TRUE(ShellHas(record));
    owner.reset();
    EXPECT_FALSE(ShellHas(record));
}

TEST_F(Win32NotificationAreaTest, TipAsUtf16) {
    NotifyIconData d{};
    const std::string text = "Gr\xc3\xbc\xc3\x9f"
                             "e";
    std::memcpy(d.szTip, text.data(), text.size());
    d.uFlags = NIF_TIP;
    NOTIFYICONDATAW n = Win32NotificationArea::ShellRecord(d, IconImage());
    EXPECT_EQ(std::wstring(n.szTip), L"Gr\u00fc\u00dfe");
    EXPECT_EQ(n.uFlags, DWORD(NIF_TIP));
    // 63 bytes that cut an umlaut in two: the half is dropped, the rest shown.
    const std::string cut = std::string(62, 'x') + "\xc3";
    std::memcpy(d.szTip, cut.data(), 63);
    n = Win32NotificationArea::ShellRecord(d, IconImage());
    EXPECT_EQ(std::wstring(n.szTip), std::wstring(62, L'x'));
    // A byte outside UTF-8 keeps its place.
    std::memcpy(d.szTip, "T\xf6ne", 5);
    n = Win32NotificationArea::ShellRecord(d, IconImage());
    EXPECT_EQ(std::wstring(n.szTip), L"T\xdcf6ne");
}

// Wine's X11 driver now and then leaves a new entry undocked while the machine is busy (the
// shell has it, but shows it nowhere); a new entry is docked.
std::unique_ptr<TTrayIcon> DockedTray(Win32NotificationArea& area) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto tray = std::make_unique<TTrayIcon>(nullptr, &area);
        if (PumpUntil([] { return ShellIconWindow() != nullptr; }, 10000))
            return tray;
    }
    return {};
}

// The tip as the shell shows it: its tooltip holds the text while the pointer rests on the
// icon. Wine places the pointer only when it can grab it on the X server.
TEST_F(Win32NotificationAreaTest, ShellShowsTheTip) {
    const auto tray = DockedTray(area);
    ASSERT_TRUE(tray) << TopLevelWindows();
    tray->SetHint("3 Email auf dem Server!! \xc3\xa4\xc3\xb6\xc3\xbc");
    RECT r{};
    GetWindowRect(ShellIconWindow(), &r);
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SetCursorPos(at.x, at.y);
    if (!PumpUntil(
            [&] {
                POINT p{};
                return GetCursorPos(&p) && p.x == at.x && p.y == at.y;
            },
            5000))
        GTEST_SKIP() << "Wine could not place the pointer";
    std::wstring shown;
    EXPECT_TRUE(PumpUntil([&] {
        for (HWND tip = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); tip;
             tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) {
            wchar_t buf[128] = {};
            SendMessageW(tip, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(buf));
            shown = buf;
            if (shown == L"3 Email auf dem Server!! \u00e4\u00f6\u00fc")
                return true;
        }
        return false;
    })) << "tooltip shows: "
        << BytesFromWide(shown);
    SetCursorPos(500, 500);
}

// Mouse messages on the shell's icon reach the component as its events, in their order.
TEST_F(Win32NotificationAreaTest, MouseThroughTheShell) {
    Log log;
    const auto docked = DockedTray(area);
    ASSERT_TRUE(docked) << TopLevelWindows();
    TTrayIcon& tray = *docked;
    RecordEvents(tray, log);
    const HWND icon = ShellIconWindow();
    POINT p{};
    GetCursorPos(&p); // read by the component when it handles a message
    const std::string at = std::to_string(p.x) + "," + std::to_string(p.y);

    ToShellIcon(icon, WM_MOUSEMOVE);
    EXPECT_TRUE(PumpUntil([&] { return !log.empty(); })) << "no mouse move";

    log.clear();
    ToShellIcon(icon, WM_LBUTTONDOWN);
    ToShellIcon(icon, WM_LBUTTONUP);
    EXPECT_TRUE(PumpUntil([&] { return WithoutMoves(log).size() >= 3; }));
    EXPECT_EQ(WithoutMoves(log), (Log{"MouseDown Left " + at, "Click", "MouseUp Left"}));

    // The middle button: press and release only.
    log.clear();
    ToShellIcon(icon, WM_MBUTTONDOWN);
    ToShellIcon(icon, WM_MBUTTONUP);
    EXPECT_TRUE(PumpUntil([&] { return WithoutMoves(log).size() >= 2; }));
    EXPECT_EQ(WithoutMoves(log), (Log{"MouseDown Middle " + at, "MouseUp Middle"}));

    // The right press opens the menu at the cursor, on the press.
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Einstellungen...");
    AppendMenuW(menu, MF_STRING, 2, L"Beenden");
    tray.SetPopupMenu(menu);
    bool menuSeen = false;
    static bool* seen = &menuSeen;
    // While the menu's loop runs: note the open menu, then dismiss it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        if (HWND m = FindWindowW(L"#32768", nullptr); m && IsWindowVisible(m)) {
            *seen = true;
            EndMenu();
        }
    });
    std::vector<unsigned> chosen;
    area.OnMenuCommand = [&](unsigned id) { chosen.push_back(id); };
    log.clear();
    ToShellIcon(icon, WM_RBUTTONDOWN);
    ToShellIcon(icon, WM_RBUTTONUP);
    EXPECT_TRUE(PumpUntil([&] { return WithoutMoves(log).size() >= 2 && menuSeen; }));
    KillTimer(nullptr, timer);
    EXPECT_TRUE(menuSeen);
    EXPECT_EQ(WithoutMoves(log), (Log{"MouseDown Right " + at, "MouseUp Right"}));
    EXPECT_TRUE(chosen.empty()); // dismissed without a choice
    tray.SetPopupMenu(nullptr);
    DestroyMenu(menu);

    // A double click: the second press arrives as the double click.
    log.clear();
    for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        ToShellIcon(icon, m);
    EXPECT_TRUE(PumpUntil([&] { return WithoutMoves(log).size() >= 5; }));
    EXPECT_EQ(WithoutMoves(log),
              (Log{"MouseDown Left " + at, "Click", "MouseUp Left", "DblClick", "MouseUp Left"}));
}

// A balloon tooltip of the shell's (TTS_BALLOON) that shows `text`, or null.
HWND ShownBalloon(const std::wstring& text) {
    for (HWND tip = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); tip;
         tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) {
        if (!IsWindowVisible(tip) || !(GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON))
            continue;
        wchar_t buf[256] = {};
        SendMessageW(tip, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buf));
        if (text == buf)
            return tip;
    }
    return nullptr;
}

// The desktop's notification is the entry's balloon: the shell shows its text beside the
// icon; a new one takes its place; the shell's report of a click on it reaches OnActivated,
// and the entry's handler still gets the message.
TEST_F(Win32NotificationAreaTest, NotificationAsBalloon) {
    const auto tray = DockedTray(area);
    ASSERT_TRUE(tray) << TopLevelWindows();
    Log log;
    RecordEvents(*tray, log);
    const std::unique_ptr<DesktopNotifier> notifier = CreateDesktopNotifier(area);
    ASSERT_TRUE(notifier->Available());
    int clicks = 0;
    notifier->OnActivated = [&] { ++clicks; };
    IconImage open(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION)));
    notifier->Show("Neue Emails", "3 Email auf dem Server!!\nAnna: 2, B\xc3\xa4r: 1", &open);
    EXPECT_TRUE(PumpUntil([] {
        return ShownBalloon(L"3 Email auf dem Server!!\nAnna: 2, B\u00e4r: 1") != nullptr;
    })) << TopLevelWindows();
    notifier->Show("Neue Emails", "5 Email auf dem Server!!", &open);
    EXPECT_TRUE(PumpUntil([] { return ShownBalloon(L"5 Email auf dem Server!!") != nullptr; }));
    EXPECT_FALSE(ShownBalloon(L"3 Email auf dem Server!!\nAnna: 2, B\u00e4r: 1"));

    const HWND message = Win32NotificationArea::WindowOf(tray->IconData().hWnd);
    SendMessageW(message, TTrayIcon::CallbackMessage, 0, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(clicks, 1);
    SendMessageW(message, TTrayIcon::CallbackMessage, 0, WM_MBUTTONDOWN);
    EXPECT_EQ(clicks, 1);
    const Log events = WithoutMoves(log);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("MouseDown Middle", 0), 0u);
}

// The balloon's record: only NIF_INFO, title and text as UTF-16 cut to their fields without
// splitting a character, the picture as the balloon's own icon.
TEST_F(Win32NotificationAreaTest, BalloonRecord) {
    NOTIFYICONDATAW entry{};
    entry.hWnd = reinterpret_cast<HWND>(0x1234);
    entry.uID = 7;
    IconImage open(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION)));
    NOTIFYICONDATAW n = Win32NotificationArea::BalloonRecord(entry, "Neue Emails",
                                                             "Gr\xc3\xbc\xc3\x9f"
                                                             "e",
                                                             &open);
    EXPECT_EQ(n.hWnd, entry.hWnd);
    EXPECT_EQ(n.uID, 7u);
    EXPECT_EQ(n.uFlags, DWORD(NIF_INFO));
    EXPECT_EQ(std::wstring(n.szInfoTitle), L"Neue Emails");
    EXPECT_EQ(std::wstring(n.szInfo), L"Gr\u00fc\u00dfe");
    EXPECT_EQ(n.dwInfoFlags & NIIF_ICON_MASK, DWORD(NIIF_USER));
    EXPECT_EQ(n.hBalloonIcon, open.ToHICON());
    // Too long: cut before the zero; a character outside the BMP is not split.
    const std::string clef = "\xf0\x9d\x84\x9e"; // U+1D11E, two UTF-16 units
    n = Win32NotificationArea::BalloonRecord(entry, std::string(62, 't') + clef,
                                             std::string(300, 'x'), nullptr);
    EXPECT_EQ(std::wstring(n.szInfoTitle), std::wstring(62, L't'));
    EXPECT_EQ(std::wstring(n.szInfo), std::wstring(255, L'x'));
    EXPECT_EQ(n.dwInfoFlags & NIIF_ICON_MASK, DWORD(NIIF_INFO));
}

TEST_F(Win32NotificationAreaTest, MainWindowHiddenAndRestored) {
    const HWND main = CreateWindowExW(0, L"STATIC", L"Kuvertix", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                                      100, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(main, SW_SHOW);
    app.SetMainForm(main);
    Log log;
    TTrayIcon tray(nullptr, &area);
    RecordEvents(tray, log);
    app.Minimize();
    EXPECT_FALSE(IsWindowVisible(main)); // no taskbar entry
    app.Restore();
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(log, (Log{"Minimize", "Restore"}));
    app.SetMainForm(nullptr);
    DestroyWindow(main);
}

} // namespace
