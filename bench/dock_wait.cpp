// SPDX-License-Identifier: GPL-3.0-or-later
// Exec to docked icon: starts a program and says how long it took until the XEmbed tray host
// took its icon (the icon window reparented away from the root window: the first such event
// after the start, as no window manager runs under the benchmark's Xvfb).
//
//   dock_wait TIMEOUT_MS PROGRAM [ARGS...]
//
// Prints "docked MS PID" and leaves the program running; exit status 1 when nothing docked in
// time (the program is left running too). Environment and working directory are passed on.
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dock_wait TIMEOUT_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const int timeout = std::atoi(argv[1]);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "dock_wait: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(x, selected)) {
        std::free(error);
        std::fprintf(stderr, "dock_wait: cannot watch the root window\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(xcb_get_file_descriptor(x));
        execvp(argv[2], argv + 2);
        std::perror("dock_wait: exec");
        _exit(127);
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const bool docked =
                (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
                reinterpret_cast<xcb_reparent_notify_event_t*>(event)->parent != screen->root;
            std::free(event);
            if (docked) {
                std::printf("docked %.1f %d\n", elapsed(), int(pid));
                return 0;
            }
        }
        if (xcb_connection_has_error(x))
            return 1;
        const int left = timeout - int(elapsed());
        if (left <= 0) {
            std::printf("timeout %d\n", int(pid));
            return 1;
        }
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        poll(&fd, 1, left);
    }
}
