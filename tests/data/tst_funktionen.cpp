// SPDX-License-Identifier: GPL-3.0-or-later
// Settings in the per-user store, the configuration values, the scrambling, the store's format.
#include "Exception.h"
#include "Files.h"
#include "Funktionen.h"
#include "RegFileFormat.h"
#include "RegFileStore.h"
#include "Sandbox.h"
#include "SettingsCases.h"

namespace {

const QByteArray Header(SettingsHeader.data(), qsizetype(SettingsHeader.size()));

// The real file store, counting the keys left open and refusing writes of one value name.
class WatchedStore : public RegistryStore {
public:
    int openKeys = 0;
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
        return n == refuse ? reg::AccessDenied : real.SetValue(k, n, t, d, s);
    }
    reg::Result CloseKey(reg::Key k) override {
        const reg::Result r = real.CloseKey(k);
        if (r == reg::Success)
            --openKeys;
        return r;
    }

private:
    reg::Result Count(reg::Result r) {
        if (r == reg::Success)
            ++openKeys;
        return r;
    }
    RegFileStore real;
};

} // namespace

class TestFunktionen : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox;
    WatchedStore* store = nullptr;

    QString StorePath() const { return sandbox->SettingsFile(); }
    void WriteStore(const QByteArray& text) {
        QVERIFY(QDir().mkpath(sandbox->Root() + "/config/Lindenhaus"));
        QVERIFY(WriteFileBytes(StorePath(), text));
    }
    QByteArray StoreText() const { return ReadFileBytes(StorePath()); }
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
        store = watched.get();
        SetCurrentUserRegistry(std::move(watched));
        FunktionenInitialisieren();
    }
    void cleanup() {
        SetCurrentUserRegistry(nullptr);
        store = nullptr;
        sandbox.reset();
    }

    void firstStartWithoutKey() {
        EinstellungenLesen();
        CheckSettings(15, 1, false, "", "");
        QVERIFY(!QFile::exists(StorePath()));
        QVERIFY(!QFile::exists(sandbox->Config()));

        EinstellungenSchreiben();
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(FileMode(StorePath()), 0600u);
        QCOMPARE(FileMode(sandbox->Root() + "/config/Lindenhaus"), 0700u);
        QCOMPARE(StoreText(), QByteArray("Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_CURRENT_USER\\Software]\n\n"
                                         "[HKEY_CURRENT_USER\\Software\\Lindenhaus]\n\n") +
                                  Header.mid(38) +
                                  "\"SpannePOP\"=dword:0000000f\n"
                                  "\"SpanneINet\"=dword:00000001\n"
                                  "\"AudioAn\"=dword:00000000\n"
                                  "\"Audiodatei\"=\"\"\n"
                                  "\"Testserver\"=\"\"\n\n");
        // The empty text is one zero byte.
        reg::Key key = 0;
        QCOMPARE(store->OpenKey("\\Software\\Lindenhaus\\Kuvertix", &key), reg::Success);
        reg::Type type = 0;
        std::uint32_t size = 0;
        QCOMPARE(store->QueryValue(key, "TESTSERVER", &type, &size), reg::Success);
        QCOMPARE(type, reg::Sz);
        QCOMPARE(size, 1u);
        store->CloseKey(key);
    }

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
        QFETCH(int, pop);
        QFETCH(int, inet);
        QFETCH(bool, audio);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, server);
        CheckSettings(pop, inet, audio, file.constData(), server.constData());
        QCOMPARE(StoreText(), before);
    }

    void writeBack() {
        WriteStore(Header + "\"audioan\"=dword:00000002\n"
                            "\"Audiodatei\"=hex(2):25,48,4f,4d,45,25,2f,61,00\n"
                            "\"Kontenschluessel\"=\"geheim\"\n");
        EinstellungenLesen();
        Testserver = std::string("a\0b", 3);
        EinstellungenSchreiben();
        QCOMPARE(store->openKeys, 0);
        const QByteArray text = StoreText();
        QVERIFY2(text.contains("\"audioan\"=dword:00000001\n"), text);
        QVERIFY2(text.contains("\"Audiodatei\"=\"%HOME%/a\"\n"), text);
        QVERIFY2(text.contains("\"Kontenschluessel\"=\"geheim\"\n"), text);
        QVERIFY2(text.contains("\"Testserver\"=\"a\"\n"), text);
        FunktionenInitialisieren();
        EinstellungenLesen();
        CheckSettings(15, 1, true, "%HOME%/a", "a");
    }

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
        OpenForNobody(sandbox->Root());
        const QString config = sandbox->Config();
        WriteStore(Header + "\"SpannePOP\"=dword:00000001\n");
        const QByteArray before = StoreText();
        GiveToNobody(config, 0755);
        GiveToNobody(StorePath(), 0600);
        GiveToNobody(config + "/Lindenhaus", 0500); // the new file cannot be made beside it
        HelperResult r;
        QString whyNot;
        if (!RunHelperAsNobody(sandbox->Config(), "settings-write", {"XDG_CONFIG_HOME=" + config},
                               r, whyNot))
            QSKIP(qPrintable(whyNot));
        QCOMPARE(r.output, QString("Konnte Daten für 'SpannePOP' nicht setzen"));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(StoreText(), before);

        // A key that can be neither opened nor created is passed over in silence.
        const QString other = sandbox->Root() + "/other";
        QVERIFY(QDir().mkpath(other));
        chmod(QFile::encodeName(other), 0755);
        if (!RunHelperAsNobody(other, "settings-write", {"XDG_CONFIG_HOME=" + other}, r, whyNot))
            QSKIP(qPrintable(whyNot));
        QCOMPARE(r.output, QString());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!QFile::exists(other + "/Lindenhaus"));
    }

    void malformedStore() {
        WriteStore(Header + "\"SpannePOP\"=dword:xyz\n");
        const QByteArray before = StoreText();
        for (auto step : {EinstellungenLesen, EinstellungenSchreiben}) {
            try {
                step();
                QFAIL("no error");
            } catch (const ERegistryException& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         "Die Einstellungsdatei " + StorePath() + " ist fehlerhaft (Zeile 4)");
            }
        }
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(StoreText(), before);
        CheckSettings(15, 1, false, "", "");
    }

    void staleTempRemoved() {
        WriteStore(Header);
        const QString stale = sandbox->Root() + "/config/Lindenhaus/.Kuvertix.reg.tmp-Ab12Cd";
        QVERIFY(WriteFileBytes(stale, "half"));
        EinstellungenSchreiben();
        QVERIFY(!QFile::exists(stale));
        QCOMPARE(QDir(sandbox->Root() + "/config/Lindenhaus").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Kuvertix.reg"});
    }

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
        QCOMPARE(Kodieren("ab", " "), Kodieren("ab", "e1"));
        QCOMPARE(store->openKeys, 0);
        QCOMPARE(StoreText(), before);
    }

    void kodieren_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        for (const KodierenCase& c : KodierenCases)
            QTest::newRow(c.name) << QByteArray(c.text.data(), qsizetype(c.text.size()))
                                  << QByteArray(c.key.data(), qsizetype(c.key.size()))
                                  << QByteArray(c.expected.data(), qsizetype(c.expected.size()));
    }
    void kodieren() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        const std::string t = text.toStdString(), k = key.toStdString();
        const std::string r = Kodieren(t, k);
        QCOMPARE(QByteArray::fromStdString(r), expected);
        QCOMPARE(Kodieren(r, k), t);
    }

    void kodierenBlankKey() {
        std::string all;
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>(c);
        const std::string viaDefault = Kodieren(all, Ersatzschluessel());
        for (const std::string& blank :
             {std::string(), std::string("   "), std::string("\t\n \r"), std::string("\0 \x20", 3)})
            QCOMPARE(Kodieren(all, blank), viaDefault);
        QCOMPARE(Kodieren(Kodieren(all, Kontenschluessel()), Kontenschluessel()), all);
    }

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
        QVERIFY(text.find("\"Q\\\"uo\\\\te\"=\"C:\\\\\\\"x\\\"\"\n") != std::string::npos);
        QVERIFY(text.find("\"dw\"=dword:8000000f\n") != std::string::npos);
        QVERIFY(text.find("\"latin1\"=hex(1):e4,00\n") != std::string::npos);
        QVERIFY(text.find("\"qword\"=hex(b):01,") != std::string::npos);
        QVERIFY(text.find(",\\\n  ") != std::string::npos); // long lists are wrapped
        const RegDocument back = ParseRegText(text);
        QCOMPARE(back.sections.size(), std::size_t(1));
        QCOMPARE(back.sections[0].values.size(), doc.sections[0].values.size());
        for (std::size_t i = 0; i < doc.sections[0].values.size(); ++i) {
            QCOMPARE(back.sections[0].values[i].name, doc.sections[0].values[i].name);
            QCOMPARE(back.sections[0].values[i].type, doc.sections[0].values[i].type);
            QCOMPARE(back.sections[0].values[i].data, doc.sections[0].values[i].data);
        }
        QCOMPARE(FormatRegText(back), text);
        // Windows line ends and a byte order mark, as an export from the registry editor has.
        const RegDocument crlf = ParseRegText(
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[K]\r\n\"a\"=dword:1\r\n");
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
        QTest::newRow("open continuation") << Header + "\"a\"=hex:01,\\\n" << 4;
        QTest::newRow("deleting value") << Header + "\"a\"=-\n" << 4;
        QTest::newRow("junk after text") << Header + "\"a\"=\"b\"c\n" << 4;
    }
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

QTEST_GUILESS_MAIN(TestFunktionen)
#include "tst_funktionen.moc"
