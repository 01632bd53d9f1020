// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program in a StatusNotifierItem host (the fake watcher on a private session bus):
// the tip the host reads, the menu the host draws from com.canonical.dbusmenu and the clicks it
// reports back, as a panel does it. Run through tests/support/with-xvfb-tray.sh --host sni.
#include "tests/support/X11Desktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class SniSession : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Desktop> desk;
    QString item; // the item's bus name

    static QByteArray WatcherLog() {
        QFile log(qEnvironmentVariable("KUVERTIX_TEST_SNI_LOG"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // The item registered after `seen` lines of the log.
    static QString ItemAfter(int seen) {
        const QList<QByteArray> lines = WatcherLog().split('\n');
        for (int i = seen; i < lines.size(); ++i)
            if (lines[i].startsWith("ITEM "))
                return QString::fromUtf8(lines[i].split(' ').value(1));
        return {};
    }
    QByteArray Busctl(const QStringList& args) const {
        return desk->Run("busctl", QStringList{"--user"} + args).toUtf8();
    }
    QJsonValue ItemProperty(const QString& property) const {
        const QByteArray reply =
            Busctl({"--json=short", "get-property", item, "/StatusNotifierItem",
                    "org.kde.StatusNotifierItem", property});
        return QJsonDocument::fromJson(reply).object()["data"];
    }
    void CallItem(const QString& method) const {
        Busctl({"call", item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, "ii",
                "10", "10"});
    }
    // The exported menu's top-level items: label -> id.
    QMap<QString, int> MenuItems(const QString& menuPath) const {
        const QByteArray layout =
            Busctl({"--json=short", "--", "call", item, menuPath, "com.canonical.dbusmenu",
                    "GetLayout", "iias", "0", "-1", "0"});
        // data: [revision, [id, {properties}, [children as variants]]]
        const QJsonArray root =
            QJsonDocument::fromJson(layout).object()["data"].toArray().at(1).toArray();
        QMap<QString, int> items;
        for (const QJsonValue& child : root.at(2).toArray()) {
            const QJsonArray entry = child.toObject()["data"].toArray();
            const QJsonObject properties = entry.at(1).toObject();
            const QString label = properties["type"].toObject()["data"].toString() == "separator"
                                      ? QString("-")
                                      : properties["label"].toObject()["data"].toString();
            items.insert(label, entry.at(0).toInt());
        }
        return items;
    }
    void Click(const QString& menuPath, int id) const {
        Busctl({"call", item, menuPath, "com.canonical.dbusmenu", "Event", "isvu",
                QString::number(id), "clicked", "i", "0", "0"});
    }
    void StartAndRegister() {
        const int seen = static_cast<int>(WatcherLog().split('\n').size()) - 1;
        QVERIFY(desk->Start());
        QTRY_VERIFY_WITH_TIMEOUT(!(item = ItemAfter(seen)).isEmpty(), 20000);
    }

private slots:
    void init() { desk = std::make_unique<Desktop>(); }
    void cleanup() { desk.reset(); }

    // At start the host reads the tip; the menu it draws holds "Einstellungen...", a separator
    // and "Beenden"; "Einstellungen..." chosen there opens the settings window.
    void tipAndExportedMenu() {
        StartAndRegister();
        // ToolTip: (icon name, icon pixmaps, title, text); the host shows the title.
        QTRY_COMPARE_WITH_TIMEOUT(ItemProperty("ToolTip").toArray().at(2).toString(),
                                  QString("KuverTix - Sind Email auf dem Server"), 10000);
        const QString menuPath = ItemProperty("Menu").toString();
        QVERIFY2(menuPath.startsWith('/'), qPrintable(menuPath));
        const QMap<QString, int> items = MenuItems(menuPath);
        QCOMPARE(items.keys(), (QStringList{"-", "Beenden", "Einstellungen..."}));

        Click(menuPath, items["Einstellungen..."]);
        ScreenWindow settings;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen", &settings), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk->FocusedWindowName(), QString("Einstellungen"), 10000);
        desk->Shot("sni-settings");
        // "Abbrechen" closes it.
        desk->Click(Desktop::InSettingsWindow(settings, 440 + 48, 264 + 12));
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Einstellungen"), 10000);

        // At the end the item leaves the bus.
        desk->Stop();
        QCOMPARE(desk->Program().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(WatcherLog().contains("GONE " + item.toUtf8()), 10000);
    }

    // A host's double click arrives as two activations: the settings window opens.
    void hostDoubleClickOpensSettings() {
        StartAndRegister();
        QTRY_VERIFY_WITH_TIMEOUT(ItemProperty("ToolTip").isArray(), 10000);
        CallItem("Activate");
        CallItem("Activate");
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen"), 10000);
        desk->Stop();
        QCOMPARE(desk->Program().exitCode(), 0);
    }

    // While the question is open the item still answers: the host's double click opens the
    // settings window, and "Beenden" again saves again and asks a second time.
    void itemAnswersWhileQuestionOpen() {
        StartAndRegister();
        QTRY_VERIFY_WITH_TIMEOUT(ItemProperty("Menu").isString(), 10000);
        const QString menuPath = ItemProperty("Menu").toString();
        const QMap<QString, int> items = MenuItems(menuPath);
        Click(menuPath, items["Beenden"]);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow(QString::fromUtf8("Bestätigung")), 10000);
        QVERIFY(QFile::exists(desk->SettingsFile()));

        CallItem("Activate");
        CallItem("Activate");
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen"), 10000);

        // The second "Beenden" writes the settings again...
        QVERIFY(QFile::remove(desk->SettingsFile()));
        Click(menuPath, items["Beenden"]);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->SettingsFile()), 10000);
        // ...and puts a second question on top of the first.
        QVERIFY(Desktop::WaitFor(
            [&] { return desk->CountWindows(QString::fromUtf8("Bestätigung")) == 2; }, 3000));
        desk->Shot("sni-question-settings");
        // "&Ja" to the (newest) question ends the program.
        if (desk->CountWindows(QString::fromUtf8("Bestätigung")) == 1)
            QVERIFY(desk->FocusWindow(QString::fromUtf8("Bestätigung")));
        desk->Keys({"alt+j"});
        QCOMPARE(desk->WaitForExit(), 0);
    }
};

QTEST_MAIN(SniSession)
#include "tst_e2e_sni.moc"
