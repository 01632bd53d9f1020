// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scripted POP3 server of the Windows tests: a loopback listener on a thread of its own
// (blocking Winsock calls), one client at a time, playing a script (Pop3FailureCases.h): step 0
// on accepting, step i after the i-th line received; steps beyond the script are silence. Every
// line it received is kept.
#include "tests/support/Pop3FailureCases.h"

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays a script to TCP clients on loopback, so that a test can watch how a client copes with
// given replies. The constructor binds a port and starts a thread in Serve(), which takes a
// client, plays the script from step 0 and moves on one step for each line received. The
// destructor wakes that thread and joins it. mutex_ guards lines_, received_ and client_, which
// are used from both sides; stop_ and connections_ are atomic instead.
class WinScriptedPop3Server {
public:
    explicit WinScriptedPop3Server(std::vector<ScriptLine> script) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        // The address asks for port 0, so the system picks a free one and getsockname() has to
        // read it back. When a call fails, port_ stays 0 and no thread starts.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~WinScriptedPop3Server() {
        // Set before client_ is looked at: a client registered too late for the shutdown below
        // then meets stop_ before its first recv(). Closing the listener ends a blocked accept().
        stop_ = true;
        closesocket(listener_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (client_ != INVALID_SOCKET)
                shutdown(client_, SD_BOTH);
        }
        if (thread_.joinable())
            thread_.join();
    }
    WinScriptedPop3Server(const WinScriptedPop3Server&) = delete;
    WinScriptedPop3Server& operator=(const WinScriptedPop3Server&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_; }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // False when the connection is over.
    bool Step(SOCKET s, std::size_t index) {
        if (index >= script_.size())
            return true;
        const ScriptLine& step = script_[index];
        std::string bytes = step.bytes;
        if (step.kind == ScriptLine::Say)
            bytes += "\r\n";
        if (step.kind != ScriptLine::Quiet && !bytes.empty())
            send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        return step.kind != ScriptLine::Hangup;
    }

    void Serve() {
        while (!stop_) {
            SOCKET s = accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            ++connections_;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = s;
            }
            std::size_t step = 0;
            bool open = Step(s, step++);
            std::string pending;
            char buffer[4096];
            while (open && !stop_) {
                const int n = recv(s, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(n));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(n));
                }
                // One recv() can bring several lines or part of one: from "USER a\r\nPA" the line
                // "USER a" is taken and "PA" waits in pending. After a hangup step, lines still
                // waiting show up in received_ but not in lines_.
                for (std::size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    {
                        // Stored before the step is played, so that a client holding the reply can
                        // rely on its line being in Lines().
                        std::lock_guard<std::mutex> lock(mutex_);
                        lines_.push_back(line);
                    }
                    open = Step(s, step++);
                }
            }
            {
                // Cleared before closesocket(), so that the destructor can't shut down a handle
                // already closed.
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = INVALID_SOCKET;
            }
            closesocket(s);
        }
    }

    std::vector<ScriptLine> script_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string received_;
    std::thread thread_;
};
