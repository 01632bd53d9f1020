// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/QtNotificationArea.h"

#include "platform/qt/Toolkit.h"

#include "platform/qt/Application.h"

#include "platform/core/Text.h"
#include "platform/qt/X11TrayInput.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSessionManager>
#include <QStyleHints>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace shell;

namespace {

std::function<std::unique_ptr<NotificationArea>()>& AreaFactory() {
    static std::function<std::unique_ptr<NotificationArea>()> factory;
    return factory;
}

// The mouse messages of each button, in one place.
struct ButtonMessages {
    Qt::MouseButton button;
    std::uint32_t down, up, doubleClick;
};
constexpr ButtonMessages ButtonMessageTable[] = {
    {Qt::LeftButton, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
    {Qt::RightButton, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
    {Qt::MiddleButton, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
};
// Null for a button without messages.
const ButtonMessages* MessagesOf(Qt::MouseButton button) {
    for (const ButtonMessages& m : ButtonMessageTable)
        if (m.button == button)
            return &m;
    return nullptr;
}

// The tip is 8-bit text cut at 63 bytes: a cut inside a UTF-8 sequence drops that sequence
// instead of showing a replacement character.
QString TipText(const NotifyIconData& data) {
    if (!(data.uFlags & NIF_TIP))
        return {};
    const std::string_view tip(data.szTip, strnlen(data.szTip, sizeof data.szTip));
    return QString::fromUtf8(tip.data(), static_cast<qsizetype>(Utf8CompleteLength(tip)));
}

} // namespace

std::unique_ptr<NotificationArea> CreateNotificationArea() {
    if (AreaFactory())
        return AreaFactory()();
    return std::make_unique<QtNotificationArea>();
}

void SetNotificationAreaFactory(std::function<std::unique_ptr<NotificationArea>()> factory) {
    AreaFactory() = std::move(factory);
}

QtNotificationArea::QtNotificationArea() {
    lastTrigger_.invalidate();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &QtNotificationArea::OnCommitData);
        connect(app, &QCoreApplication::aboutToQuit, this, &QtNotificationArea::OnAboutToQuit);
    }
}

QtNotificationArea::~QtNotificationArea() {
    DestroyTray();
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

void QtNotificationArea::Deliver(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!handler_)
        return;
    MessageHandler handler = handler_; // survives the handler deallocating its window
    Dispatch([&] {
        TMessage m{msg, wParam, lParam, 0};
        handler(m);
    });
}

void QtNotificationArea::DeliverMouse(std::uint32_t mouse) {
    ++signalDepth_;
    Deliver(callbackMessage_, uID_, static_cast<std::intptr_t>(mouse));
    --signalDepth_;
}

bool QtNotificationArea::CreateTray(const NotifyIconData& data, const IconImage& icon) {
    // A missing host at start is waited for, a bounded time; then the program runs on without
    // one, its window standing in, and a host that comes later takes the icon.
    if (AvailableTrayHost() == TrayHost::None) {
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(TrayHostWait::Duration()).count();
        std::fprintf(stderr,
                     "kuvertix: kein Infobereich (Benachrichtigungsfeld) für das Symbol; warte "
                     "bis zu %lld Sekunden auf einen\n",
                     seconds);
        TrayHostWait wait;
        if (!wait.Run()) {
            if (wait.EndedByQuit())
                return false;
            std::fprintf(stderr,
                         "kuvertix: nach %lld Sekunden noch kein Infobereich; Kuvertix läuft im "
                         "Fenster weiter. Abhilfe: eine Arbeitsumgebung mit Infobereich (KDE, "
                         "Xfce, Cinnamon, MATE, LXQt) oder unter GNOME die Erweiterung "
                         "\"AppIndicator and KStatusNotifierItem Support\"\n",
                         seconds);
            Pend(data, icon);
            return true;
        }
    }
    MakeTray(data, icon);
    return true;
}

void QtNotificationArea::MakeTray(const NotifyIconData& data, const IconImage& icon) {
    // Qt decides its path when the first tray icon is made, with the same question.
    host_ = StatusNotifierHostRegistered() ? TrayHost::StatusNotifierItem : TrayHost::XEmbed;
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, &QtNotificationArea::OnActivated);
    if (host_ == TrayHost::XEmbed) {
        QCoreApplication::instance()->installEventFilter(this);
#ifdef KUVERTIX_HAVE_XCB
        xinputOpcode_ = XInputOpcode();
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
    } else if (menu_)
        tray_->setContextMenu(menu_);
    ApplyRecord(data, icon);
    tray_->show();
}

void QtNotificationArea::Pend(const NotifyIconData& data, const IconImage& icon) {
    pending_ = true;
    pendingData_ = data;
    pendingIcon_.Assign(icon);
    hostWatch_ = new TrayHostWatch(this);
    connect(hostWatch_, &TrayHostWatch::Arrived, this, &QtNotificationArea::HostArrived);
    ApplyStandIn();
}

void QtNotificationArea::EndPending() {
    pending_ = false;
    if (hostWatch_) {
        hostWatch_->deleteLater(); // we may be inside its signal
        hostWatch_ = nullptr;
    }
    RestoreStandIn();
}

void QtNotificationArea::HostArrived() {
    if (!pending_)
        return;
    EndPending();
    MakeTray(pendingData_, pendingIcon_);
    if (OnShownChanged) {
        const std::function<void(bool)> changed = OnShownChanged;
        Dispatch([&] { changed(true); });
    }
}

void QtNotificationArea::SetStandIn(WindowHandle* handle) {
    QWidget* window = WindowOf(handle);
    RestoreStandIn();
    standIn_ = window;
    if (window) {
        standInTitle_ = window->windowTitle();
        standInIcon_ = window->windowIcon();
    }
    ApplyStandIn();
}

// The stand-in's title is the tip, its lines joined; its icon the entry's.
void QtNotificationArea::ApplyStandIn() {
    if (!pending_ || !standIn_)
        return;
    const QString tip = TipText(pendingData_);
    if (!tip.isEmpty())
        standIn_->setWindowTitle(QString(tip).replace(QLatin1Char('\n'), QStringLiteral(" - ")));
    if (!pendingIcon_.Empty())
        standIn_->setWindowIcon(pendingIcon_.ToQIcon());
}

void QtNotificationArea::RestoreStandIn() {
    if (!standIn_)
        return;
    standIn_->setWindowTitle(standInTitle_);
    standIn_->setWindowIcon(standInIcon_);
}

void QtNotificationArea::ApplyRecord(const NotifyIconData& data, const IconImage& icon) {
    uID_ = data.uID;
    if (data.uFlags & NIF_MESSAGE)
        callbackMessage_ = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        tray_->setIcon(icon.ToQIcon());
    tray_->setToolTip(TipText(data));
}

void QtNotificationArea::DestroyTray() {
    if (!tray_)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    blockedIconWindow_ = 0;
    tray_->hide();
    QSystemTrayIcon* tray = tray_;
    tray_ = nullptr;
    host_ = TrayHost::None;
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
        if (tray_ || pending_)
            return false;
        return CreateTray(data, icon);
    case NIM_MODIFY:
        if (pending_) {
            pendingData_ = data;
            if (data.uFlags & NIF_ICON)
                pendingIcon_.Assign(icon);
            ApplyStandIn();
            return true;
        }
        if (!tray_)
            return false;
        ApplyRecord(data, icon);
        return true;
    case NIM_DELETE:
        if (pending_) {
            EndPending();
            return true;
        }
        if (!tray_)
            return false;
        DestroyTray();
        return true;
    default:
        return false;
    }
}

ScreenPoint QtNotificationArea::CursorPos() {
    const QPoint at = QCursor::pos();
    return ScreenPoint(at.x(), at.y());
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

void QtNotificationArea::PopupMenu(MenuHandle* handle, ScreenPoint at) {
    if (QMenu* menu = MenuOf(handle))
        menu->popup(ToQPoint(at));
}

void QtNotificationArea::SetMenu(MenuHandle* handle) {
    QMenu* menu = MenuOf(handle);
    menu_ = menu;
    // Only the D-Bus host draws the menu itself; on XEmbed the menu opens from the press.
    if (tray_ && host_ == TrayHost::StatusNotifierItem)
        tray_->setContextMenu(menu);
}

void QtNotificationArea::ShowWindow(WindowHandle* handle, int command) {
    QWidget* window = WindowOf(handle);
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

void QtNotificationArea::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A host that reports clicks only: two within the double-click time make a double
        // click, as the mouse would have told it.
        if (lastTrigger_.isValid() &&
            lastTrigger_.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
            lastTrigger_.invalidate();
            DeliverMouse(WM_LBUTTONDBLCLK);
        } else {
            lastTrigger_.start();
            DeliverMouse(WM_LBUTTONDOWN);
        }
        DeliverMouse(WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::DoubleClick:
        lastTrigger_.invalidate();
        DeliverMouse(WM_LBUTTONDBLCLK);
        DeliverMouse(WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::MiddleClick:
        DeliverMouse(WM_MBUTTONDOWN);
        DeliverMouse(WM_MBUTTONUP);
        break;
    case QSystemTrayIcon::Context:
        DeliverMouse(WM_RBUTTONDOWN);
        DeliverMouse(WM_RBUTTONUP);
        break;
    default:
        break;
    }
}

bool QtNotificationArea::IsOurIconWidget(QObject* watched) const {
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
    if (!tray_ || host_ != TrayHost::XEmbed)
        return false;
    const bool ours = IsOurIconWidget(watched);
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
    const ButtonMessages* messages = MessagesOf(me->button());
    if (!ours) {
        // The press opened the menu, which now has the pointer: its release still ends the
        // press on the icon.
        if (type == QEvent::MouseButtonRelease && (pressed_ & me->button()) && messages &&
            qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->isWindow()) {
            pressed_ &= ~me->button();
            DeliverMouse(messages->up);
        }
        return false;
    }
    // The icon's own window: its mouse events become the messages; Qt's handling (its own
    // menu and activation) does not run as well.
    switch (type) {
    case QEvent::MouseMove:
        DeliverMouse(WM_MOUSEMOVE);
        return true;
    case QEvent::MouseButtonPress:
        if (messages)
            DeliverMouse(NotePress(me->button(), me->timestamp(), false));
        return true;
    case QEvent::MouseButtonDblClick: {
        if (!messages)
            return true;
        // Qt may pair a press with one from before a menu was open; a double click is only
        // the second press on the icon within the double-click time.
        const auto interval =
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        const bool second =
            lastPressButton_ == me->button() && me->timestamp() - lastPressTime_ <= interval;
        DeliverMouse(NotePress(me->button(), me->timestamp(), second));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!messages)
            return true;
        pressed_ &= ~me->button();
        DeliverMouse(messages->up);
        return true;
    default:
        return false;
    }
}

// While Qt counts the icon's window as blocked (see X11TrayInput.h), its button and motion
// events are read here, before Qt drops them. They are left to Qt as well, which keeps its own
// record of the pointer and the server time and then drops them.
bool QtNotificationArea::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
    if (blockedIconWindow_ == 0 || !tray_ || eventType != "xcb_generic_event_t")
        return false;
    const std::optional<X11PointerEvent> ev =
        ReadX11PointerEvent(message, xinputOpcode_, blockedIconWindow_);
    if (!ev)
        return false;
    nativeTime_ = ev->time;
    if (ev->kind == X11PointerEvent::Kind::Motion) {
        PostMouse(WM_MOUSEMOVE);
        return false;
    }
    const ButtonMessages* messages = MessagesOf(ev->button);
    if (!messages)
        return false;
    if (ev->kind == X11PointerEvent::Kind::Press) {
        const auto interval =
            static_cast<std::uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        const bool second = lastPressButton_ == ev->button &&
                            static_cast<std::uint32_t>(
                                ev->time - static_cast<std::uint32_t>(lastPressTime_)) <= interval;
        PostMouse(NotePress(ev->button, ev->time, second));
    } else {
        pressed_ &= ~ev->button;
        PostMouse(messages->up);
    }
    return false;
}

std::uint32_t QtNotificationArea::NotePress(Qt::MouseButton button, quint64 time,
                                            bool doubleClick) {
    pressed_ |= button;
    lastPressButton_ = doubleClick ? Qt::NoButton : button;
    lastPressTime_ = time;
    const ButtonMessages* messages = MessagesOf(button);
    if (!messages)
        messages = MessagesOf(Qt::MiddleButton);
    return doubleClick ? messages->doubleClick : messages->down;
}

// From the X11 event handling the message goes out through the event loop: a handler may
// open a box of its own, and its loop must not run inside Qt's reading of the X11 events.
void QtNotificationArea::PostMouse(std::uint32_t mouse) {
    QMetaObject::invokeMethod(
        this, [this, mouse] { DeliverMouse(mouse); }, Qt::QueuedConnection);
}

void QtNotificationArea::OnCommitData(QSessionManager& manager) {
    TMessage m{WM_QUERYENDSESSION, 0, 0, 0};
    if (handler_) {
        MessageHandler handler = handler_;
        Dispatch([&] { handler(m); });
    }
    sessionEnding_ = true;
    if (m.Result == 0 && handler_ && manager.allowsInteraction())
        manager.cancel();
}

void QtNotificationArea::OnAboutToQuit() {
    // Only the end of a session is WM_ENDSESSION; an ordinary quit is not.
    if (sessionEnding_)
        Deliver(WM_ENDSESSION, 1, 0);
}
