// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files for the store tests: whole files read and written, their modes, and the store helper
// (StoreHelper.cpp) run as the unprivileged user nobody.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

inline QByteArray ReadFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool WriteFileBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline unsigned FileMode(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

struct HelperResult {
    int exitCode = -1;
    QString output;
};

// Runs the helper with the given mode as nobody, in dir, with extra environment entries.
// Returns false (and the reason) when that is not possible here: not root, no setpriv.
inline bool RunHelperAsNobody(const QString& dir, const QString& mode, const QStringList& env,
                              HelperResult& result, QString& whyNot) {
    if (geteuid() != 0) {
        whyNot = "needs root to switch to nobody";
        return false;
    }
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty() || !getpwnam("nobody")) {
        whyNot = "setpriv or user nobody missing";
        return false;
    }
    // The build tree may not be reachable for nobody: run a copy from the temp dir.
    const QString helper = dir + "/../kuvertix_store_helper";
    QFile::remove(helper);
    if (!QFile::copy(KUVERTIX_STORE_HELPER, helper) ||
        chmod(QFile::encodeName(helper), 0755) != 0) {
        whyNot = "cannot copy the helper";
        return false;
    }
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", helper, mode});
    if (!p.waitForFinished(60000)) {
        whyNot = "helper did not finish";
        return false;
    }
    result.exitCode = p.exitCode();
    result.output = QString::fromUtf8(p.readAllStandardOutput());
    return true;
}

// Lets nobody enter a temporary folder (made owner-only); sub-folders are made and handed over
// by the test.
inline void OpenForNobody(const QString& dir) {
    chmod(QFile::encodeName(dir), 0755);
}

inline void GiveToNobody(const QString& path, unsigned mode) {
    const passwd* pw = getpwnam("nobody");
    if (pw)
        QVERIFY(chown(QFile::encodeName(path), pw->pw_uid, pw->pw_gid) == 0);
    QVERIFY(chmod(QFile::encodeName(path), mode) == 0);
}
