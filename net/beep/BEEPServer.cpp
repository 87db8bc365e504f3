#include "net/beep/BEEPServer.h"

#include <algorithm>
#include <vector>

#include "net/tls/SSLUseUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The parts of a frame header line.
struct TFrameHeader {
    std::string Keyword;
    std::int64_t Channel = -1;
    std::int64_t MsgNo = -1;
    bool Final = false;
    std::int64_t SeqNo = -1;
    std::int64_t Size = -1;
};

// Splits the first line of Frame; false when it is not a data frame header
// (six blank-separated fields, seven for ANS).
bool ParseHeader(const std::string& frame, TFrameHeader& h) {
    const std::size_t lf = frame.find('\n');
    std::string line = frame.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos <= line.size()) {
        const std::size_t blank = line.find(' ', pos);
        words.push_back(
            line.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos));
        if (blank == std::string::npos) break;
        pos = blank + 1;
    }
    if (words.size() < 6) return false;
    h.Keyword = words[0];
    h.Channel = BEEPHeaderNumber(words[1]);
    h.MsgNo = BEEPHeaderNumber(words[2]);
    h.Final = words[3] == ".";
    h.SeqNo = BEEPHeaderNumber(words[4]);
    h.Size = BEEPHeaderNumber(words[5]);
    const bool more = words[3] == "*";
    return h.Channel >= 0 && h.MsgNo >= 0 && h.SeqNo >= 0 && h.Size >= 0 && (h.Final || more) &&
           (words.size() == 6 || (words.size() == 7 && h.Keyword == "ANS"));
}

bool SendFrame(TBEEPServerSession& s, std::string_view keyword, std::string_view payload,
               std::string_view contentType, std::int64_t msgNo) {
    std::string body(payload);
    body += "\r\n";
    const std::string frame = BEEPBuildFrame(keyword, body, contentType, 0,
                                             static_cast<std::int32_t>(msgNo), s.SeqNo, true);
    return BEEPWriteBytes(*s.Socket, frame);
}

bool SendError(TBEEPServerSession& s, std::int64_t msgNo, std::int32_t code,
               std::string_view text) {
    return SendFrame(s, "ERR", BEEPErrorElement(code, text), kBEEPChannelZeroType, msgNo);
}

std::string Greeting(bool offerTLS) {
    if (!offerTLS) return "<greeting />";
    return "<greeting><profile uri=\"" + std::string(kBEEPTLSProfile) + "\" /></greeting>";
}

// The most bytes of a message over the frame cap that are read and
// dropped after its answer, and the wait for each piece of them.
constexpr std::int64_t kMaxDroppedBytes = 64LL << 20;
constexpr std::int32_t kDropWaitMs = 2000;

// Answers a message over the frame cap with an "ERR" and ends the session.
// The rest of the message is read and dropped first (up to its declared
// length), so that closing with unread bytes does not reset the connection
// before the peer has read the answer.
void RefuseOverCap(TBEEPServerSession& s, std::int64_t frameLength) {
    TFrameHeader h;
    const std::size_t lf = s.Buffer.find('\n');
    const std::int64_t msgNo = ParseHeader(s.Buffer.substr(0, lf), h) ? h.MsgNo : 0;
    SendError(s, msgNo, kBEEPErrorNotTaken,
              "message too large: the frame cap is " + std::to_string(s.Options.MaxFrameBytes) +
                  " bytes");
    std::int64_t left =
        std::min(frameLength, kMaxDroppedBytes) - static_cast<std::int64_t>(s.Buffer.size());
    s.Buffer.clear();
    char piece[kBEEPReadSize];
    while (left > 0 && s.Socket->Connected && s.Socket->WaitForData(kDropWaitMs)) {
        const std::int32_t n = s.Socket->ReceiveBuf(piece, kBEEPReadSize);
        if (n <= 0) break;
        left -= n;
    }
    s.Socket->Close();
}

// Reads the next frame and checks its header and sequence number; false
// (the connection closed) when it cannot be read.
bool NextFrame(TBEEPServerSession& s, std::string& frame, TFrameHeader& h) {
    std::int64_t overCap = -1;
    if (!BEEPReadFrame(*s.Socket, s.Buffer, s.Options, frame, &overCap)) {
        if (overCap >= 0) RefuseOverCap(s, overCap);
        return false;
    }
    if (!ParseHeader(frame, h) || h.SeqNo != static_cast<std::uint32_t>(s.PeerSeqNo)) {
        s.Socket->Close();
        return false;
    }
    s.PeerSeqNo = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.PeerSeqNo) +
                                            static_cast<std::uint32_t>(h.Size));
    return true;
}

// Sends this end's greeting and takes the peer's (an RPY on channel 0).
bool ExchangeGreetings(TBEEPServerSession& s) {
    if (!SendFrame(s, "RPY", Greeting(s.TLSContext != nullptr && !s.Secure), kBEEPChannelZeroType,
                   0))
        return false;
    std::string frame;
    TFrameHeader h;
    if (!NextFrame(s, frame, h)) return false;
    std::string keyword, type;
    BEEPParseMessage(frame, keyword, type);
    if (h.Keyword != "RPY" || h.Channel != 0 || frame.find("<greeting") == std::string::npos) {
        s.Socket->Close();
        return false;
    }
    return true;
}

enum class TManagement { Served, Close, Failed };

// A channel-0 management message: the TLS profile's start, or the close of
// the session; anything else is refused.
TManagement ServeManagement(TBEEPServerSession& s, const std::string& body, std::int64_t msgNo) {
    if (body.find("<close") != std::string::npos) {
        SendFrame(s, "RPY", "<ok />", kBEEPChannelZeroType, msgNo);
        return TManagement::Close;
    }
    const bool start = body.find("<start") != std::string::npos;
    const bool tls = body.find(kBEEPTLSProfile) != std::string::npos;
    if (!start || !tls || s.TLSContext == nullptr || s.Secure) {
        return SendError(s, msgNo, kBEEPErrorNotTaken, "profile not offered") ? TManagement::Served
                                                                              : TManagement::Failed;
    }
    const std::string proceed =
        "<profile uri=\"" + std::string(kBEEPTLSProfile) + "\"><![CDATA[<proceed />]]></profile>";
    if (!SendFrame(s, "RPY", proceed, kBEEPChannelZeroType, msgNo)) return TManagement::Failed;
    // Bytes that came in clear after the start request are not part of
    // the protected session.
    s.Buffer.clear();
    if (AcceptSSLWithin(*s.Socket, s.TLSContext, s.TLSHandshakeMs) <= 0) {
        s.Socket->Close();
        return TManagement::Failed;
    }
    s.Secure = true;
    s.SeqNo = 0;
    s.PeerSeqNo = 0;
    return ExchangeGreetings(s) ? TManagement::Served : TManagement::Failed;
}

}  // namespace

std::string BEEPErrorElement(std::int32_t code, std::string_view text) {
    return "<error code=\"" + std::to_string(code) + "\">" + XMLEncode(text, xetXML) + "</error>";
}

bool BEEPServeSession(TBEEPServerSession& s, const TBEEPMessageHandler& handler) {
    if (s.Socket == nullptr || !s.Socket->Connected) return false;
    try {
        if (!ExchangeGreetings(s)) return false;
        for (;;) {
            std::string frame;
            TFrameHeader h;
            if (!NextFrame(s, frame, h)) return false;
            std::string keyword, type;
            BEEPParseMessage(frame, keyword, type);
            bool sent = true;
            if (h.Keyword != "MSG") {
                sent = SendError(s, h.MsgNo, kBEEPErrorSyntax, "only MSG frames are served");
            } else if (h.Channel != 0) {
                sent = SendError(s, h.MsgNo, kBEEPErrorNotTaken, "no such channel");
            } else if (!h.Final) {
                sent = SendError(s, h.MsgNo, kBEEPErrorSyntax,
                                 "messages must come as one complete frame");
            } else if (SameText(type, kBEEPChannelZeroType)) {
                const TManagement m = ServeManagement(s, frame, h.MsgNo);
                if (m == TManagement::Close) return true;
                sent = m == TManagement::Served;
            } else {
                std::string reply;
                std::int32_t code = kBEEPErrorNotTaken;
                ++s.Messages;
                bool ok = false;
                try {
                    ok = handler && handler(s, type, frame, reply, code);
                } catch (...) {
                    ok = false;
                    reply = "the message could not be served";
                    code = kBEEPErrorNotTaken;
                }
                sent = ok ? SendFrame(s, "RPY", reply, type, h.MsgNo)
                          : SendError(s, h.MsgNo, code, reply);
            }
            if (!sent) return false;
        }
    } catch (...) {
        if (s.Socket) s.Socket->Close();
        return false;
    }
}

}  // namespace corvane
