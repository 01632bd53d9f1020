// SPDX-License-Identifier: GPL-3.0-or-later
// Atomic whole-file saves with real files: saves through symbolic links, and the clean-up of
// temporary files that killed saves left behind.
#include "platform/core/AtomicFile.h"
#include "tests/support/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void PutFile(const QString& path, const QByteArray& data) {
    QVERIFY(WriteFileBytes(path, data));
}

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString LinkOf(const QString& path) {
    char buf[4096];
    const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString Path(const QString& name) const { return dir->path() + "/" + name; }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // The link stays a link (relative or absolute, through a chain); the end of the chain gets
    // the content, replaced in its own folder.
    void saveThroughLinks_data() {
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("chain");
        QTest::newRow("relative link") << false << false;
        QTest::newRow("absolute link") << true << false;
        QTest::newRow("chain of two links") << false << true;
    }
    void saveThroughLinks() {
        QFETCH(bool, absolute);
        QFETCH(bool, chain);
        QVERIFY(QDir().mkpath(Path("work")) && QDir().mkpath(Path("synced/deep")));
        const QString target = Path("synced/deep/Kuvertix.cds");
        PutFile(target, "old");
        QVERIFY(chmod(QFile::encodeName(target), 0644) == 0);
        const QString link = Path("work/Kuvertix.cds");
        QString first = absolute ? target : QString("../synced/deep/Kuvertix.cds");
        if (chain) {
            QVERIFY(QFile::link("deep/Kuvertix.cds", Path("synced/middle")));
            first = "../synced/middle";
        }
        QVERIFY(symlink(QFile::encodeName(first).constData(), QFile::encodeName(link)) == 0);
        // A leftover of a killed save next to the target goes; one named after the link stays.
        PutFile(Path("synced/deep/.Kuvertix.cds.tmp-Ab12Cd"), "half");
        QVERIFY(AgeFile(Path("synced/deep/.Kuvertix.cds.tmp-Ab12Cd"), 3600));
        PutFile(Path("work/.Kuvertix.cds.tmp-Zz99Yy"), "other");
        QVERIFY(AgeFile(Path("work/.Kuvertix.cds.tmp-Zz99Yy"), 3600));
        struct stat before {};
        QVERIFY(stat(QFile::encodeName(target), &before) == 0);

        QCOMPARE(WriteFileAtomically(Native(link), "new content"), 0);

        QCOMPARE(LinkOf(link), first);
        QCOMPARE(ReadFileBytes(target), QByteArray("new content"));
        QCOMPARE(ReadFileBytes(link), QByteArray("new content"));
        struct stat after {};
        QVERIFY(stat(QFile::encodeName(target), &after) == 0);
        QVERIFY(after.st_ino != before.st_ino); // replaced by a rename, not written in place
        QCOMPARE(after.st_mode & 07777, 0600u);
        QCOMPARE(Entries(Path("synced/deep")), QStringList{"Kuvertix.cds"});
        QCOMPARE(Entries(Path("work")), (QStringList{".Kuvertix.cds.tmp-Zz99Yy", "Kuvertix.cds"}));
    }

    // Nothing is created through a link that leads nowhere; the link is left as it was.
    void brokenLinks() {
        const QString link = Path("Kuvertix.cds");
        QVERIFY(QFile::link("missing/Kuvertix.cds", link));
        QCOMPARE(WriteFileAtomically(Native(link), "x"), ENOENT);
        QCOMPARE(LinkOf(link), QString("missing/Kuvertix.cds"));
        QCOMPARE(Entries(dir->path()), QStringList{"Kuvertix.cds"});

        QVERIFY(QFile::link("b", Path("a")) && QFile::link("a", Path("b")));
        QCOMPARE(WriteFileAtomically(Native(Path("a")), "x"), ELOOP);
        QCOMPARE(LinkOf(Path("a")), QString("b"));
    }

    // Only leftovers of our own saves go: the exact temporary name, a plain file of ours that
    // no save holds locked and that has not changed for a while.
    void staleTemps_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // file, locked, link, dir, nobody
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("removed");
        QTest::newRow("leftover of a killed save") << ".K.tmp-Ab12Cd"
                                                   << "file" << 3600 << true;
        QTest::newRow("save in progress, just created") << ".K.tmp-Ab12Cd"
                                                        << "file" << 0 << false;
        QTest::newRow("save in progress, locked") << ".K.tmp-Ab12Cd"
                                                  << "locked" << 3600 << false;
        QTest::newRow("same prefix, longer") << ".K.tmp-notes.txt"
                                             << "file" << 3600 << false;
        QTest::newRow("same prefix, six other bytes") << ".K.tmp-ab.c-d"
                                                      << "file" << 3600 << false;
        QTest::newRow("a user's backup, only its length differs") << ".K.tmp-backup1"
                                                                  << "file" << 3600 << false;
        QTest::newRow("same prefix, shorter") << ".K.tmp-Ab12C"
                                              << "file" << 3600 << false;
        QTest::newRow("other file's temp") << ".L.tmp-Ab12Cd"
                                           << "file" << 3600 << false;
        QTest::newRow("symbolic link") << ".K.tmp-Ab12Cd"
                                       << "link" << 3600 << false;
        QTest::newRow("directory") << ".K.tmp-Ab12Cd"
                                   << "dir" << 3600 << false;
        QTest::newRow("another user's file") << ".K.tmp-Ab12Cd"
                                             << "nobody" << 3600 << false;
    }
    void staleTemps() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, age);
        QFETCH(bool, removed);
        const QString path = Path(name);
        int lockFd = -1;
        if (kind == "link") {
            PutFile(Path("elsewhere"), "keep");
            QVERIFY(QFile::link("elsewhere", path));
        } else if (kind == "dir") {
            QVERIFY(QDir().mkdir(path));
        } else {
            PutFile(path, "half");
        }
        if (kind == "nobody") {
            const passwd* pw = getpwnam("nobody");
            if (geteuid() != 0 || !pw)
                QSKIP("needs root and user nobody to own a file of another user");
            QVERIFY(chown(QFile::encodeName(path), pw->pw_uid, pw->pw_gid) == 0);
        }
        if (kind == "locked") { // as a save in another process holds it
            lockFd = open(QFile::encodeName(path), O_RDONLY | O_CLOEXEC);
            QVERIFY(lockFd >= 0 && flock(lockFd, LOCK_EX) == 0);
        }
        QVERIFY(AgeFile(path, age));

        QCOMPARE(WriteFileAtomically(Native(Path("K")), "data"), 0);
        if (lockFd >= 0)
            close(lockFd);

        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
        QCOMPARE(ReadFileBytes(Path("K")), QByteArray("data"));
        if (kind == "link")
            QCOMPARE(ReadFileBytes(Path("elsewhere")), QByteArray("keep"));
        QStringList expected{"K"};
        if (!removed)
            expected << name;
        if (kind == "link")
            expected << "elsewhere";
        expected.sort();
        QStringList seen = Entries(dir->path());
        seen.sort();
        QCOMPARE(seen, expected);
    }

    // A save makes its data durable before it puts them in place: after a power cut the file
    // is the old one or the whole new one, never an empty one. Seen in the system calls of real
    // saves (the accounts file and the settings) through a preloaded tracer.
    void flushedBeforeRenamed_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("file");
        QTest::newRow("accounts") << "table-save"
                                  << "Kuvertix.cds";
        QTest::newRow("settings") << "settings-write"
                                  << "Kuvertix.reg";
    }
    void flushedBeforeRenamed() {
        QFETCH(QString, mode);
        QFETCH(QString, file);
        const QString trace = Path("trace");
        QProcess helper;
        helper.setWorkingDirectory(dir->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", KUVERTIX_SYNC_TRACE);
        env.insert("KUVERTIX_SYNC_TRACE", trace);
        env.insert("XDG_CONFIG_HOME", dir->path());
        // In a sanitized build the tracer comes before the sanitizer's runtime: allowed here.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") +
                                       (env.contains("ASAN_OPTIONS") ? ":" : "") +
                                       "verify_asan_link_order=0");
        helper.setProcessEnvironment(env);
        helper.start(KUVERTIX_STORE_HELPER, {mode});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(ReadFileBytes(trace)).split('\n', Qt::SkipEmptyParts);
        int renames = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList f = lines[i].split(' ');
            if (f.value(0) != "rename" || QFileInfo(f.value(2)).fileName() != file)
                continue;
            ++renames;
            QVERIFY2(f.value(1).contains(".tmp-"), qPrintable(lines[i]));
            bool synced = false;
            const QString temp = QFileInfo(f.value(1)).fileName();
            for (int k = 0; k < i; ++k)
                synced = synced || (lines[k].startsWith("fsync ") &&
                                    QFileInfo(lines[k].section(' ', 1, 1)).fileName() == temp);
            QVERIFY2(synced, qPrintable(lines.join('\n')));
        }
        QCOMPARE(renames, 1);
    }
};

QTEST_APPLESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
