// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUI objects that the platform-independent components hold and pass on, over Qt.
#include <QObject>
#include <QPoint>

class QMenu;
class QWidget;

using ToolkitComponent = QObject; // an owner deletes the components it owns
using ToolkitMenu = QMenu;        // a popup menu
using ToolkitWindow = QWidget;    // a top-level window
using ToolkitPoint = QPoint;      // a point on the screen, in pixels
