// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A network of the test's own: a private network namespace with only loopback up, and in a
// private mount namespace the test's own /etc/hosts and /etc/resolv.conf (bind mounts). It must
// be entered while the process has one thread, so a test makes it as a static object, before
// main. Root only: without it Ready() is false and the tests that need it skip.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

class PrivateNetwork {
public:
    PrivateNetwork(const std::string& hosts, const std::string& resolvConf) {
        ready_ = geteuid() == 0 && unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 &&
                 mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && LoopbackUp() &&
                 Over("/etc/hosts", hosts) && Over("/etc/resolv.conf", resolvConf);
    }
    bool Ready() const { return ready_; }

private:
    static bool LoopbackUp() {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
        if (s >= 0)
            close(s);
        return ok;
    }
    // Puts a file with the text over target; the file itself is gone again at once.
    static bool Over(const char* target, const std::string& text) {
        char path[] = "/tmp/kuvertix-netns-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return false;
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        fchmod(fd, 0644);
        close(fd);
        const bool ok = written && mount(path, target, nullptr, MS_BIND, nullptr) == 0;
        unlink(path);
        return ok;
    }
    bool ready_ = false;
};
