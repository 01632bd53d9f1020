// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped icons: every .ico holds all its sizes in a form Qt's ico reader takes, with a
// real alpha channel, and the compiled-in stamped letter is reachable through the resources.
#include "platform/qt/IconImage.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QtTest>

#include <set>

namespace {
const std::set<int> IcoSizes{16, 22, 24, 32, 48, 64};

QString sourceFile(const char* name) {
    return QStringLiteral(KUVERTIX_SOURCE_DIR "/resources/") + QLatin1String(name);
}
} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void icoFileHoldsEverySize_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("closed envelope") << sourceFile("MailClose.ico");
        QTest::newRow("open envelope") << sourceFile("MailOpen.ico");
        QTest::newRow("stamped letter") << sourceFile("Brief.ico");
    }

    void icoFileHoldsEverySize() {
        QFETCH(QString, file);
        QImageReader reader(file, "ico");
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        QCOMPARE(reader.imageCount(), int(IcoSizes.size()));
        std::set<int> sizes;
        do {
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY(image.hasAlphaChannel());
            // Drawn with a transparent margin and an opaque body: a lost alpha channel or an
            // empty render shows here.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() * 3 / 4)), 255);
            sizes.insert(image.width());
        } while (reader.jumpToNextImage());
        QCOMPARE(sizes, IcoSizes);
    }

    void envelopesDifferAtTraySize() {
        const QImage closed = QImageReader(sourceFile("MailClose.ico"), "ico").read();
        const QImage open = QImageReader(sourceFile("MailOpen.ico"), "ico").read();
        QCOMPARE(closed.size(), QSize(16, 16));
        QCOMPARE(open.size(), QSize(16, 16));
        // The open envelope's raised flap reaches above the closed one's top edge.
        int closedTop = 16, openTop = 16;
        for (int y = 15; y >= 0; --y)
            for (int x = 0; x < 16; ++x) {
                if (qAlpha(closed.pixel(x, y)) > 128)
                    closedTop = y;
                if (qAlpha(open.pixel(x, y)) > 128)
                    openTop = y;
            }
        QVERIFY2(openTop + 2 <= closedTop,
                 qPrintable(QString("open top %1, closed top %2").arg(openTop).arg(closedTop)));
    }

    void iconImageKeepsAllSizes() {
        IconImage icon;
        icon.LoadFromFile(sourceFile("MailOpen.ico").toStdString());
        QVERIFY(!icon.Empty());
        QCOMPARE(int(icon.ToQIcon().availableSizes().size()), int(IcoSizes.size()));
    }

    void compiledInLetter() {
        const QIcon fromIco(QStringLiteral(":/icons/Brief.ico"));
        QVERIFY(!fromIco.isNull());
        QVERIFY(fromIco.availableSizes().contains(QSize(16, 16)));
        QVERIFY(fromIco.availableSizes().contains(QSize(64, 64)));
        const QPixmap png(QStringLiteral(":/icons/Brief.png"));
        QCOMPARE(png.size(), QSize(64, 64));
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
