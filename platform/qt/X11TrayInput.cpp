// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/X11TrayInput.h"

#ifdef KUVERTIX_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdlib>

namespace {

// The head of an X input 2 device event (button press/release, motion) as xcb stores it;
// Qt's xcb backend takes the pointer this way when the server has the extension.
struct XiDeviceEventHead {
    std::uint8_t response_type;
    std::uint8_t extension;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t event_type;
    std::uint16_t deviceid;
    std::uint32_t time;
    std::uint32_t detail;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::uint32_t full_sequence; // added by xcb after the event's first 32 bytes
    std::int32_t root_x, root_y, event_x, event_y;
    std::uint16_t buttons_len;
    std::uint16_t valuators_len;
    std::uint16_t sourceid;
};
static_assert(offsetof(XiDeviceEventHead, time) == 12 && offsetof(XiDeviceEventHead, event) == 24 &&
              offsetof(XiDeviceEventHead, sourceid) == 56);
constexpr std::uint16_t XiButtonPress = 4, XiButtonRelease = 5, XiMotion = 6;

Qt::MouseButton ButtonOf(std::uint32_t detail) {
    return detail == 1   ? Qt::LeftButton
           : detail == 2 ? Qt::MiddleButton
           : detail == 3 ? Qt::RightButton
                         : Qt::NoButton; // 4 to 7: the wheel
}

} // namespace

std::optional<X11PointerEvent> ReadX11PointerEvent(const void* xcbEvent, std::uint8_t xinputOpcode,
                                                   std::uint32_t window) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(xcbEvent);
    X11PointerEvent out;
    std::uint32_t on = 0, detail = 0;
    switch (ev->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto* b = static_cast<const xcb_button_press_event_t*>(xcbEvent);
        out.kind = (ev->response_type & 0x7f) == XCB_BUTTON_PRESS ? X11PointerEvent::Kind::Press
                                                                  : X11PointerEvent::Kind::Release;
        on = b->event, out.time = b->time, detail = b->detail;
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto* m = static_cast<const xcb_motion_notify_event_t*>(xcbEvent);
        out.kind = X11PointerEvent::Kind::Motion;
        on = m->event, out.time = m->time;
        break;
    }
    case XCB_GE_GENERIC: {
        const auto* xi = static_cast<const XiDeviceEventHead*>(xcbEvent);
        if (xinputOpcode == 0 || xi->extension != xinputOpcode)
            return std::nullopt;
        if (xi->event_type == XiButtonPress)
            out.kind = X11PointerEvent::Kind::Press;
        else if (xi->event_type == XiButtonRelease)
            out.kind = X11PointerEvent::Kind::Release;
        else if (xi->event_type == XiMotion)
            out.kind = X11PointerEvent::Kind::Motion;
        else
            return std::nullopt;
        // Qt takes the events of every device: each comes from the physical device and
        // again from the master pointer it moves. The master pointer's copy counts.
        if (xi->deviceid == xi->sourceid)
            return std::nullopt;
        on = xi->event, out.time = xi->time, detail = xi->detail;
        break;
    }
    default:
        return std::nullopt;
    }
    if (on != window)
        return std::nullopt;
    if (out.kind != X11PointerEvent::Kind::Motion)
        out.button = ButtonOf(detail);
    return out;
}

std::uint8_t XInputOpcode() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return 0;
    static const char name[] = "XInputExtension";
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
    const std::uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    free(reply);
    return opcode;
}

#else

std::optional<X11PointerEvent> ReadX11PointerEvent(const void*, std::uint8_t, std::uint32_t) {
    return std::nullopt;
}

std::uint8_t XInputOpcode() {
    return 0;
}

#endif
