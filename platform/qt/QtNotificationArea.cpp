// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtNotificationArea.h"

#include "Application.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSessionManager>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#ifdef KUVERTIX_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>

using namespace shell;

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

std::chrono::milliseconds g_waitTotal{60000};
std::chrono::milliseconds g_waitRecheck{2000};

std::function<std::unique_ptr<NotificationArea>()>& areaFactory() {
    static std::function<std::unique_ptr<NotificationArea>()> factory;
    return factory;
}

bool onXcb() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The same question Qt asks when it chooses the D-Bus path, so both agree.
bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// The X11 tray is the owner of the selection _NET_SYSTEM_TRAY_S<screen>.
bool xembedTrayPresent() {
#ifndef KUVERTIX_HAVE_XCB
    return false;
#else
    if (!onXcb())
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool present = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return present;
#endif
}

#ifdef KUVERTIX_HAVE_XCB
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
constexpr std::uint16_t kXiButtonPress = 4, kXiButtonRelease = 5, kXiMotion = 6;

std::uint8_t xinputOpcode() {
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
#endif

// The tip is 8-bit text cut at 63 bytes: a cut inside a UTF-8 sequence drops that sequence
// instead of showing a replacement character.
QString tipText(const NotifyIconData& data) {
    if (!(data.uFlags & NIF_TIP))
        return {};
    std::size_t n = strnlen(data.szTip, sizeof data.szTip);
    std::size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(data.szTip[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(data.szTip[lead - 1]);
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n - (lead - 1) < need)
            n = lead - 1;
    }
    return QString::fromUtf8(data.szTip, static_cast<qsizetype>(n));
}

} // namespace

std::unique_ptr<NotificationArea> CreateNotificationArea() {
    if (areaFactory())
        return areaFactory()();
    return std::make_unique<QtNotificationArea>();
}

void SetNotificationAreaFactory(std::function<std::unique_ptr<NotificationArea>()> factory) {
    areaFactory() = std::move(factory);
}

void QtNotificationArea::SetHostWait(std::chrono::milliseconds total,
                                     std::chrono::milliseconds recheck) {
    g_waitTotal = total;
    g_waitRecheck = recheck;
}

QtNotificationArea::Path QtNotificationArea::AvailableHost() {
    if (statusNotifierHostRegistered())
        return Path::StatusNotifierItem;
    if (xembedTrayPresent())
        return Path::XEmbed;
    return Path::None;
}

QtNotificationArea::QtNotificationArea() {
    lastTrigger_.invalidate();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &QtNotificationArea::onCommitData);
        connect(app, &QCoreApplication::aboutToQuit, this, &QtNotificationArea::onAboutToQuit);
    }
}

QtNotificationArea::~QtNotificationArea() {
    destroyTray();
}

std::uint32_t QtNotificationArea::AllocateMessageWindow(MessageHandler handler) {
    handler_ = std::move(handler);
    static std::uint32_t next = 0;
    hWnd_ = ++next;
    return hWnd_;
}

void QtNotificationArea::DeallocateMessageWindow(std::uint32_t hWnd) {
    if (hWnd == hWnd_) {
        handler_ = {};
        hWnd_ = 0;
    }
}

void QtNotificationArea::deliver(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!handler_)
        return;
    MessageHandler handler = handler_; // survives the handler deallocating its window
    Dispatch([&] {
        TMessage m{msg, wParam, lParam, 0};
        handler(m);
    });
}

void QtNotificationArea::deliverMouse(std::uint32_t mouse) {
    ++signalDepth_;
    deliver(callbackMessage_, uID_, static_cast<std::intptr_t>(mouse));
    --signalDepth_;
}

bool QtNotificationArea::waitForHost() {
    if (AvailableHost() != Path::None)
        return true;
    // Nothing can ever come: no X11 tray on this platform and no session bus.
    if (!onXcb() && !QDBusConnection::sessionBus().isConnected())
        return false;

    // The panel often starts after the program: wait, responsive, for the host to announce
    // itself (the watcher's name or its host signal on the bus), and look again at a slow rate
    // for what is not announced (the XEmbed tray's selection, a host behind a watcher).
    QEventLoop loop;
    waitLoop_ = &loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &QtNotificationArea::hostAnnounced);
    QTimer recheck;
    connect(&recheck, &QTimer::timeout, this, [this] {
        if (AvailableHost() != Path::None)
            hostAnnounced();
    });
    QDBusServiceWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher.setConnection(bus);
        watcher.addWatchedService(kWatcherService);
        watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        connect(&watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &QtNotificationArea::hostAnnounced);
        bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostAnnounced()));
    }
    deadline.start(g_waitTotal);
    recheck.start(g_waitRecheck);
    while (deadline.isActive()) {
        woken_ = false;
        loop.exec();
        if (!woken_)
            break; // the application's own quit ended the loop: stop waiting
        if (AvailableHost() != Path::None)
            break;
    }
    waitLoop_ = nullptr;
    if (bus.isConnected())
        bus.disconnect(kWatcherService, kWatcherPath, kWatcherService,
                       QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostAnnounced()));
    return AvailableHost() != Path::None;
}

void QtNotificationArea::hostAnnounced() {
    woken_ = true;
    if (waitLoop_)
        waitLoop_->quit();
}

bool QtNotificationArea::createTray(const NotifyIconData& data, const IconImage& icon) {
    if (!waitForHost())
        return false;
    // Qt decides its path when the first tray icon is made, with the same question.
    path_ = statusNotifierHostRegistered() ? Path::StatusNotifierItem : Path::XEmbed;
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, &QtNotificationArea::onActivated);
    if (path_ == Path::XEmbed) {
        QCoreApplication::instance()->installEventFilter(this);
#ifdef KUVERTIX_HAVE_XCB
        xinputOpcode_ = xinputOpcode();
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
    } else if (menu_)
        tray_->setContextMenu(menu_);
    applyRecord(data, icon);
    tray_->show();
    return true;
}

void QtNotificationArea::applyRecord(const NotifyIconData& data, const IconImage& icon) {
    uID_ = data.uID;
    if (data.uFlags & NIF_MESSAGE)
        callbackMessage_ = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        tray_->setIcon(icon.ToQIcon());
    tray_->setToolTip(tipText(data));
}

void QtNotificationArea::destroyTray() {
    if (!tray_)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    blockedIconWindow_ = 0;
    tray_->hide();
    QSystemTrayIcon* tray = tray_;
    tray_ = nullptr;
    path_ = Path::None;
    pressed_ = {};
    if (signalDepth_ > 0)
        tray->deleteLater(); // we are inside one of its signals
    else
        delete tray;
}

bool QtNotificationArea::NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                                    const IconImage& icon) {
    if (data.hWnd != hWnd_ || hWnd_ == 0)
        return false;
    switch (message) {
    case NIM_ADD:
        if (tray_)
            return false;
        return createTray(data, icon);
    case NIM_MODIFY:
        if (!tray_)
            return false;
        applyRecord(data, icon);
        return true;
    case NIM_DELETE:
        if (!tray_)
            return false;
        destroyTray();
        return true;
    default:
        return false;
    }
}

QPoint QtNotificationArea::CursorPos() {
    return QCursor::pos();
}

std::int16_t QtNotificationArea::KeyState(int virtualKey) {
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    Qt::KeyboardModifier wanted = Qt::NoModifier;
    switch (virtualKey) {
    case VK_SHIFT:
        wanted = Qt::ShiftModifier;
        break;
    case VK_CONTROL:
        wanted = Qt::ControlModifier;
        break;
    case VK_MENU:
        wanted = Qt::AltModifier;
        break;
    default:
        return 0;
    }
    return (mods & wanted) ? std::int16_t(-128) : std::int16_t(0);
}

void QtNotificationArea::PopupMenu(QMenu* menu, QPoint at) {
    if (menu)
        menu->popup(at);
}

void QtNotificationArea::SetMenu(QMenu* menu) {
    menu_ = menu;
    // Only the D-Bus host draws the menu itself; on XEmbed the menu opens from the press.
    if (tray_ && path_ == Path::StatusNotifierItem)
        tray_->setContextMenu(menu);
}

void QtNotificationArea::ShowWindow(QWidget* window, int command) {
    if (!window)
        return;
    if (command == SW_HIDE) {
        window->hide();
    } else if (command == SW_RESTORE) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void QtNotificationArea::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A host that reports clicks only: two within the double-click time make a double
        // click, as the mouse would have told it.
        if (lastTrigger_.isValid() &&
            lastTrigger_.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
            lastTrigger_.invalidate();
            deliverMouse(WM_LBUTTONDBLCLK);
        } else {
            lastTrigger_.start();
            deliverMouse(WM_LBUTTONDOWN);
        }
        deliverMouse(WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::DoubleClick:
        lastTrigger_.invalidate();
        deliverMouse(WM_LBUTTONDBLCLK);
        deliverMouse(WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::MiddleClick:
        deliverMouse(WM_MBUTTONDOWN);
        deliverMouse(WM_MBUTTONUP);
        break;
    case QSystemTrayIcon::Context:
        deliverMouse(WM_RBUTTONDOWN);
        deliverMouse(WM_RBUTTONUP);
        break;
    default:
        break;
    }
}

bool QtNotificationArea::isOurIconWidget(QObject* watched) const {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !tray_ || !w->isWindow() || w->objectName() != QLatin1String("QSystemTrayIconSys"))
        return false;
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) == tray_->geometry();
}

bool QtNotificationArea::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove && type != QEvent::Enter &&
        type != QEvent::WindowBlocked && type != QEvent::WindowUnblocked)
        return false;
    if (!tray_ || path_ != Path::XEmbed)
        return false;
    const bool ours = isOurIconWidget(watched);
    if (type == QEvent::Enter) {
        if (ours)
            static_cast<QWidget*>(watched)->setMouseTracking(true); // moves without a button
        return false;
    }
    if (type == QEvent::WindowBlocked || type == QEvent::WindowUnblocked) {
        if (ours)
            blockedIconWindow_ =
                type == QEvent::WindowBlocked
                    ? static_cast<std::uint32_t>(static_cast<QWidget*>(watched)->winId())
                    : 0;
        return false;
    }
    auto* me = static_cast<QMouseEvent*>(event);
    // Taken from X11 already, while the window was blocked.
    if (ours && nativeTime_ != 0 && me->timestamp() == nativeTime_)
        return true;
    if (!ours) {
        // The press opened the menu, which now has the pointer: its release still ends the
        // press on the icon.
        if (type == QEvent::MouseButtonRelease && (pressed_ & me->button()) &&
            qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->isWindow()) {
            pressed_ &= ~me->button();
            deliverMouse(me->button() == Qt::LeftButton    ? WM_LBUTTONUP
                         : me->button() == Qt::RightButton ? WM_RBUTTONUP
                                                           : WM_MBUTTONUP);
        }
        return false;
    }
    // The icon's own window: its mouse events become the messages; Qt's handling (its own
    // menu and activation) does not run as well.
    std::uint32_t down = 0, up = 0, dbl = 0;
    switch (me->button()) {
    case Qt::LeftButton:
        down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, dbl = WM_LBUTTONDBLCLK;
        break;
    case Qt::RightButton:
        down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, dbl = WM_RBUTTONDBLCLK;
        break;
    case Qt::MiddleButton:
        down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, dbl = WM_MBUTTONDBLCLK;
        break;
    default:
        break;
    }
    switch (type) {
    case QEvent::MouseMove:
        deliverMouse(WM_MOUSEMOVE);
        return true;
    case QEvent::MouseButtonPress:
        if (!down)
            return true;
        deliverMouse(notePress(me->button(), me->timestamp(), false));
        return true;
    case QEvent::MouseButtonDblClick: {
        if (!dbl)
            return true;
        // Qt may pair a press with one from before a menu was open; a double click is only
        // the second press on the icon within the double-click time.
        const auto interval =
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        const bool second =
            lastPressButton_ == me->button() && me->timestamp() - lastPressTime_ <= interval;
        deliverMouse(notePress(me->button(), me->timestamp(), second));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!up)
            return true;
        pressed_ &= ~me->button();
        deliverMouse(up);
        return true;
    default:
        return false;
    }
}

// Qt gives no mouse input to a window that an application-modal window blocks, and the icon's
// window is an ordinary top-level window to it; only popups and tool tips are exempt. The icon
// must answer while a box or dialog is open, so while Qt counts its window as blocked its
// button and motion events are read here, before Qt drops them. They are left to Qt as well,
// which keeps its own record of the pointer and the server time and then drops them.
bool QtNotificationArea::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
#ifdef KUVERTIX_HAVE_XCB
    if (blockedIconWindow_ == 0 || !tray_ || eventType != "xcb_generic_event_t")
        return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    enum class Kind { Press, Release, Motion } kind;
    std::uint32_t window = 0, time = 0, detail = 0;
    switch (ev->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(ev);
        kind = (ev->response_type & 0x7f) == XCB_BUTTON_PRESS ? Kind::Press : Kind::Release;
        window = b->event, time = b->time, detail = b->detail;
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(ev);
        kind = Kind::Motion;
        window = m->event, time = m->time;
        break;
    }
    case XCB_GE_GENERIC: {
        const auto* xi = reinterpret_cast<const XiDeviceEventHead*>(ev);
        if (xinputOpcode_ == 0 || xi->extension != xinputOpcode_)
            return false;
        if (xi->event_type == kXiButtonPress)
            kind = Kind::Press;
        else if (xi->event_type == kXiButtonRelease)
            kind = Kind::Release;
        else if (xi->event_type == kXiMotion)
            kind = Kind::Motion;
        else
            return false;
        // Qt takes the events of every device: each comes from the physical device and
        // again from the master pointer it moves. The master pointer's copy counts.
        if (xi->deviceid == xi->sourceid)
            return false;
        window = xi->event, time = xi->time, detail = xi->detail;
        break;
    }
    default:
        return false;
    }
    if (window != blockedIconWindow_)
        return false;
    nativeTime_ = time;
    if (kind == Kind::Motion) {
        postMouse(WM_MOUSEMOVE);
        return false;
    }
    const Qt::MouseButton button = detail == 1   ? Qt::LeftButton
                                   : detail == 2 ? Qt::MiddleButton
                                   : detail == 3 ? Qt::RightButton
                                                 : Qt::NoButton; // 4 to 7: the wheel
    if (button == Qt::NoButton)
        return false;
    if (kind == Kind::Press) {
        const auto interval =
            static_cast<std::uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        const bool second = lastPressButton_ == button &&
                            static_cast<std::uint32_t>(
                                time - static_cast<std::uint32_t>(lastPressTime_)) <= interval;
        postMouse(notePress(button, time, second));
    } else {
        pressed_ &= ~button;
        postMouse(button == Qt::LeftButton    ? WM_LBUTTONUP
                  : button == Qt::RightButton ? WM_RBUTTONUP
                                              : WM_MBUTTONUP);
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}

std::uint32_t QtNotificationArea::notePress(Qt::MouseButton button, quint64 time,
                                            bool doubleClick) {
    pressed_ |= button;
    lastPressButton_ = doubleClick ? Qt::NoButton : button;
    lastPressTime_ = time;
    switch (button) {
    case Qt::LeftButton:
        return doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    case Qt::RightButton:
        return doubleClick ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    default:
        return doubleClick ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
    }
}

// From the X11 event handling the message goes out through the event loop: a handler may
// open a box of its own, and its loop must not run inside Qt's reading of the X11 events.
void QtNotificationArea::postMouse(std::uint32_t mouse) {
    QMetaObject::invokeMethod(
        this, [this, mouse] { deliverMouse(mouse); }, Qt::QueuedConnection);
}

void QtNotificationArea::onCommitData(QSessionManager& manager) {
    TMessage m{WM_QUERYENDSESSION, 0, 0, 0};
    if (handler_) {
        MessageHandler handler = handler_;
        Dispatch([&] { handler(m); });
    }
    sessionEnding_ = true;
    if (m.Result == 0 && handler_ && manager.allowsInteraction())
        manager.cancel();
}

void QtNotificationArea::onAboutToQuit() {
    // Only the end of a session is WM_ENDSESSION; an ordinary quit is not.
    if (sessionEnding_)
        deliver(WM_ENDSESSION, 1, 0);
}
