/*
 * Runs both sides of server-to-server dialback. For outgoing traffic, a thread per server node
 * waits for its queue's event, has TServerStreamClient open and authenticate a stream, and sends
 * the queued stanzas in one piece or bounces them to their senders. For incoming traffic,
 * HandleDialback answers questions about keys made here and checks foreign keys by opening a
 * stream of its own to the originating domain. Pairs confirmed that way are kept on the
 * connection, where ServerPairVerified looks them up. The node's queue and record are shared and
 * touched under tlStandard, while network calls run without that lock.
 */
#include "im/IMDialback.h"

#include <atomic>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "crypto/hash/StringDigests.h"
#include "im/IMConnection.h"
#include "im/IMRouting.h"
#include "im/IMServerLinks.h"
#include "im/IMServerThread.h"
#include "im/IMService.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "mail/rules/DNSChecks.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketUtils.h"
#include "net/xml/XMLText.h"
#include "platform/mime/Addresses.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kStreamsNS = "http://etherx.jabber.org/streams";
constexpr std::string_view kStanzasNS = "urn:ietf:params:xml:ns:xmpp-stanzas";
constexpr std::string_view kTLSNS = "urn:ietf:params:xml:ns:xmpp-tls";
constexpr std::string_view kDialbackNS = "jabber:server:dialback";
constexpr std::uint32_t kSendPiece = 65536;

// Builds a quoted attribute value. The escaping matters because domains and stream IDs can come
// from the peer's own text.
std::string Q(std::string_view value) {
    return "'" + XMLEncode(value, xetXML) + "'";
}

void LogClient(std::string_view source, std::string_view text) {
    WriteLog(0, ltIM, source, "Client session " + std::string(text), 1);
}

std::string DomainOf(std::string_view jid) {
    const std::string bare = BareJID(jid);
    const std::size_t at = bare.find('@');
    return LowerCase(at == std::string::npos ? bare : bare.substr(at + 1));
}

// Compares in time independent of where the keys differ.
bool KeysEqual(const std::string& a, const std::string& b) {
    // This early return depends on the length alone, which is no secret: a key has 64 hex digits.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// The result depends only on the secret and the three arguments, so no issued key has to be
// stored: HandleDialback computes it again when asked. Callers pass the domains in lower case, as
// another spelling would give another key.
std::string DialbackKey(std::string_view receiving, std::string_view originating,
                        std::string_view streamID) {
    const std::string key = GetSHA256Digest(IMDialbackSecret(), true);
    const std::string text =
        std::string(receiving) + " " + std::string(originating) + " " + std::string(streamID);
    return BytesToHex(CalcHMACSHA256(key, text));
}

// ---------------------------------------------------------------------------
// The outgoing stream

TServerStreamClient::TServerStreamClient(std::string_view own, std::string_view target)
    : own_(LowerCase(own)), target_(LowerCase(target)) {}

TServerStreamClient::~TServerStreamClient() {
    Close();
}

void TServerStreamClient::Log(std::string_view text) {
    LogClient(socket_.Connected ? socket_.GetRemoteAddress() : std::string("SYSTEM"),
              MaskXMPPLogText(text));
}

bool TServerStreamClient::Connect(bool tlsAtOnce) {
    // The lookup runs once per object, so a reconnect uses the same host_ and tlsAtOnce_ again.
    if (!resolved_) {
        resolved_ = true;
        LookupIMHost(target_, host_, tlsAtOnce_);
        if (host_.empty()) host_ = target_;
        if (LowerCase(host_) == target_) {
            // No entry names another host: the domain's SRV record.
            const std::string answer = DnsLookupAsText("_xmpp-server._tcp." + target_, 33);
            const std::string first = answer.substr(0, answer.find('\n'));
            TStringArray parts;
            SplitStringEx(Trim(first), ' ', parts, true);
            std::vector<std::string> fields;
            for (const std::string& f : parts)
                if (!f.empty()) fields.push_back(f);
            // An SRV answer reads priority, weight, port, target: "10 0 5269 xmpp.far.test."
            // becomes "xmpp.far.test:5269". The root dot at the end is cut off, and a target that
            // was only a dot leaves host_ unchanged.
            if (fields.size() >= 4 && !fields[3].empty()) {
                std::string target = fields[3];
                if (!target.empty() && target.back() == '.') target.pop_back();
                if (!target.empty()) host_ = target + ":" + fields[2];
            }
        }
    }
    tlsAtOnce = tlsAtOnce || tlsAtOnce_;
    // A plain connection tries 5269 and then 5222. With TLS from the first byte, both attempts use
    // 5223.
    for (const std::uint16_t port : {tlsAtOnce ? std::uint16_t{5223} : std::uint16_t{5269},
                                     tlsAtOnce ? std::uint16_t{5223} : std::uint16_t{5222}}) {
        std::string address, host;
        std::uint16_t p = 0;
        ParseHostPort(host_, port, address, p, host);
        LogClient("SYSTEM", "Connecting to '" + (host.empty() ? address : host) + "'");
        if (socket_.Open(host, address, p) == 0) {
            socket_.Connected = true;
            if (!tlsAtOnce) return true;
            SSL_CTX* context = IMClientTLSContext();
            if (context != nullptr && socket_.ConnectSSL(context) > 0) return true;
            // A host that accepted the connection but failed the handshake ends the attempt; it is
            // not tried again in plain text.
            socket_.Close();
            return false;
        }
        if (host_.find(':') != std::string::npos) break;  // an explicit port: no second try
    }
    return false;
}

bool TServerStreamClient::OpenStream() {
    // Each header starts a new XML document, also after the switch to TLS on the same socket.
    // Framer state and elements left from the stream before it must not be read as part of the new
    // one.
    framer_.Reset();
    pending_.clear();
    const std::string header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:server' from=" + Q(own_) +
        " to=" + Q(target_) + " xmlns:stream='" + std::string(kStreamsNS) + "' xmlns:db='" +
        std::string(kDialbackNS) + "' version='1.0'>";
    if (!Send(header)) return false;
    TXMPPElement peer;
    if (!ReadUntil("stream:stream", kIMSocketTimeout, peer)) return false;
    // Taken anew from each header, so the key in Authenticate is computed over the ID of the
    // stream in use, which after STARTTLS is the second one.
    peerID_ = peer.Attribute("id");
    peerDialback_ = peer.Attribute("xmlns:db") == kDialbackNS;
    return true;
}

bool TServerStreamClient::Open(std::string& condition) {
    // The condition is set before each stage, so a plain return reports the stage that failed: not
    // found while connecting, timeout while waiting for the peer's header.
    condition = "remote-server-not-found";
    Close();
    if (!Connect(false)) {
        LogClient("SYSTEM", "Could not connect to '" + host_ + "'");
        return false;
    }
    LogClient("SYSTEM", "Connected");
    condition = "remote-server-timeout";
    if (!OpenStream()) {
        Close();
        return false;
    }
    TXMPPElement features;
    // TLS is used whenever the peer offers it (the outgoing STARTTLS
    // switch asks for no less); a peer that requires it and cannot have it
    // gets nothing.
    bool tlsRequired = false;
    bool tlsOffered = false;
    // Skipped when Connect already set up TLS; the features then stay unread and a later ReadUntil
    // passes over them.
    if (!socket_.SSL && ReadUntil("stream:features", kIMSocketTimeout, features)) {
        const std::size_t at = features.Text.find("<starttls");
        tlsOffered = at != std::string::npos;
        // A missing "<required" gives npos, the largest value, so the comparison is false. One
        // that stands before the closing tag has the smaller position and marks TLS as required.
        if (tlsOffered &&
            features.Text.find("<required", at) < features.Text.find("</starttls>", at))
            tlsRequired = true;
    }
    SSL_CTX* context = IMClientTLSContext();
    if (!socket_.SSL && tlsOffered && context != nullptr) {
        TXMPPElement proceed;
        // The order is fixed: the handshake may start only after the peer's "proceed", and the
        // stream is then opened again inside TLS.
        if (!Send("<starttls xmlns='" + std::string(kTLSNS) + "'/>") ||
            !ReadUntil("proceed", kIMSocketTimeout, proceed) || socket_.ConnectSSL(context) <= 0 ||
            !OpenStream()) {
            // A failed upgrade never falls back to plain text: the link
            // fails instead.
            LogClient("SYSTEM", "TLS negotiation with '" + host_ + "' failed");
            condition = "remote-server-not-found";
            Close();
            return false;
        }
        ReadUntil("stream:features", kIMSocketTimeout, features);
    } else if (!socket_.SSL && tlsRequired) {
        LogClient("SYSTEM", "TLS required but not available with '" + host_ + "'");
        condition = "remote-server-not-found";
        Close();
        return false;
    }
    // Without the dialback namespace in its header the peer cannot take the db:result that
    // Authenticate sends, so the link ends here.
    if (!peerDialback_) {
        condition = "remote-server-not-found";
        Close();
        return false;
    }
    return true;
}

bool TServerStreamClient::Authenticate(std::string& condition) {
    condition = "remote-server-timeout";
    // The peer is the receiving side and comes first in the key, this server is the originating
    // side. When the peer's domain asks back with db:verify, HandleDialback puts the names in the
    // same order and gets the same key.
    if (!Send("<db:result from=" + Q(own_) + " to=" + Q(target_) + ">" +
              DialbackKey(target_, own_, peerID_) + "</db:result>"))
        return false;
    TXMPPElement answer;
    for (;;) {
        if (!ReadUntil("db:result", kIMSocketTimeout, answer)) return false;
        // Results for other domain pairs are skipped; only the answer to this link's own request
        // counts.
        if (LowerCase(answer.Attribute("from")) == target_ &&
            LowerCase(answer.Attribute("to")) == own_)
            break;
    }
    if (answer.Attribute("type") == "valid") return true;
    condition = "remote-server-not-found";
    return false;
}

// Used on a stream opened just for the question. The ID is the one this server gave to the
// incoming stream, and the key is escaped because it is text received from a peer.
bool TServerStreamClient::Verify(std::string_view streamID, std::string_view key) {
    if (!Send("<db:verify from=" + Q(own_) + " to=" + Q(target_) + " id=" + Q(streamID) + ">" +
              XMLEncode(key, xetXML) + "</db:verify>"))
        return false;
    TXMPPElement answer;
    for (;;) {
        if (!ReadUntil("db:verify", kIMSocketTimeout, answer)) return false;
        // Answers about other stream IDs are passed over, and the sender's domain is checked once
        // the ID fits.
        if (answer.Attribute("id") == streamID) break;
    }
    return answer.Attribute("type") == "valid" && LowerCase(answer.Attribute("from")) == target_;
}

bool TServerStreamClient::Send(std::string_view text) {
    if (!socket_.Connected) return false;
    // The single blank is the keep-alive of the link thread and would only fill the log.
    if (text != " ") Log(">>> " + std::string(text));
    if (!SendBufAll(socket_, text.data(), static_cast<std::uint32_t>(text.size()), kSendPiece)) {
        // Closing on failure is what lets callers see a broken link through Connected() and open a
        // new one.
        Close();
        return false;
    }
    AddServerOut(IMStatistics(), static_cast<std::int64_t>(text.size()));
    return true;
}

bool TServerStreamClient::ReadUntil(std::string_view name, std::int32_t timeoutMs,
                                    TXMPPElement& found) {
    for (;;) {
        // Elements already framed are used up before the socket is read, since one read can bring
        // several. Those with another name are dropped for good, so callers must ask in the order
        // in which the peer sends.
        while (!pending_.empty()) {
            TXMPPElement e = std::move(pending_.front());
            pending_.pop_front();
            if (e.TagKind == 2 || e.Name == "stream:error") {
                Log("<<< " + e.Text);
                Close();
                return false;
            }
            if (e.Name == name) {
                Log("<<< " + e.Text);
                found = std::move(e);
                return true;
            }
        }
        // A timeout returns false but leaves the connection open; the end of the stream or a
        // failed read closes it.
        if (!socket_.Connected || !socket_.WaitForData(timeoutMs) || !ReadMore()) return false;
    }
}

bool TServerStreamClient::ReadMore() {
    char buf[2048];
    const std::int32_t n = socket_.ReceiveBuf(buf, sizeof buf);
    std::vector<TXMPPElement> out;
    // The test for n comes first, because a negative count turned into a size would make a huge
    // view. When the framer rejects the input, the elements it gave in this call are dropped too.
    if (n <= 0 || !framer_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), out)) {
        Close();
        return false;
    }
    for (auto& e : out) pending_.push_back(std::move(e));
    return true;
}

// Called before an idle link is used again: a peer that hung up in the meantime is noticed here,
// before stanzas are written to it. The zero wait keeps it from blocking when nothing has arrived.
bool TServerStreamClient::Drain() {
    while (socket_.Connected && socket_.WaitForData(0))
        if (!ReadMore()) return false;
    for (; !pending_.empty(); pending_.pop_front()) {
        const TXMPPElement& e = pending_.front();
        if (!Trim(e.Text).empty()) Log("<<< " + e.Text);
        if (e.TagKind == 2 || e.Name == "stream:error") {
            pending_.clear();
            Close();
            return false;
        }
    }
    return socket_.Connected;
}

void TServerStreamClient::Close() {
    // Makes repeated calls harmless: Open, the error paths and the destructor all call this
    // without checking first.
    if (!socket_.Connected && socket_.Handle < 0) return;
    const bool was = socket_.Connected;
    socket_.Close();
    socket_.Connected = false;
    if (was) LogClient("SYSTEM", "Disconnected");
}

// ---------------------------------------------------------------------------
// The link thread

namespace {

// Atomic because link threads can be created and destroyed on different threads.
std::atomic<std::uint32_t> gLinkThreads{0};

class TIMClientThread : public TThread {
  public:
    explicit TIMClientThread(TServerNode& node) : node_(node), stream_(node.Local, node.Remote) {
        TStatistics& stats = IMStatistics();
        const std::uint32_t alive = ++gLinkThreads;
        StoreStatisticsCounter(stats.Client, alive);
        RaiseStatisticsPeak(stats.ClientPeak, alive);
        AddStatisticsCounter(stats.ServerConns, 1);
    }
    ~TIMClientThread() override {
        // Must come first: Execute uses node_ and stream_, so it has to be finished before the
        // members are destroyed.
        TerminateAndWait();
        StoreStatisticsCounter(IMStatistics().Client, --gLinkThreads);
    }

  protected:
    void Execute() override {
        node_.Socket = &stream_.Socket();
        while (!Terminated()) {
            // After 50 seconds without a signal an open link gets a blank. If that send fails, the
            // stream is closed and Disconnected clears the record's handle; no new link is opened
            // until there is something to send.
            if (node_.Event.WaitFor(kServerLinkKeepAliveMs) == wrTimeout) {
                if (stream_.Connected()) stream_.Send(" ");
                Disconnected();
                continue;
            }
            // Reset before the queue is looked at, so a signal that comes while SendQueued runs
            // stays set and causes another round.
            node_.Event.ResetEvent();
            if (Terminated()) break;
            SendQueued();
        }
        // The pointer leads into stream_, which belongs to this thread object, so the node must
        // drop it before the thread goes away.
        node_.Socket = nullptr;
        stream_.Close();
        Disconnected();
    }

  private:
    void Disconnected() {
        // Does nothing while the link is up, so it can be called after each keep-alive.
        if (stream_.Connected()) return;
        TGlobalLockGuard standardLock(tlStandard);
        node_.Record.Handle = 0;
    }

    // Connects and authenticates the link; on failure every queued stanza
    // goes back to its sender.
    bool EnsureLink() {
        if (stream_.Connected() && stream_.Drain()) return true;
        std::string condition;
        // Authenticate needs the stream ID that Open received; whichever of the two fails leaves
        // its reason in condition for the bounce.
        if (stream_.Open(condition) && stream_.Authenticate(condition)) {
            TGlobalLockGuard standardLock(tlStandard);
            SessionStart(node_.Record, stIM, stream_.Socket().GetRemoteAddress(), false,
                         static_cast<std::uint32_t>(stream_.Socket().Handle.load()));
            return true;
        }
        stream_.Close();
        Disconnected();
        std::vector<std::string> failed;
        {
            TGlobalLockGuard standardLock(tlStandard);
            // The queue is emptied under the lock, and the bounces are sent after its release.
            failed = TakeServerLinkQueue(node_);
        }
        BounceToSenders(failed, condition);
        return false;
    }

    void SendQueued() {
        {
            TGlobalLockGuard standardLock(tlStandard);
            // A signal with an empty queue must not open a connection to the other server.
            if (node_.Queue.empty()) return;
        }
        if (!EnsureLink()) return;
        std::vector<std::string> taken;
        {
            TGlobalLockGuard standardLock(tlStandard);
            // The queue is taken only now, because connecting can take long and stanzas added
            // meanwhile can go along.
            taken = TakeServerLinkQueue(node_);
        }
        std::string text;
        for (const std::string& s : taken) text += s;
        if (text.empty()) return;
        if (stream_.Send(text)) return;
        // One new connection for a failed send; what cannot go then goes
        // back to the senders.
        if (EnsureLink() && stream_.Send(text)) return;
        BounceToSenders(taken, "remote-server-timeout");
    }

    TServerNode& node_;
    TServerStreamClient stream_;
};

}  // namespace

std::uint32_t ServerLinkThreadCount() {
    return gLinkThreads.load();
}

// The thread keeps a reference to the node, which must outlive it. It is started after
// construction is complete, because Execute is virtual and uses the members.
std::unique_ptr<TThread> StartServerLinkThread(TServerNode& node) {
    auto thread = std::make_unique<TIMClientThread>(node);
    thread->Start();
    return thread;
}

// ---------------------------------------------------------------------------
// Incoming dialback

bool ServerPairVerified(const TIMConnection& c, std::string_view from, std::string_view to) {
    // Both sides are reduced to lower-case domains, the form in which HandleDialback stores them.
    // The pair has a direction: ("far.test", "im.test") does not let stanzas from im.test to
    // far.test pass.
    const std::string f = DomainOf(from), t = DomainOf(to);
    for (const auto& pair : c.VerifiedPairs)
        if (pair.first == f && pair.second == t) return true;
    return false;
}

// In a db:verify this server is the originating side and answers from its secret alone; in a
// db:result it is the receiving side and has to ask the other domain.
void HandleDialback(TIMConnection& c, const TXMPPElement& e) {
    const std::string to = LowerCase(e.Attribute("to"));
    const std::string from = LowerCase(e.Attribute("from"));
    std::string host;
    bool useSSL = false;
    const bool ours = !to.empty() && (IsLocalDomain(to, false) || IsServiceDomain(to, ""));
    // The checks hold for both kinds of element: the addressed domain must be served here, the
    // stream must be a server stream and the sender's domain must pass the lookup. Otherwise the
    // whole stream ends.
    if (!ours || !c.ServerStream || from.empty() || !LookupIMHost(from, host, useSSL)) {
        c.SendText("<stream:error><internal-server-error xmlns='" + std::string(kStanzasNS) +
                   "'/></stream:error></stream:stream>");
        c.CloseSession();
        return;
    }
    const std::string id = e.Attribute("id");
    if (e.Name == "db:verify") {
        // A receiving server asks whether we sent this key: the answer
        // says so and verifies nothing about this stream.
        const bool valid = KeysEqual(Trim(e.Data), DialbackKey(from, to, id));
        c.SendText("<db:verify from=" + Q(to) + " to=" + Q(from) + " id=" + Q(id) + " type='" +
                   (valid ? "valid" : "invalid") + "'/>");
        return;
    }
    // A db:result that carries a type is an answer and not a request, so it gets no reply.
    if (e.Name != "db:result" || !e.Attribute("type").empty()) return;
    // The originating domain's own server confirms the key, on a new
    // connection of ours to it.
    bool valid = false;
    {
        // The roles are swapped: the domain addressed here asks the one that claims to be sending.
        // The block ends the verifying connection before the result is sent.
        TServerStreamClient verifier(to, from);
        std::string condition;
        // Asks about the ID of this incoming stream, not one named in the element, so a key made
        // for another stream does not pass.
        valid = verifier.Open(condition) && verifier.Verify(c.StreamID, Trim(e.Data));
    }
    // A repeated request for a confirmed pair is answered again but not stored twice.
    if (valid && !ServerPairVerified(c, from, to)) c.VerifiedPairs.emplace_back(from, to);
    c.SendText("<db:result from=" + Q(to) + " to=" + Q(from) + " type='" +
               (valid ? "valid" : "invalid") + "'/>");
}

}  // namespace corvane
