// SPDX-License-Identifier: GPL-3.0-or-later
// The shared byte and text helpers: UTF-8 safe cuts, control bytes in messages, little-endian
// numbers.
#include "platform/core/Text.h"

#include <QTest>

#include <string>

// Runs the byte and text helpers on fixed inputs. The data function fills a table of texts and
// byte limits, and utf8Cuts runs once per row: it asks for the cut length on the whole text, then
// for the complete length on the text already chopped at the limit, so both must land on the same
// letter boundary. The other tests work on literals, and the number test appends three values to
// one string and reads them back at their offsets.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void utf8Cuts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("cut");      // Utf8CutLength(text, max)
        QTest::addColumn<int>("complete"); // Utf8CompleteLength(text.left(max))
        QTest::newRow("short enough") << QByteArray("abc") << 5 << 3 << 3;
        QTest::newRow("ascii") << QByteArray("abcdef") << 4 << 4 << 4;
        QTest::newRow("before a two-byte letter") << QByteArray("ab\xC3\xBC") << 3 << 2 << 2;
        // The literal is split because "b" is a hex digit and would otherwise be read as part of
        // the \xBC escape.
        QTest::newRow("after a two-byte letter") << QByteArray("a\xC3\xBC"
                                                               "b")
                                                 << 3 << 3 << 3;
        QTest::newRow("inside a three-byte sign") << QByteArray("x\xE2\x82\xAC") << 3 << 1 << 1;
        QTest::newRow("inside a four-byte sign") << QByteArray("\xF0\x9F\x98\x80") << 3 << 0 << 0;
        QTest::newRow("whole four-byte sign") << QByteArray("\xF0\x9F\x98\x80z") << 4 << 4 << 4;
    }
    void utf8Cuts() {
        QFETCH(QByteArray, text);
        QFETCH(int, max);
        const std::string_view bytes(text.constData(), std::size_t(text.size()));
        QTEST(int(Utf8CutLength(bytes, std::size_t(max))), "cut");
        QTEST(int(Utf8CompleteLength(bytes.substr(0, std::size_t(max)))), "complete");
    }

    void controlBytes() {
        QVERIFY(IsBlank(' ') && IsBlank('\t') && !IsBlank('\n') && !IsBlank('a'));
        QVERIFY(IsControl('\0') && IsControl('\r') && IsControl(0x1f) && IsControl(0x7f));
        QVERIFY(!IsControl(' ') && !IsControl('~') && !IsControl(char(0xC3)));
        // The explicit length of 7 keeps the zero byte, where a plain literal would end.
        QCOMPARE(WithoutControlBytes(std::string("a\r\nb\x7f\0c", 7)), std::string("a??b??c"));
        QCOMPARE(MessageText(std::string(150, 'x') + "\n"), std::string(100, 'x'));
        // Six bytes cover "host" and both line-end bytes, so nothing of the second line gets
        // through.
        QCOMPARE(MessageText("host\r\nUSER x", 6), std::string("host??"));
    }

    void littleEndian() {
        std::string out;
        AppendLittleEndian(out, 0x12345678);
        AppendLittleEndian(out, 0xBEEF, 2);
        AppendLittleEndian(out, 0x1FF, 1); // only the low byte
        QCOMPARE(out, std::string("\x78\x56\x34\x12\xEF\xBE\xFF", 7));
        QCOMPARE(LittleEndian(std::string_view(out).substr(0, 4)), 0x12345678u);
        QCOMPARE(LittleEndian(std::string_view(out).substr(4, 2)), 0xBEEFu);
        QCOMPARE(LittleEndian(std::string_view(out).substr(6, 1)), 0xFFu);
        QCOMPARE(LittleEndian({}), 0u);
    }
};

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
