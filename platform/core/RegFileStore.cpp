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
// another inode (a rename), another size, or later time stamps, unless it comes within the
// same tick of the file system's clock.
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

// A change within the same tick as the one before keeps the stamp: a stamp tells a later
// change apart only when the content was taken this long after the stamp's change time (a
// tick is 2 s on the coarsest file systems).
constexpr time_t SettledAfterSeconds = 2;

[[noreturn]] void Malformed(const std::string& path, int line) {
    throw ERegistryException(FormatMessage("Die Einstellungsdatei %s ist fehlerhaft (Zeile %d)",
                                           {path, std::to_string(line)}));
}

[[noreturn]] void TooLarge(const std::string& path) {
    throw ERegistryFileTooLarge(FormatMessage(
        "Die Einstellungsdatei %s ist zu groß (mehr als 1 MB); sie wird weder gelesen noch "
        "überschrieben",
        {path}));
}

// A link whose target is missing, at path or further along its chain.
bool IsDanglingLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0 &&
           errno == ENOENT;
}

// Whether a save could make the file that is not there yet: its folder can be made and
// written. (An existing file is checked by the save itself.)
bool CanCreate(const std::string& path) {
    const std::string dir = path.substr(0, path.rfind('/'));
    return MakeDirectories(dir, 0700) == 0 &&
           faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

struct RegFileStore::Cache {
    std::string path;
    bool valid = false; // doc is what the file with this path and stamp holds
    FileStamp stamp;
    std::string bytes;  // the file's content as read or written
    time_t takenAt = 0; // when bytes were read or written
    RegDocument doc;
};

RegFileStore::RegFileStore() : cache_(std::make_unique<Cache>()) {}
RegFileStore::~RegFileStore() = default;

// Brings the cache up to the file. A missing (or empty) file is an empty store; a file that
// cannot be read gives its errno; one that is not in the format, or far too large for a
// settings file, is an error the user must hear about.
int RegFileStore::Load() {
    Cache& c = *cache_;
    const std::string path = FilePath();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        c = Cache{};
        return err == ENOENT ? 0 : err;
    }
    const FileStamp stamp = FileStamp::Of(st);
    const bool same = c.valid && c.path == path && c.stamp == stamp;
    if (same && c.takenAt - st.st_ctime >= SettledAfterSeconds)
        return 0;
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > MaxFileSize) {
        c = Cache{};
        TooLarge(path);
    }
    const time_t takenAt = time(nullptr);
    std::string bytes;
    const int err = ReadWholeFile(path, bytes);
    if (err) {
        c = Cache{};
        return err == ENOENT ? 0 : err;
    }
    if (bytes.size() > MaxFileSize) { // grew since
        c = Cache{};
        TooLarge(path);
    }
    if (!same || bytes != c.bytes) {
        c = Cache{};
        try {
            c.doc = ParseRegText(bytes);
        } catch (const RegParseError& e) {
            Malformed(path, e.line);
        }
    }
    c.path = path;
    c.stamp = stamp;
    c.bytes = std::move(bytes);
    c.takenAt = takenAt;
    c.valid = true;
    return 0;
}

int RegFileStore::Save() {
    Cache& c = *cache_;
    const std::string path = FilePath();
    dirty_ = false;
    std::string bytes = FormatRegText(c.doc);
    const std::string dir = path.substr(0, path.rfind('/'));
    int err = MakeDirectories(dir, 0700);
    if (!err)
        err = WriteFileAtomically(path, bytes);
    struct stat st {};
    if (err || stat(path.c_str(), &st) != 0) {
        // What the file holds is not known: the next use reads it.
        c.valid = false;
        c.stamp = FileStamp{};
        return err;
    }
    // The document as the file now has it: a value set again to what it holds is no change.
    try {
        c.doc = ParseRegText(bytes);
    } catch (const RegParseError&) {
        c.valid = false; // never for a text of our own; the next use reads the file
        return 0;
    }
    c.path = path;
    c.stamp = FileStamp::Of(st);
    c.bytes = std::move(bytes);
    c.takenAt = time(nullptr);
    c.valid = true;
    return 0;
}

int RegFileStore::Enter() {
    if (!current_) {
        if (const int err = Load())
            return err;
        current_ = true;
    }
    ++uses_;
    return 0;
}

void RegFileStore::Leave() {
    if (uses_ > 0 && --uses_ == 0)
        current_ = false;
}

void RegFileStore::BeginUse() {
    ++uses_;
}

void RegFileStore::EndUse() {
    Leave();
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
    if (const int err = Enter())
        return FromErrno(err);
    if (!KeyExists(cache_->doc, section)) {
        Leave();
        return reg::FileNotFound;
    }
    *key = nextKey_++;
    keys_[*key] = section;
    return reg::Success;
}

reg::Result RegFileStore::CreateKey(const std::string& path, reg::Key* key) {
    std::string section;
    if (!key || !SectionPath(path, section))
        return reg::InvalidParameter;
    if (const int err = Enter())
        return FromErrno(err);
    RegDocument& doc = cache_->doc;
    if (!KeyExists(doc, section)) {
        const std::string file = FilePath();
        if (IsDanglingLink(file)) {
            Leave();
            throw EFCreateError(FormatMessage("Datei %s kann nicht erstellt werden", {file}));
        }
        if (!cache_->valid && !CanCreate(file)) {
            Leave();
            return reg::AccessDenied;
        }
        // Each missing key from the top down gets its own section, as an export lists them.
        for (std::size_t pos = std::strlen(Root) + 1; pos != std::string::npos;) {
            pos = section.find('\\', pos + 1);
            const std::string part = section.substr(0, pos);
            if (!KeyExists(doc, part))
                SectionFor(doc, part);
        }
        dirty_ = true;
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
    const RegValue* v = FindValue(cache_->doc, it->second, name);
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
    RegValue& value = ValueFor(SectionFor(cache_->doc, it->second), name);
    SetValueData(value, type,
                 size ? std::string(static_cast<const char*>(data), size) : std::string());
    if (value.text.empty())
        dirty_ = true;
    return reg::Success;
}

reg::Result RegFileStore::CloseKey(reg::Key key) {
    if (!keys_.erase(key))
        return reg::InvalidHandle;
    int err = 0;
    if (dirty_)
        err = Save();
    Leave();
    return err ? FromErrno(err) : reg::Success;
}

std::unique_ptr<RegistryStore> CreateRegistryStore() {
    return std::make_unique<RegFileStore>();
}
