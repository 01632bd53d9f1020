// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SplitPath {
    std::string dir; // "." for a bare name
    std::string base;
};

SplitPath Split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string TempPrefix(const std::string& base) {
    return "." + base + ".tmp-";
}

// How long a temporary file must lie untouched before a save may take it for a leftover.
constexpr time_t StaleAfterSeconds = 60;

bool TempSuffixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Exactly the names mkostemp makes from the prefix and "XXXXXX".
bool IsTempName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!TempSuffixChar(name[i]))
            return false;
    return true;
}

// A save killed between creating and renaming its temporary file leaves it behind. A save
// holds a lock on its temporary file from just after creating it until the rename, so a file
// of our pattern is a leftover only when it is ours, a plain file, unlocked, and has not been
// touched for a while (which also covers the instant between creating and locking).
void RemoveStaleTemps(const SplitPath& p) {
    DIR* dir = opendir(p.dir.c_str());
    if (!dir)
        return;
    const std::string prefix = TempPrefix(p.base);
    const time_t now = time(nullptr);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsTempName(name, prefix))
            continue;
        const int fd = openat(dirfd(dir), name.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        struct stat named {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime >= StaleAfterSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirfd(dir), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            unlinkat(dirfd(dir), name.c_str(), 0);
        close(fd);
    }
    closedir(dir);
}

// The file a save replaces: the path itself, or the end of the chain of symbolic links at
// it, so that a linked file stays a link and its target receives the new content. A link
// whose target is missing gives ENOENT; a path that does not exist is created as it is.
int SaveTarget(const std::string& path, std::string& target) {
    target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0)
            return errno == ENOENT && depth == 0 ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) >= link.size())
            return ENAMETOOLONG;
        link.resize(static_cast<std::size_t>(n));
        if (link.empty())
            return ENOENT;
        target = link[0] == '/' ? link : Split(target).dir + "/" + link;
    }
    return ELOOP;
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

int WriteFileAtomically(const std::string& linkPath, std::string_view data) {
    if (linkPath.empty())
        return ENOENT;
    std::string path;
    if (const int err = SaveTarget(linkPath, path))
        return err;
    const SplitPath p = Split(path);
    if (p.base.empty())
        return EISDIR;

    // The rename would replace a write-protected file (or a directory entry we may not write):
    // refuse exactly what opening it for writing would refuse.
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        else if (errno != ENOENT)
            return errno;
    }

    RemoveStaleTemps(p);

    std::string temp = p.dir + "/" + TempPrefix(p.base) + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return errno;
    // Held until the rename: another save's clean-up leaves a locked temporary file alone.
    flock(fd, LOCK_EX | LOCK_NB);
    int err = WriteAll(fd, data);
    if (!err && fsync(fd) != 0)
        err = errno;
    if (!err && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err)
        unlink(temp.c_str());
    close(fd); // the data are on disk: only a failure before this point counts
    if (err)
        return err;
    // Make the rename itself durable.
    const int dfd = open(p.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // Non-blocking, so that a FIFO in the file's place cannot hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    int statErr = 0;
    if (fstat(fd, &st) != 0)
        statErr = errno;
    else if (!S_ISREG(st.st_mode))
        statErr = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (statErr) {
        close(fd);
        return statErr;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            close(fd);
            return err;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return 0;
}

int MakeDirectories(const std::string& path, unsigned mode) {
    if (path.empty())
        return ENOENT;
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty() || part == "/")
            continue;
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
