// The SIP UDP listener of a test program: opened on a free loopback port
// as the daemon opens it, each datagram served by HandleSIPDatagram.
#pragma once

#include <exception>

#include "net/socket/ServerSocket.h"
#include "sip/SIPServices.h"
#include "testsupport/LoopbackPorts.h"

namespace corvane::testing {

// Opens Socket as the SIP UDP listener; the port it listens on, or 0.
inline int OpenSIPTestListener(TServerSocket& socket) {
    for (int attempt = 0; attempt < 20 && !socket.GetActive(); ++attempt) {
        const int port = FreeLoopbackPort();
        socket.SetAddress("127.0.0.1");
        socket.SocketType = stUDP;
        socket.Port = static_cast<std::uint16_t>(port);
        socket.OnGetThread = [](TObject*, TServerClientWinSocket* client,
                                TServerClientThread*& thread) {
            thread = nullptr;
            HandleSIPDatagram(client);
        };
        try {
            socket.Open();
        } catch (const std::exception&) {
            socket.Close();
        }
    }
    return socket.GetActive() ? socket.Port : 0;
}

}  // namespace corvane::testing
