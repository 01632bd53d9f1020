// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle's poll over recording parts: the table of cases shared with the test under
// Wine.
#include "tests/mailwatch/CycleCases.h"
#include "tests/support/RecordingCycleParts.h"
#include "tests/support/Sandbox.h"

#include "platform/core/RegistryStore.h"

#include <QTest>

namespace {
// The system's store, counting the keys opened (each a read of the store when it changed).
class CountingStore : public RegistryStore {
public:
    int opens = 0;
    reg::Result OpenKey(const std::string& p, reg::Key* k) override {
        ++opens;
        return real_->OpenKey(p, k);
    }
    reg::Result CreateKey(const std::string& p, reg::Key* k) override {
        ++opens;
        return real_->CreateKey(p, k);
    }
    reg::Result QueryValue(reg::Key k, const std::string& n, reg::Type* t,
                           std::uint32_t* s) override {
        return real_->QueryValue(k, n, t, s);
    }
    reg::Result ReadValue(reg::Key k, const std::string& n, reg::Type* t, void* d,
                          std::uint32_t* s) override {
        return real_->ReadValue(k, n, t, d, s);
    }
    reg::Result SetValue(reg::Key k, const std::string& n, reg::Type t, const void* d,
                         std::uint32_t s) override {
        return real_->SetValue(k, n, t, d, s);
    }
    reg::Result CloseKey(reg::Key k) override { return real_->CloseKey(k); }

private:
    std::unique_ptr<RegistryStore> real_ = CreateRegistryStore();
};
} // namespace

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

    // Checks that are off (the timer stopped, as SpannePOP 0 leaves it after a probe) stay off
    // after a resume or when the network comes back; a running timer's cycle starts at once.
    // While the account table is empty a tick or a wake probes nothing and shows no box; tip
    // and timer stay as they are.
    void probeOnlyWhenThereIsSomethingToCheck() {
        FunktionenInitialisieren();
        AccountTable table(sandbox.File("unused.cds").toStdString());
        table.Open();
        RecordingTimer timer;
        RecordingProbe probe;
        ScriptedMailboxClient client;
        RecordingPlayer player;
        RecordingDisplay display;
        RecordingBoxes boxes;
        RecordingLog log;
        PollResults results;
        CheckCycle cycle({timer, probe, client, player, display, boxes, log}, table, results);
        display.hint = "KuverTix - Sind Email auf dem Server";

        cycle.Timer1Timer();
        cycle.Woken();
        QCOMPARE(probe.opened, 0);
        QVERIFY(boxes.shown.empty());
        QCOMPARE(display.hint, std::string("KuverTix - Sind Email auf dem Server"));
        QCOMPARE(timer.interval, 60000u);

        table.Append();
        table.SetField("Verbindung", "Anna");
        table.SetField("Benutzername", "anna");
        table.Post();
        cycle.Timer1Timer();
        QCOMPARE(probe.opened, 1);
        cycle.Woken();
        QCOMPARE(probe.opened, 2);

        // A probe that connects with SpannePOP 0 stops the timer: no wake starts a check.
        SpannePOP = 0;
        cycle.ClientSocket1Connect();
        client.RunPending();
        QCOMPARE(timer.interval, 0u);
        cycle.Woken();
        QCOMPARE(probe.opened, 2);
    }

    // The scrambling key is read once per poll, not once per account.
    void scramblingKeyOncePerPoll() {
        sandbox.WriteSettings({"\"Kontenschluessel\"=\"k\""});
        auto counting = std::make_unique<CountingStore>();
        CountingStore* store = counting.get();
        SetCurrentUserRegistry(std::move(counting));
        const CycleCase& c = CycleCases[0];
        const CycleOutcome out = RunCycleCase(c, sandbox.File("key.cds").toStdString());
        const int opens = store->opens;
        SetCurrentUserRegistry(nullptr);
        QCOMPARE(out.total, c.expected.total);
        // One key per account as the table is filled, then one for the whole poll.
        QCOMPARE(opens, int(c.accounts.size()) + 1);
    }

private:
    Sandbox sandbox;
};

QTEST_GUILESS_MAIN(TestCheckCycle)
#include "tst_checkcycle.moc"
