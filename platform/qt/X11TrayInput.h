// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The icon's pointer input as the X server sends it. Qt gives no mouse input to a window that
// an application-modal window blocks, and the XEmbed icon's window is an ordinary top-level
// window to it; the icon must answer while a box or dialog is open, so its native events are
// read here instead.
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <optional>

struct X11PointerEvent {
    enum class Kind { Press, Release, Motion } kind = Kind::Motion;
    Qt::MouseButton button = Qt::NoButton; // Press, Release: left, middle, right; else none
    std::uint32_t time = 0;                // the X server's time of the event
};

// What one xcb event (a core event, or an X input 2 device event when xinputOpcode is the
// extension's, as Qt's xcb backend takes them) says of the pointer on that window. Nothing for
// other events and windows, and for the copy of an X input 2 event that a physical device
// sends besides its master pointer's. A wheel step is a press or release of no button.
std::optional<X11PointerEvent> ReadX11PointerEvent(const void* xcbEvent, std::uint8_t xinputOpcode,
                                                   std::uint32_t window);

// The X input extension's major opcode on the application's X11 connection (0: not there).
std::uint8_t XInputOpcode();
