// SPDX-License-Identifier: GPL-3.0-or-later
// A small X session manager for tests, over the real protocol (XSMP through libSM and ICE):
// clients connect through the address it prints; "logout" on its standard input asks every
// client to save itself for a shutdown with any interaction allowed and grants each interaction
// request; a client that cancelled is told that the shutdown is cancelled, and "die" ends the
// session of the others (so that a test can look at what they saved before they end). One line
// per event on standard output:
//     LISTEN <address>             the value for SESSION_MANAGER
//     CLIENT                       a client registered
//     SAVE_YOURSELF                the save request went out
//     INTERACT_REQUEST <type>      a client asks to interact (0: errors only, 1: normal)
//     INTERACT_DONE <cancel>       it is done (1: it cancels the shutdown)
//     SAVE_DONE <success>          it has saved
//     CANCELLED                    the shutdown is cancelled: the session goes on
//     DIE                          the session ends ("die")
//     CLOSED                       a client closed its connection
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Client {
    SmsConn conn = nullptr;
    bool cancelled = false;
    bool saved = false; // saved for the shutdown, waiting for "die"
};
std::vector<Client*> clients;
int clientCounter = 0;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Client* Of(SmPointer data) {
    return static_cast<Client*>(data);
}

Status RegisterClient(SmsConn conn, SmPointer, char* previousId) {
    std::free(previousId);
    char id[64];
    std::snprintf(id, sizeof id, "1kuvertixtest%d", ++clientCounter);
    char* copy = static_cast<char*>(std::malloc(std::strlen(id) + 1));
    std::strcpy(copy, id);
    SmsRegisterClientReply(conn, copy);
    Say("CLIENT");
    return 1;
}

void InteractRequest(SmsConn conn, SmPointer, int dialogType) {
    Say("INTERACT_REQUEST " + std::to_string(dialogType));
    SmsInteract(conn);
}

void InteractDone(SmsConn, SmPointer data, Bool cancelShutdown) {
    Say(std::string("INTERACT_DONE ") + (cancelShutdown ? "1" : "0"));
    if (cancelShutdown)
        Of(data)->cancelled = true;
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void SaveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}

void SaveYourselfDone(SmsConn conn, SmPointer data, Bool success) {
    Say(std::string("SAVE_DONE ") + (success ? "1" : "0"));
    if (Of(data)->cancelled) {
        SmsShutdownCancelled(conn);
        Of(data)->cancelled = false;
        Say("CANCELLED");
    } else {
        Of(data)->saved = true;
    }
}

void CloseConnection(SmsConn conn, SmPointer data, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    Say("CLOSED");
    for (auto it = clients.begin(); it != clients.end(); ++it)
        if (*it == Of(data)) {
            clients.erase(it);
            break;
        }
    SmsCleanUp(conn); // the ICE connection goes when its peer has closed it
    delete Of(data);
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}
void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
void GetProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status NewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* client = new Client{conn};
    clients.push_back(client);
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    callbacks->register_client.manager_data = client;
    callbacks->interact_request.manager_data = client;
    callbacks->interact_done.manager_data = client;
    callbacks->save_yourself_request.manager_data = client;
    callbacks->save_yourself_phase2_request.manager_data = client;
    callbacks->save_yourself_done.manager_data = client;
    callbacks->close_connection.manager_data = client;
    callbacks->set_properties.manager_data = client;
    callbacks->delete_properties.manager_data = client;
    callbacks->get_properties.manager_data = client;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

// Only this machine's test programs connect (local transports): any host is accepted.
Bool AnyHost(char*) {
    return True;
}

} // namespace

int main() {
    // A client that goes away is an IO error on its connection, not the end of this program.
    IceSetIOErrorHandler([](IceConn) {});
    char error[256] = {};
    if (!SmsInitialize("kuvertix-tests", "1", NewClient, nullptr, AnyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
    char* address = IceComposeNetworkIdList(count, listeners);
    Say(std::string("LISTEN ") + address);
    std::free(address);

    std::vector<IceConn> connections;
    std::string input;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn c : connections)
            fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return 0; // the test closed our input: the end
            input.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t at; (at = input.find('\n')) != std::string::npos;) {
                const std::string command = input.substr(0, at);
                input.erase(0, at + 1);
                if (command == "logout") {
                    for (Client* c : clients)
                        SmsSaveYourself(c->conn, SmSaveBoth, True, SmInteractStyleAny, False);
                    Say("SAVE_YOURSELF");
                } else if (command == "die") {
                    for (Client* c : clients)
                        if (c->saved)
                            SmsDie(c->conn);
                    Say("DIE");
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus status;
            IceConn c = IceAcceptConnection(listeners[i], &status);
            if (!c)
                continue;
            // Until the connection is set up, its messages are processed here.
            IceConnectStatus state;
            while ((state = IceConnectionStatus(c)) == IceConnectPending)
                if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            if (state == IceConnectAccepted)
                connections.push_back(c);
            else
                IceCloseConnection(c);
        }
        const std::size_t first = 1 + static_cast<std::size_t>(count);
        std::vector<IceConn> gone;
        for (std::size_t i = 0; i < connections.size(); ++i)
            if (fds[first + i].revents &&
                IceProcessMessages(connections[i], nullptr, nullptr) == IceProcessMessagesIOError)
                gone.push_back(connections[i]);
        for (IceConn c : gone) {
            for (auto it = connections.begin(); it != connections.end(); ++it)
                if (*it == c) {
                    connections.erase(it);
                    break;
                }
            IceSetShutdownNegotiation(c, False);
            IceCloseConnection(c);
        }
    }
}
