// SPDX-License-Identifier: GPL-3.0-or-later
// The XEmbed icon's X11 pointer input: core and X input 2 events, as the X server sends them,
// read into press, release and motion on the icon's window.
#include "platform/qt/X11TrayInput.h"

#include <QTest>
#include <xcb/xcb.h>

#include <array>
#include <cstring>

namespace {

// Builds raw X event bytes by hand and checks what ReadX11PointerEvent makes of them. Core and Xi
// each fill an Event buffer, read_data puts the buffers in a table beside the expected result, and
// read runs once per row. A row either yields a kind, button and time, or is rejected for its
// type, window, device or extension opcode. No X server is needed.
constexpr std::uint32_t IconWindow = 0x400006;
constexpr std::uint8_t XInputMajorOpcode = 131;

struct Event {
    // The alignment lets the bytes be read through an xcb event struct. The size covers the last
    // field Xi writes, two bytes at offset 56; bytes not written stay zero.
    alignas(8) std::array<std::uint8_t, 64> bytes{};
};

// Key, button and motion events share one layout in the core protocol, so the button struct serves
// for all three and only the type byte tells them apart.
Event Core(std::uint8_t type, std::uint8_t detail, std::uint32_t time, std::uint32_t window) {
    Event e;
    xcb_button_press_event_t b{};
    b.response_type = type;
    b.detail = detail;
    b.time = time;
    b.event = window;
    std::memcpy(e.bytes.data(), &b, sizeof b);
    return e;
}

template <typename T> void Put(Event& e, std::size_t offset, T value) {
    std::memcpy(e.bytes.data() + offset, &value, sizeof value);
}

// An X input 2 device event; deviceid == sourceid is a physical device's copy.
Event Xi(std::uint8_t extension, std::uint16_t type, std::uint32_t detail, std::uint32_t time,
         std::uint32_t window, std::uint16_t deviceid = 2, std::uint16_t sourceid = 11) {
    Event e;
    Put<std::uint8_t>(e, 0, XCB_GE_GENERIC);
    Put<std::uint8_t>(e, 1, extension);
    Put<std::uint16_t>(e, 8, type);
    Put<std::uint16_t>(e, 10, deviceid);
    Put<std::uint32_t>(e, 12, time);
    Put<std::uint32_t>(e, 16, detail);
    Put<std::uint32_t>(e, 24, window);
    // xcb inserts its own 32-bit full_sequence after the first 32 bytes, so this field lies at 56
    // and not at 52 as on the wire.
    Put<std::uint16_t>(e, 56, sourceid);
    return e;
}

} // namespace

Q_DECLARE_METATYPE(Event)

class TestX11TrayInput : public QObject {
    Q_OBJECT
private slots:
    void read_data() {
        using K = X11PointerEvent::Kind;
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("button");
        QTest::addColumn<uint>("time");
        // The defaults serve the rejected rows, whose kind, button and time are not compared.
        auto row = [](const char* name, Event e, bool read, K kind = K::Motion,
                      Qt::MouseButton button = Qt::NoButton, uint time = 0) {
            QTest::newRow(name) << e << read << int(kind) << int(button) << time;
        };
        row("left press", Core(XCB_BUTTON_PRESS, 1, 1000, IconWindow), true, K::Press,
            Qt::LeftButton, 1000);
        row("middle press", Core(XCB_BUTTON_PRESS, 2, 1001, IconWindow), true, K::Press,
            Qt::MiddleButton, 1001);
        row("right release", Core(XCB_BUTTON_RELEASE, 3, 1002, IconWindow), true, K::Release,
            Qt::RightButton, 1002);
        row("wheel is no button", Core(XCB_BUTTON_PRESS, 4, 1003, IconWindow), true, K::Press,
            Qt::NoButton, 1003);
        // The top bit of the type marks an event made by SendEvent: 4 | 0x80 gives 0x84, which
        // must still read as a press.
        row("sent by a client", Core(XCB_BUTTON_PRESS | 0x80, 1, 1004, IconWindow), true, K::Press,
            Qt::LeftButton, 1004);
        row("motion", Core(XCB_MOTION_NOTIFY, 0, 1005, IconWindow), true, K::Motion, Qt::NoButton,
            1005);
        row("another window", Core(XCB_BUTTON_PRESS, 1, 1006, IconWindow + 1), false);
        row("a key", Core(XCB_KEY_PRESS, 38, 1007, IconWindow), false);

        row("xi press", Xi(XInputMajorOpcode, 4, 1, 2000, IconWindow), true, K::Press,
            Qt::LeftButton, 2000);
        row("xi release", Xi(XInputMajorOpcode, 5, 3, 2001, IconWindow), true, K::Release,
            Qt::RightButton, 2001);
        row("xi motion", Xi(XInputMajorOpcode, 6, 0, 2002, IconWindow), true, K::Motion,
            Qt::NoButton, 2002);
        row("xi physical device's copy", Xi(XInputMajorOpcode, 4, 1, 2003, IconWindow, 11, 11),
            false);
        row("xi another window", Xi(XInputMajorOpcode, 4, 1, 2004, IconWindow + 1), false);
        row("xi enter", Xi(XInputMajorOpcode, 7, 0, 2005, IconWindow), false);
        row("another extension", Xi(XInputMajorOpcode + 1, 4, 1, 2006, IconWindow), false);
        // The event's extension byte and the opcode passed in are both 0 here, so comparing the
        // two alone would accept it; opcode 0 has to rule out every generic event.
        row("no X input here", Xi(0, 4, 1, 2007, IconWindow), false);
    }
    void read() {
        QFETCH(Event, event);
        QFETCH(bool, read);
        // Chosen by the row's name, so renaming that row in read_data must be followed here.
        const std::uint8_t opcode =
            QByteArray(QTest::currentDataTag()) == "no X input here" ? 0 : XInputMajorOpcode;
        const auto got = ReadX11PointerEvent(event.bytes.data(), opcode, IconWindow);
        QCOMPARE(got.has_value(), read);
        if (!got)
            return;
        QTEST(int(got->kind), "kind");
        QTEST(int(got->button), "button");
        QTEST(uint(got->time), "time");
    }
};

QTEST_APPLESS_MAIN(TestX11TrayInput)
#include "tst_x11trayinput.moc"
