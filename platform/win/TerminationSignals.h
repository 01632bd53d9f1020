// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns another program's request to end this one (taskkill without /F, a shutdown tool: they
// post WM_CLOSE to the program's top-level windows) into one call on the GUI thread, the Win32
// counterpart of SIGTERM. A WM_CLOSE that is posted, in any message loop of the thread, is
// taken for that request and reaches no window; the user's close of a window is sent, not
// posted, and goes on as before. The program's own code closes its windows by sending.
#include "platform/win/Toolkit.h"

#include <functional>

class TerminationSignals : public ToolkitComponent {
public:
    // Watches the GUI thread; one instance per process. onSignal runs under the dispatch guard
    // with 15 (SIGTERM), once: the program ends on it.
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal,
                                ToolkitComponent* owner = nullptr);
    ~TerminationSignals() override;

    // True once a request has arrived (also before the message loop runs).
    bool Received() const { return received_; }

private:
    friend struct TerminationHook;
    void Requested();
    std::function<void(int)> onSignal_;
    void* hook_ = nullptr;
    ToolkitWindow* window_ = nullptr;
    bool received_ = false;
    bool pending_ = false;
};
