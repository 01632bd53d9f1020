// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Application.h"

#include "platform/win/WideText.h"

#include <windows.h>

namespace {
Application* current = nullptr;
}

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
}

Application::~Application() {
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
        handler();
}

void Application::Restore() {
    if (!minimized_)
        return;
    minimized_ = false;
    if (mainForm_ && IsIconic(mainForm_))
        ShowWindow(mainForm_, SW_RESTORE);
    if (auto handler = onRestore_.handler)
        handler();
}
