// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network of the Win32 program (SystemNetwork()): everything runs on the GUI thread over
// one message-only window, so any message loop drives it, a modal box's loop included.
// - timers: SetTimer, checked against the performance counter and armed again for what is
//   left when the system's tick comes early;
// - sockets: non-blocking Winsock sockets whose readiness comes by WSAAsyncSelect, each watch
//   with a window message of its own, so a notice still queued for a closed socket (or for a
//   later socket with the same handle) reaches nobody;
// - Guarded: the application's dispatch guard (Dispatch in Application.h);
// - lookups: GetAddrInfoExW with a completion routine, which posts the answer to the window;
//   an answer nobody waits for any more (cancelled, or the lookup outlasted its bound: Wine
//   gives no cancel handle) is freed unread;
// - TLS: Schannel (SchannelTls.h).
#include "platform/core/Network.h"
