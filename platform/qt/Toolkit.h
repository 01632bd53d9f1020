// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUI objects that the platform-independent components hold and pass on, over Qt.
#include "platform/core/ToolkitHandles.h"

#include <QObject>
#include <QPoint>

class QMenu;
class QWidget;

using ToolkitComponent = QObject; // an owner deletes the components it owns
using ToolkitMenu = QMenu;        // a popup menu
using ToolkitWindow = QWidget;    // a top-level window

// The menu and the window as the shared code passes them on, and back.
inline MenuHandle* HandleOf(QMenu* menu) {
    return reinterpret_cast<MenuHandle*>(menu);
}
inline WindowHandle* HandleOf(QWidget* window) {
    return reinterpret_cast<WindowHandle*>(window);
}
inline QMenu* MenuOf(MenuHandle* menu) {
    return reinterpret_cast<QMenu*>(menu);
}
inline QWidget* WindowOf(WindowHandle* window) {
    return reinterpret_cast<QWidget*>(window);
}
inline QPoint ToQPoint(ScreenPoint p) {
    return QPoint(p.x(), p.y());
}
