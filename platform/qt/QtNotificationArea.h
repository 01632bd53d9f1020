// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notification area over Qt's tray icon. Qt takes one of two paths when the icon is
// made: StatusNotifierItem over D-Bus when a watcher with a host is on the session bus,
// otherwise XEmbed into the X11 tray. Both report here as mouse messages to the message
// window, in the order a click gives them. The tray host's detection and wait are in
// TrayHost, the icon's X11 input while a modal window blocks it in X11TrayInput.
#include "platform/core/NotificationArea.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/TrayHost.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QSessionManager;

class QtNotificationArea : public QObject,
                           public NotificationArea,
                           private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    QtNotificationArea();
    ~QtNotificationArea() override;

    std::uint32_t AllocateMessageWindow(MessageHandler handler) override;
    void DeallocateMessageWindow(std::uint32_t hWnd) override;
    bool NotifyIcon(std::uint32_t message, const NotifyIconData& data,
                    const IconImage& icon) override;
    ScreenPoint CursorPos() override;
    std::int16_t KeyState(int virtualKey) override;
    void PopupMenu(MenuHandle* menu, ScreenPoint at) override;
    void SetMenu(MenuHandle* menu) override;
    void ShowWindow(WindowHandle* window, int command) override;
    // Without a tray host after the bounded wait the entry is kept, shown when a host comes.
    bool Shown() const override { return !pending_; }
    void SetStandIn(WindowHandle* window) override;

    // The path Qt took for the icon (None while there is no icon).
    TrayHost CurrentHost() const { return host_; }
    QSystemTrayIcon* TrayIcon() const { return tray_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The icon's X11 input while a modal window blocks its window (see the .cpp).
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool CreateTray(const NotifyIconData& data, const IconImage& icon);
    void MakeTray(const NotifyIconData& data, const IconImage& icon);
    void Pend(const NotifyIconData& data, const IconImage& icon);
    void EndPending();
    void HostArrived();
    void ApplyStandIn();
    void RestoreStandIn();
    void ApplyRecord(const NotifyIconData& data, const IconImage& icon);
    void DestroyTray();
    void Deliver(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    void DeliverMouse(std::uint32_t mouse);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void OnCommitData(QSessionManager& manager);
    void OnAboutToQuit();
    bool IsOurIconWidget(QObject* watched) const;
    // Records a press on the icon; returns its message (down, or double click).
    std::uint32_t NotePress(Qt::MouseButton button, quint64 time, bool doubleClick);
    void PostMouse(std::uint32_t mouse);

    MessageHandler handler_;
    std::uint32_t hWnd_ = 0;
    std::uint32_t uID_ = 0;
    std::uint32_t callbackMessage_ = 0;
    QSystemTrayIcon* tray_ = nullptr;
    TrayHost host_ = TrayHost::None;
    QPointer<QMenu> menu_;
    int signalDepth_ = 0;
    Qt::MouseButtons pressed_;
    Qt::MouseButton lastPressButton_ = Qt::NoButton;
    quint64 lastPressTime_ = 0;
    std::uint32_t blockedIconWindow_ = 0; // X11 id of the icon's window while Qt blocks it
    quint64 nativeTime_ = 0;              // time of the last blocked event taken from X11
    std::uint8_t xinputOpcode_ = 0;       // the X input extension's events (0: not there)
    QElapsedTimer lastTrigger_;
    bool sessionEnding_ = false;
    // The entry while no host shows it, and the window that stands in for it.
    bool pending_ = false;
    NotifyIconData pendingData_{};
    IconImage pendingIcon_;
    TrayHostWatch* hostWatch_ = nullptr;
    QPointer<QWidget> standIn_;
    QString standInTitle_;
    QIcon standInIcon_;
};
