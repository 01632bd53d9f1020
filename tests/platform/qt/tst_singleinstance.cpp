// SPDX-License-Identifier: GPL-3.0-or-later
// One program per folder: the lock file in the working folder decides, a hand-over counts
// only once the holder has answered, a holder that ends meanwhile lets the start run, one
// that never answers leaves it with NoAnswer. The holder runs on a thread of its own with
// its own event loop, as another process would.
#include "platform/qt/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// What the holder does when asked to show itself.
enum class Holder { Shows, EndsMeanwhile, NeverAnswers };

class HolderThread {
public:
    HolderThread(const QString& folder, Holder kind) {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            context_,
            [this, folder, kind] {
                instance_ = new SingleInstance(folder);
                instance_->OnActivate = [this, kind] {
                    ++asked;
                    if (kind == Holder::EndsMeanwhile)
                        // It is ending: the request goes unanswered and the lock is released.
                        QTimer::singleShot(0, context_, [this] {
                            delete instance_;
                            instance_ = nullptr;
                        });
                    return kind == Holder::Shows;
                };
                role = instance_->Claim(0);
            },
            Qt::BlockingQueuedConnection);
    }
    ~HolderThread() {
        QMetaObject::invokeMethod(
            context_, [this] { delete instance_; }, Qt::BlockingQueuedConnection);
        context_->deleteLater();
        thread_.quit();
        thread_.wait();
    }
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::atomic<int> asked{0};

private:
    QThread thread_;
    QObject* context_ = nullptr;
    SingleInstance* instance_ = nullptr;
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString Folder() const { return dir->path(); }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void firstStartHoldsTheFolder() {
        SingleInstance first(Folder());
        QCOMPARE(first.Claim(0), SingleInstance::Role::First);
        QCOMPARE(first.LockPath(), Folder() + "/Kuvertix.lock");
        QVERIFY(QFileInfo::exists(first.LockPath()));
        QCOMPARE(QFileInfo(first.LockPath()).permissions() & 0x0777,
                 QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser));
        // Another folder is another program.
        QTemporaryDir other;
        SingleInstance elsewhere(other.path());
        QCOMPARE(elsewhere.Claim(0), SingleInstance::Role::First);
    }

    // Whatever the environment says: a start without XDG_RUNTIME_DIR meets the same lock.
    void lockTiedToTheFolder() {
        HolderThread holder(Folder(), Holder::Shows);
        QCOMPARE(holder.role, SingleInstance::Role::First);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        SingleInstance second(Folder());
        const SingleInstance::Role role = second.Claim(5000);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(role, SingleInstance::Role::HandedOver);
        QCOMPARE(holder.asked.load(), 1);
    }

    // The holder takes the request and ends without answering: the start takes over and runs.
    void holderEndingMeanwhileLetsTheStartRun() {
        HolderThread holder(Folder(), Holder::EndsMeanwhile);
        QCOMPARE(holder.role, SingleInstance::Role::First);
        SingleInstance second(Folder());
        QCOMPARE(second.Claim(5000), SingleInstance::Role::First);
        QCOMPARE(holder.asked.load(), 1);
    }

    // A holder that takes the request but never answers (stopped, hanging): NoAnswer.
    void silentHolderGivesNoAnswer() {
        HolderThread holder(Folder(), Holder::NeverAnswers);
        SingleInstance second(Folder());
        QCOMPARE(second.Claim(300), SingleInstance::Role::NoAnswer);
        QCOMPARE(holder.asked.load(), 1);
    }

    // The previous program is still ending: it holds the lock and no longer listens. The start
    // waits, and runs once the lock is released.
    void startWhileThePreviousEndsWaitsAndRuns() {
        const QByteArray path = QFile::encodeName(Folder() + "/Kuvertix.lock");
        const int held = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0 && flock(held, LOCK_EX | LOCK_NB) == 0);
        std::atomic<bool> released{false};
        std::thread ending([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // saving, say
            released = true;
            close(held);
        });
        SingleInstance start(Folder());
        const SingleInstance::Role role = start.Claim(5000);
        const bool waited = released.load(); // the lock can be had only after the release
        ending.join();
        QCOMPARE(role, SingleInstance::Role::First);
        QVERIFY(waited);
    }

    // A holder that stopped answering is ending: a start waits for its lock, here in vain.
    void endingHolderIsWaitedFor() {
        SingleInstance first(Folder());
        QCOMPARE(first.Claim(0), SingleInstance::Role::First);
        first.StopAnswering();
        SingleInstance second(Folder());
        QCOMPARE(second.Claim(200), SingleInstance::Role::NoAnswer);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
