// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Win32RegistryStore.h"

#include "platform/win/WideText.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// "\Software\Lindenhaus\Kuvertix" -> L"Software\Lindenhaus\Kuvertix"; false for an empty path.
bool SubKey(const std::string& path, std::wstring& out) {
    // The range [b, e) shrinks from both ends; backslashes between the parts stay. A path of
    // backslashes alone ends with b == e and is refused below.
    std::size_t b = 0, e = path.size();
    while (b < e && path[b] == '\\')
        ++b;
    while (e > b && path[e - 1] == '\\')
        --e;
    // The callers pass the result on as a zero-terminated string. A zero inside "Software\0X"
    // would end the name early and reach the key Software instead.
    if (b == e || path.find('\0') != std::string::npos)
        return false;
    out = WideFromBytes(std::string_view(path).substr(b, e - b));
    return true;
}

// The types whose data the registry holds as UTF-16. Fetch and SetValue convert these and pass the
// bytes of other types through unchanged.
bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

HKEY Handle(reg::Key key) {
    return reinterpret_cast<HKEY>(key);
}

// The value's type and data as our side sees them (texts as byte strings).
reg::Result Fetch(reg::Key key, const std::string& name, DWORD& type, std::string& data) {
    if (key == 0)
        return reg::InvalidHandle;
    const std::wstring wname = WideFromBytes(name);
    std::vector<BYTE> buf;
    for (;;) {
        // The first round has an empty buffer and passes null for the data, so the call succeeds
        // and reports the size alone. A value of size 0 is finished then; for others the buffer
        // grows and the loop asks again.
        DWORD size = static_cast<DWORD>(buf.size());
        const LONG r = RegQueryValueExW(Handle(key), wname.c_str(), nullptr, &type,
                                        buf.empty() ? nullptr : buf.data(), &size);
        if (r == ERROR_MORE_DATA || (r == ERROR_SUCCESS && buf.size() < size)) {
            buf.resize(size); // the value may grow between two calls: ask again
            continue;
        }
        if (r != ERROR_SUCCESS)
            return r;
        // The value may also have shrunk since its size was asked for; the buffer is cut to what
        // the last call delivered.
        buf.resize(size);
        break;
    }
    if (IsText(type)) {
        // A trailing odd byte is not a UTF-16 unit; the 8-bit calls drop it too.
        std::wstring wide(buf.size() / 2, L'\0');
        if (!wide.empty())
            std::memcpy(wide.data(), buf.data(), wide.size() * 2);
        data = BytesFromWide(wide);
    } else {
        data.assign(reinterpret_cast<const char*>(buf.data()), buf.size());
    }
    return reg::Success;
}

} // namespace

reg::Result Win32RegistryStore::OpenKey(const std::string& path, reg::Key* key) {
    std::wstring sub;
    if (!key || !SubKey(path, sub))
        return reg::InvalidParameter;
    HKEY h = nullptr;
    // KEY_ALL_ACCESS lets one handle serve reading and writing, but a key that the user may read
    // and not write fails to open. *key is written on success alone.
    const LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_ALL_ACCESS, &h);
    if (r != ERROR_SUCCESS)
        return r;
    *key = reinterpret_cast<reg::Key>(h);
    return reg::Success;
}

reg::Result Win32RegistryStore::CreateKey(const std::string& path, reg::Key* key) {
    std::wstring sub;
    if (!key || !SubKey(path, sub))
        return reg::InvalidParameter;
    HKEY h = nullptr;
    // An existing key is opened with its values intact, and missing parent keys are created too.
    // The caller is not told which of these happened.
    const LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (r != ERROR_SUCCESS)
        return r;
    *key = reinterpret_cast<reg::Key>(h);
    return reg::Success;
}

reg::Result Win32RegistryStore::QueryValue(reg::Key key, const std::string& name, reg::Type* type,
                                           std::uint32_t* size) {
    // Without a data buffer ReadValue reports type and size and copies nothing.
    return ReadValue(key, name, type, nullptr, size);
}

reg::Result Win32RegistryStore::ReadValue(reg::Key key, const std::string& name, reg::Type* type,
                                          void* data, std::uint32_t* size) {
    if (data && !size)
        return reg::InvalidParameter;
    DWORD t = 0;
    std::string bytes;
    // The value is fetched whole even when only its size is wanted, because the size counts
    // converted bytes: "a" with its zero takes 4 bytes in the registry and 2 here.
    if (const reg::Result r = Fetch(key, name, t, bytes); r != reg::Success)
        return r;
    if (type)
        *type = t;
    if (!size)
        return reg::Success;
    const auto needed = static_cast<std::uint32_t>(bytes.size());
    // Nothing is copied into a buffer that is too small. The caller gets the needed size, and the
    // type set above, and can call again.
    if (data && *size < needed) {
        *size = needed;
        return reg::MoreData;
    }
    if (data && needed)
        std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return reg::Success;
}

reg::Result Win32RegistryStore::SetValue(reg::Key key, const std::string& name, reg::Type type,
                                         const void* data, std::uint32_t size) {
    if (key == 0)
        return reg::InvalidHandle;
    if (size && !data)
        return reg::InvalidParameter;
    const std::wstring wname = WideFromBytes(name);
    if (IsText(type)) {
        // A terminating zero is stored if the caller's size includes it; none is added here. Size
        // 0 with null data gives an empty text.
        const std::wstring wide =
            WideFromBytes(std::string_view(static_cast<const char*>(data), size));
        return RegSetValueExW(Handle(key), wname.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(wide.data()),
                              static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
    }
    return RegSetValueExW(Handle(key), wname.c_str(), 0, type, static_cast<const BYTE*>(data),
                          size);
}

reg::Result Win32RegistryStore::CloseKey(reg::Key key) {
    if (key == 0)
        return reg::InvalidHandle;
    return RegCloseKey(Handle(key));
}

std::unique_ptr<RegistryStore> CreateRegistryStore() {
    return std::make_unique<Win32RegistryStore>();
}
