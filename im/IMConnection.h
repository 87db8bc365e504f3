// The state of one XMPP connection, owned by the connection's own thread
// (im/IMServerThread.cpp): the stream and its negotiation flags, the
// element being handled with its common attributes, the reply the
// handlers leave for the stream, and the session object that the registry
// indexes once a resource is bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SessionRegistry.h"
#include "im/IMSessions.h"
#include "im/XMPPFramer.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "platform/codec/Zlibex.h"
#include "store/AccountRecord.h"

namespace corvane {

struct TIMConnection {
    TServerClientWinSocket* Socket = nullptr;  // nullptr for a connection built by a test
    std::int32_t ThreadNumber = 0;
    std::string Peer;
    std::string StreamID;
    bool TLSActive = false;
    bool Compressed = false;
    std::unique_ptr<TZStreamCompressor> Compressor;
    std::unique_ptr<TZStreamDecompressor> Decompressor;
    TXMPPFramer Framer;
    std::deque<TXMPPElement> Pending;
    TSocketEvent WakeEvent;
    TIMSessionObject Session;
    TSession Record{};
    bool Closing = false;
    bool HeaderSent = false;
    bool HeaderAccepted = false;
    std::string StreamTo, StreamFrom, StreamXmlns;
    bool ServerStream = false;
    bool SASLDone = false;
    // A server stream's (from, to) domain pairs that dialback verified.
    std::vector<std::pair<std::string, std::string>> VerifiedPairs;
    bool Bound = false;
    // Until it has logged in (a client) or passed dialback (a server), a
    // connection must do so by this time.
    std::chrono::steady_clock::time_point LoginDeadline =
        std::chrono::steady_clock::time_point::max();
    std::string JID;
    std::string UserFolder;
    TUserSetting Account;  // the account that logged in
    // The JIDs this client sent directed available presence to; they are
    // told "unavailable" when it goes offline.
    std::vector<std::string> DirectedPresence;

    // The element being dispatched: its name, its exact text and its
    // common attributes (decoded).
    std::string ElementName;
    std::string ElementText;
    std::string StanzaID, StanzaFrom, StanzaTo, StanzaXmlns, StanzaType;
    // What the handlers answer; SendReply sends it and empties it.
    std::string Reply;

    void Log(std::string_view text) const;
    // Logs (masked) and sends Text, deflated when compression is on;
    // false when it could not be sent.
    bool SendText(std::string_view text);
    // Sends and empties Reply (on this stream; a server stream's answers
    // go to the peer domain through the server links).
    void SendReply();
    void CloseSession();
    // A stream header of our own when none went out yet, then the stream
    // error with Condition, the closing tag and the end of the session.
    void StreamError(std::string_view condition);
    // Waits for input or a wake-up and reads what is there into the
    // pending elements; false when the session is to end.
    bool ReadInput();
    // The next element, reading as needed; false when the session ends.
    bool NextElement(TXMPPElement& element);
    // A new stream on the same connection: nothing received so far counts.
    void RestartStream();

    // Stream negotiation.
    // A client logged in, or a server stream with a verified domain pair.
    bool Authenticated() const { return ServerStream ? !VerifiedPairs.empty() : SASLDone; }
    bool MayUseDigest() const;
    void HandleStreamHeader(const TXMPPElement& e);
    void HandleStartTLS();
    void HandleCompress();
    // A SASL failure with Condition (temporary-auth-failure by default).
    void SASLFailure(std::string_view condition = "temporary-auth-failure");
    // An auth element: DIGEST-MD5, SCRAM-SHA-1, SCRAM-SHA-256 or PLAIN.
    void HandleSASLAuth(const TXMPPElement& e);
    void HandleDigestAuth();
    void HandleScramAuth(const TXMPPElement& e, bool sha256);
    void HandlePlainAuth(const TXMPPElement& e);
    // The log-in check of a SASL exchange for Login; on success the
    // stream is signed in as the local part of Login at the account's
    // domain.
    bool SASLLogin(std::uint8_t method, std::string login, std::string_view response,
                   std::string_view challenge);
    // The client's next SASL element; false (and a failure sent, unless
    // the stream ended) when it is no response. Data receives its decoded
    // base64.
    bool NextSASLResponse(std::string& data);
    // The bind and session requests; other iq requests of a bound
    // session are answered "feature-not-implemented".
    void HandleIQ(const TXMPPElement& e);
    // Binds Resource to the logged-in JID (BindSessionResource).
    void BindResource(std::string_view resource);

    // Output of other threads and the offline queue, sent once the
    // session has sent available presence.
    std::string PendingFile() const;
    void StoreUnsent(const std::string& text, bool before);
    void FlushOutput();
};

}  // namespace corvane
