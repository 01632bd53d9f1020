// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's side of a run on an X server (tests/support/with-xvfb-tray.sh provides one with a
// tray host): the program started through its launcher or directly, as a throw-away user (see
// Sandbox), and the mouse, keyboard, screen and clipboard of that X server. Input goes through
// the X server (xdotool: XTEST key and pointer events), as a user's does. Tests of a component
// inside the test process use the same driver: its commands run with the event loop turning.
#include "tests/support/Sandbox.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

struct ScreenWindow {
    QString id;
    QString name;
    QRect rect;
    QString type;       // _NET_WM_WINDOW_TYPE, e.g. _NET_WM_WINDOW_TYPE_TOOLTIP
    bool popup = false; // override-redirect: the tray icon, menus, tool tips
};

class Desktop {
public:
    // This process shares the program's sandbox: it reads the program's files with the data
    // library and the same settings store (where the scrambling key may come from).
    Desktop() : env(Sandbox::Environment()) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Played sound would need a device; none is there.
        env.insert("SDL_AUDIODRIVER", "dummy");
        // The program finds its player process and its TLS module beside itself.
        env.remove("KUVERTIX_PLAYER");
        env.remove("KUVERTIX_TLS_MODULE");
        env.remove("SESSION_MANAGER");
    }
    ~Desktop() { Stop(); }
    // For a component under test in this process: the event loop turns while a command runs,
    // so that the component answers the command's calls.
    bool turnEventLoop = false;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The program's working folder, as the launcher makes it: icons, accounts file.
    QString Work() const { return sandbox.Data() + "/Kuvertix"; }
    QString AccountsFile() const { return Work() + "/Kuvertix.cds"; }
    QString SettingsFile() const { return sandbox.SettingsFile(); }

#ifdef KUVERTIX_LAUNCHER
    // Starts the program as the menu entry does: through the launcher.
    bool Start() {
        return StartProgram(KUVERTIX_LAUNCHER);
    }
#endif
    // For the programs started from now on.
    void SetEnvironment(const QString& name, const QString& value) {
        env.insert(name, value);
    }
    // Starts the program itself in Work(); its standard error into errorFile when given.
    bool StartProgram(const QString& path, const QString& errorFile = {}) {
        QDir().mkpath(Work());
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->setWorkingDirectory(Work());
        if (errorFile.isEmpty()) {
            program->setProcessChannelMode(QProcess::ForwardedChannels);
        } else {
            program->setProcessChannelMode(QProcess::ForwardedOutputChannel);
            program->setStandardErrorFile(errorFile);
        }
        program->start(path, {});
        return program->waitForStarted(5000);
    }
    QProcess& Program() {
        return *program;
    }
    bool Running() const {
        return program && program->state() != QProcess::NotRunning;
    }
    // The program's exit status after an end it was asked for; -1 if it did not end in time.
    int WaitForExit(int ms = 15000) {
        if (!program->waitForFinished(ms) || program->exitStatus() != QProcess::NormalExit)
            return -1;
        return program->exitCode();
    }
    void Stop() {
        if (!Running())
            return;
        program->terminate();
        if (!program->waitForFinished(10000)) {
            program->kill();
            program->waitForFinished(2000);
        }
    }

    // A short command run to its end; its standard output, its exit status (-1 when it did not
    // end in time). What it wrote to standard error goes to the test's log.
    QString Run(const QString& tool, const QStringList& args, int ms = 20000,
                int* exitCode = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, args);
        QDeadlineTimer deadline(ms);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
            if (turnEventLoop)
                QTest::qWait(10);
            else
                p.waitForFinished(int(deadline.remainingTime()));
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(1000);
        }
        if (exitCode)
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        const QByteArray err = p.readAllStandardError();
        if (!err.isEmpty())
            qInfo("%s: %s", qPrintable(tool), err.constData());
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    void Xdo(const QStringList& args) const {
        Run("xdotool", args);
    }

    // The program's viewable windows (the launcher execs the program: same process id).
    QList<ScreenWindow> Windows() const {
        QList<ScreenWindow> found;
        if (!Running())
            return found;
        const QStringList ids = Run("xdotool", {"search", "--onlyvisible", "--pid",
                                                QString::number(program->processId())})
                                    .split('\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString info = Run("xwininfo", {"-id", id});
            if (!info.contains("IsViewable"))
                continue;
            auto number = [&](const char* label) {
                const auto m = QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(info);
                return m.hasMatch() ? m.captured(1).toInt() : 0;
            };
            ScreenWindow w;
            w.id = id;
            w.rect = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                           number("Width"), number("Height"));
            w.name = Run("xdotool", {"getwindowname", id}).chopped(1);
            w.type = Run("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"}).section('=', 1).trimmed();
            w.popup = info.contains(QRegularExpression("Override Redirect State:\\s+yes"));
            found << w;
        }
        return found;
    }
    // The program's one visible top-level window (not a popup) with exactly this title, case
    // included.
    bool FindWindow(const QString& name, ScreenWindow* window = nullptr) const {
        int count = 0;
        for (const ScreenWindow& w : Windows())
            if (!w.popup && w.name == name) {
                ++count;
                if (window)
                    *window = w;
            }
        return count == 1;
    }
    int CountWindows(const QString& name) const {
        int count = 0;
        for (const ScreenWindow& w : Windows())
            count += !w.popup && w.name == name;
        return count;
    }
    // The embedded notification icon: the program's one small viewable window (XEmbed).
    bool FindTrayIcon(QRect* icon) const {
        for (const ScreenWindow& w : Windows())
            if (w.rect.width() > 0 && w.rect.width() <= 64 && w.rect.height() <= 64) {
                *icon = w.rect;
                return true;
            }
        return false;
    }
    // The program's popup menu: a popup that is neither the icon nor a tool tip.
    bool FindMenu(const QRect& icon, QRect* menu) const {
        for (const ScreenWindow& w : Windows())
            if (w.popup && w.rect != icon && !w.type.contains("TOOLTIP")) {
                *menu = w.rect;
                return true;
            }
        return false;
    }
    QString FocusedWindowName() const {
        return Run("xdotool", {"getwindowfocus", "getwindowname"}).trimmed();
    }
    // There is no window manager: when a dialog closes, X gives the focus to no window at all
    // (a window manager would give it to the window below). Do what it would do.
    bool FocusLikeWindowManager(const QString& name) const {
        ScreenWindow window;
        if (!FindWindow(name, &window))
            return false;
        if (FocusedWindowName().isEmpty())
            Xdo({"windowfocus", "--sync", window.id});
        return FocusedWindowName() == name;
    }
    // The user brings a window to the front by clicking it; the window manager focuses it.
    bool FocusWindow(const QString& name) const {
        ScreenWindow window;
        if (!FindWindow(name, &window))
            return false;
        Xdo({"windowraise", window.id});
        Xdo({"windowfocus", "--sync", window.id});
        return FocusedWindowName() == name;
    }

    // A German keyboard, as the program's users have: "ü" is a key of its own. (xdotool
    // types a character the keymap lacks by remapping a spare key for it, a race the
    // receiving program can lose: the letter goes missing or loses its Shift.)
    static bool GermanKeyboard() {
        return QProcess::execute("setxkbmap", {"de"}) == 0;
    }

    // Pointer and keyboard.
    void Click(const QPoint& at, int button = 1) const {
        Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
        Xdo({"click", QString::number(button)});
    }
    void DoubleClick(const QPoint& at) const {
        Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
        Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    }
    void Keys(const QStringList& keys) const {
        Xdo(QStringList{"key", "--delay", "40"} + keys);
    }
    void Type(const QString& text) const {
        Xdo({"type", "--delay", "20", text});
    }
    // Fills the focused edit: select all, type over it.
    void Retype(const QString& text) const {
        Keys({"ctrl+a"});
        Type(text);
    }

    // The clipboard as another program sees it; the owner must still run.
    static QString Clipboard() {
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    }
    // Copies the focused control's text the way a user does and reads it back.
    bool CopyFocused(QString* text) const {
        QGuiApplication::clipboard()->setText(QStringLiteral("(nothing copied)"));
        Keys({"ctrl+a", "ctrl+c"});
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(50);
            const QString now = Clipboard();
            if (now != QLatin1String("(nothing copied)")) {
                *text = now;
                return true;
            }
        }
        return false;
    }

    // A bounded wait for a condition, without the QTRY macros' second wait after a failure
    // (for a check that is expected to fail).
    template <typename Condition> static bool WaitFor(Condition condition, int ms) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    // A screenshot of the whole screen: into $KUVERTIX_SCREENSHOT_DIR when that is set, else
    // into the sandbox. Its path.
    QString Shot(const QString& name) const {
        QString dir = qEnvironmentVariable("KUVERTIX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            dir = sandbox.Root();
        const QString path = QDir(dir).filePath(name + ".png");
        Run("import", {"-window", "root", path});
        return path;
    }
    // The average colour of a part of a screenshot.
    static QColor Average(const QString& shot, const QRect& r) {
        const QImage image(shot);
        long red = 0, green = 0, blue = 0, n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red();
                green += c.green();
                blue += c.blue();
                ++n;
            }
        return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
    }

    // The menu bar sits on top of the settings window's client area, the status bar below it;
    // both take about the same height. A point of the client area, on the screen.
    static QPoint InSettingsWindow(const ScreenWindow& window, int x, int y) {
        const int clientHeight = 349;
        const int menuBar = (window.rect.height() - clientHeight) / 2;
        return window.rect.topLeft() + QPoint(x, menuBar + y);
    }

private:
    Sandbox sandbox;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> program;
};
