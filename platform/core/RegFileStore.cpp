// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/RegFileStore.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Exception.h"
#include "platform/core/RegFileFormat.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

// What identifies one version of the file: a change by hand or by another program gives
// another inode (a rename), another size, or later time stamps.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// A file changed this recently may change again within the same tick of its file system's
// clock without a new stamp: its content is not kept for the next call.
constexpr time_t SettledAfterSeconds = 2;

[[noreturn]] void Malformed(const std::string& path, int line) {
    throw ERegistryException(FormatMessage("Die Einstellungsdatei %s ist fehlerhaft (Zeile %d)",
                                           {path, std::to_string(line)}));
}

// The number of the line that holds the byte at the given offset, reading no further.
int LineAtOffset(const std::string& path, std::size_t offset) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int line = 1;
    if (fd < 0)
        return line;
    char buf[65536];
    while (offset > 0) {
        const ssize_t n = read(fd, buf, std::min(sizeof buf, offset));
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            line += buf[i] == '\n';
        offset -= static_cast<std::size_t>(n);
    }
    close(fd);
    return line;
}

} // namespace

struct RegFileStore::Cache {
    std::string path;
    FileStamp stamp;
    bool valid = false; // doc is the content of the file with this path and stamp
    RegDocument doc;
};

RegFileStore::RegFileStore() : cache_(std::make_unique<Cache>()) {}
RegFileStore::~RegFileStore() = default;

// Reads the store when it changed since the last read. A missing (or empty) file is an empty
// store; a file that cannot be read gives its errno; one that is not in the format (or far
// too large for a settings file) is an error the user must hear about.
int RegFileStore::Load() {
    Cache& c = *cache_;
    const std::string path = FilePath();
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) {
        c = Cache{};
        return errno == ENOENT ? 0 : errno;
    }
    const FileStamp stamp = FileStamp::Of(before);
    if (c.valid && c.path == path && c.stamp == stamp)
        return 0;
    c = Cache{};
    if (S_ISREG(before.st_mode) && static_cast<std::size_t>(before.st_size) > MaxFileSize)
        Malformed(path, LineAtOffset(path, MaxFileSize));
    std::string text;
    const int err = ReadWholeFile(path, text);
    if (err == ENOENT)
        return 0;
    if (err)
        return err;
    if (text.size() > MaxFileSize) // grew while it was read
        Malformed(path, LineAtOffset(path, MaxFileSize));
    try {
        c.doc = ParseRegText(text);
    } catch (const RegParseError& e) {
        Malformed(path, e.line);
    }
    // Kept for the next call only when the stamp names what was read, and a change after the
    // read cannot hide behind the same stamp.
    struct stat after {};
    if (stat(path.c_str(), &after) == 0 && FileStamp::Of(after) == stamp &&
        time(nullptr) - after.st_mtime >= SettledAfterSeconds) {
        c.path = path;
        c.stamp = stamp;
        c.valid = true;
    }
    return 0;
}

int RegFileStore::Save() {
    Cache& c = *cache_;
    const std::string path = FilePath();
    c.valid = false;
    const std::string dir = path.substr(0, path.rfind('/'));
    if (const int err = MakeDirectories(dir, 0700))
        return err;
    if (const int err = WriteFileAtomically(path, FormatRegText(c.doc)))
        return err;
    // What was just written is known: the next call reads the file only once it changes.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        c.path = path;
        c.stamp = FileStamp::Of(st);
        c.valid = true;
    }
    return 0;
}

namespace {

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
    if (const int err = Load())
        return FromErrno(err);
    RegDocument& doc = cache_->doc;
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
    if (const int err = Load())
        return FromErrno(err);
    RegDocument& doc = cache_->doc;
    if (!KeyExists(doc, section)) {
        // Each missing key from the top down gets its own section, as an export lists them.
        for (std::size_t pos = std::strlen(Root) + 1; pos != std::string::npos;) {
            pos = section.find('\\', pos + 1);
            const std::string part = section.substr(0, pos);
            if (!KeyExists(doc, part))
                doc.sections.push_back({part, {}});
        }
        if (const int err = Save())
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
    if (const int err = Load())
        return FromErrno(err);
    RegDocument& doc = cache_->doc;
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
    if (const int err = Load())
        return FromErrno(err);
    RegDocument& doc = cache_->doc;
    RegValue& value = ValueFor(SectionFor(doc, it->second), name);
    value.type = type;
    value.data = size ? std::string(static_cast<const char*>(data), size) : std::string();
    if (const int err = Save())
        return FromErrno(err);
    return reg::Success;
}

reg::Result RegFileStore::CloseKey(reg::Key key) {
    return keys_.erase(key) ? reg::Success : reg::InvalidHandle;
}

std::unique_ptr<RegistryStore> CreateRegistryStore() {
    return std::make_unique<RegFileStore>();
}
