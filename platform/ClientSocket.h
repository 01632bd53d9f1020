#pragma once
// Asynchronous client socket used as the connectivity probe: host lookup, service lookup
// (services database, or a number), connect; reports OnConnect or OnError.
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

enum class ErrorEvent { General, Send, Receive, Connect, Disconnect, Accept, Lookup };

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

    // Open starts a new attempt (abandoning one still under way) and returns at once.
    // Errors raised at once (no socket, refused start) throw ESocketError.
    void Open();
    void Close();
    bool Active() const;  // true from the connection until Close
    bool Trying() const;  // an attempt is under way

    // Bound of one connection attempt (lookups and connect), milliseconds.
    void SetConnectTimeout(int milliseconds);

    // Called under the dispatch guard, on the GUI thread, never from inside Open.
    std::function<void(ClientSocket& socket)> OnConnect;
    // errorCode in/out: set it to 0 and the socket raises nothing of its own.
    std::function<void(ClientSocket& socket, ErrorEvent event, int& errorCode)> OnError;
    // A failed lookup raises ESocketError
    // "Windows-Socket-Fehler: %s (%d), auf API '%s'" (system text, number, "ASync Lookup")
    // into the application's error box; no event.

private:
    struct Impl;
    Impl* d;
};
