// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check cycle's parts over a toolkit's components that have the usual members (a Timer with
// Interval/SetInterval, a ClientSocket with Host/SetHost/Open/Close, a Pop3Client with
// Host/UserID/Password/Connect/MessageCount/Disconnect/Busy, a MediaPlayer with
// FileName/Open/Play/Close). Each toolkit instantiates them with its own types.
#include "mailwatch/CycleParts.h"

#include <cstdio>
#include <utility>

template <typename Timer> class TimerPart final : public CheckTimer {
public:
    explicit TimerPart(Timer& timer) : timer_(timer) {}
    std::uint32_t Interval() const override { return timer_.Interval(); }
    void SetInterval(std::uint32_t milliseconds) override { timer_.SetInterval(milliseconds); }

private:
    Timer& timer_;
};

template <typename Socket> class ProbePart final : public ProbeSocket {
public:
    explicit ProbePart(Socket& socket) : socket_(socket) {}
    std::string Host() const override { return socket_.Host(); }
    void SetHost(const std::string& host) override { socket_.SetHost(host); }
    void Open() override { socket_.Open(); }
    void Close() override { socket_.Close(); }

private:
    Socket& socket_;
};

template <typename Client> class MailboxPart final : public MailboxClient {
public:
    explicit MailboxPart(Client& client) : client_(client) {}
    void SetLogin(const std::string& host, const std::string& user,
                  const std::string& password) override {
        client_.Host = host;
        client_.UserID = user;
        client_.Password = password;
    }
    void Connect(Done done) override { client_.Connect(std::move(done)); }
    std::int32_t MessageCount() const override { return client_.MessageCount(); }
    void Disconnect(Done done) override { client_.Disconnect(std::move(done)); }
    bool Busy() const override { return client_.Busy(); }

private:
    Client& client_;
};

template <typename Player> class SoundPart final : public SoundPlayer {
public:
    explicit SoundPart(Player& player) : player_(player) {}
    void PlayFile(const std::string& fileName) override {
        player_.FileName = fileName;
        player_.Open();
        if (!player_.Play())
            player_.Close(); // no player: no sound, no message
    }

private:
    Player& player_;
};

// The notification icon with the two envelope icons; an icon pointer still null (the icons are
// made at start-up, after the settings are read) leaves the picture as it is.
template <typename TrayIcon, typename Icon> class TrayPart final : public MailDisplay {
public:
    TrayPart(TrayIcon& tray, Icon* const& closed, Icon* const& open)
        : tray_(tray), closed_(closed), open_(open) {}
    void SetHint(const std::string& hint) override { tray_.SetHint(hint); }
    void ShowEnvelope(Envelope envelope) override {
        if (Icon* icon = envelope == Envelope::Open ? open_ : closed_)
            tray_.SetIcon(*icon);
    }

private:
    TrayIcon& tray_;
    Icon* const& closed_;
    Icon* const& open_;
};

// The desktop's notifier, with the open envelope (null until the icons are made: none then).
template <typename Notifier, typename Icon> class NotifierPart final : public MailNotifier {
public:
    NotifierPart(Notifier& notifier, Icon* const& open) : notifier_(notifier), open_(open) {}
    void NewMail(const std::string& summary, const std::string& body) override {
        notifier_.Show(summary, body, open_);
    }

private:
    Notifier& notifier_;
    Icon* const& open_;
};

// Failure lines on standard error (the session's log).
class StderrLog final : public FailureLog {
public:
    void WriteLine(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};
