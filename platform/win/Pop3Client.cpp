// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/Pop3Client.h"

#include "platform/core/Network.h"
#include "platform/core/Pop3Transport.h"
#include "platform/core/TlsEngine.h"

#include <utility>

// Passes the calls of the client on to a Pop3Transport, which does the work and reports through
// the callback. The public settings are plain fields, so they take effect when Connect copies them
// over; Disconnect copies the time-out alone.
struct Pop3Client::Impl {
    Pop3Transport transport{SystemNetwork()};
};

Pop3Client::Pop3Client(ToolkitComponent* owner) : ToolkitComponent(owner), d(new Impl) {}

Pop3Client::~Pop3Client() {
    delete d;
}

void Pop3Client::Connect(Done done) {
    Pop3Transport& t = d->transport;
    // While an operation is under way its settings stay untouched; the call is still handed on,
    // and the transport answers it.
    if (!t.Busy()) {
        t.Host = Host;
        t.Port = Port;
        t.TimeOut = TimeOut;
        t.UserID = UserID;
        t.Password = Password;
    }
    t.Connect(std::move(done));
}

std::int32_t Pop3Client::MessageCount() const {
    return d->transport.MessageCount();
}

void Pop3Client::Disconnect(Done done) {
    d->transport.TimeOut = TimeOut;
    d->transport.Disconnect(std::move(done));
}

bool Pop3Client::Connected() const {
    return d->transport.Connected();
}

bool Pop3Client::Busy() const {
    return d->transport.Busy();
}

void Pop3Client::SetTestCaCertificates(const std::string& pem) {
    // Tls() can be null where no TLS is available; the certificates are then ignored.
    if (TlsContext* tls = SystemNetwork().Tls())
        tls->SetTestCaCertificates(pem);
}
