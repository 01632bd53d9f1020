// SPDX-License-Identifier: GPL-3.0-or-later
// kuvertix_sync_trace: an LD_PRELOAD library that appends each completed fsync/fdatasync (with
// the file's path) and each rename (before it is made) to the file $KUVERTIX_SYNC_TRACE, so
// that a test can see in which order a save makes its data durable and puts them in place.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void Log(const char* what, const char* from, const char* to) {
    const char* trace = std::getenv("KUVERTIX_SYNC_TRACE");
    if (!trace)
        return;
    const int fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    dprintf(fd, "%s %s %s\n", what, from, to ? to : "-");
    close(fd);
}

template <typename F> F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void LogSync(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    Log("fsync", path, nullptr);
}

} // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = Real<int (*)(int)>("fsync");
    const int r = real(fd);
    if (r == 0)
        LogSync(fd);
    return r;
}

int fdatasync(int fd) {
    static const auto real = Real<int (*)(int)>("fdatasync");
    const int r = real(fd);
    if (r == 0)
        LogSync(fd);
    return r;
}

int rename(const char* from, const char* to) {
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    Log("rename", from, to);
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    Log("rename", from, to);
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const auto real =
        Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    Log("rename", from, to);
    return real(fromDir, from, toDir, to, flags);
}
}
