// SPDX-License-Identifier: GPL-3.0-or-later
// Atomic saves on Windows: a temporary file beside the target, flushed, then moved over it
// with MoveFileExW (replace, write-through). The move keeps the temporary file's owner-only
// access list; ReplaceFileW would carry the old file's list over instead. Results are errno
// values, as on other systems.
#include "platform/core/AtomicFile.h"

#include "platform/win/WideText.h"

#include <windows.h>

#include <cerrno>
#include <random>
#include <vector>

namespace {

// Saves, reads and makes folders for callers that pass byte-string paths and expect 0 or an errno
// value. A save splits the path, checks that the target could be written, clears leftovers, then
// fills a new file in the same folder and moves it over the target, so a failed write leaves the
// old content in place. Leftovers are recognised by the name pattern the save itself uses, so both
// must change together. A failure to be reported is translated at once, because a later system
// call may overwrite the thread's last error; a code without a case becomes EIO.
int ErrnoFrom(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

int LastErrno() {
    return ErrnoFrom(GetLastError());
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

struct SplitPath {
    std::string dir; // "." for a bare name
    std::string base;
};

// Cuts at the last separator, or at a drive's colon when no separator follows it: "C:\data\a.txt"
// gives "C:\data" and "a.txt", "C:a.txt" gives "C:" and "a.txt". A trailing separator leaves base
// empty, which WriteFileAtomically refuses with EISDIR.
SplitPath Split(const std::string& path) {
    std::size_t slash = std::string::npos;
    for (std::size_t i = path.size(); i-- > 0;)
        if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) {
            slash = i;
            break;
        }
    if (slash == std::string::npos)
        return {".", path};
    // A root keeps its separator, since "C:" alone means the drive's current folder and not "C:\".
    // "C:\a.txt" has slash 2 and gives "C:\"; "x\a.txt" has slash 1 but no colon there and gives
    // "x".
    const bool keepSeparator = slash == 0 || (slash <= 2 && path[1] == ':');
    return {path.substr(0, keepSeparator ? slash + 1 : slash), path.substr(slash + 1)};
}

std::string Join(const std::string& dir, const std::string& name) {
    // back() needs a dir that is not empty, which Split guarantees. After "C:" no separator is
    // added, because that would turn the drive's current folder into its root.
    return IsSeparator(dir.back()) || dir.back() == ':' ? dir + name : dir + "\\" + name;
}

// The target's name is part of the prefix, so a save clears only its own target's leftovers:
// "a.txt" gives ".a.txt.tmp-", followed by the six characters of RandomSuffix.
std::string TempPrefix(const std::string& base) {
    return "." + base + ".tmp-";
}

// A security descriptor whose list grants the current user everything and nobody else
// anything, inheriting nothing from the folder: the owner-only mode of other systems.
class OwnerOnly {
public:
    // Any failing step returns early with ok_ still false, and Attributes() then gives null.
    // `container` makes the entry inheritable, so that files and folders made later inside a new
    // folder get it too.
    explicit OwnerOnly(bool container) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        // The first call has no buffer and serves only to learn the size; the second one fills the
        // buffer.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool haveUser =
            size && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!haveUser)
            return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        // Room for the header, one entry and the user's SID: with a SID of 28 bytes, 8 + 12 + 28 =
        // 48. The entry's size already counts the SID's first four bytes, so this is slightly more
        // than needed.
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        const DWORD inherit = container ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        // The protected flag is what keeps the parent folder's inheritable entries out; without it
        // they could be added to the list.
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, sid) ||
            !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &sd_;
        attributes_.bInheritHandle = FALSE;
        ok_ = true;
    }
    // Null (the folder's default) when the list could not be built.
    SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    // attributes_ points to sd_, and sd_ points into acl_. The object must therefore stay alive
    // and in place until the create call that uses Attributes() has returned, and a copy would
    // still point into the original.
    std::vector<BYTE> user_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

// A save killed between creating and moving its temporary file leaves it behind.
void RemoveStaleTemps(const SplitPath& p) {
    const std::string prefix = TempPrefix(p.base);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(WideFromBytes(Join(p.dir, prefix + "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = BytesFromWide(found.cFileName);
        // The search pattern alone matches too much, so length and prefix are checked again. For
        // "a" it also finds ".a.tmp-b.tmp-XXXXXX", a temporary file of "a.tmp-b", which is longer
        // than the prefix plus six.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            DeleteFileW(WideFromBytes(Join(p.dir, name)).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::string RandomSuffix() {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 generator{std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount()};
    // Both bounds are inclusive: the array holds 62 characters and the terminating zero, so 63 - 2
    // = 61 is the last usable index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    std::string s(6, 'X');
    for (char& c : s)
        c = chars[pick(generator)];
    return s;
}

int WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5. What a call leaves unwritten is taken up by the next turn.
        const DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr))
            return LastErrno();
        data.remove_prefix(written);
    }
    return 0;
}

} // namespace

int WriteFileAtomically(const std::string& path, std::string_view data) {
    if (path.empty())
        return ENOENT;
    const SplitPath p = Split(path);
    if (p.base.empty())
        return EISDIR;
    const std::wstring target = WideFromBytes(path);

    // The move would replace a write-protected file: refuse what opening it for writing
    // would refuse (the read-only attribute also where the system lets an administrator
    // write anyway, as Wine does for root).
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return EISDIR;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return EACCES;
        // Opened only to learn whether writing is allowed; OPEN_EXISTING leaves the content alone.
        // A file that another program holds without sharing write access fails here with EACCES.
        const HANDLE f = CreateFileW(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return LastErrno();
        CloseHandle(f);
    } else if (const int err = LastErrno(); err != ENOENT) {
        // Only a missing target is fine, as the save then creates it. A missing folder also counts
        // as ENOENT here and is reported when the temporary file can't be created.
        return err;
    }

    RemoveStaleTemps(p);

    OwnerOnly security(false);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW never opens an existing file, so a name already taken just costs one attempt; any
    // other error ends the save. The share mode 0 keeps others from opening or deleting the file
    // while it is being written.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = WideFromBytes(Join(p.dir, TempPrefix(p.base) + RandomSuffix()));
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return LastErrno();
    }
    if (file == INVALID_HANDLE_VALUE)
        return EEXIST;
    int err = WriteAll(file, data);
    // Flushed before the move, so that the target's name does not come to stand for data that has
    // not reached the disk. The first error is the one reported.
    if (!err && !FlushFileBuffers(file))
        err = LastErrno();
    // The handle is closed even after an error, since the call comes first in the condition. An
    // open handle without sharing would also block the move and the deletion below.
    if (!CloseHandle(file) && !err)
        err = LastErrno();
    if (!err && !MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = LastErrno();
    if (err) {
        DeleteFileW(temp.c_str());
        return err;
    }
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
    // `out` counts only when 0 is returned: a read error midway leaves the bytes read so far in
    // it.
    out.clear();
    const std::wstring name = WideFromBytes(path);
    // Asked beforehand because opening a folder this way fails with access denied, which would
    // come out as EACCES instead of EISDIR.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return LastErrno();
    // Pipes, consoles and devices such as NUL can be opened by name too, but may block or have no
    // end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return EINVAL;
    }
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
            const int err = LastErrno();
            CloseHandle(file);
            return err;
        }
        if (n == 0)
            break;
        out.append(buf, n);
    }
    CloseHandle(file);
    return 0;
}

int MakeDirectories(const std::string& path, unsigned mode) {
    if (path.empty())
        return ENOENT;
    // Without rights for group and others the new folders are the user's alone.
    OwnerOnly security(true);
    // 0700 has no bits in 077 and gives private folders; 0755 does and takes the parent's
    // defaults. Folders that exist already keep their access list.
    SECURITY_ATTRIBUTES* attributes = (mode & 077) == 0 ? security.Attributes() : nullptr;
    // The folders to make start after a drive ("C:"), the root, or a UNC path's server and
    // share (\\server\share).
    std::size_t pos = 0;
    // For "\\srv\share\a" the two turns stop at 5 and at 11, so the first path looked at below is
    // "\\srv\share" and never the server alone.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        pos = 2;
        for (int part = 0; part < 2 && pos < path.size(); ++part)
            while (++pos < path.size() && !IsSeparator(path[pos])) {
            }
    }
    // The end of the path counts as a separator, hence <=. "C:\a\b" is tried as "C:" (skipped),
    // "C:\a" and "C:\a\b"; doubled or trailing separators give a part ending in one, which is
    // skipped.
    for (; pos <= path.size(); ++pos) {
        if (pos < path.size() && !IsSeparator(path[pos]))
            continue;
        const std::string part = path.substr(0, pos);
        if (part.empty() || IsSeparator(part.back()) || (part.size() == 2 && part[1] == ':'))
            continue;
        const std::wstring wide = WideFromBytes(part);
        const DWORD a = GetFileAttributesW(wide.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // Another process may have made the folder since the check. A plain file as the last part
        // also passes here and becomes ENOTDIR below.
        if (!CreateDirectoryW(wide.c_str(), attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
            return LastErrno();
    }
    const DWORD a = GetFileAttributesW(WideFromBytes(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return LastErrno();
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}
