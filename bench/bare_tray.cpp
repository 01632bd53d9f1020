// SPDX-License-Identifier: GPL-3.0-or-later
// Reference for the idle benchmark (bench/idle.sh): the least a Qt tray program holds.
// QApplication, one QSystemTrayIcon with the closed envelope read from the current directory
// (as the program reads it) and a context menu of two items; nothing else.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.addAction(QStringLiteral("Einstellungen..."));
    menu.addAction(QStringLiteral("Beenden"), &application, &QCoreApplication::quit);

    QSystemTrayIcon tray(QIcon(QStringLiteral("MailClose.ico")));
    tray.setToolTip(QStringLiteral("Kuvertix"));
    tray.setContextMenu(&menu);
    tray.show();
    return application.exec();
}
