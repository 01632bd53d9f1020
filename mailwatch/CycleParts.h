// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the check cycle needs of the platform, as small interfaces: the check timer, the
// connectivity probe, the POP3 client, the sound player, the notification icon, the failure
// log. Each toolkit provides them over its own components (CycleAdapters.h adapts components
// with the usual member names).
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class CheckTimer {
public:
    virtual ~CheckTimer() = default;
    virtual std::uint32_t Interval() const = 0;
    // A different interval restarts the countdown, the same one leaves it running, 0 stops it.
    virtual void SetInterval(std::uint32_t milliseconds) = 0;
};

// The probe: a connection attempt to a host whose result comes to the cycle's
// ClientSocket1Connect, ClientSocket1Error or LookupFailed.
class ProbeSocket {
public:
    virtual ~ProbeSocket() = default;
    virtual std::string Host() const = 0;
    virtual void SetHost(const std::string& host) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
};

// The POP3 client: Connect logs in and counts (STAT), Disconnect ends the session (QUIT).
// Each reports once, later, through its callback; error is null on success.
class MailboxClient {
public:
    using Done = std::function<void(std::exception_ptr error)>;
    virtual ~MailboxClient() = default;
    virtual void SetLogin(const std::string& host, const std::string& user,
                          const std::string& password) = 0;
    virtual void Connect(Done done) = 0;
    virtual std::int32_t MessageCount() const = 0;
    virtual void Disconnect(Done done) = 0;
    virtual bool Busy() const = 0;
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Opens and plays the file. A file that can't be opened throws EMediaError, or, for a
    // player that checks it while it plays, goes to CheckCycle::SoundFileFailed later. A
    // playback that can't start (no device) is dropped without a message.
    virtual void PlayFile(const std::string& fileName) = 0;
};

// The notification icon: its tip and its picture.
class MailDisplay {
public:
    enum class Envelope { Closed, Open };
    virtual ~MailDisplay() = default;
    virtual void SetHint(const std::string& hint) = 0;
    virtual void ShowEnvelope(Envelope envelope) = 0;
};

// Where a failed account's line goes: standard error on Linux, a log file on Windows.
class FailureLog {
public:
    virtual ~FailureLog() = default;
    virtual void WriteLine(const std::string& line) = 0;
};

// The desktop's notification of new mail, with the open envelope as its picture.
class MailNotifier {
public:
    virtual ~MailNotifier() = default;
    virtual void NewMail(const std::string& summary, const std::string& body) = 0;
};
