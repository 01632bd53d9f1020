// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/DBusNotifier.h"

#include "platform/qt/Application.h"
#include "platform/qt/IconImage.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QVariantMap>
#include <cstdio>

namespace {

// Shows desktop notifications through the freedesktop service on the session bus and passes a
// click on one back to the program. The constructor registers the icon's wire type, checks for the
// service and subscribes to two of its signals. Show sends an asynchronous Notify call whose reply
// sets id_, which the next Show passes on and the signal handlers compare against.
// CreateDesktopNotifier makes this notifier unless a factory has been set to supply another.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
constexpr int ImageSize = 48;

// The "image-data" hint: (iiibiiay) width, height, rowstride, alpha, bits per sample,
// channels, pixels in RGBA byte order.
struct NotificationImage {
    // The defaults fit Format_RGBA8888, the format Show converts to: four channels of 8 bits with
    // alpha.
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray pixels;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowstride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.pixels;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both directions, although Show only sends the type.
const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.pixels;
    argument.endStructure();
    return argument;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The service runs, or the bus starts it on the first call.
bool ServiceThere(QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(Service))
        return true;
    const QDBusReply<QStringList> activatable = names->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(Service);
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

DBusNotifier::DBusNotifier() {
    // Comes before any Show, since Qt can't marshal the hint's type until it is registered.
    qDBusRegisterMetaType<NotificationImage>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    connected_ = bus.isConnected();
    available_ = connected_ && ServiceThere(bus);
    if (!available_) {
        std::fprintf(stderr, "kuvertix: kein Benachrichtigungsdienst der Arbeitsumgebung "
                             "(org.freedesktop.Notifications); neue Emails zeigt nur das Symbol\n");
    }
    // Depends on the connection and not on available_: Show, too, sends whenever the bus was
    // connected, so a service that appears later can still be reached.
    if (connected_) {
        bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }
}

DBusNotifier::~DBusNotifier() {
    if (!connected_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                   SLOT(ActionInvoked(uint, QString)));
    bus.disconnect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                   SLOT(NotificationClosed(uint, uint)));
}

void DBusNotifier::Show(const std::string& summary, const std::string& body,
                        const IconImage* icon) {
    if (!connected_)
        return;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kuvertix"));
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    if (icon && !icon->Empty()) {
        const QImage image = icon->ToQIcon()
                                 .pixmap(ImageSize, ImageSize)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGBA8888);
        if (!image.isNull()) {
            NotificationImage data;
            // Taken from the image itself, since pixmap may return a smaller one than asked for.
            // At 48 by 48 pixels a row is 192 bytes and pixels holds 9216.
            data.width = image.width();
            data.height = image.height();
            data.rowstride = static_cast<int>(image.bytesPerLine());
            // QByteArray copies the bytes here, so the hint doesn't depend on the image, which
            // goes at the end of this block.
            data.pixels = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                     static_cast<qsizetype>(image.sizeInBytes()));
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(data));
        }
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // Notify takes its arguments by position and exact type, hence the casts. A first call sends
    // id 0, for a new notification; if the reply was 7, the next sends 7 and replaces it. Actions
    // are pairs of key and label, and -1 leaves the display time to the service.
    call << QStringLiteral("Kuvertix") << static_cast<uint>(id_) << QStringLiteral("kuvertix")
         << FromUtf8(summary) << FromUtf8(body)
         << QStringList{DefaultAction, QStringLiteral("Einstellungen öffnen")} << hints
         << static_cast<int>(-1);
    // The watcher is a child of the notifier, so it goes with it and no reply is handled
    // afterwards.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (!reply.isError())
                    id_ = reply.value();
                finished->deleteLater();
            });
}

void DBusNotifier::ActionInvoked(uint id, const QString& action) {
    // The signals can tell of other programs' notifications as well, so only the current id
    // counts; 0 would otherwise match while none is shown.
    if (id == 0 || id != id_ || action != DefaultAction)
        return;
    if (OnActivated) {
        const std::function<void()> handler = OnActivated;
        Dispatch(handler);
    }
}

void DBusNotifier::NotificationClosed(uint id, uint /*reason*/) {
    // A closed notification is not replaced: the next one is a new one.
    if (id != 0 && id == id_)
        id_ = 0;
}

namespace {
// The static is built on first use, and the returned reference lets the setter and
// CreateDesktopNotifier share it.
std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)>& NotifierFactory() {
    static std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)> factory;
    return factory;
}
} // namespace

std::unique_ptr<DesktopNotifier> CreateDesktopNotifier(NotificationArea& area) {
    if (NotifierFactory())
        return NotifierFactory()(area);
    return std::make_unique<DBusNotifier>();
}

void SetDesktopNotifierFactory(
    std::function<std::unique_ptr<DesktopNotifier>(NotificationArea&)> factory) {
    // Takes effect for notifiers made from now on; an empty function brings DBusNotifier back.
    NotifierFactory() = std::move(factory);
}
