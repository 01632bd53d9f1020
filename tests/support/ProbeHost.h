// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connectivity probe's test host for a whole check cycle: 127.0.0.1 on the http port (the
// program's Testserver set to "127.0.0.1"). Port 80 needs root; another run on this machine may
// hold it for its own cycle, so the listen waits (bounded) for it.
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTest>
#include <unistd.h>

class ProbeHost {
public:
    static bool Possible() { return getuid() == 0; }
    // False when the port is still taken when the wait ends.
    bool Listen(int ms = 120000) {
        QDeadlineTimer deadline(ms);
        while (!server.listen(QHostAddress::LocalHost, 80)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(100);
        }
        return true;
    }
    bool Probed() const { return server.hasPendingConnections(); }

    QTcpServer server;
};
