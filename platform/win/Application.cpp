// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include "platform/core/Text.h"
#include "platform/win/Application.h"
#include "platform/win/WideText.h"

// After Application.h, which undoes windows.h's MessageBox macro.
#include "platform/core/Boxes.h"

#include <utility>
#include <vector>

namespace {

Application* current = nullptr;

Application::BoxHook& CurrentBoxHook() {
    static Application::BoxHook hook;
    return hook;
}

const char* const UnknownError = "Unbekannter Fehler";
const char* const ConfirmCaption = "Bestätigung";
const wchar_t* const SessionClass = L"KuvertixSession";
constexpr UINT_PTR MainFormSubclass = 1;

std::optional<int> AskHook(Application::BoxKind kind, const std::string& caption,
                           const std::string& text) {
    if (!CurrentBoxHook())
        return std::nullopt;
    const Application::BoxHook hook = CurrentBoxHook(); // the hook may replace itself
    return hook(Application::BoxRequest{kind, caption, text});
}

// While a box is open the program's other windows take no input, as with a task-modal box.
class OtherWindowsDisabled {
public:
    OtherWindowsDisabled() {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM list) {
                if (IsWindowVisible(window) && IsWindowEnabled(window)) {
                    EnableWindow(window, FALSE);
                    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&disabled_));
    }
    ~OtherWindowsDisabled() {
        for (HWND window : disabled_)
            if (IsWindow(window))
                EnableWindow(window, TRUE);
    }
    OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
    OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

private:
    std::vector<HWND> disabled_;
};

enum class BoxIcon { None, Stop, Question };

struct BoxButton {
    int id;
    const wchar_t* text;
};

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Only the common controls 6 (chosen by the program's manifest) have task dialogs; looked up
// at run time so that a program without them still starts.
TaskDialogIndirectFunction TaskDialogFunction() {
    static const auto function = [] {
        HMODULE controls = LoadLibraryW(L"comctl32.dll");
        return controls ? reinterpret_cast<TaskDialogIndirectFunction>(reinterpret_cast<void*>(
                              GetProcAddress(controls, "TaskDialogIndirect")))
                        : nullptr;
    }();
    return function;
}

// Centres a box on the work area of its screen (Wine's task dialog centres only the first of a
// process).
HRESULT CALLBACK CentreBox(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR) {
    if (notification == TDN_CREATED) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor);
        RECT r{};
        GetWindowRect(box, &r);
        const RECT& work = monitor.rcWork;
        SetWindowPos(box, nullptr, (work.left + work.right - (r.right - r.left)) / 2,
                     (work.top + work.bottom - (r.bottom - r.top)) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
}

// A modal task dialog centred on the screen. Escape and the close box answer IDCANCEL, which
// is the id of the button that stands for them ("&Nein", "Abbrechen", the one "OK"): the
// dialog ends through a button of that id, as Wine's task dialog needs.
int ShowBox(const std::string& caption, const std::string& text, BoxIcon icon,
            const std::vector<BoxButton>& buttons, int defaultId) {
    const std::wstring wideCaption = WideFromBytes(caption);
    const std::wstring wideText = WideFromBytes(text);
    OtherWindowsDisabled modal;
    if (const TaskDialogIndirectFunction taskDialog = TaskDialogFunction()) {
        std::vector<TASKDIALOG_BUTTON> taskButtons;
        for (const BoxButton& b : buttons)
            taskButtons.push_back({b.id, b.text});
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hInstance = GetModuleHandleW(nullptr);
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        config.pszWindowTitle = wideCaption.c_str();
        config.pszContent = wideText.c_str();
        if (icon == BoxIcon::Stop) {
            config.pszMainIcon = MAKEINTRESOURCEW(-2); // TD_ERROR_ICON, the stop sign
        } else if (icon == BoxIcon::Question) {
            config.dwFlags |= TDF_USE_HICON_MAIN;
            config.hMainIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32514)); // IDI_QUESTION
        }
        config.pButtons = taskButtons.data();
        config.cButtons = static_cast<UINT>(taskButtons.size());
        config.nDefaultButton = defaultId;
        config.pfCallback = &CentreBox;
        int pressed = 0;
        if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr)))
            return pressed;
    }
    // No task dialogs: the system's box, its buttons in the system's language.
    UINT style = MB_TASKMODAL | MB_SETFOREGROUND;
    style |= buttons.size() == 1 ? MB_OK : buttons[0].id == IDYES ? MB_YESNO : MB_OKCANCEL;
    style |= icon == BoxIcon::Stop ? MB_ICONSTOP : icon == BoxIcon::Question ? MB_ICONQUESTION : 0;
    const int pressed = MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style);
    return pressed == IDNO ? IDCANCEL : pressed;
}

// Keyboard handling of a modeless dialog (Tab, Return, Escape, the mnemonics).
bool IsDialogMessageOfRoot(MSG& msg) {
    if (!msg.hwnd)
        return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    return root && GetClassLongPtrW(root, GCW_ATOM) == 32770 && IsDialogMessageW(root, &msg);
}

} // namespace

struct ApplicationWindows {
    static LRESULT CALLBACK Session(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* app = reinterpret_cast<Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (app) {
            if (message == WM_QUERYENDSESSION)
                return Guarded([&] { return QueryEnd(*app, lParam); }, LRESULT(TRUE));
            if (message == WM_ENDSESSION) {
                if (wParam)
                    Guarded([&] { return End(*app); }, 0);
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static LRESULT QueryEnd(Application& app, LPARAM lParam) {
        SessionEnd end((lParam & (ENDSESSION_CRITICAL | ENDSESSION_CLOSEAPP)) == 0);
        if (const auto handler = app.OnCommitDataRequest)
            Dispatch([&] { handler(end); });
        return end.Cancelled() ? FALSE : TRUE;
    }

    static int End(Application& app) {
        if (app.sessionEnding_)
            return 0;
        app.sessionEnding_ = true;
        if (const auto handler = app.OnSessionEnd)
            Dispatch(handler);
        app.Terminate();
        return 0;
    }

    static LRESULT CALLBACK MainForm(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR data) {
        auto* app = reinterpret_cast<Application*>(data);
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        Guarded(
            [&] {
                if (message == WM_SIZE && IsWindowVisible(window)) {
                    // The user minimised or restored the visible main window.
                    if (wParam == SIZE_MINIMIZED && !app->minimized_)
                        app->Minimize();
                    else if (wParam != SIZE_MINIMIZED && app->minimized_)
                        app->Restore();
                } else if (message == WM_NCDESTROY) {
                    RemoveWindowSubclass(window, &ApplicationWindows::MainForm, MainFormSubclass);
                    if (app->mainForm_ == window) {
                        app->mainForm_ = nullptr;
                        app->Terminate();
                    }
                }
                return 0;
            },
            0);
        return result;
    }
};

Application::Application() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    title_ = TitleFromProgramPath(BytesFromWide(path));
    icon_ = IconImage(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
    current = this;

    // The session's messages reach top-level windows only: a hidden one of our own.
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ApplicationWindows::Session;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = SessionClass;
    RegisterClassExW(&windowClass); // fails harmlessly when a second object registers again
    sessionWindow_ = CreateWindowExW(WS_EX_TOOLWINDOW, SessionClass, L"", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, instance, nullptr);
    if (sessionWindow_)
        SetWindowLongPtrW(sessionWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Application::~Application() {
    if (mainForm_ && IsWindow(mainForm_))
        RemoveWindowSubclass(mainForm_, &ApplicationWindows::MainForm, MainFormSubclass);
    if (sessionWindow_)
        DestroyWindow(sessionWindow_);
    if (current == this)
        current = nullptr;
}

Application* Application::instance() {
    return current;
}

std::string Application::TitleFromProgramPath(const std::string& path) {
    const auto slash = path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    std::wstring text = WideFromBytes(name);
    if (text.empty())
        return {};
    // The first character may be a surrogate pair: keep it whole.
    const std::size_t first = text[0] >= 0xD800 && text[0] <= 0xDBFF && text.size() > 1 ? 2 : 1;
    if (text.size() > first)
        CharLowerBuffW(text.data() + first, static_cast<DWORD>(text.size() - first));
    return BytesFromWide(text);
}

void Application::SetMainForm(ToolkitWindow* form) {
    if (mainForm_ && IsWindow(mainForm_))
        RemoveWindowSubclass(mainForm_, &ApplicationWindows::MainForm, MainFormSubclass);
    mainForm_ = form;
    if (form)
        SetWindowSubclass(form, &ApplicationWindows::MainForm, MainFormSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
}

void Application::SetOnMinimize(std::function<void()> handler, const void* owner) {
    onMinimize_ = {std::move(handler), owner};
}

void Application::SetOnRestore(std::function<void()> handler, const void* owner) {
    onRestore_ = {std::move(handler), owner};
}

void Application::ReleaseHooks(const void* owner) {
    if (onMinimize_.owner == owner)
        onMinimize_ = {};
    if (onRestore_.owner == owner)
        onRestore_ = {};
}

void Application::Minimize() {
    if (minimized_)
        return;
    minimized_ = true;
    if (mainForm_ && IsWindowVisible(mainForm_))
        ShowWindow(mainForm_, SW_MINIMIZE);
    // Copy: the handler may replace itself.
    if (auto handler = onMinimize_.handler)
        Dispatch(handler);
}

void Application::Restore() {
    if (!minimized_)
        return;
    minimized_ = false;
    if (mainForm_ && IsIconic(mainForm_))
        ShowWindow(mainForm_, SW_RESTORE);
    if (auto handler = onRestore_.handler)
        Dispatch(handler);
}

int Application::Run() {
    if (mainForm_ && !terminated_) {
        if (GetWindowLongPtrW(mainForm_, GWL_STYLE) & WS_MINIMIZE)
            Minimize();
        else
            ShowWindow(mainForm_, SW_SHOW);
    }
    int status = 0;
    MSG msg;
    if (!terminated_) {
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                status = static_cast<int>(msg.wParam);
                break;
            }
            if (got < 0)
                break;
            if (!IsDialogMessageOfRoot(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    } else {
        // The quit posted before the loop ran: no later box may take it for its own.
        PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    terminated_ = false;
    return status;
}

void Application::Terminate() {
    terminated_ = true;
    PostQuitMessage(0);
}

bool Application::Terminated() const {
    return terminated_;
}

// A box with the application's title and one "OK" (also the Escape answer).
void Application::ShowOkBox(BoxKind kind, const std::string& text) {
    if (AskHook(kind, title_, text))
        return;
    ShowBox(title_, text, kind == BoxKind::Error ? BoxIcon::Stop : BoxIcon::None,
            {{IDCANCEL, L"OK"}}, IDCANCEL);
}

void Application::MessageBox(const std::string& text) {
    ShowOkBox(BoxKind::Message, text);
}

bool Application::Confirm(const std::string& text) {
    if (auto answer = AskHook(BoxKind::Confirm, ConfirmCaption, text))
        return *answer == IDYES;
    return ShowBox(ConfirmCaption, text, BoxIcon::Question, {{IDYES, L"&Ja"}, {IDCANCEL, L"&Nein"}},
                   IDYES) == IDYES;
}

bool Application::ConfirmOkCancel(const std::string& text) {
    if (auto answer = AskHook(BoxKind::ConfirmOkCancel, ConfirmCaption, text))
        return *answer == IDOK;
    return ShowBox(ConfirmCaption, text, BoxIcon::Question,
                   {{IDOK, L"OK"}, {IDCANCEL, L"Abbrechen"}}, IDOK) == IDOK;
}

void Application::ShowException(const std::exception& e) {
    ShowErrorText(e.what());
}

void Application::ShowErrorText(const std::string& message) {
    ShowOkBox(BoxKind::Error, ErrorBoxText(message));
}

std::string Application::ErrorBoxText(const std::string& message) {
    return WithFullStop(message);
}

void Application::SetBoxHook(BoxHook hook) {
    CurrentBoxHook() = std::move(hook);
}

void dispatch_detail::ShowEscaped(std::exception_ptr error) noexcept {
    try {
        Application* app = Application::instance();
        try {
            std::rethrow_exception(std::move(error));
        } catch (const std::exception& e) {
            if (app)
                app->ShowException(e);
        } catch (...) {
            if (app)
                app->ShowErrorText(UnknownError);
        }
    } catch (...) {
        // The box itself failed (no memory): nothing more can be shown.
    }
}

void Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        dispatch_detail::ShowEscaped(std::current_exception());
    }
}

namespace {

// The application's boxes for the forms' logic, which sees only the Boxes interface.
class AppBoxes final : public Boxes {
public:
    void MessageBox(const std::string& text) override { Application::instance()->MessageBox(text); }
    bool Confirm(const std::string& text) override {
        return Application::instance()->Confirm(text);
    }
    bool ConfirmOkCancel(const std::string& text) override {
        return Application::instance()->ConfirmOkCancel(text);
    }
    void ShowErrorText(const std::string& message) override {
        Application::instance()->ShowErrorText(message);
    }
};

} // namespace

Boxes& ApplicationBoxes() {
    static AppBoxes boxes;
    return boxes;
}
