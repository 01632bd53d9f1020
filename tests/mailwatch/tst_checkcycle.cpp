// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle's poll over recording parts: the table of cases shared with the test under
// Wine.
#include "tests/mailwatch/CycleCases.h"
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
