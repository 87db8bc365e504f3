// The SIP UDP listener of a test program: opened on a free loopback port
// as the daemon opens it, each datagram served by HandleSIPDatagram (or
// by another datagram entry, QueueSIPDatagram as in the daemon).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "core/GlobalLocks.h"
#include "net/socket/ServerSocket.h"
#include "sip/SIPMessage.h"
#include "sip/SIPServices.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/UdpReceiver.h"

namespace corvane::testing {

// Opens Socket as the SIP UDP listener whose datagrams go to Serve; the
// port it listens on, or 0. The process's global locks are made first, as
// a service process makes them before its threads start: the listener, the
// datagram workers and the call timer share the call list under them.
inline int OpenSIPTestListener(TServerSocket& socket,
                               void (*serve)(TServerClientWinSocket*) = &HandleSIPDatagram) {
    CreateGlobalLocks(true);
    for (int attempt = 0; attempt < 20 && !socket.GetActive(); ++attempt) {
        const int port = FreeLoopbackPort();
        socket.SetAddress("127.0.0.1");
        socket.SocketType = stUDP;
        socket.Port = static_cast<std::uint16_t>(port);
        socket.OnGetThread = [serve](TObject*, TServerClientWinSocket* client,
                                     TServerClientThread*& thread) {
            thread = nullptr;
            serve(client);
        };
        try {
            socket.Open();
        } catch (const std::exception&) {
            socket.Close();
        }
    }
    return socket.GetActive() ? socket.Port : 0;
}

// What Peer gets before the answer to an OPTIONS it sends now to the
// listener on Port, in one text ('' when nothing). The listener takes the
// datagrams of its port one after another in the order they came, and
// sends what one makes it send before it takes the next: whatever the
// datagrams before this OPTIONS, from any peer, make it send to Peer comes
// before its answer.
inline std::string BeforeProbe(UdpReceiver& peer, int port) {
    static int probes = 0;
    const std::string n = std::to_string(++probes);
    const std::string callID = "probe-" + n + "@client.test";
    const std::string request = "OPTIONS sip:sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                std::to_string(peer.Port()) + ";branch=z9hG4bK-probe" + n +
                                ";rport\r\nFrom: <sip:alice@client.test>;tag=p" + n +
                                "\r\nTo: <sip:bob@sip.test>\r\nCall-ID: " + callID +
                                "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(peer.Send(port, request));
    std::string got;
    while (true) {
        const std::string datagram = peer.Receive(3000);
        if (datagram.empty()) {
            ADD_FAILURE() << "no answer to the probe";
            return got;
        }
        if (GetSIPHeader(datagram, "Call-ID: ", true, false) == callID) return got;
        got += datagram;
    }
}

}  // namespace corvane::testing
