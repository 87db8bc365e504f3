#include "net/beep/BEEPClient.h"

#include <algorithm>

#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The longest frame header line accepted (a real one is a few dozen bytes).
constexpr std::size_t kMaxHeaderLine = 1024;
// The longest host text kept in the session.
constexpr std::size_t kMaxHostLength = 255;

// Closes the socket and answers false: the ending of every failed receive.
bool FailReceive(TCustomWinSocket& socket) {
    socket.Close();
    return false;
}

// True when the first line of a proxy answer is an HTTP status line with a
// 2xx code.
bool ProxyAccepted(std::string_view answer) {
    const std::string line = Trim(answer.substr(0, answer.find('\n')));
    if (line.rfind("HTTP/", 0) != 0) return false;
    const std::string code = GetFieldCollapsed(line, 1, ' ');
    return code.size() == 3 && code[0] == '2' && code[1] >= '0' && code[1] <= '9' &&
           code[2] >= '0' && code[2] <= '9';
}

// Opens the tunnel: sends the CONNECT request for Target and reads the
// proxy's answer; bytes after its empty line start the session's buffer.
bool OpenProxyTunnel(TBEEPSession& session, const std::string& target, std::string_view user,
                     std::string_view password) {
    TCustomWinSocket& s = *session.Socket;
    std::string request = "CONNECT " + target + " HTTP/1.0\r\n";
    if (!user.empty())
        request += "Proxy-Authorization: Basic " +
                   Base64Encode(std::string(user) + ":" + std::string(password)) + "\r\n";
    request += "\r\n";
    if (!BEEPSendFrame(session, request.data(), static_cast<std::int32_t>(request.size())))
        return false;
    std::string answer;
    char buf[kBEEPProxyReadSize];
    std::size_t end;
    for (;;) {
        if (!s.Connected || !s.WaitForData(session.Options.ReadWaitMs)) return false;
        const std::int32_t n = s.ReceiveBuf(buf, kBEEPProxyReadSize);
        if (n <= 0) return false;
        const std::size_t from = answer.size() >= 3 ? answer.size() - 3 : 0;
        answer.append(buf, static_cast<std::size_t>(n));
        end = answer.find("\r\n\r\n", from);
        if (end != std::string::npos) break;
        if (answer.size() > kBEEPMaxProxyAnswer) return false;
    }
    if (!ProxyAccepted(answer)) return false;
    session.Buffer = answer.substr(end + 4);
    return true;
}

// Receives the server's greeting and answers with the client's.
bool ExchangeGreetings(TBEEPSession& session, std::string& greeting) {
    if (!BEEPReceiveFrame(session, greeting) || greeting.empty()) return false;
    return BEEPSendMessage("<greeting />", "RPY", kBEEPChannelZeroType, session);
}

// The channel-0 request that starts the TLS profile.
std::string TLSStartMessage() {
    TXMLObject start("start");
    start.AddAttribute("number", "1");
    TXMLObject* profile = start.AddChild("profile");
    profile->AddAttribute("uri", kBEEPTLSProfile);
    profile->SetValue("<![CDATA[<ready />]]>", xetNone);
    return start.GetXML(false, false);
}

bool StartSessionTLS(TBEEPSession& session, const std::string& greeting,
                     const std::string& serverName, std::uint16_t serverPort) {
    const TBEEPOptions& opt = session.Options;
    if (!CreateTrustingClientContext(opt.Trust, session.SSLContext, &session.LastError,
                                     DefaultClientMethod()) ||
        session.SSLContext == nullptr)
        return false;
    if (greeting.find(kBEEPTLSProfile) == std::string::npos) return false;
    if (!BEEPSendMessage(TLSStartMessage(), "MSG", kBEEPChannelZeroType, session)) return false;
    std::string reply;
    if (!BEEPReceiveFrame(session, reply)) return false;
    // An ERR answer refuses the profile; only a reply goes on to TLS.
    if (reply.rfind("RPY ", 0) != 0) return false;
    // Nothing may come in clear text between the reply and the handshake.
    session.Buffer.clear();
    const std::string peer = serverName + ":" + std::to_string(serverPort);
    if (ConnectTrustedSSL(*session.Socket, session.SSLContext, serverName, peer, opt.Trust,
                          &session.LastError) <= 0)
        return false;
    std::string second;
    if (!BEEPReceiveFrame(session, second) || second.empty()) return false;
    session.SeqNo = 0;
    return BEEPSendMessage("<greeting />", "RPY", kBEEPChannelZeroType, session);
}

}  // namespace

std::int64_t BEEPHeaderNumber(std::string_view s) {
    if (s.empty() || s.size() > 10) return -1;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

TBEEPSession::~TBEEPSession() {
    BEEPDisconnect(*this);
}

bool BEEPDisconnect(TBEEPSession& session) {
    try {
        if (session.Socket) session.Socket->Close();
    } catch (...) {
    }
    session.Socket.reset();
    FreeSSLContext(session.SSLContext);
    session.Buffer.clear();
    session.Buffer.shrink_to_fit();
    session.SeqNo = 0;
    session.Connected = false;
    session.Host.clear();
    session.Port = 0;
    session.LastError.clear();
    session.UseTLS = false;
    session.Options = TBEEPOptions();
    return true;
}

std::string BEEPBuildFrame(std::string_view keyword, std::string_view payload,
                           std::string_view contentType, std::int32_t channel, std::int32_t msgNo,
                           std::int32_t& seqNo, bool final) {
    std::string body;
    if (!contentType.empty()) {
        body = "Content-Type: ";
        body.append(contentType);
        body += "\r\n\r\n";
    }
    body.append(payload);
    std::string frame(keyword);
    frame += ' ' + std::to_string(channel) + " " + std::to_string(msgNo) + (final ? " . " : " * ") +
             std::to_string(static_cast<std::uint32_t>(seqNo)) + " " + std::to_string(body.size()) +
             "\r\n";
    frame += body;
    frame += "END\r\n";
    // Sequence numbers run modulo 2^32.
    seqNo = static_cast<std::int32_t>(static_cast<std::uint32_t>(seqNo) +
                                      static_cast<std::uint32_t>(body.size()));
    return frame;
}

bool BEEPWriteBytes(TCustomWinSocket& s, std::string_view bytes) {
    const char* p = bytes.data();
    const auto count = static_cast<std::int64_t>(bytes.size());
    std::int64_t sent = 0;
    while (sent < count && s.Connected) {
        const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - sent, 1 << 30));
        const std::int32_t n = s.SendBuf(p + sent, piece);
        if (n <= 0) {
            s.Close();
            return false;
        }
        sent += n;
    }
    return sent == count;
}

bool BEEPSendFrame(TBEEPSession& session, const void* buffer, std::int32_t count) {
    if (!session.Socket || count < 0) return false;
    return BEEPWriteBytes(*session.Socket, std::string_view(static_cast<const char*>(buffer),
                                                            static_cast<std::size_t>(count)));
}

bool BEEPSendMessage(std::string_view payload, std::string_view keyword,
                     std::string_view contentType, TBEEPSession& session) {
    std::string body(payload);
    body += "\r\n";
    const std::string frame = BEEPBuildFrame(keyword, body, contentType, 0, 0, session.SeqNo, true);
    return BEEPSendFrame(session, frame.data(), static_cast<std::int32_t>(frame.size()));
}

bool BEEPReceiveFrame(TBEEPSession& session, std::string& frame) {
    frame.clear();
    if (!session.Socket) return false;
    return BEEPReadFrame(*session.Socket, session.Buffer, session.Options, frame);
}

bool BEEPReadFrame(TCustomWinSocket& s, std::string& buf, const TBEEPOptions& options,
                   std::string& frame, std::int64_t* overCap) {
    frame.clear();
    std::int64_t frameLength = -1;
    char piece[kBEEPReadSize];
    while (s.Connected) {
        if (frameLength < 0) {
            const std::size_t lf = buf.find('\n');
            if (lf != std::string::npos) {
                if (lf > kMaxHeaderLine) return FailReceive(s);
                const std::string header = buf.substr(0, lf);
                const std::int64_t size = BEEPHeaderNumber(Trim(GetFieldCollapsed(header, 5, ' ')));
                if (size < 0) return FailReceive(s);
                frameLength = static_cast<std::int64_t>(lf + 1) + size + 5;
                if (static_cast<std::uint64_t>(frameLength) > options.MaxFrameBytes) {
                    if (overCap == nullptr) return FailReceive(s);
                    *overCap = frameLength;
                    return false;
                }
            } else if (buf.size() > kMaxHeaderLine) {
                return FailReceive(s);
            }
        }
        if (frameLength >= 0 && buf.size() >= static_cast<std::uint64_t>(frameLength)) {
            const auto end = static_cast<std::size_t>(frameLength);
            // A frame whose trailer is not where its size puts it is no
            // frame: what follows cannot be trusted either.
            if (buf.compare(end - 5, 5, "END\r\n") != 0) return FailReceive(s);
            frame = buf.substr(0, end - 5);
            buf.erase(0, end);
            return true;
        }
        if (!s.WaitForData(options.ReadWaitMs)) return FailReceive(s);
        const std::int32_t n = s.ReceiveBuf(piece, kBEEPReadSize);
        if (n <= 0) return FailReceive(s);
        buf.append(piece, static_cast<std::size_t>(n));
    }
    return false;
}

void BEEPParseMessage(std::string& frame, std::string& keyword, std::string& contentType) {
    const std::string firstLine = frame.substr(0, frame.find('\n'));
    keyword = GetFieldCollapsed(firstLine, 0, ' ');
    contentType.clear();
    const std::size_t cut = frame.find("\r\n\r\n");
    const std::string examined = cut == std::string::npos ? frame : frame.substr(0, cut + 4);
    const std::string lower = LowerCase(examined);
    const std::size_t ct = lower.find("content-type: ");
    if (ct != std::string::npos) {
        const std::size_t from = ct + 14;
        const std::size_t lf = examined.find('\n', from);
        contentType =
            Trim(examined.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
    }
    if (cut == std::string::npos) {
        frame.clear();
        return;
    }
    std::string body = frame.substr(cut + 4);
    body.resize(body.size() >= 2 ? body.size() - 2 : 0);
    frame = std::move(body);
}

bool BEEPConnect(std::string_view host, std::uint16_t port, TBEEPSession& session, bool useTLS,
                 bool useProxy, std::string_view proxyHost, std::uint16_t proxyPort,
                 std::string_view proxyUser, std::string_view proxyPassword,
                 const TBEEPOptions* options) {
    BEEPDisconnect(session);
    if (options != nullptr) session.Options = *options;
    bool ok = false;
    std::string target(host);
    try {
        // A line break in the host would add lines to the proxy request.
        if (host.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            BEEPDisconnect(session);
            return false;
        }
        session.Socket = std::make_unique<TClientWinSocket>();
        std::string address, name;
        std::uint16_t p = 0;
        ParseHostPort(useProxy ? proxyHost : host, useProxy ? proxyPort : port, address, p, name);
        std::string serverAddress, serverName;
        std::uint16_t serverPort = 0;
        ParseHostPort(host, port, serverAddress, serverPort, serverName);
        ok = session.Socket->Open(name, address, p) == 0 && session.Socket->Connected;
        if (ok && useProxy) {
            if (target.find(':') == std::string::npos) target += ':' + std::to_string(port);
            ok = OpenProxyTunnel(session, target, proxyUser, proxyPassword);
        }
        std::string greeting;
        ok = ok && ExchangeGreetings(session, greeting);
        if (ok && useTLS)
            ok = StartSessionTLS(session, greeting, serverName.empty() ? serverAddress : serverName,
                                 serverPort);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        std::string why = std::move(session.LastError);
        BEEPDisconnect(session);
        session.LastError = std::move(why);
        return false;
    }
    session.LastError.clear();
    session.UseTLS = useTLS;
    session.Host = target.substr(0, std::min(target.size(), kMaxHostLength));
    session.Port = port;
    session.Connected = true;
    return true;
}

}  // namespace corvane
