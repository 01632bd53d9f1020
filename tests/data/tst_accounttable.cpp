// SPDX-License-Identifier: GPL-3.0-or-later
// The account table over its file in a temp dir: open, save, order, IDs, bytes, errors, safety.
#include "data/AccountFile.h"
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "platform/core/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

// The tests compare whole messages, so a change of wording in the table has to be repeated here.
const QString Closed = "Operation bei geschlossener Datenmenge nicht ausführbar";
const QString CannotOpen = "Datei Kuvertix.cds kann nicht geöffnet werden";

// Returns the message of the Exception that f throws, or an empty string when f returns normally,
// so comparing with QString() asserts success. Exceptions of other types pass through to the
// caller.
QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Posts one record, which is then the current one. If a step throws, the rest is skipped and
// nothing here cancels the edit. The record reaches the file with the next save, not with Post.
void Add(AccountTable& t, const std::string& name, const std::string& password = "pw") {
    t.Append();
    t.SetField("Verbindung", name);
    t.SetField("Servername", "pop." + name);
    t.SetField("Benutzername", "user");
    t.SetField("Passwort", password);
    t.Post();
}

QStringList Names(const AccountTable& t) {
    QStringList names;
    for (int i = 0; i < t.RecordCount(); ++i)
        names << QString::fromStdString(t.RecordAt(i).Verbindung);
    return names;
}

// A file in the table format with the given field descriptors and no records.
QByteArray FileWithFields(const QList<QPair<QByteArray, int>>& fields) {
    QByteArray b("KVXTAB\r\n", 8);
    // Appends the n low bytes of v, the lowest first: put(255, 2) adds ff 00.
    auto put = [&b](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    put(1, 2);
    put(fields.size(), 2);
    for (const auto& f : fields) {
        put(f.first.size(), 1);
        b += f.first;
        put(f.second, 1);
        // Type code 1 is a String, 2 an AutoInc and 3 an Integer, as the rows of wrongLayout use
        // them. Strings are declared with 255 bytes, the length at which everyByteKept sees them
        // cut, the others with 4.
        put(f.second == 1 ? 255 : 4, 2);
    }
    put(1, 4);
    put(0, 4);
    // The checksum covers all bytes before it, so it has to be appended last.
    put(accountfile::Crc32(std::string_view(b.constData(), b.size())), 4);
    return b;
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each test function
// and each of its data rows. A slot whose name ends in _data fills the rows for the test of the
// same name. A fresh sandbox per run matters because the table's file name is relative and
// resolves against the current directory.
class TestAccountTable : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox; // the current directory is its work folder
    QString File() const { return sandbox->File("Kuvertix.cds"); }

    // A saved table of three accounts; returns its bytes.
    QByteArray SavedThree() {
        // Close saves the table, so the file also stays in the work folder, with the IDs 1 to 3. A
        // test that wants something else in its place has to remove or overwrite it.
        AccountTable t;
        t.Open();
        for (const char* n : {"a", "b", "c"})
            Add(t, n);
        t.Close();
        return ReadFileBytes(File());
    }

private slots:
    void init() { sandbox = std::make_unique<Sandbox>(); }
    void cleanup() { sandbox.reset(); }

    void firstStartWithoutFile() {
        AccountTable t;
        QCOMPARE(t.FileName(), std::string("Kuvertix.cds"));
        t.Open();
        QVERIFY(t.Active());
        QCOMPARE(t.RecordCount(), 0);
        QCOMPARE(t.CurrentID(), 0);
        QCOMPARE(t.CurrentIndex(), -1);
        QVERIFY(t.IDs().empty());
        QCOMPARE(t.FieldByName("Servername"), std::string());
        // Opening reads without writing. The Reload below saves before it reads again, which is
        // what creates the file.
        QVERIFY(!QFile::exists(File()));
        t.Reload();
        QCOMPARE(FileMode(File()), 0600u);
        // The file is decoded directly, so the check does not depend on what the table holds in
        // memory.
        const auto content = accountfile::Decode(ReadFileBytes(File()).toStdString());
        QVERIFY(content.records.empty());
        QCOMPARE(content.nextID, std::int64_t(1));
        Add(t, "erstes");
        QCOMPARE(t.CurrentID(), 1);
        QCOMPARE(t.FieldByName("id"), std::string("1"));
    }

    void zeroByteFile() {
        // An empty file counts as a new table, like a missing one, whereas damagedFile expects a
        // file cut to a single byte to be refused.
        QVERIFY(WriteFileBytes(File(), {}));
        AccountTable t;
        t.Open();
        QCOMPARE(t.RecordCount(), 0);
        t.Reload();
        QVERIFY(ReadFileBytes(File()).size() > 0);
        Add(t, "x");
        QCOMPARE(t.CurrentID(), 1);
    }

    void orderAndIDs() {
        AccountTable t;
        t.Open();
        for (const char* n : {"eins", "zwei", "drei"})
            Add(t, n);
        // The IDs are 1, 2, 3 here. Deleting 2 makes 3 current, and the record added next gets 4,
        // not the free 2. Deleting 4, the last row, moves back to 3.
        QVERIFY(t.LocateID(2));
        t.Delete();
        QCOMPARE(t.CurrentID(), 3); // the next one
        Add(t, "vier");
        QCOMPARE(t.CurrentID(), 4);
        QCOMPARE(t.IDs(), (std::vector<std::int32_t>{1, 3, 4}));
        t.Delete();
        QCOMPARE(t.CurrentID(), 3); // no next one: the previous one
        QVERIFY(t.LocateID(1));
        t.Edit();
        t.SetField("Servername", "neu");
        t.Reload(); // the save on close posts the pending edit
        QCOMPARE(Names(t), (QStringList{"eins", "drei"}));
        QCOMPARE(t.RecordAt(0).Servername, std::string("neu"));
        QCOMPARE(t.CurrentID(), 1);
        // The rows are 1 and 3 by now, so the 5 can come only from the next ID kept in the file.
        Add(t, "fünf"); // a deleted ID is not given again, also after a reload
        QCOMPARE(t.CurrentID(), 5);
    }

    void passesLeaveCurrent() {
        AccountTable t;
        t.Open();
        for (const char* n : {"a", "b", "c"})
            Add(t, n);
        // The current row is set before the listener is added, so this move is not counted.
        t.SetCurrentIndex(1);
        int moves = 0;
        t.AddListener(
            [&](AccountTable::Change c) { moves += c == AccountTable::Change::CurrentChanged; });
        // Views walk through the records while the user has one selected. Looking up records by ID
        // or index must therefore neither move the current row nor report a move.
        for (const auto id : t.IDs())
            QVERIFY(t.FindID(id).has_value());
        QCOMPARE(t.RecordAt(2).Verbindung, std::string("c"));
        QVERIFY(!t.FindID(99));
        QCOMPARE(ErrorOf([&] { t.RecordAt(3); }), QString("Datensatz nicht gefunden"));
        QCOMPARE(t.CurrentIndex(), 1);
        QCOMPARE(moves, 0);
    }

    void everyByteKept() {
        std::string low, high;
        // Stops at 254 so that the text has exactly 255 bytes, the field's limit; with ff as a
        // 256th byte it would be cut. The value ff is covered by high.
        for (int c = 0; c < 255; ++c)
            low += static_cast<char>(c);
        // The explicit length keeps the zero in the middle, at which the constructor without a
        // length would stop.
        high = std::string("\xff\0\xff", 3);
        // Text and key both start with 'a', so the first scrambled byte is zero. A field handled
        // as a C string would come back empty.
        const std::string scrambled = Kodieren("aBc\x80\xfe", "aBx");
        QCOMPARE(scrambled[0], '\0');
        {
            AccountTable t;
            t.Open();
            t.Append();
            t.SetField("Verbindung", high);
            t.SetField("Servername", std::string(300, 's'));
            t.SetField("Benutzername", scrambled);
            t.SetField("Passwort", low);
            t.Post();
            // The 300 bytes are already cut to 255 in memory, before the save, so the table shows
            // the same value before and after a reload.
            QCOMPARE(t.FieldByName("Servername"), std::string(255, 's'));
            t.Close();
        }
        AccountTable t;
        t.Open();
        const AccountRecord r = t.RecordAt(0);
        QCOMPARE(r.Verbindung, high);
        QCOMPARE(r.Servername, std::string(255, 's'));
        QCOMPARE(r.Benutzername, scrambled);
        QCOMPARE(r.Passwort, low);
        QCOMPARE(t.FieldByName("PASSWORT"), low);
    }

    void closedTable() {
        AccountTable t;
        QCOMPARE(t.RecordCount(), 0);
        QCOMPARE(t.CurrentID(), 0);
        QCOMPARE(t.CurrentIndex(), -1);
        QVERIFY(!t.Editing());
        // On a closed table the four queries above give neutral answers, while these operations
        // throw the same error. A new operation that needs an open table belongs in this list.
        const std::vector<std::function<void()>> ops = {
            [&] { t.IDs(); },        [&] { t.FindID(1); },
            [&] { t.RecordAt(0); },  [&] { t.FieldByName("ID"); },
            [&] { t.Append(); },     [&] { t.Edit(); },
            [&] { t.Post(); },       [&] { t.Delete(); },
            [&] { t.SaveToFile(); }, [&] { t.SetCurrentIndex(0); },
            [&] { t.LocateID(1); },  [&] { t.SetField("Servername", "x"); },
            [&] { t.Cancel(); }};
        for (const auto& op : ops)
            QCOMPARE(ErrorOf(op), Closed);
        t.Close(); // a closed table is not saved
        QVERIFY(!QFile::exists(File()));
    }

    void fieldErrors() {
        AccountTable t;
        t.Open();
        QCOMPARE(ErrorOf([&] { t.FieldByName("Port"); }),
                 QString("Das Feld 'Port' wurde nicht gefunden"));
        // The table is open but not in edit mode, so even a valid field is refused. After the
        // Append below, the refusals concern the field itself: an unknown name, and the ID, which
        // the table assigns.
        QCOMPARE(ErrorOf([&] { t.SetField("Servername", "x"); }),
                 QString("Datenmenge nicht im Bearbeitungs- oder Einfügemodus"));
        t.Append();
        QCOMPARE(ErrorOf([&] { t.SetField("Port", "x"); }),
                 QString("Das Feld 'Port' wurde nicht gefunden"));
        QCOMPARE(ErrorOf([&] { t.SetField("ID", "7"); }),
                 QString("Feld 'ID' kann nicht modifiziert werden"));
        // Cancel drops the appended record altogether, so the count is 0 again.
        t.Cancel();
        QCOMPARE(t.RecordCount(), 0);
    }

    void wrongLayout_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        const QByteArray s = "Verbindung", v = "Servername", b = "Benutzername", p = "Passwort";
        // The error names the missing or mistyped field, unlike the general message for files that
        // are no table.
        QTest::newRow("missing Passwort") << FileWithFields({{"ID", 2}, {s, 1}, {v, 1}, {b, 1}})
                                          << "Das Feld 'Passwort' wurde nicht gefunden";
        QTest::newRow("ID as Integer")
            << FileWithFields({{"ID", 3}, {s, 1}, {v, 1}, {b, 1}, {p, 1}})
            << "Unterschiedliche Typen für Feld 'ID'; erwartet: AutoInc, gefunden: Integer";
        QTest::newRow("Servername as AutoInc")
            << FileWithFields({{"ID", 2}, {s, 1}, {v, 2}, {b, 1}, {p, 1}})
            << "Unterschiedliche Typen für Feld 'Servername'; erwartet: String, gefunden: AutoInc";
        QTest::newRow("not a table") << QByteArray("Hallo Welt\n") << CannotOpen;
        QByteArray unknownVersion = FileWithFields({});
        unknownVersion[8] = 2;
        QTest::newRow("unknown version") << unknownVersion << CannotOpen;
    }
    void wrongLayout() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QVERIFY(WriteFileBytes(File(), file));
        AccountTable t;
        QCOMPARE(ErrorOf([&] { t.Open(); }), error);
        QVERIFY(!t.Active());
        // The failed Open left the table inactive, so Close saves nothing. Otherwise an empty
        // table would replace a file that could not be read.
        t.Close();
        QCOMPARE(ReadFileBytes(File()), file);
    }

    // The next ID of a file is never one a record holds, and none is given twice, also at the
    // largest: past it, appending fails and nothing changes.
    void nextIDs_data() {
        QTest::addColumn<qint64>("fileNext");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<qint64>>("given"); // IDs of the next appends; 0: refused
        // The next ID is the larger of the file's number and the highest held ID plus one: 9
        // against 6 gives 9, 5 against 6 gives 6, and 2 against 8 gives 8. Past 2147483647 no
        // record can be added.
        QTest::newRow("next above the highest")
            << qint64(9) << QList<int>{1, 5} << QList<qint64>{9};
        QTest::newRow("next held by a record") << qint64(5) << QList<int>{1, 5} << QList<qint64>{6};
        QTest::newRow("next below the highest")
            << qint64(2) << QList<int>{7, 3} << QList<qint64>{8, 9};
        QTest::newRow("largest next")
            << qint64(INT32_MAX) << QList<int>{1} << QList<qint64>{INT32_MAX, 0, 0};
        QTest::newRow("largest held") << qint64(4) << QList<int>{INT32_MAX, 2} << QList<qint64>{0};
        QTest::newRow("none left")
            << qint64(accountfile::NoIDLeft) << QList<int>{} << QList<qint64>{0};
    }
    void nextIDs() {
        QFETCH(qint64, fileNext);
        QFETCH(QList<int>, ids);
        QFETCH(QList<qint64>, given);
        accountfile::Content c;
        c.nextID = fileNext;
        for (int id : ids)
            c.records.push_back({id, "k" + std::to_string(id), "s", "u", "p"});
        // The file is encoded here and not saved by a table, so that its next ID may contradict
        // the IDs of its records.
        QVERIFY(WriteFileBytes(File(), QByteArray::fromStdString(accountfile::Encode(c))));
        // The IDs in the table at each moment, kept in step with the appends and deletions below.
        std::set<std::int32_t> seen(ids.begin(), ids.end());
        AccountTable t;
        t.Open();
        for (qint64 expected : given) {
            const QByteArray before = ReadFileBytes(File());
            const QString error = ErrorOf([&] { Add(t, "neu"); });
            if (expected == 0) {
                QCOMPARE(error, QString("Kein neuer Datensatz möglich: die größte ID (2147483647) "
                                        "ist bereits vergeben"));
                // The refused append must not leave the table in insert mode, where a later save
                // would try to post a half-made record.
                QVERIFY(!t.Editing());
                QCOMPARE(ReadFileBytes(File()), before);
            } else {
                QCOMPARE(error, QString());
                QCOMPARE(qint64(t.CurrentID()), expected);
                // insert reports false for an ID that is already held.
                QVERIFY(seen.insert(t.CurrentID()).second);
            }
            // Saved, reloaded, and the newest record deleted: the next ID stays where it was.
            t.Reload();
            QCOMPARE(t.RecordCount(), int(seen.size()));
            if (expected != 0) {
                QVERIFY(t.LocateID(std::int32_t(expected)));
                t.Delete();
                // The deleted ID leaves the set, so the next round's count fits. That it is not
                // given again follows from the expected numbers: the third row wants 9 after 8 was
                // deleted, the fourth a refusal after 2147483647.
                seen.erase(std::int32_t(expected));
            }
        }
    }

    // A record ID that is 0, negative or held twice makes the file damaged: it is refused and
    // left as it is.
    void damagedIDs_data() {
        QTest::addColumn<qint64>("fileNext");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("ID 0") << qint64(5) << QList<int>{1, 0};
        QTest::newRow("negative ID") << qint64(5) << QList<int>{-3};
        QTest::newRow("smallest ID") << qint64(5) << QList<int>{INT32_MIN};
        QTest::newRow("ID held twice") << qint64(5) << QList<int>{2, 4, 2};
        QTest::newRow("next ID 0") << qint64(0) << QList<int>{1};
        // NoIDLeft itself is a valid next ID, as the last row of nextIDs shows; one more is
        // damage.
        QTest::newRow("next ID past the last")
            << qint64(accountfile::NoIDLeft + 1) << QList<int>{1};
    }
    void damagedIDs() {
        QFETCH(qint64, fileNext);
        QFETCH(QList<int>, ids);
        accountfile::Content c;
        c.nextID = fileNext;
        for (int id : ids)
            c.records.push_back({id, "k", "s", "u", "p"});
        // Encoded in the same way as the files that nextIDs opens, so the numbers alone are the
        // reason for the refusal.
        const QByteArray bytes = QByteArray::fromStdString(accountfile::Encode(c));
        QVERIFY(WriteFileBytes(File(), bytes));
        AccountTable t;
        QCOMPARE(ErrorOf([&] { t.Open(); }), CannotOpen);
        t.Close();
        QCOMPARE(ReadFileBytes(File()), bytes);
    }

    // A damaged file is refused whole: no prefix and no flipped byte opens as some table
    // that the next save would write over the accounts.
    void damagedFile() {
        const QByteArray good = SavedThree();
        // The fixed seed gives the same positions and values on each run, so a failure can be
        // repeated.
        std::mt19937 rng(1);
        // Starts at 1 because a file of 0 bytes is a valid new table.
        for (int cut = 1; cut < good.size(); ++cut) {
            QVERIFY(WriteFileBytes(File(), good.left(cut)));
            AccountTable t;
            QCOMPARE(ErrorOf([&] { t.Open(); }), CannotOpen);
        }
        for (int i = 0; i < 200; ++i) {
            QByteArray bad = good;
            // The mask lies between 1 and 255 and is never 0, so the byte really changes.
            bad[int(rng() % good.size())] ^= char(1 + rng() % 255);
            QVERIFY(WriteFileBytes(File(), bad));
            AccountTable t;
            QCOMPARE(ErrorOf([&] { t.Open(); }), CannotOpen);
            t.Close();
            QCOMPARE(ReadFileBytes(File()), bad);
        }
    }

    void safeSave() {
        QVERIFY(WriteFileBytes(File(), SavedThree()));
        // The wider mode is set first so that the 0600 checked below must come from the save and
        // is not left over.
        QVERIFY(chmod(QFile::encodeName(File()), 0644) == 0);
        const QString stale = sandbox->Work() + "/.Kuvertix.cds.tmp-x1Y2z3";
        QVERIFY(WriteFileBytes(stale, "half"));
        // The leftover needs some age: a save removes temp files that have lain untouched for a
        // while, since a fresh one may belong to a save still in progress.
        QVERIFY(AgeFile(stale, 3600));
        AccountTable t;
        t.Open();
        t.SaveToFile();
        QVERIFY(!QFile::exists(stale));
        QCOMPARE(FileMode(File()), 0600u);
        // Temp names begin with a dot and are listed only with QDir::Hidden.
        QCOMPARE(QDir(sandbox->Work()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Kuvertix.cds"});
        // A directory in the file's place can be neither read nor written.
        AccountTable other("Verzeichnis");
        QVERIFY(QDir().mkdir("Verzeichnis"));
        QCOMPARE(ErrorOf([&] { other.Open(); }),
                 QString("Datei Verzeichnis kann nicht geöffnet werden"));
    }

    // A linked accounts file (dotfiles, a synced folder) stays a link; saves reach its target.
    void linkedFile() {
        QVERIFY(QDir().mkpath(sandbox->Work() + "/sync"));
        const QString target = sandbox->Work() + "/sync/konten.cds";
        QVERIFY(WriteFileBytes(target, SavedThree()));
        // SavedThree left a regular file under this name, and the link cannot be created while it
        // exists.
        QVERIFY(QFile::remove(File()));
        QVERIFY(QFile::link("sync/konten.cds", File()));
        AccountTable t;
        t.Open();
        Add(t, "neu");
        t.Reload();
        QCOMPARE(Names(t), (QStringList{"a", "b", "c", "neu"}));
        QCOMPARE(QFileInfo(File()).symLinkTarget(), target);
        QCOMPARE(accountfile::Decode(ReadFileBytes(target).toStdString()).records.size(),
                 std::size_t(4));
        // The folder with the link must hold no temp file after the save. QDir::System also lists
        // links that lead nowhere.
        QCOMPARE(QDir(sandbox->Work()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"Kuvertix.cds"});

        // A link that leads nowhere reads as no file, and the save creates nothing.
        QVERIFY(QFile::remove(File()));
        // The folder fehlt does not exist, so the target cannot be created. Writing a regular file
        // over the link would hide the broken link from the user, hence the error.
        QVERIFY(QFile::link("fehlt/konten.cds", File()));
        AccountTable dangling;
        dangling.Open();
        QCOMPARE(dangling.RecordCount(), 0);
        QCOMPARE(ErrorOf([&] { dangling.Reload(); }),
                 QString("Datei Kuvertix.cds kann nicht erstellt werden"));
        QVERIFY(dangling.Active()); // what it read stays: the empty table
        Add(dangling, "x");
        // A failed save must not cost the record that was just entered: it stays in memory, as the
        // next check shows.
        QCOMPARE(ErrorOf([&] { dangling.SaveToFile(); }),
                 QString("Datei Kuvertix.cds kann nicht erstellt werden"));
        QCOMPARE(Names(dangling), QStringList{"x"});
        QVERIFY(QFileInfo(File()).isSymLink());
        QVERIFY(!QFileInfo::exists(sandbox->Work() + "/fehlt"));
    }

    void listeners() {
        AccountTable t;
        QList<AccountTable::Change> seen;
        const int h = t.AddListener([&](AccountTable::Change c) { seen << c; });
        t.Open();
        Add(t, "a");
        Add(t, "b");
        t.SetCurrentIndex(0);
        t.Delete();
        t.Close();
        using C = AccountTable::Change;
        // In order: Open, two times Add, SetCurrentIndex, Delete, Close. An Add reports once, not
        // for its single fields, and Delete reports no separate move although the current row
        // changes.
        QCOMPARE(seen, (QList<C>{C::Reset, C::RowsChanged, C::RowsChanged, C::CurrentChanged,
                                 C::RowsChanged, C::Reset}));
        t.RemoveListener(h);
        t.Open();
        // Still the six changes from before: the Open after RemoveListener did not reach the
        // handler.
        QCOMPARE(seen.size(), 6);
    }

    // CI runs as root, for whom nothing is write-protected: the subject runs as nobody.
    void permissionsAsNobody_data() {
        QTest::addColumn<int>("dirOwnedByNobody");
        QTest::addColumn<int>("fileMode"); // 0: no file; owned by nobody unless dirOwnedByNobody==0
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        // The folder belongs to nobody, so a new file could be renamed over the protected one. The
        // save has to respect the file's own mode all the same.
        QTest::newRow("write-protected file") << 1 << 0400 << "table-save"
                                              << "Datei Kuvertix.cds kann nicht erstellt werden";
        // The write fails, but the three accounts already read stay in the table, so the helper
        // prints both and ends with 0.
        QTest::newRow("reload of a write-protected file")
            << 1 << 0400 << "table-reload"
            << "Datei Kuvertix.cds kann nicht erstellt werden\n3 Konten";
        QTest::newRow("directory without write permission")
            << 0 << 0 << "table-save"
            << "Datei Kuvertix.cds kann nicht erstellt werden";
        QTest::newRow("unreadable file") << 0 << 0600 << "table-open" << CannotOpen;
        QTest::newRow("writable file saves") << 1 << 0600 << "table-save" << QString();
    }
    void permissionsAsNobody() {
        QFETCH(int, dirOwnedByNobody);
        QFETCH(int, fileMode);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        OpenForNobody(sandbox->Root());
        const QString work = sandbox->Root() + "/nobody";
        QVERIFY(QDir().mkdir(work));
        QVERIFY(chmod(QFile::encodeName(work), 0755) == 0);
        const QString file = work + "/Kuvertix.cds";
        QByteArray before;
        if (fileMode) {
            // SavedThree writes to the sandbox's work folder; its bytes are copied to the separate
            // folder where the helper runs.
            before = SavedThree();
            QVERIFY(WriteFileBytes(file, before));
            if (dirOwnedByNobody)
                GiveToNobody(file, fileMode);
            else
                QVERIFY(chmod(QFile::encodeName(file), fileMode) == 0);
        }
        if (dirOwnedByNobody)
            GiveToNobody(work, 0755);
        HelperResult r;
        QString whyNot;
        if (!RunHelperAsNobody(work, mode, {}, r, whyNot))
            QSKIP(qPrintable(whyNot));
        QCOMPARE(r.output, error);
        // Exit code 1 stands for a failed operation. The reload case ends with 0 despite its
        // message, because the table stays usable.
        QCOMPARE(r.exitCode, error.isEmpty() || mode == "table-reload" ? 0 : 1);
        // Listed before this process opens a table there, so it shows what the helper left behind.
        const QStringList left = QDir(work).entryList(QDir::Files | QDir::Hidden);
        if (error.isEmpty()) {
            AccountTable t;
            // The table's file name is relative, so the current directory must change before Open.
            // The helper has added the record "neu".
            QDir::setCurrent(work);
            t.Open();
            QCOMPARE(Names(t), (QStringList{"a", "b", "c", "neu"}));
            QCOMPARE(FileMode(file), 0600u);
        } else {
            // After a refused save the old bytes are intact and no temp file remains.
            QCOMPARE(ReadFileBytes(file), before);
            QCOMPARE(left, fileMode ? QStringList{"Kuvertix.cds"} : QStringList{});
        }
    }

    // The start-up's write on a full disk (a small tmpfs in a private mount namespace): the
    // table holds what it read and stays usable, and a later save succeeds once there is room.
    void fullDiskAtReload() {
        if (geteuid() != 0)
            QSKIP("a private mount namespace needs root");
        // The bytes, and the path below, are prepared before the fork because the child must do
        // without Qt.
        const QByteArray three = SavedThree();
        const std::string dir = QFile::encodeName(sandbox->Root() + "/voll").toStdString();
        QVERIFY(mkdir(dir.c_str(), 0700) == 0);
        int out[2];
        QVERIFY(pipe(out) == 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // No Qt here: the child reports one line and ends (a crash ends it too).
            std::signal(SIGABRT, SIG_DFL);
            // The child inherits the parent's signal handlers; the default action lets a crash
            // simply end it.
            std::signal(SIGSEGV, SIG_DFL);
            close(out[0]);
            // The private mount namespace keeps the tmpfs out of sight of other processes, and it
            // vanishes with the child. Exit code 77 means that this setup is not permitted here
            // and the test is skipped; 78 below is a real failure.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0 || chdir(dir.c_str()))
                _exit(77);
            std::string report;
            // Adds "ok|" or the error text to the report, so one line shows the outcome of the
            // steps in their order.
            auto step = [&](const std::function<void()>& f) {
                try {
                    f();
                    report += "ok|";
                } catch (const Exception& e) {
                    report += std::string(e.what()) + "|";
                }
            };
            const int fd = open("Kuvertix.cds", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, three.constData(), size_t(three.size())) != three.size())
                _exit(78);
            close(fd);
            const int filler = open("fueller", O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'x');
            // Writes until the disk is full and write reports an error.
            while (write(filler, block.data(), block.size()) > 0) {
            }
            close(filler);
            AccountTable t;
            step([&] { t.Open(); });
            step([&] { t.Reload(); });
            step([&] { report += std::to_string(t.IDs().size()) + "|"; });
            step([&] { Add(t, "d"); });
            step([&] { t.SaveToFile(); });
            unlink("fueller");
            step([&] { t.SaveToFile(); });
            AccountTable back;
            step([&] { back.Open(); });
            report += std::to_string(back.RecordCount());
            (void)!write(out[1], report.data(), report.size());
            // _exit runs no destructors and no exit handlers, so the child does not clear away the
            // sandbox that the parent still uses.
            _exit(0);
        }
        // The parent's copy of the write end must be closed first, or the read loop would never
        // see the end of the data.
        close(out[1]);
        QByteArray report;
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            report.append(buf, n);
        close(out[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            QSKIP("no tmpfs in a private mount namespace here");
        QCOMPARE(WEXITSTATUS(status), 0);
        const QByteArray cannot = "Datei Kuvertix.cds kann nicht erstellt werden";
        // Open succeeds, Reload cannot write, three records remain, Add works in memory, the save
        // fails again, and once the filler is gone the save and a fresh Open succeed with four
        // records.
        QCOMPARE(report, "ok|" + cannot + "|3|ok|ok|" + cannot + "|ok|ok|4");
    }

    // A save killed at any moment leaves the old table or the new one, never a torn file.
    void killedSaves() {
        constexpr int Rows = 40;
        {
            AccountTable t;
            t.Open();
            // The password is the row's number repeated 255 times, so mixed-up or torn rows show
            // in the checks below. "g0" marks generation 0.
            for (int i = 0; i < Rows; ++i)
                Add(t, "g0", std::string(255, char(i)));
            t.Close();
        }
        std::mt19937 rng(42);
        int lastGeneration = 0;
        for (int round = 0; round < 25; ++round) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // Each generation rewrites every record and saves; the marker is its number.
                try {
                    AccountTable t;
                    t.Open();
                    // Continues after the generation found in the file: "g7" leads to 8. The loop
                    // has no end of its own; the parent's SIGKILL stops it.
                    for (int g = std::stoi(t.RecordAt(0).Verbindung.substr(1)) + 1;; ++g) {
                        for (int i = 0; i < Rows; ++i) {
                            t.SetCurrentIndex(i);
                            t.Edit();
                            t.SetField("Verbindung", "g" + std::to_string(g));
                            t.Post();
                        }
                        t.SaveToFile();
                    }
                } catch (...) {
                }
                // Reached only after an exception. The parent then finds a normal exit where it
                // expects a signal, and the test fails.
                _exit(3);
            }
            // Later rounds wait longer, so that some saves finish also on a slow machine.
            usleep(static_cast<useconds_t>(rng() % (4000 + 2000 * round)));
            // The wait is below 4 ms in the first round and below 52 ms in the last, so the kills
            // fall on different points of a save.
            kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFSIGNALED(status));
            AccountTable t;
            t.Open();
            QCOMPARE(t.RecordCount(), Rows);
            const std::string marker = t.RecordAt(0).Verbindung;
            for (int i = 0; i < Rows; ++i) {
                // One marker in all rows means that the file comes from a single save.
                QCOMPARE(t.RecordAt(i).Verbindung, marker);
                QCOMPARE(t.RecordAt(i).Passwort, std::string(255, char(i)));
            }
            const int g = std::stoi(marker.substr(1));
            // Equal is allowed, since the child may be killed before its first save is done. A
            // smaller number would mean that a finished save was lost.
            QVERIFY(g >= lastGeneration);
            lastGeneration = g;
        }
        // Without a finished save the rounds would pass on the untouched first table and prove
        // nothing.
        QVERIFY2(lastGeneration > 0, "no save finished");
        AccountTable t;
        t.Open();
        // The temp files of killed saves go once they have lain untouched for a while.
        for (const QString& name :
             QDir(sandbox->Work()).entryList({".Kuvertix.cds.tmp-*"}, QDir::Files | QDir::Hidden))
            QVERIFY(AgeFile(sandbox->Work() + "/" + name, 3600));
        // A single ordinary save clears away the aged temp files of the killed children.
        t.SaveToFile();
        QCOMPARE(QDir(sandbox->Work()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Kuvertix.cds"});
    }
};

// The class is declared in a .cpp file, so its generated meta-object code has to be included after
// it.
QTEST_GUILESS_MAIN(TestAccountTable)
#include "tst_accounttable.moc"
