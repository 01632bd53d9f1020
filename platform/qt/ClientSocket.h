// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asynchronous client socket used as the connectivity probe: host lookup, service lookup
// (services database, or a number), connect; reports OnConnect or OnError.
// What it does is the same on every system (platform/core/ClientSocketLogic.h).
#include "platform/core/ClientSocketLogic.h"

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    std::string Host() const;
    // Throws ESocketError "Der Wert kann nicht geändert werden, während der Socket aktiv ist"
    // when Active and the text differs without regard to case.
    void SetHost(const std::string& host);
    std::string Service() const;
    void SetService(const std::string& service); // "http"; a number stands for a port
    int Port() const;
    void SetPort(int port); // used when Service is empty

    // Open starts a new attempt (abandoning one still under way or a connection still open)
    // and returns at once; it throws nothing. A socket that can't be created raises
    // ESocketError "Es kann kein neuer Socket erzeugt werden" into the application's error
    // box (under the dispatch guard, later); the attempt is then over, without an event.
    void Open();
    void Close();        // in any state; nothing of the attempt reports afterwards
    bool Active() const; // true from the connection until Close
    bool Trying() const; // an attempt is under way

    // Bound of one connection attempt (lookups and connect), milliseconds; 20000 unless set.
    void SetConnectTimeout(int milliseconds);

    // Called under the dispatch guard, on the GUI thread, never from inside Open.
    std::function<void(ClientSocket& socket)> OnConnect;
    // A failed connection (refused 10061, timed out 10060, ...: Windows Sockets numbers) with
    // ErrorEvent::Connect; the attempt is already over when it is called. errorCode in/out:
    // set it to 0 and the socket raises nothing of its own; otherwise it raises
    // "Windows-Socket-Fehler: %s (%d), auf API 'ASync Connect'" into the error box.
    std::function<void(ClientSocket& socket, ErrorEvent event, int& errorCode)> OnError;
    // A failed lookup raises ESocketError
    // "Windows-Socket-Fehler: %s (%d), auf API '%s'" (system text, number, "ASync Lookup")
    // into the application's error box; no event. Numbers: 11001 host not found, 11002 no
    // answer in time (also a lookup that outlasts the bound), 11003 other failures, 11004 an
    // unknown service.
    // With OnLookupError set, that error goes to it instead of being raised (under the
    // dispatch guard, the attempt already over): the owner decides how it is shown.
    std::function<void(ClientSocket& socket, const std::exception& error)> OnLookupError;

private:
    struct Impl;
    Impl* d;
};
