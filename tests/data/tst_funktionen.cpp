// SPDX-License-Identifier: GPL-3.0-or-later
// Settings in the per-user store, the configuration values, the scrambling, the store's format.
#include "data/Funktionen.h"
#include "platform/core/Exception.h"
#include "platform/core/RegFileFormat.h"
#include "platform/core/RegFileStore.h"
#include "tests/data/SettingsCases.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

const QByteArray Header(SettingsHeader.data(), qsizetype(SettingsHeader.size()));

// The real file store, counting the keys left open and refusing writes of one value name.
class WatchedStore : public RegistryStore {
public:
    // Rises with each key handed out and falls with each one closed, so 0 after a call shows that
    // it closed what it opened, on its error paths too.
    int openKeys = 0;
    // Compared with the value name exactly, case included.
    std::string refuse;

    reg::Result OpenKey(const std::string& p, reg::Key* k) override {
        return Count(real.OpenKey(p, k));
    }
    reg::Result CreateKey(const std::string& p, reg::Key* k) override {
        return Count(real.CreateKey(p, k));
    }
    reg::Result QueryValue(reg::Key k, const std::string& n, reg::Type* t,
                           std::uint32_t* s) override {
        return real.QueryValue(k, n, t, s);
    }
    reg::Result ReadValue(reg::Key k, const std::string& n, reg::Type* t, void* d,
                          std::uint32_t* s) override {
        return real.ReadValue(k, n, t, d, s);
    }
    reg::Result SetValue(reg::Key k, const std::string& n, reg::Type t, const void* d,
                         std::uint32_t s) override {
        // The refusal comes before the real store is asked, so values set earlier in the same save
        // are not touched by it.
        return n == refuse ? reg::AccessDenied : real.SetValue(k, n, t, d, s);
    }
    reg::Result CloseKey(reg::Key k) override {
        const reg::Result r = real.CloseKey(k);
        // An invalid handle was not counted when it was handed out, so it must not be taken off
        // here.
        if (r != reg::InvalidHandle)
            --openKeys;
        return r;
    }
    // Both ends of a use must be passed on, or the real store behind would not learn which calls
    // belong together; readOncePerUse measures through this wrapper.
    void BeginUse() override { real.BeginUse(); }
    void EndUse() override { real.EndUse(); }

private:
    // Counts only successes, since a failed open gives no key to close, and hands the result on
    // unchanged.
    reg::Result Count(reg::Result r) {
        if (r == reg::Success)
            ++openKeys;
        return r;
    }
    RegFileStore real;
};

// Counts the reads of one file (opens for reading, once closed) through inotify on its folder.
class ReadCounter {
public:
    // Watches the folder, not the file: a watch on the file would stay with the old inode once a
    // save renames a new file into its place. The folder must therefore exist before the counter
    // is made.
    explicit ReadCounter(const QString& path)
        : name_(QFileInfo(path).fileName().toStdString()),
          fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Opens and closes alternate, so that no two equal events in a row are merged.
        inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).path()).constData(),
                          IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    // Closing the descriptor also drops the watch.
    ~ReadCounter() { close(fd_); }
    // Reads since the last call.
    int Take() {
        int reads = 0;
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buf[4096];
        // The descriptor does not block: once the queue is empty, read returns -1 and the loop
        // ends.
        for (ssize_t len; (len = read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + len;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // This event comes when a file opened without write access is closed, so one open
                // and close counts once however many read calls lie between. Events of the folder
                // itself have a len of 0 and no name.
                if ((e->mask & IN_CLOSE_NOWRITE) && e->len && name_ == e->name)
                    ++reads;
                // Kept in a member and not returned, so that a Take between two saves does not
                // lose the renames it drains.
                if ((e->mask & IN_MOVED_TO) && e->len && name_ == e->name)
                    ++replaced_;
                // Events vary in length: len is the size of the name field with its padding, so it
                // leads to the next event.
                p += sizeof(inotify_event) + e->len;
            }
        return reads;
    }

    // Files renamed into the file's place since the last call (reads are taken too).
    int Replaced() {
        // Drains the queue first, so that renames still waiting there are counted before the
        // counter is set back to 0.
        Take();
        return std::exchange(replaced_, 0);
    }

private:
    std::string name_;
    int fd_;
    int replaced_ = 0;
};

// The result of stat is not checked: for a path that can't be read the structure stays all zero.
// The word struct is needed because a function has the same name.
struct stat StatOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Uses the change time, which the system sets itself and which utimensat cannot set back, unlike
// the modification time.
time_t ChangedSecondsAgo(const QString& path) {
    return time(nullptr) - StatOf(path).st_ctime;
}

} // namespace

// Tests the settings through the whole path: the global variables, EinstellungenLesen and
// EinstellungenSchreiben, the watched store and the file in a sandbox. Most tests write a file,
// read it, change a global, save, and compare the text of the file. FunktionenInitialisieren
// before a second read makes sure that the values come from the file and not from the globals left
// over. The Qt Test functions init and cleanup run around each test and each data row.
class TestFunktionen : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox;
    // Not owned: the object belongs to whoever holds the registry given to SetCurrentUserRegistry.
    // Once a test has put another store in its place, this pointer must not be used.
    WatchedStore* store = nullptr;

    QString StorePath() const { return sandbox->SettingsFile(); }
    // Runs one step and returns the message of its Exception, or an empty text if it threw
    // nothing. Other exception types pass through and fail the test.
    static QString ErrorOf(void (*step)()) {
        try {
            step();
        } catch (const Exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    // Replaces the whole file, making its folder first. QVERIFY returns only from this helper, so
    // after a failed write the test is marked as failed but the caller runs on.
    void WriteStore(const QByteArray& text) {
        QVERIFY(QDir().mkpath(sandbox->Root() + "/config/Lindenhaus"));
        QVERIFY(WriteFileBytes(StorePath(), text));
    }
    QByteArray StoreText() const { return ReadFileBytes(StorePath()); }
    // Leaves out MeldungAn, which has its own test. As in WriteStore, a failed comparison ends
    // this helper, not the test that calls it.
    void CheckSettings(int pop, int inet, bool audio, const char* file, const char* server) {
        QCOMPARE(SpannePOP, pop);
        QCOMPARE(SpanneINet, inet);
        QCOMPARE(AudioAn, audio);
        QCOMPARE(Audiodatei, std::string(file));
        QCOMPARE(Testserver, std::string(server));
    }

private slots:
    void init() {
        sandbox = std::make_unique<Sandbox>();
        auto watched = std::make_unique<WatchedStore>();
        // The plain pointer has to be taken before the move, which leaves watched empty.
        store = watched.get();
        SetCurrentUserRegistry(std::move(watched));
        // The settings are globals, so they are set up anew for each test, after its store is in
        // place.
        FunktionenInitialisieren();
    }
    // The store goes before the sandbox, whose file it works on.
    void cleanup() {
        SetCurrentUserRegistry(nullptr);
        store = nullptr;
        sandbox.reset();
    }

    // Reading without a store gives the defaults and makes neither the file nor the config folder.
    // The first save then makes both, for the user alone, with all the settings in it.
    void firstStartWithoutKey() {
        EinstellungenLesen();
        CheckSettings(15, 1, false, "", "");
        QVERIFY(!QFile::exists(StorePath()));
        QVERIFY(!QFile::exists(sandbox->Config()));

        EinstellungenSchreiben();
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(FileMode(StorePath()), 0600u);
        QCOMPARE(FileMode(sandbox->Root() + "/config/Lindenhaus"), 0700u);
        // Each parent key gets a section of its own before the settings key. Header.mid(38) leaves
        // out the version line and the blank line, which already stand at the start; the default
        // 15 appears as hexadecimal 0000000f.
        QCOMPARE(StoreText(), QByteArray("Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_CURRENT_USER\\Software]\n\n"
                                         "[HKEY_CURRENT_USER\\Software\\Lindenhaus]\n\n") +
                                  Header.mid(38) +
                                  "\"SpannePOP\"=dword:0000000f\n"
                                  "\"SpanneINet\"=dword:00000001\n"
                                  "\"AudioAn\"=dword:00000000\n"
                                  "\"Audiodatei\"=\"\"\n"
                                  "\"Testserver\"=\"\"\n"
                                  "\"MeldungAn\"=dword:00000001\n\n");
        // The empty text is one zero byte.
        reg::Key key = 0;
        // The name is asked for in capitals although the file holds "Testserver": value names are
        // found whatever their case.
        QCOMPARE(store->OpenKey("\\Software\\Lindenhaus\\Kuvertix", &key), reg::Success);
        reg::Type type = 0;
        std::uint32_t size = 0;
        QCOMPARE(store->QueryValue(key, "TESTSERVER", &type, &size), reg::Success);
        QCOMPARE(type, reg::Sz);
        QCOMPARE(size, 1u);
        store->CloseKey(key);
    }

    // An empty error means that the read must succeed.
    void read_data() {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<int>("pop");
        QTest::addColumn<int>("inet");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QString>("error");
        for (const SettingsReadCase& c : SettingsReadCases)
            QTest::newRow(c.name) << QByteArray(c.values) << c.pop << c.inet << c.audio
                                  << QByteArray(c.file) << QByteArray(c.server)
                                  << QString::fromUtf8(c.error);
    }
    // Reads one prepared file, with or without an error, and checks that reading leaves the file
    // as it was and all keys closed. Only ERegistryException is caught; any other type fails the
    // row.
    void read() {
        QFETCH(QByteArray, values);
        QFETCH(QString, error);
        WriteStore(Header + values);
        const QByteArray before = StoreText();
        QString caught;
        try {
            EinstellungenLesen();
        } catch (const ERegistryException& e) {
            caught = QString::fromUtf8(e.what());
        }
        QCOMPARE(caught, error);
        QCOMPARE(store->openKeys, 0);
        // Checked in the failing rows too: their columns say which values hold after a read that
        // broke off.
        QFETCH(int, pop);
        QFETCH(int, inet);
        QFETCH(bool, audio);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, server);
        CheckSettings(pop, inet, audio, file.constData(), server.constData());
        QCOMPARE(StoreText(), before);
    }

    void meldungAn_data() {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<bool>("meldung");
        QTest::addColumn<QString>("error");
        for (const MeldungAnCase& c : MeldungAnCases)
            QTest::newRow(c.name) << QByteArray(c.values) << c.meldung
                                  << QString::fromUtf8(c.error);
    }
    // Read and written as AudioAn is: stored as 1 or 0.
    void meldungAn() {
        // Reads the value, turns it round, saves it and reads it again after a reset.
        QFETCH(QByteArray, values);
        QFETCH(bool, meldung);
        QFETCH(QString, error);
        WriteStore(Header + values);
        QString caught;
        try {
            EinstellungenLesen();
        } catch (const ERegistryException& e) {
            caught = QString::fromUtf8(e.what());
        }
        QCOMPARE(caught, error);
        QCOMPARE(MeldungAn, meldung);
        // After a failed read a save would not write the value, as unreadableNotWrittenOver shows,
        // so the rows with an error end here.
        if (!error.isEmpty())
            return;
        MeldungAn = !MeldungAn;
        EinstellungenSchreiben();
        // meldung still holds the value before the change, so true must now be stored as 0. The
        // text is compared in small letters because a save keeps the spelling of a name that it
        // finds in the file.
        QVERIFY2(StoreText().toLower().contains(meldung ? "\"meldungan\"=dword:00000000\n"
                                                        : "\"meldungan\"=dword:00000001\n"),
                 StoreText());
        const bool written = MeldungAn;
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(MeldungAn, written);
    }

    // Saves over a file whose names, types and values differ from what a first save would write.
    // The 2 counts as true and comes back as 1 under the name "audioan" as it was spelled, and
    // Kontenschluessel, which is no setting, stays.
    void writeBack() {
        WriteStore(Header + "\"audioan\"=dword:00000002\n"
                            "\"Audiodatei\"=hex(2):25,48,4f,4d,45,25,2f,61,00\n"
                            "\"Kontenschluessel\"=\"geheim\"\n");
        EinstellungenLesen();
        // The length 3 keeps the zero byte in the string. The stored text ends before it, so "a"
        // is what the file holds and the next read returns.
        Testserver = std::string("a\0b", 3);
        EinstellungenSchreiben();
        QCOMPARE(store->openKeys, 0);
        const QByteArray text = StoreText();
        QVERIFY2(text.contains("\"audioan\"=dword:00000001\n"), text);
        // The text as read: it keeps its type (an expandable text stays one).
        QVERIFY2(text.contains("\"Audiodatei\"=hex(2):25,48,4f,4d,45,25,2f,61,00\n"), text);
        QVERIFY2(text.contains("\"Kontenschluessel\"=\"geheim\"\n"), text);
        QVERIFY2(text.contains("\"Testserver\"=\"a\"\n"), text);
        FunktionenInitialisieren();
        EinstellungenLesen();
        CheckSettings(15, 1, true, "%HOME%/a", "a");
        // Changed by the user, it is written as a plain text.
        Audiodatei = "%HOME%/b";
        EinstellungenSchreiben();
        QVERIFY2(StoreText().contains("\"Audiodatei\"=\"%HOME%/b\"\n"), StoreText());
    }

    // Bytes that are not valid UTF-8 cannot stand in the file as quoted text, so that value is
    // written as hex(1), while "Grüße" stays readable. Both must come back byte for byte.
    void bytesKept() {
        std::string all;
        for (int c = 1; c < 256; ++c)
            all += static_cast<char>(c);
        Audiodatei = all;
        Testserver = "Grüße";
        EinstellungenSchreiben();
        QVERIFY(StoreText().contains("\"Audiodatei\"=hex(1):01,02,03"));
        QVERIFY(StoreText().contains("\"Testserver\"=\"Grüße\""));
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(Audiodatei, all);
        QCOMPARE(Testserver, std::string("Grüße"));
    }

    // Shows the order of a save: SpannePOP is set before SpanneINet and stays written (20 is
    // hexadecimal 14), the refused value ends the save with an exception, and AudioAn, which comes
    // later, is not in the file.
    void refusedWrite() {
        store->refuse = "SpanneINet";
        SpannePOP = 20;
        QString caught;
        try {
            EinstellungenSchreiben();
        } catch (const ERegistryException& e) {
            caught = QString::fromUtf8(e.what());
        }
        QCOMPARE(caught, QString("Konnte Daten für 'SpanneINet' nicht setzen"));
        QCOMPARE(store->openKeys, 0);
        const QByteArray text = StoreText();
        QVERIFY(text.contains("\"SpannePOP\"=dword:00000014"));
        QVERIFY(!text.contains("AudioAn"));
    }

    // As an unprivileged user the refusal comes from the file system itself.
    void refusedByFileSystem() {
        // The helper runs as another user, who has to get through the sandbox folder to reach the
        // store.
        OpenForNobody(sandbox->Root());
        const QString config = sandbox->Config();
        WriteStore(Header + "\"SpannePOP\"=dword:00000001\n");
        const QByteArray before = StoreText();
        GiveToNobody(config, 0755);
        // The store itself could be read and written by this user; the save fails only because its
        // folder takes no new file.
        GiveToNobody(StorePath(), 0600);
        GiveToNobody(config + "/Lindenhaus", 0500); // the new file cannot be made beside it
        HelperResult r;
        QString whyNot;
        // Changing the user is not possible everywhere; the reason then becomes the skip message.
        if (!RunHelperAsNobody(sandbox->Config(), "settings-write", {"XDG_CONFIG_HOME=" + config},
                               r, whyNot))
            QSKIP(qPrintable(whyNot));
        QCOMPARE(r.output, QString("Konnte Daten für 'SpannePOP' nicht setzen"));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(StoreText(), before);

        // A key that can be neither opened nor created is passed over in silence.
        const QString other = sandbox->Root() + "/other";
        QVERIFY(QDir().mkpath(other));
        // This folder keeps its owner: the other user may enter and list it but not create the
        // Lindenhaus folder in it.
        chmod(QFile::encodeName(other), 0755);
        if (!RunHelperAsNobody(other, "settings-write", {"XDG_CONFIG_HOME=" + other}, r, whyNot))
            QSKIP(qPrintable(whyNot));
        // No message and exit code 0, unlike the first case, where a key could be opened and only
        // the writing failed.
        QCOMPARE(r.output, QString());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!QFile::exists(other + "/Lindenhaus"));
    }

    // A linked store (dotfiles) stays a link; the settings reach its target.
    void linkedStore() {
        const QString target = sandbox->Root() + "/dotfiles/kuvertix.reg";
        QVERIFY(QDir().mkpath(sandbox->Root() + "/dotfiles"));
        QVERIFY(WriteFileBytes(target, Header + "\"Testserver\"=\"alt\"\n"));
        QVERIFY(QDir().mkpath(sandbox->Config() + "/Lindenhaus"));
        // The link is relative to its own folder: from config/Lindenhaus two steps up lead to the
        // sandbox root, and from there to dotfiles.
        QVERIFY(QFile::link("../../dotfiles/kuvertix.reg", StorePath()));
        EinstellungenLesen();
        CheckSettings(15, 1, false, "", "alt");
        Testserver = "neu";
        EinstellungenSchreiben();
        QCOMPARE(QFileInfo(StorePath()).symLinkTarget(), target);
        QVERIFY(ReadFileBytes(target).contains("\"Testserver\"=\"neu\""));
        // Hidden and System bring in dot files and broken links, so a temporary file left beside
        // the link would show up here.
        QCOMPARE(QDir(sandbox->Config() + "/Lindenhaus")
                     .entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"Kuvertix.reg"});

        // A link that leads nowhere is a store that cannot be written: nothing is made, and
        // the user hears it as for the accounts file.
        QVERIFY(QFile::remove(target));
        FunktionenInitialisieren();
        // With the target gone, reading finds no store and throws nothing; only the save that
        // follows reports an error.
        EinstellungenLesen();
        QCOMPARE(ErrorOf(EinstellungenSchreiben),
                 "Datei " + StorePath() + " kann nicht erstellt werden");
        QVERIFY(QFileInfo(StorePath()).isSymLink());
        QVERIFY(!QFileInfo::exists(target));
    }

    void malformedStore() {
        WriteStore(Header + "\"SpannePOP\"=dword:xyz\n");
        const QByteArray before = StoreText();
        const QString error = "Die Einstellungsdatei " + StorePath() + " ist fehlerhaft (Zeile 4)";
        QCOMPARE(ErrorOf(EinstellungenLesen), error);
        // Nothing could be read, so there is nothing to save, until the user applies settings.
        QCOMPARE(ErrorOf(EinstellungenSchreiben), QString());
        // From here on a save really goes to the file. It meets the same malformed line and
        // reports it, and does not replace the text.
        MarkSettingsApplied();
        QCOMPARE(ErrorOf(EinstellungenSchreiben), error);
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(StoreText(), before);
        // The settings still hold their defaults, though the save was tried twice.
        CheckSettings(15, 1, false, "", "");
    }

    // A setting that can't be read is not written over: neither it nor those after it, until
    // the user applies settings. The earlier ones are written as read (so the file stays).
    void unreadableNotWrittenOver_data() {
        // Each row breaks one value at the start, the middle or the end of the order in which
        // settings are read, with a type or size that does not fit it.
        QTest::addColumn<QByteArray>("wrong"); // the one line in place of a good one
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("SpannePOP as text")
            << QByteArray("\"SpannePOP\"=\"20\"") << QByteArray("SpannePOP");
        QTest::newRow("AudioAn too long")
            << QByteArray("\"AudioAn\"=hex(b):01,00,00,00,00,00,00,00") << QByteArray("AudioAn");
        QTest::newRow("Testserver as dword")
            << QByteArray("\"Testserver\"=dword:7") << QByteArray("Testserver");
    }
    // MeldungAn is missing from the file and a full save would add it. An unchanged file therefore
    // also shows that the values after the wrong one were left out, even when the wrong one is
    // Testserver.
    void unreadableNotWrittenOver() {
        QFETCH(QByteArray, wrong);
        QFETCH(QByteArray, name);
        QList<QByteArray> lines = {"\"SpannePOP\"=dword:0000001e", "\"SpanneINet\"=dword:00000003",
                                   "\"AudioAn\"=dword:00000001", "\"Audiodatei\"=\"ding.wav\"",
                                   "\"Testserver\"=\"probe.example.org\""};
        for (QByteArray& l : lines)
            if (l.startsWith("\"" + name + "\""))
                l = wrong;
        WriteStore(Header + lines.join('\n') + '\n');
        const QByteArray before = StoreText();
        QVERIFY(!ErrorOf(EinstellungenLesen).isEmpty());
        // Two saves, because the first must not clear the memory of the failed read and let the
        // second one write.
        for (int end = 0; end < 2; ++end) { // "Beenden", then an orderly end
            QCOMPARE(ErrorOf(EinstellungenSchreiben), QString());
            QCOMPARE(StoreText(), before);
        }
        // Applied by the user: every setting is written, the wrong one replaced.
        MarkSettingsApplied();
        EinstellungenSchreiben();
        const QByteArray after = StoreText();
        QVERIFY2(!after.contains(wrong), after);
        // Read once more without catching anything: an exception would fail the test, so the file
        // must now be good throughout.
        FunktionenInitialisieren();
        EinstellungenLesen();
    }

    // A save changes what it sets and nothing else: comments, blank lines, the line ends, the
    // spelling and type of every other value stay; values set to what they hold stay too.
    void saveKeepsTheRest() {
        // Full of forms that a save would not choose itself: a short dword, blanks around the
        // equals sign, a plain text as hex(1), a wrapped list, and no line end after the last
        // comment. Were the file built anew from its values, these would be lost.
        const QByteArray text =
            "Windows Registry Editor Version 5.00\r\n\r\n; von Hand\r\n"
            "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"
            "\"SpannePOP\"=dword:1e\r\n"
            "\"SpanneINet\" = dword:00000003\r\n"
            "; Ton\r\n"
            "\"AudioAn\"=dword:00000001\r\n"
            "\"Audiodatei\"=\"ding.wav\"\r\n"
            "\"Testserver\"=hex(1):61,00\r\n"
            "\"MeldungAn\"=dword:00000001\r\n"
            "\"Pfad\"=hex(2):25,48,4f,4d,45,25,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Anderes]\r\n\"x\"=hex:01,\\\r\n  02\r\n; Ende";
        WriteStore(text);
        EinstellungenLesen();
        // Hexadecimal 1e is 30, and the bytes 61,00 are the text "a" with its zero.
        CheckSettings(30, 3, true, "ding.wav", "a");
        EinstellungenSchreiben();
        QCOMPARE(StoreText(), text); // nothing changed: the file as it was
        SpannePOP = 45;
        Testserver = "b";
        EinstellungenSchreiben();
        // Only the two changed values take the usual form: 45 becomes dword:0000002d, and the
        // hex(1) text becomes a quoted one.
        QByteArray expected = text;
        expected.replace("\"SpannePOP\"=dword:1e", "\"SpannePOP\"=dword:0000002d");
        expected.replace("\"Testserver\"=hex(1):61,00", "\"Testserver\"=\"b\"");
        QCOMPARE(StoreText(), expected);
    }

    // A settings file exported by the registry editor: UTF-16LE with a byte order mark, Windows
    // line ends, and the texts of hex(2) in UTF-16. It is read, and saved in its own encoding.
    void utf16Export() {
        // Writes the byte order mark FF FE and then each character with its low byte first, so "ö"
        // (U+00F6) becomes f6 00.
        auto utf16 = [](const QString& s) {
            QByteArray b("\xff\xfe", 2);
            for (const QChar c : s) {
                b += char(c.unicode() & 0xff);
                b += char(c.unicode() >> 8);
            }
            return b;
        };
        // Lists the text and its closing zero character as pairs of bytes, low byte first: "%"
        // gives 25,00 and the end gives 00,00.
        auto hex16 = [](const QString& s) {
            QStringList bytes;
            for (const QChar c : s + QChar(0))
                bytes << QString::asprintf("%02x", c.unicode() & 0xff)
                      << QString::asprintf("%02x", c.unicode() >> 8);
            return bytes.join(',');
        };
        const QString text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"
                             "\"SpannePOP\"=dword:00000014\r\n"
                             "\"Audiodatei\"=hex(2):" +
                             hex16("%USERPROFILE%\\Klänge\\ding.wav") +
                             "\r\n\"Testserver\"=\"prüf.example.org\"\r\n\r\n";
        WriteStore(utf16(text));
        EinstellungenLesen();
        CheckSettings(20, 1, false, "%USERPROFILE%\\Klänge\\ding.wav", "prüf.example.org");
        Testserver = "größer.example.org";
        EinstellungenSchreiben();
        // Testserver changes in its place, and Audiodatei keeps its type and its UTF-16 bytes. The
        // three settings that were not in the file are added after the last value of the section,
        // in the order of saving and before the blank line.
        const QString expected = "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"
                                 "\"SpannePOP\"=dword:00000014\r\n"
                                 "\"Audiodatei\"=hex(2):" +
                                 hex16("%USERPROFILE%\\Klänge\\ding.wav") +
                                 "\r\n\"Testserver\"=\"größer.example.org\"\r\n"
                                 "\"SpanneINet\"=dword:00000001\r\n"
                                 "\"AudioAn\"=dword:00000000\r\n"
                                 "\"MeldungAn\"=dword:00000001\r\n\r\n";
        QCOMPARE(StoreText(), utf16(expected));
        FunktionenInitialisieren();
        EinstellungenLesen();
        CheckSettings(20, 1, false, "%USERPROFILE%\\Klänge\\ding.wav", "größer.example.org");
    }

    // The store is read once per use (a start, a poll, a save), not once per value, whatever
    // the file's age; a save writes the file once; and a change by hand between two uses is
    // seen at the next one, even one that leaves the stamp as it was.
    void readOncePerUse() {
        const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n";
        // The values k1 to k4 have the same length, so the file size does not give away a change
        // between them.
        auto content = [&](const QByteArray& value) {
            return Header.left(38) + key + "\"Testserver\"=\"h\"\n\"Kontenschluessel\"=\"" + value +
                   "\"\n";
        };
        WriteStore(content("k1")); // just written: its stamp is too recent to trust
        // Made after the file was written, so that the folder is there to be watched and the
        // writing is not counted.
        ReadCounter reads(StorePath());
        EinstellungenLesen();
        QCOMPARE(Testserver, std::string("h"));
        QCOMPARE(reads.Take(), 1);
        QCOMPARE(Kontenschluessel(), std::string("k1")); // a poll
        // Zero or one: a store whose stamp is still fresh may have to read again, but not more
        // than once per use.
        QVERIFY(reads.Take() <= 1);

        // A save: at most one read, one new file renamed into place.
        SpannePOP = 20;
        EinstellungenSchreiben();
        QVERIFY(reads.Take() <= 1);
        // Several values are set in a save, yet only one new file may take the place of the old
        // one.
        QCOMPARE(reads.Replaced(), 1);
        SpannePOP = 21;
        Testserver = "x";
        EinstellungenSchreiben();
        QCOMPARE(reads.Replaced(), 1);
        QCOMPARE(Kontenschluessel(), std::string("k1"));

        // Settled (its last change well before the read): no read at all while it stays.
        WriteStore(content("k2"));
        // Waits until the last change is at least 3 seconds old, for 10 seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(ChangedSecondsAgo(StorePath()) >= 3, 10000);
        // Throws away the events gathered so far, so that the next count holds only the reads of
        // the one call before it.
        reads.Take();
        QCOMPARE(Kontenschluessel(), std::string("k2"));
        QCOMPARE(reads.Take(), 1);
        // Three polls and one full read of the settings must all do without opening the file.
        for (int poll = 0; poll < 3; ++poll)
            QCOMPARE(Kontenschluessel(), std::string("k2"));
        EinstellungenLesen();
        QCOMPARE(reads.Take(), 0);

        // Changed in place, same size, its times set back: the change time tells.
        const struct stat old = StatOf(StorePath());
        // Written into the same file, so the inode and the size stay as they are.
        QVERIFY(WriteFileBytes(StorePath(), content("k3")));
        // Setting the access and modification times back is itself a change, so the change time
        // still moves on, and that is all that differs in the stamp.
        const timespec times[2] = {old.st_atim, old.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(StorePath()), times, 0) == 0);
        QCOMPARE(Kontenschluessel(), std::string("k3"));
        // An editor's save: a new file in its place.
        QVERIFY(WriteFileBytes(StorePath() + ".neu", content("k4")));
        // A rename swaps the file in one step, and the store now has to notice another inode under
        // the same path.
        QVERIFY(::rename(QFile::encodeName(StorePath() + ".neu"), QFile::encodeName(StorePath())) ==
                0);
        QCOMPARE(Kontenschluessel(), std::string("k4"));
    }

    // Two changes within one tick of the file system's clock give one stamp. A file system
    // with whole-second times (ext4 with small inodes, in a private mount namespace) makes
    // that happen for real: the second change is still seen.
    void changeWithinOneTick() {
        if (geteuid() != 0)
            QSKIP("a private mount namespace needs root");
        const QString image = sandbox->Root() + "/sekunden.img";
        const QString mountPoint = sandbox->Root() + "/sekunden";
        QVERIFY(QDir().mkpath(mountPoint));
        {
            QFile f(image);
            // An image of 8 MiB; resize only sets the length, and mkfs.ext4 then fills in the file
            // system.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(8 << 20));
        }
        QProcess mkfs;
        // Inodes of 128 bytes have no room for the parts of a second, which is what gives
        // whole-second times. -F is needed because the target is a plain file and not a device.
        mkfs.start("mkfs.ext4", {"-q", "-F", "-I", "128", image});
        if (!mkfs.waitForFinished(30000) || mkfs.exitCode() != 0)
            QSKIP("no mkfs.ext4 here");
        const std::string dir = QFile::encodeName(mountPoint).toStdString();
        const std::string command =
            "mount -o loop " + QFile::encodeName(image).toStdString() + " " + dir + " 2>/dev/null";
        // The child sends what it saw through this pipe, because its own memory is lost to the
        // parent.
        int out[2];
        QVERIFY(pipe(out) == 0);
        // The child takes a mount namespace of its own, so the mount ends with it and the test
        // process does not see it.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(SIGABRT, SIG_DFL); // no Qt Test crash handler in the child
            std::signal(SIGSEGV, SIG_DFL);
            close(out[0]);
            // Making "/" private comes before the mount, as a shared tree would pass the mount on
            // to the other namespaces. Exit code 77 tells the parent to skip.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                std::system(command.c_str()) != 0)
                _exit(77);
            // Must come before FilePath is asked, so that the store lies on the mounted file
            // system.
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            const std::string path = RegFileStore::FilePath();
            mkdir((dir + "/Lindenhaus").c_str(), 0700);
            // Writes into the same file without a rename. Both values have two characters, so
            // neither size nor inode shows the change, and only the time is left.
            auto put = [&](const std::string& value) {
                const std::string text =
                    std::string(SettingsHeader) + "\"Kontenschluessel\"=\"" + value + "\"\n";
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                (void)!write(fd, text.data(), text.size());
                close(fd);
            };
            std::string report;
            for (int attempt = 0; attempt < 20 && report.empty(); ++attempt) {
                // A new store for each attempt, so that nothing remembered from the last one helps
                // or hides the result.
                SetCurrentUserRegistry(std::make_unique<RegFileStore>());
                put("a1");
                struct stat first {};
                stat(path.c_str(), &first);
                // This read comes between the two writes and gives the store the chance to
                // remember "a1", which it must not return after the second write.
                const std::string seen1 = Kontenschluessel();
                put("b2");
                struct stat second {};
                stat(path.c_str(), &second);
                // Only two equal stamps make a valid attempt; if they differ, the change would
                // have been visible anyway.
                if (second.st_ctim.tv_sec != first.st_ctim.tv_sec ||
                    second.st_ctim.tv_nsec != first.st_ctim.tv_nsec ||
                    second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
                    continue; // a second boundary came between: again
                report = seen1 + " " + Kontenschluessel();
            }
            (void)!write(out[1], report.data(), report.size());
            // _exit skips the exit handlers and destructors copied from the parent, so the buffers
            // are flushed by hand.
            std::fflush(nullptr);
            _exit(0);
        }
        // As long as the parent holds its own copy of the write end, the read loop below would not
        // see the end of the data and would hang.
        close(out[1]);
        QByteArray report;
        char buf[256];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            report.append(buf, n);
        close(out[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            QSKIP("no loop mount in a private mount namespace here");
        // The first value from the first read and the second from the next. Should all 20 attempts
        // cross a second, the report is empty and the test fails.
        QCOMPARE(report, QByteArray("a1 b2"));
    }

    // A file larger than settings can be is refused before it is read, with its own message,
    // and left as it is; the scrambling key then takes its default, so polls go on.
    void oversizedStore() {
        // Asked before there is a store, so this is the built-in default.
        const std::string defaultKey = Kontenschluessel();
        const QByteArray start = Header + "\"Testserver\"=\"x\"\n\"Kontenschluessel\"=\"k\"\n";
        const int limit = int(RegFileStore::MaxFileSize);
        WriteStore(start + QByteArray(limit - start.size(), '\n'));
        EinstellungenLesen();
        QCOMPARE(Testserver, std::string("x"));
        QCOMPARE(Kontenschluessel(), std::string("k"));
        WriteStore(start + QByteArray(limit - start.size(), '\n') + "\n");
        const QByteArray before = StoreText();
        const QString error = "Die Einstellungsdatei " + StorePath() +
                              " ist zu groß (mehr als 1 MB); sie wird weder gelesen noch "
                              "überschrieben";
        ReadCounter reads(StorePath());
        QCOMPARE(ErrorOf(EinstellungenLesen), error);
        QCOMPARE(Kontenschluessel(), defaultKey);
        // Without this call the save would be passed over in silence after the failed read, and
        // the refusal on writing would not be tested.
        MarkSettingsApplied();
        QCOMPARE(ErrorOf(EinstellungenSchreiben), error);
        // Not even opened for reading, neither by the settings nor by the request for the key.
        QCOMPARE(reads.Take(), 0);
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(StoreText(), before);
    }

    // A save killed at any moment (a logout, a power cut) leaves the old settings or the new
    // ones, all five of the same save, never a mix.
    void killedSaves() {
        // A fixed seed gives the same series of delays in each run, though the moment within a
        // save still varies.
        std::mt19937 rng(7);
        int finished = 0;
        for (int round = 0; round < 40; ++round) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child works with a plain file store of its own, not with the watched one
                // copied from the parent.
                SetCurrentUserRegistry(std::make_unique<RegFileStore>());
                // Has no end of its own: the child stops only by the kill, or with code 3 if a
                // save throws, which the check for a signal below then reports.
                for (int g = 1;; ++g) {
                    // All five values follow from g, so a mix of two saves shows: g = 7 gives 7,
                    // 7, true, "ton7" and "probe7".
                    SpannePOP = SpanneINet = g;
                    AudioAn = g % 2;
                    Audiodatei = "ton" + std::to_string(g);
                    Testserver = "probe" + std::to_string(g);
                    try {
                        EinstellungenSchreiben();
                    } catch (...) {
                        _exit(3);
                    }
                }
            }
            // The upper limit grows from 3000 to 22500 microseconds over the 40 rounds, so that
            // kills fall before the first save is done as well as during later ones.
            usleep(static_cast<useconds_t>(rng() % (3000 + 500 * round)));
            kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFSIGNALED(status));
            // Killed before the first save was complete: no file is a valid outcome, but it does
            // not count as finished.
            if (!QFile::exists(StorePath()))
                continue;
            // A new store reads the file afresh, with nothing remembered from the round before.
            SetCurrentUserRegistry(std::make_unique<RegFileStore>());
            FunktionenInitialisieren();
            EinstellungenLesen();
            const int g = SpannePOP;
            finished += g > 0;
            QCOMPARE(SpanneINet, g);
            QCOMPARE(AudioAn, bool(g % 2));
            QCOMPARE(Audiodatei, "ton" + std::to_string(g));
            QCOMPARE(Testserver, "probe" + std::to_string(g));
            QFile::remove(StorePath()); // the next round starts from the first save again
        }
        // Without one file found, the comparisons above would not have run at all, and the test
        // would pass without having tested anything.
        QVERIFY2(finished > 0, "no save finished");
        SetCurrentUserRegistry(nullptr);
    }

    // A temporary file left by a save that broke off is cleared away by the next save. Its content
    // does not matter, but it is made old first.
    void staleTempRemoved() {
        WriteStore(Header);
        const QString stale = sandbox->Root() + "/config/Lindenhaus/.Kuvertix.reg.tmp-Ab12Cd";
        QVERIFY(WriteFileBytes(stale, "half"));
        QVERIFY(AgeFile(stale, 3600));
        EinstellungenSchreiben();
        QVERIFY(!QFile::exists(stale));
        QCOMPARE(QDir(sandbox->Root() + "/config/Lindenhaus").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Kuvertix.reg"});
    }

    // Without a store the two keys have defaults of a fixed form and the test account is empty,
    // and asking for them makes no file. With a store its values are taken, whatever the case of
    // their names.
    void configValues() {
        const std::string k = Kontenschluessel();
        QCOMPARE(k.size(), std::size_t(21));
        for (const char c : k)
            QVERIFY((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
        const std::string e = Ersatzschluessel();
        QCOMPARE(e.size(), std::size_t(31));
        for (const char c : e)
            QVERIFY(c >= 'a' && c <= 'z');
        QCOMPARE(TestkontoServer(), std::string());
        QCOMPARE(TestkontoBenutzer(), std::string());
        QCOMPARE(TestkontoPasswort(), std::string());
        QVERIFY(!QFile::exists(StorePath()));

        WriteStore(Header + "\"Kontenschluessel\"=\"k1\"\n\"ersatzschluessel\"=\"e1\"\n"
                            "\"TestkontoServer\"=\"pop.test\"\n\"TestkontoBenutzer\"=\"u\"\n"
                            "\"TestkontoPasswort\"=hex(1):70,00\n");
        const QByteArray before = StoreText();
        QCOMPARE(Kontenschluessel(), std::string("k1"));
        QCOMPARE(Ersatzschluessel(), std::string("e1"));
        QCOMPARE(TestkontoServer(), std::string("pop.test"));
        QCOMPARE(TestkontoBenutzer(), std::string("u"));
        QCOMPARE(TestkontoPasswort(), std::string("p"));
        // A blank key stands for Ersatzschluessel, which is "e1" here, so both calls must give the
        // same bytes.
        QCOMPARE(Kodieren("ab", " "), Kodieren("ab", "e1"));
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(StoreText(), before);
    }

    // The sizes are passed along because the texts may hold zero bytes, at which a plain
    // conversion would stop.
    void kodieren_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        for (const KodierenCase& c : KodierenCases)
            QTest::newRow(c.name) << QByteArray(c.text.data(), qsizetype(c.text.size()))
                                  << QByteArray(c.key.data(), qsizetype(c.key.size()))
                                  << QByteArray(c.expected.data(), qsizetype(c.expected.size()));
    }
    // Scrambling the result again with the same key must give the text back; loading and saving
    // passwords depends on it.
    void kodieren() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        const std::string t = text.toStdString(), k = key.toStdString();
        const std::string r = Kodieren(t, k);
        QCOMPARE(QByteArray::fromStdString(r), expected);
        QCOMPARE(Kodieren(r, k), t);
    }

    // A key counts as blank if it is empty or holds only blanks, tabs, line ends or, as in the
    // last one, a zero byte followed by two blanks.
    void kodierenBlankKey() {
        std::string all;
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>(c);
        const std::string viaDefault = Kodieren(all, Ersatzschluessel());
        for (const std::string& blank :
             {std::string(), std::string("   "), std::string("\t\n \r"), std::string("\0 \x20", 3)})
            QCOMPARE(Kodieren(all, blank), viaDefault);
        // All 256 byte values survive the way there and back with the account key too.
        QCOMPARE(Kodieren(Kodieren(all, Kontenschluessel()), Kontenschluessel()), all);
    }

    // Takes one value of each kind through FormatRegText and ParseRegText and back. The names hold
    // quotes and backslashes, one name is empty, and the 200 bytes of "bin" are long enough to be
    // wrapped.
    void storeFormatRoundTrip() {
        RegDocument doc;
        std::string binary;
        for (int c = 0; c < 200; ++c)
            binary += static_cast<char>(c);
        doc.sections.push_back({"HKEY_CURRENT_USER\\Software\\A",
                                {{"", 1, std::string("default\0", 8)},
                                 {"Q\"uo\\te", 1, std::string("C:\\\"x\"\0", 7)},
                                 {"bin", 3, binary},
                                 {"multi", 7, std::string("a\0b\0\0", 5)},
                                 {"qword", 0xb, std::string(8, '\x01')},
                                 {"none", 0, {}},
                                 {"latin1", 1, std::string("\xe4\0", 2)},
                                 {"dw", 4, std::string("\x0f\0\0\x80", 4)}}});
        const std::string text = FormatRegText(doc);
        // Quotes and backslashes are escaped in the name and in the text alike.
        QVERIFY(text.find("\"Q\\\"uo\\\\te\"=\"C:\\\\\\\"x\\\"\"\n") != std::string::npos);
        // The four bytes stand with the lowest first, 0f 00 00 80, and are written as the number
        // 8000000f.
        QVERIFY(text.find("\"dw\"=dword:8000000f\n") != std::string::npos);
        // The single byte e4 is not valid UTF-8, so this text is written as bytes.
        QVERIFY(text.find("\"latin1\"=hex(1):e4,00\n") != std::string::npos);
        QVERIFY(text.find("\"qword\"=hex(b):01,") != std::string::npos);
        QVERIFY(text.find(",\\\n  ") != std::string::npos); // long lists are wrapped
        const RegDocument back = ParseRegText(text);
        QCOMPARE(back.sections.size(), std::size_t(1));
        QCOMPARE(back.sections[0].values.size(), doc.sections[0].values.size());
        // The number of values was compared just before, so the index is valid in both lists.
        for (std::size_t i = 0; i < doc.sections[0].values.size(); ++i) {
            QCOMPARE(back.sections[0].values[i].name, doc.sections[0].values[i].name);
            QCOMPARE(back.sections[0].values[i].type, doc.sections[0].values[i].type);
            QCOMPARE(back.sections[0].values[i].data, doc.sections[0].values[i].data);
        }
        // Formatting what was parsed gives the same text again, so repeated saves do not change
        // the form.
        QCOMPARE(FormatRegText(back), text);
        // Windows line ends and a byte order mark, as an export from the registry editor has.
        const RegDocument crlf = ParseRegText(
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[K]\r\n\"a\"=dword:1\r\n");
        // The short dword:1 is filled up to four bytes, the lowest first.
        QCOMPARE(crlf.sections.at(0).values.at(0).data, std::string("\x01\0\0\0", 4));
    }

    void storeFormatRejects_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::newRow("no header") << QByteArray("[K]\n") << 1;
        QTest::newRow("value outside a section")
            << QByteArray("Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n") << 2;
        QTest::newRow("deleting section") << Header.left(38) + "[-K]\n" << 3;
        QTest::newRow("bad escape") << Header + "\"a\"=\"\\n\"\n" << 4;
        QTest::newRow("unterminated") << Header + "\"a\"=\"b\n" << 4;
        QTest::newRow("dword too long") << Header + "\"a\"=dword:123456789\n" << 4;
        QTest::newRow("bad hex") << Header + "\"a\"=hex:1,xx\n" << 4;
        // The list breaks off after the backslash, and the error names the line where the value
        // stands, not the end of the file.
        QTest::newRow("open continuation") << Header + "\"a\"=hex:01,\\\n" << 4;
        // Registry files can ask for a value or a section to be deleted; in a store this is an
        // error and is not passed over.
        QTest::newRow("deleting value") << Header + "\"a\"=-\n" << 4;
        QTest::newRow("junk after text") << Header + "\"a\"=\"b\"c\n" << 4;
    }
    // QFAIL leaves the function if the text was accepted; an exception of another type is not
    // caught and fails the row as well.
    void storeFormatRejects() {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        try {
            ParseRegText(text.toStdString());
            QFAIL("accepted");
        } catch (const RegParseError& e) {
            QCOMPARE(e.line, line);
        }
    }
};

// Runs without a graphical application, so no display is needed. The moc file has to be included
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestFunktionen)
#include "tst_funktionen.moc"
