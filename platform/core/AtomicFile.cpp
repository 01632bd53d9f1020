// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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

// A save killed between creating and renaming its temporary file leaves it behind.
void RemoveStaleTemps(const SplitPath& p) {
    DIR* dir = opendir(p.dir.c_str());
    if (!dir)
        return;
    const std::string prefix = TempPrefix(p.base);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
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

int WriteFileAtomically(const std::string& path, std::string_view data) {
    if (path.empty())
        return ENOENT;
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
    int err = WriteAll(fd, data);
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(temp.c_str());
        return err;
    }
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
