// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A throw-away user: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
// point into one temporary folder (home/, config/, data/, cache/, runtime/) and the current
// directory is its "work" folder, so no test
// reads or writes the user's files. The previous environment and directory come back at the
// end (so end one before making the next: reset it in cleanup()). Environment() is the same
// for a program the test starts.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <optional>

class Sandbox {
public:
    Sandbox() : oldCwd_(QDir::currentPath()) {
        const QString root = dir_.path();
        // The configuration, data and cache folders are made by whoever writes there first.
        QDir(root).mkpath("home");
        QDir(root).mkpath("runtime");
        for (const auto& [name, sub] : Folders()) {
            oldEnv_[name] = qEnvironmentVariableIsSet(name)
                                ? std::optional<QByteArray>(qgetenv(name))
                                : std::nullopt;
            qputenv(name, (root + "/" + sub).toUtf8());
        }
        QFile::setPermissions(root + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(root).mkpath("work");
        QDir::setCurrent(root + "/work");
    }
    ~Sandbox() {
        QDir::setCurrent(oldCwd_);
        for (const auto& [name, value] : oldEnv_)
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString Root() const { return dir_.path(); }
    QString Home() const { return Root() + "/home"; }
    QString Config() const { return Root() + "/config"; }
    QString Data() const { return Root() + "/data"; }
    QString Work() const { return Root() + "/work"; }
    QString File(const QString& name) const { return Work() + "/" + name; }
    QString SettingsFile() const { return Config() + "/Lindenhaus/Kuvertix.reg"; }

    // This process's environment (the sandbox's folders included), for a program to start.
    static QProcessEnvironment Environment() { return QProcessEnvironment::systemEnvironment(); }

    // Writes the settings store with the given lines under the program's key.
    void WriteSettings(const QStringList& lines) const {
        QDir().mkpath(Config() + "/Lindenhaus");
        QFile f(SettingsFile());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n";
        for (const QString& line : lines)
            text += line.toUtf8() + "\r\n";
        f.write(text);
    }

private:
    static std::map<const char*, const char*> Folders() {
        return {{"HOME", "home"},
                {"XDG_CONFIG_HOME", "config"},
                {"XDG_DATA_HOME", "data"},
                {"XDG_CACHE_HOME", "cache"},
                {"XDG_RUNTIME_DIR", "runtime"}};
    }
    QTemporaryDir dir_;
    QString oldCwd_;
    std::map<const char*, std::optional<QByteArray>> oldEnv_;
};
