// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle's poll over recording parts under Wine: the cases of every system.
#include "tests/mailwatch/CycleCases.h"

#include <gtest/gtest.h>

TEST(CheckCycleWin32, Poll) {
    for (const CycleCase& c : CycleCases) {
        SCOPED_TRACE(c.title);
        const CycleOutcome out = RunCycleCase(c, "kuvertix-unused-test-table.cds");
        EXPECT_EQ(out.total, c.expected.total);
        EXPECT_EQ(out.hint, c.expected.hint);
        EXPECT_EQ(out.envelopeOpen, c.expected.envelopeOpen);
        EXPECT_EQ(out.accounts, c.expected.accounts);
        EXPECT_EQ(out.failed, c.expected.failed);
        EXPECT_EQ(out.log, c.expected.log);
    }
}
