// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle's poll over recording parts: the table of cases shared with the test under
// Wine.
#include "tests/mailwatch/CycleCases.h"
#include "tests/support/Sandbox.h"

#include <QTest>

class TestCheckCycle : public QObject {
    Q_OBJECT
private slots:
    void poll_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < CycleCases.size(); ++i)
            QTest::newRow(CycleCases[i].title) << static_cast<int>(i);
    }
    void poll() {
        QFETCH(int, index);
        const CycleCase& c = CycleCases[static_cast<std::size_t>(index)];
        const CycleOutcome out = RunCycleCase(c, sandbox.File("unused.cds").toStdString());
        QCOMPARE(out.total, c.expected.total);
        QCOMPARE(out.hint, c.expected.hint);
        QCOMPARE(out.envelopeOpen, c.expected.envelopeOpen);
        QCOMPARE(out.accounts, c.expected.accounts);
        QCOMPARE(out.failed, c.expected.failed);
        QCOMPARE(out.log, c.expected.log);
    }

private:
    Sandbox sandbox;
};

QTEST_GUILESS_MAIN(TestCheckCycle)
#include "tst_checkcycle.moc"
