// SPDX-License-Identifier: GPL-3.0-or-later
// wintexts.exe: reads another program's windows back for the end-to-end tests, through window
// messages, as a screen reader would. Runs in the same Wine prefix as the program.
//
//   wintexts.exe windows          the visible top-level windows: handle, class, screen
//                                 rectangle "x,y,w,h", caption
//   wintexts.exe window CAPTION   that window's controls, one line each:
//                                 id, class, flags (v visible, e enabled, c checked, f focus,
//                                 d default button), screen rectangle "x,y,w,h", text; a list
//                                 view's rows follow as
//                                 "row N <s if selected> <column texts>"
//   wintexts.exe tips             the texts of every tooltip's tools (the notification area's
//                                 tips among them)
// Output is UTF-8; tabs between fields; in texts a backslash, tab, CR or LF is escaped
// (\\, \t, \r, \n).
#include "platform/win/WideText.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// A text on one line: backslash, tab, CR and LF escaped as \\, \t, \r, \n.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string WindowText(HWND window) {
    // WM_GETTEXT is marshalled across processes; GetWindowText would not ask another process.
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return Escaped(BytesFromWide(text));
}

std::string ClassName(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return BytesFromWide(name);
}

// Memory in another process, for the messages whose pointers are not marshalled.
class RemoteMemory {
public:
    RemoteMemory(HWND window, std::size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteMemory() {
        if (address_)
            VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_)
            CloseHandle(process_);
    }
    bool Valid() const { return address_ != nullptr; }
    char* Address() const { return static_cast<char*>(address_); }
    void Write(std::size_t offset, const void* data, std::size_t size) {
        WriteProcessMemory(process_, Address() + offset, data, size, nullptr);
    }
    void Read(std::size_t offset, void* data, std::size_t size) const {
        ReadProcessMemory(process_, Address() + offset, data, size, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    std::size_t size_;
};

void PrintListView(HWND list) {
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    constexpr std::size_t TextChars = 512;
    RemoteMemory memory(list, sizeof(LVITEMW) + TextChars * sizeof(wchar_t));
    if (!memory.Valid())
        return;
    for (int row = 0; row < rows; ++row) {
        const auto state = SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_SELECTED);
        std::string line =
            "row\t" + std::to_string(row) + "\t" + ((state & LVIS_SELECTED) ? "s" : "");
        for (int column = 0; column < columns; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = reinterpret_cast<wchar_t*>(memory.Address() + sizeof(LVITEMW));
            item.cchTextMax = TextChars;
            memory.Write(0, &item, sizeof(item));
            const auto length = SendMessageW(list, LVM_GETITEMTEXTW, row,
                                             reinterpret_cast<LPARAM>(memory.Address()));
            std::wstring text(static_cast<std::size_t>(length), L'\0');
            memory.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
            line += "\t" + Escaped(BytesFromWide(text));
        }
        Print(line);
    }
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return info.hwndFocus;
    return nullptr;
}

int Window(const std::wstring& caption) {
    HWND window = FindWindowW(nullptr, caption.c_str());
    if (!window)
        return 1;
    const HWND focus = FocusOf(window);
    const auto defaultId = SendMessageW(window, DM_GETDEFID, 0, 0);
    const int defaultButton = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : -1;
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    for (HWND child : children) {
        const int id = GetDlgCtrlID(child);
        const std::string className = ClassName(child);
        std::string flags;
        if (IsWindowVisible(child))
            flags += 'v';
        if (IsWindowEnabled(child))
            flags += 'e';
        if (className == "Button" && SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED)
            flags += 'c';
        if (child == focus || IsChild(child, focus))
            flags += 'f';
        if (id == defaultButton)
            flags += 'd';
        RECT r{};
        GetWindowRect(child, &r);
        Print(std::to_string(id) + "\t" + className + "\t" + flags + "\t" + std::to_string(r.left) +
              "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
              std::to_string(r.bottom - r.top) + "\t" + WindowText(child));
        if (className == "SysListView32")
            PrintListView(child);
    }
    return 0;
}

BOOL CALLBACK ListWindow(HWND window, LPARAM) {
    if (IsWindowVisible(window)) {
        RECT r{};
        GetWindowRect(window, &r);
        Print(std::to_string(reinterpret_cast<std::uintptr_t>(window)) + "\t" + ClassName(window) +
              "\t" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
              std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "\t" +
              WindowText(window));
    }
    return TRUE;
}

BOOL CALLBACK ToolTexts(HWND window, LPARAM) {
    if (ClassName(window) != "tooltips_class32")
        return TRUE;
    constexpr std::size_t TextChars = 256;
    RemoteMemory memory(window, sizeof(TTTOOLINFOW) + TextChars * sizeof(wchar_t));
    if (!memory.Valid())
        return TRUE;
    const int tools = static_cast<int>(SendMessageW(window, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < tools; ++i) {
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        memory.Write(0, &info, sizeof(info));
        if (!SendMessageW(window, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(memory.Address())))
            continue;
        memory.Read(0, &info, sizeof(info));
        std::wstring none(TextChars, L'\0');
        memory.Write(sizeof(TTTOOLINFOW), none.data(), none.size() * sizeof(wchar_t));
        info.lpszText = reinterpret_cast<wchar_t*>(memory.Address() + sizeof(TTTOOLINFOW));
        memory.Write(0, &info, sizeof(info));
        SendMessageW(window, TTM_GETTEXTW, TextChars, reinterpret_cast<LPARAM>(memory.Address()));
        std::wstring text(TextChars, L'\0');
        memory.Read(sizeof(TTTOOLINFOW), text.data(), text.size() * sizeof(wchar_t));
        text.resize(wcsnlen(text.c_str(), TextChars));
        Print("tip\t" + Escaped(BytesFromWide(text)));
    }
    return TRUE;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"windows") {
        EnumWindows(ListWindow, 0);
        return 0;
    }
    if (command == L"window" && argc > 2)
        return Window(argv[2]);
    if (command == L"tips") {
        // Tooltips are top-level windows of their own, also hidden ones.
        EnumWindows(ToolTexts, 0);
        return 0;
    }
    std::fputs("usage: wintexts.exe windows | window CAPTION | tips\n", stderr);
    return 2;
}
