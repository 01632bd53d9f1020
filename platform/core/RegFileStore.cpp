// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegFileStore.h"

#include "AtomicFile.h"
#include "Exception.h"
#include "RegFileFormat.h"
#include "Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr const char* Root = "HKEY_CURRENT_USER";

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// "\Software\Lindenhaus\Kuvertix" -> "HKEY_CURRENT_USER\Software\Lindenhaus\Kuvertix"
bool SectionPath(const std::string& keyPath, std::string& out) {
    std::size_t b = 0, e = keyPath.size();
    while (b < e && keyPath[b] == '\\')
        ++b;
    while (e > b && keyPath[e - 1] == '\\')
        --e;
    if (b == e || keyPath.find('\n') != std::string::npos ||
        keyPath.find('\r') != std::string::npos || keyPath.find('\0') != std::string::npos)
        return false;
    out = std::string(Root) + "\\" + keyPath.substr(b, e - b);
    return true;
}

bool IsPrefixKey(const std::string& key, const std::string& section) {
    return section.size() > key.size() && section[key.size()] == '\\' &&
           EqualsIgnoreCase(std::string_view(section).substr(0, key.size()), key);
}

bool KeyExists(const RegDocument& doc, const std::string& path) {
    if (FindSection(doc, path))
        return true;
    for (const auto& s : doc.sections)
        if (IsPrefixKey(path, s.path))
            return true;
    return false;
}

// Reads the store. A missing (or empty) file is an empty store; a file that cannot be read
// gives its errno; one that is not in the format is an error the user must hear about.
int Load(RegDocument& doc) {
    const std::string path = RegFileStore::FilePath();
    std::string text;
    const int err = ReadWholeFile(path, text);
    if (err == ENOENT) {
        doc = {};
        return 0;
    }
    if (err)
        return err;
    try {
        doc = ParseRegText(text);
    } catch (const RegParseError& e) {
        throw ERegistryException(FormatMessage("Die Einstellungsdatei %s ist fehlerhaft (Zeile %d)",
                                               {path, std::to_string(e.line)}));
    }
    return 0;
}

int Save(const RegDocument& doc) {
    const std::string path = RegFileStore::FilePath();
    const std::string dir = path.substr(0, path.rfind('/'));
    if (const int err = MakeDirectories(dir, 0700))
        return err;
    return WriteFileAtomically(path, FormatRegText(doc));
}

reg::Result FromErrno(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? reg::AccessDenied : reg::WriteFault;
}

const RegValue* FindValue(const RegDocument& doc, const std::string& section,
                          const std::string& name) {
    const RegSection* s = FindSection(doc, section);
    return s ? FindValue(*s, name) : nullptr;
}

} // namespace

std::string RegFileStore::FilePath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        base = x;
    else
        base = HomeDirectory() + "/.config";
    return base + "/Lindenhaus/Kuvertix.reg";
}

reg::Result RegFileStore::OpenKey(const std::string& path, reg::Key* key) {
    std::string section;
    if (!key || !SectionPath(path, section))
        return reg::InvalidParameter;
    RegDocument doc;
    if (const int err = Load(doc))
        return FromErrno(err);
    if (!KeyExists(doc, section))
        return reg::FileNotFound;
    *key = nextKey_++;
    keys_[*key] = section;
    return reg::Success;
}

reg::Result RegFileStore::CreateKey(const std::string& path, reg::Key* key) {
    std::string section;
    if (!key || !SectionPath(path, section))
        return reg::InvalidParameter;
    RegDocument doc;
    if (const int err = Load(doc))
        return FromErrno(err);
    if (!KeyExists(doc, section)) {
        // Each missing key from the top down gets its own section, as an export lists them.
        for (std::size_t pos = std::strlen(Root) + 1; pos != std::string::npos;) {
            pos = section.find('\\', pos + 1);
            const std::string part = section.substr(0, pos);
            if (!KeyExists(doc, part))
                doc.sections.push_back({part, {}});
        }
        if (const int err = Save(doc))
            return FromErrno(err);
    }
    *key = nextKey_++;
    keys_[*key] = section;
    return reg::Success;
}

reg::Result RegFileStore::QueryValue(reg::Key key, const std::string& name, reg::Type* type,
                                     std::uint32_t* size) {
    // Without a buffer a read gives only the type and the size.
    return ReadValue(key, name, type, nullptr, size);
}

reg::Result RegFileStore::ReadValue(reg::Key key, const std::string& name, reg::Type* type,
                                    void* data, std::uint32_t* size) {
    const auto it = keys_.find(key);
    if (it == keys_.end())
        return reg::InvalidHandle;
    if (data && !size)
        return reg::InvalidParameter;
    RegDocument doc;
    if (const int err = Load(doc))
        return FromErrno(err);
    const RegValue* v = FindValue(doc, it->second, name);
    if (!v)
        return reg::FileNotFound;
    if (type)
        *type = v->type;
    const auto needed = static_cast<std::uint32_t>(v->data.size());
    if (!size)
        return reg::Success;
    if (data && *size < needed) {
        *size = needed;
        return reg::MoreData;
    }
    if (data && needed)
        std::memcpy(data, v->data.data(), needed);
    *size = needed;
    return reg::Success;
}

reg::Result RegFileStore::SetValue(reg::Key key, const std::string& name, reg::Type type,
                                   const void* data, std::uint32_t size) {
    const auto it = keys_.find(key);
    if (it == keys_.end())
        return reg::InvalidHandle;
    if ((size && !data) || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return reg::InvalidParameter;
    RegDocument doc;
    if (const int err = Load(doc))
        return FromErrno(err);
    RegValue& value = ValueFor(SectionFor(doc, it->second), name);
    value.type = type;
    value.data = size ? std::string(static_cast<const char*>(data), size) : std::string();
    if (const int err = Save(doc))
        return FromErrno(err);
    return reg::Success;
}

reg::Result RegFileStore::CloseKey(reg::Key key) {
    return keys_.erase(key) ? reg::Success : reg::InvalidHandle;
}

std::unique_ptr<RegistryStore> CreateRegistryStore() {
    return std::make_unique<RegFileStore>();
}
