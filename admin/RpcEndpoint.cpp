#include "admin/RpcEndpoint.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/LogUnit.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/hash/SecretCompare.h"
#include "crypto/hash/StringDigests.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLUseUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AuthUnit.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Requests

std::string RpcValueResponse(std::string_view text) {
    return "<methodResponse><params><param><value>" + XMLEncode(text, xetBoth) +
           "</value></param></params></methodResponse>";
}

std::string RpcFaultResponse(std::int32_t code, std::string_view message) {
    return "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>" +
           std::to_string(code) +
           "</int></value></member><member><name>faultString</name><value><string>" +
           XMLEncode(message, xetBoth) +
           "</string></value></member></struct></value></fault></methodResponse>";
}

namespace {

struct ERpcFault {
    std::int32_t Code;
    std::string Message;
};

// "yyyymmddThh:mm:ss" (the XML-RPC date form; '-' in the date allowed).
TVariant ParseIsoDate(std::string text) {
    std::erase(text, '-');
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    TDateTime date = 0, time = 0;
    if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6 ||
        !TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time))
        throw ERpcFault{-32602, "invalid date"};
    return TVariant::Date(ComposeDateTime(date, time));
}

// One parameter value: untyped text, or one of the scalar types.
TVariant ParseRpcValue(const TXMLObject& value) {
    const TXMLObject* typed = nullptr;
    for (const auto& child : value.Children)
        if (!child->Name.empty()) {
            typed = child.get();
            break;
        }
    if (!typed) return TVariant(value.GetValue(xetBoth));
    const std::string text = typed->GetValue(xetBoth);
    const std::string& type = typed->Name;
    if (type == "string") return TVariant(text);
    if (type == "int" || type == "i4" || type == "i8") {
        std::int64_t i = 0;
        const std::string t = Trim(text);
        auto r = std::from_chars(t.data(), t.data() + t.size(), i);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size())
            throw ERpcFault{-32602, "invalid integer"};
        if (i >= INT32_MIN && i <= INT32_MAX) return TVariant(static_cast<std::int32_t>(i));
        return TVariant::Int64(i);
    }
    if (type == "boolean") return TVariant(Trim(text) == "1");
    if (type == "double") {
        try {
            return TVariant(VarToDouble(TVariant(text)));
        } catch (const EVariantError&) {
            throw ERpcFault{-32602, "invalid double"};
        }
    }
    if (type == "dateTime.iso8601") return ParseIsoDate(Trim(text));
    if (type == "base64") return TVariant(Base64Decode(text));
    if (type == "nil") return TVariant();
    throw ERpcFault{-32602, "unsupported parameter type " + type};
}

// The answer text of a result.
std::string ResultText(const TVariant& result) {
    return VarToStr(result);
}

}  // namespace

TRpcSession::~TRpcSession() {
    for (std::uint32_t reference : handedOut_) FreeHeldObject(reference);
    handedOut_.clear();
    twins_.clear();
}

bool TRpcSession::AdoptHandedOut(const std::vector<std::uint32_t>& references) {
    bool kept = true;
    for (std::uint32_t reference : references) {
        // Objects the call made and freed again are gone already.
        if (!FindHeldObject(reference) || handedOut_.count(reference)) continue;
        if (twins_.size() + handedOut_.size() >= maxObjects_) {
            FreeHeldObject(reference);
            kept = false;
            continue;
        }
        handedOut_.insert(reference);
    }
    return kept;
}

std::string TRpcSession::HandleRequest(std::string_view body) {
    TXMLObject root;
    root.ParseXML(body, true);
    std::string out;
    for (const auto& call : root.Children) {
        if (call->Name != "methodCall") continue;
        try {
            const std::string name = Trim(call->GetChildValue("methodName"));
            const std::size_t dot = name.find('.');
            std::uint32_t handle = 0;
            if (dot == std::string::npos) throw ERpcFault{-32601, "no handle in the method name"};
            auto r = std::from_chars(name.data(), name.data() + dot, handle);
            if (r.ec != std::errc() || r.ptr != name.data() + dot)
                throw ERpcFault{-32601, "no handle in the method name"};
            const std::string method = name.substr(dot + 1);
            TVariantArray args;
            if (const TXMLObject* params = call->FindChild("params")) {
                for (const auto& param : params->Children) {
                    if (param->Name != "param") continue;
                    const TXMLObject* value = param->FindChild("value");
                    args.push_back(value ? ParseRpcValue(*value) : TVariant());
                }
            }
            // Every object a call hands out (OpenDomain and the like)
            // belongs to this connection from now on.
            THeldObjectRecorder handedOut;
            if (handle == 0) {
                if (!SameText(method, "Create")) throw ERpcFault{-32601, "unknown method"};
                if (twins_.size() + handedOut_.size() >= maxObjects_)
                    throw ERpcFault{-32500, "too many objects on this connection"};
                std::unique_ptr<TAutoObject> twin =
                    CreateObjectByProgID(args.empty() ? std::string() : VarToStr(args[0]));
                std::uint32_t number = 0;
                if (twin) {
                    number = twin->ObjectHandle();
                    twins_[number] = std::move(twin);
                }
                if (!AdoptHandedOut(handedOut.References()))
                    throw ERpcFault{-32500, "too many objects on this connection"};
                out += RpcValueResponse(std::to_string(number));
                continue;
            }
            TVariant result;
            const bool freeing = SameText(method, "free");
            auto it = twins_.find(handle);
            if (it != twins_.end()) {
                CallMethodByName(it->second, freeing ? "free" : method,
                                 freeing ? std::span<const TVariant>() : args, result);
                if (!it->second) twins_.erase(it);
            } else if (handedOut_.count(handle) && FindHeldObject(handle)) {
                CallMethodByName(handle, freeing ? "free" : method,
                                 freeing ? std::span<const TVariant>() : args, result);
                if (!FindHeldObject(handle)) handedOut_.erase(handle);
            } else {
                handedOut_.erase(handle);
                throw ERpcFault{-32602, "unknown handle"};
            }
            if (!AdoptHandedOut(handedOut.References()))
                throw ERpcFault{-32500, "too many objects on this connection"};
            out += RpcValueResponse(ResultText(result));
        } catch (const ERpcFault& fault) {
            out += RpcFaultResponse(fault.Code, fault.Message);
        } catch (const std::exception& e) {
            out += RpcFaultResponse(-32603, e.what());
        }
    }
    if (out.empty()) out = RpcFaultResponse(-32700, "no methodCall in the request");
    return out;
}

// ---------------------------------------------------------------------------
// Credentials

namespace {

// The value of header field Name (given with its ':').
std::string HeaderField(std::string_view header, std::string_view name) {
    std::string value = GetHeaderValue(header, name);
    if (!value.empty() && value.front() == ':') value = Trim(value.substr(1));
    return value;
}

std::uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr std::uint64_t kNonceLifetimeMs = 600000;
constexpr std::size_t kNonceDigits = 64;

// Whether Text is made of lower-case hex digits only.
bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return !text.empty();
}

std::uint64_t HexNumber(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

std::string Hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void LogRefusal(std::string_view login, std::string_view client, std::string_view why) {
    WriteLog(0, ltError, "SYSTEM",
             "Remote administration log-in refused: " + std::string(why) +
                 (login.empty() ? std::string() : ", user=" + std::string(login)) +
                 ", IP=" + std::string(client),
             1);
}

}  // namespace

std::string TRpcEndpoint::NewNonce() {
    // The issue number and time, and a keyed digest of both: the endpoint
    // knows its nonces again without keeping any of them.
    const std::string stamp = Hex16(++nonceNumber_) + Hex16(MonotonicMs());
    return stamp + BytesToHex(CalcHMACSHA256(nonceKey_, stamp).substr(0, 16));
}

bool TRpcEndpoint::ValidNonce(std::string_view nonce, std::uint64_t& number, bool& stale) {
    stale = false;
    if (nonce.size() != kNonceDigits || !IsLowerHex(nonce)) return false;
    const std::string_view stamp = nonce.substr(0, 32);
    const std::string mac = BytesToHex(CalcHMACSHA256(nonceKey_, stamp).substr(0, 16));
    if (!SameSecret(mac, nonce.substr(32))) return false;
    number = HexNumber(stamp.substr(0, 16));
    const std::uint64_t issued = HexNumber(stamp.substr(16, 16));
    const std::uint64_t now = MonotonicMs();
    std::lock_guard<std::mutex> guard(nonceLock_);
    if (now - issued > kNonceLifetimeMs ||
        (number <= forgotten_ && nonceCounts_.find(number) == nonceCounts_.end())) {
        stale = true;
        return false;
    }
    return true;
}

bool TRpcEndpoint::FreshNonceCount(std::uint64_t number, std::uint32_t count, bool commit) {
    std::lock_guard<std::mutex> guard(nonceLock_);
    auto it = nonceCounts_.find(number);
    if (it == nonceCounts_.end()) {
        if (number <= forgotten_) return false;
        if (!commit) return true;
        // The oldest nonces make room for this one.
        while (!nonceCounts_.empty() &&
               nonceCounts_.size() >= std::max<std::size_t>(1, options_.MaxNonces)) {
            forgotten_ = std::max(forgotten_, nonceCounts_.begin()->first);
            nonceCounts_.erase(nonceCounts_.begin());
        }
        if (number <= forgotten_) return false;
        nonceCounts_[number] = count;
        return true;
    }
    if (count <= it->second) return false;
    if (commit) it->second = count;
    return true;
}

bool TRpcEndpoint::CheckAdministrator(bool digest, std::string_view login,
                                      std::string_view response, std::string_view challenge,
                                      std::string_view clientAddress,
                                      std::string_view localAddress) {
    if (options_.AdministratorPassword) {
        const auto password = options_.AdministratorPassword(login);
        return password && CheckLoginResponse(digest ? gmDIGESTMD5 : gmPASS, response, challenge,
                                              *password, {});
    }
    // The account store decides: its log-in check (with the failed-log-in
    // policy and its delay), then whether the account may log in now.
    TUserSetting setting{};
    std::string domain;
    bool lockedOut = false;
    if (!AuthenticateAccount(digest ? gmDIGESTMD5 : gmPASS, login, response, challenge, setting,
                             domain, localAddress, false, true, true, &lockedOut, clientAddress)) {
        LogRefusal(login, clientAddress, lockedOut ? "locked out" : "wrong credentials");
        return false;
    }
    if (setting.Kind != aaUser || !setting.Variant.User.Admin) {
        LogRefusal(login, clientAddress, "not an administrator");
        return false;
    }
    if (!ValidateAccountAccess(setting, catControl, domain, clientAddress)) {
        LogRefusal(login, clientAddress, "the account may not log in now");
        return false;
    }
    return true;
}

TRpcEndpoint::TAuthorization TRpcEndpoint::Authorise(std::string_view header,
                                                     std::string_view method,
                                                     std::string_view target,
                                                     std::string_view clientAddress,
                                                     std::string_view localAddress) {
    TAuthorization result;
    bool stale = false;
    const auto challenge = [&] {
        result.Challenge = "WWW-Authenticate: Digest realm=\"" + options_.Realm + "\", nonce=\"" +
                           NewNonce() + "\", qop=\"auth\", algorithm=MD5" +
                           (stale ? ", stale=true" : "") + "\r\nWWW-Authenticate: Basic realm=\"" +
                           options_.Realm + "\"\r\n";
        return result;
    };
    const std::string authorization = HeaderField(header, "Authorization:");
    if (authorization.empty()) return challenge();
    const std::size_t blank = authorization.find(' ');
    const std::string scheme = LowerCase(authorization.substr(0, blank));
    const std::string rest = blank == std::string::npos ? "" : Trim(authorization.substr(blank));
    if (scheme == "basic") {
        const std::string pair = Base64Decode(rest);
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos) return challenge();
        result.Granted = CheckAdministrator(false, pair.substr(0, colon), pair.substr(colon + 1),
                                            {}, clientAddress, localAddress);
        return result.Granted ? result : challenge();
    }
    if (scheme != "digest") return challenge();
    const auto param = [&](std::string_view name) { return GetDigestParam(name, rest); };
    const std::string user = param("username"), nonce = param("nonce"), uri = param("uri"),
                      response = param("response"), qop = param("qop"), nc = param("nc"),
                      cnonce = param("cnonce"), algorithm = param("algorithm"),
                      realm = param("realm");
    // One answer for one request: the uri must be this request's target,
    // and the nonce count must grow, so a captured header is good for
    // nothing else.
    std::uint32_t count = 0;
    const auto parsed = std::from_chars(nc.data(), nc.data() + nc.size(), count, 16);
    if (user.empty() || response.empty() || realm != options_.Realm || uri != target ||
        !param("digest-uri").empty() || qop != "auth" || cnonce.empty() || nc.size() != 8 ||
        parsed.ec != std::errc() || parsed.ptr != nc.data() + nc.size() || count == 0 ||
        (!algorithm.empty() && !SameText(algorithm, "MD5")))
        return challenge();
    std::uint64_t number = 0;
    if (!ValidNonce(nonce, number, stale) || !FreshNonceCount(number, count, false))
        return challenge();
    // The store's DIGEST-MD5 check computes the same answer from these
    // parameters with the request's method.
    const std::string expected =
        "nonce=\"" + nonce + "\",algorithm=MD5,method=" + std::string(method);
    if (!CheckAdministrator(true, user, rest, expected, clientAddress, localAddress))
        return challenge();
    // Two requests with one count may have been checked at once: one wins.
    if (!FreshNonceCount(number, count, true)) return challenge();
    result.Granted = true;
    return result;
}

// ---------------------------------------------------------------------------
// Connections

class TRpcEndpoint::TConnection : public TThreadServerSocket {
  public:
    explicit TConnection(TRpcEndpoint* owner) : owner_(owner) {}

    void ClientExecute() override {
        TServerClientWinSocket& s = *ClientSocket();
        const TRpcEndpointOptions& o = owner_->options_;
        ++owner_->connections_;
        const Deadline start = Clock::now();
        // A thread from the cache serves a new client: nothing of the one
        // before (its log-in, its refusals) carries over.
        authenticated_ = false;
        refused_ = 0;
        client_ = s.GetRemoteAddress();
        local_ = s.GetLocalAddress();
        // Until it authenticates, the connection holds a place among those
        // that may wait long, or has to be quick.
        patient_ = owner_->AdmitUnauthenticated(client_);
        quickDeadline_ = start + std::chrono::milliseconds(o.QuickAuthenticationMs);
        struct TRelease {
            TConnection* c;
            ~TRelease() { c->LeaveUnauthenticated(); }
        } release{this};
        // The first request, TLS handshake included, has one deadline from
        // the connection's start.
        Deadline deadline = Bounded(start + std::chrono::milliseconds(o.HeaderWaitMs));
        if (owner_->listener_.Context() != nullptr) {
            const std::int32_t wait = WaitLeft(deadline);
            if (wait <= 0 || AcceptSSLWithin(s, owner_->listener_.Context(), wait) <= 0) return;
        }
        TRpcSession session(o.MaxObjectsPerConnection);
        std::string pending;
        bool first = true;
        while (!Terminated() && s.Connected) {
            std::string header;
            if (!first) {
                // A kept connection waits for the next request's first byte;
                // only one that has authenticated may wait long.
                if (pending.empty()) {
                    const std::int32_t wait =
                        authenticated_ ? o.IdleWaitMs
                                       : WaitLeft(Bounded(Clock::now() +
                                                          std::chrono::milliseconds(o.ReadWaitMs)));
                    if (wait <= 0 || !ReadMore(s, pending, wait)) return;
                }
                deadline = Bounded(Clock::now() + std::chrono::milliseconds(o.HeaderWaitMs));
            }
            first = false;
            if (!ReadHeader(s, pending, header, deadline)) return;
            if (!Serve(s, session, pending, header)) return;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    // Deadline, or the quick deadline when that comes first for a
    // connection that has to authenticate quickly and has not.
    Deadline Bounded(Deadline deadline) const {
        if (authenticated_ || patient_) return deadline;
        return std::min(deadline, quickDeadline_);
    }

    // Gives back the place among the patient unauthenticated connections.
    void LeaveUnauthenticated() {
        if (!patient_) return;
        patient_ = false;
        owner_->ReleaseUnauthenticated(client_);
    }

    // The wait left until Deadline, at most ReadWaitMs; 0 once it passed.
    std::int32_t WaitLeft(Deadline deadline) const {
        return MillisecondsLeft(deadline, owner_->options_.ReadWaitMs);
    }

    // Reads until Pending holds a whole header block (before Deadline and
    // within the size limit); moves it to Header.
    bool ReadHeader(TCustomWinSocket& s, std::string& pending, std::string& header,
                    Deadline deadline) {
        for (;;) {
            // A request line starts with its method, in capitals; anything
            // else (a TLS handshake sent to the http port) is answered at
            // once, so the client learns what it met.
            if (!pending.empty() && !(pending[0] >= 'A' && pending[0] <= 'Z')) {
                Send(s, "400 Bad Request", "", "", false);
                return false;
            }
            const std::size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                if (end + 4 > owner_->options_.MaxHeaderBytes) return false;
                header = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                return true;
            }
            if (pending.size() > owner_->options_.MaxHeaderBytes) return false;
            const std::int32_t wait = WaitLeft(deadline);
            if (wait <= 0 || !ReadMore(s, pending, wait)) return false;
        }
    }

    bool ReadMore(TCustomWinSocket& s, std::string& pending, std::int32_t waitMs) {
        return ReceiveAppend(s, pending, waitMs) && !Terminated();
    }

    // Reads until Pending holds Length bytes, before the body deadline.
    bool ReadBody(TCustomWinSocket& s, std::string& pending, std::uint64_t length) {
        const Deadline deadline =
            Bounded(Clock::now() + std::chrono::milliseconds(owner_->options_.BodyWaitMs));
        while (pending.size() < length) {
            const std::int32_t wait = WaitLeft(deadline);
            if (wait <= 0 || !ReadMore(s, pending, wait)) return false;
        }
        return true;
    }

    static bool Send(TCustomWinSocket& s, std::string_view status, std::string_view extra,
                     std::string_view body, bool keepAlive) {
        std::string reply =
            "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
            "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n" +
            std::string(body);
        return SendBufAll(s, reply.data(), static_cast<std::uint32_t>(reply.size()));
    }

    // Ends a connection whose client may still be sending a body nobody
    // reads: the answer goes out, the sending side is shut, and what comes
    // meanwhile is read away for a moment, so that the answer is not lost
    // to a reset.
    static void CloseAfter(TCustomWinSocket& s) { ShutdownAndDrain(s, 256 * 1024, 500); }

    // Answers one request; false when the connection is to end.
    bool Serve(TCustomWinSocket& s, TRpcSession& session, std::string& pending,
               const std::string& header) {
        const TRpcEndpointOptions& o = owner_->options_;
        const std::string line = header.substr(0, header.find("\r\n"));
        const std::string method = GetField(line, 0, ' ', false, false, false);
        const std::string target = GetField(line, 1, ' ', false, false, false);
        const std::string version = GetField(line, 2, ' ', false, false, false);
        const std::string connection = LowerCase(HeaderField(header, "Connection:"));
        bool keepAlive =
            connection.find("close") == std::string::npos &&
            (version == "HTTP/1.1" || connection.find("keep-alive") != std::string::npos);
        if (!HeaderField(header, "Transfer-Encoding:").empty()) {
            Send(s, "411 Length Required", "", "", false);
            return false;
        }
        const std::string lengthText = HeaderField(header, "Content-Length:");
        std::uint64_t length = 0;
        if (!lengthText.empty()) {
            auto r =
                std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
            if (r.ec != std::errc() || r.ptr != lengthText.data() + lengthText.size()) {
                Send(s, "400 Bad Request", "", "", false);
                return false;
            }
        }
        const bool expectsContinue =
            LowerCase(HeaderField(header, "Expect:")).find("100-continue") != std::string::npos;

        // Credentials first: nobody without them makes the endpoint read,
        // or hold, a body.
        const TAuthorization authorization =
            owner_->Authorise(header, method, target, client_, local_);
        if (!authorization.Granted) {
            ++owner_->refusals_;
            const bool again = ++refused_ < o.MaxRefusalsPerConnection && keepAlive;
            // A short body that has come or is coming is read away to keep
            // the connection for the answer to the challenge; any other
            // ends it.
            constexpr std::uint64_t kSkippable = 65536;
            const bool skip = again && !expectsContinue && length <= kSkippable;
            Send(s, "401 Unauthorized", authorization.Challenge, "", skip);
            if (!skip) {
                if (length > 0) CloseAfter(s);
                return false;
            }
            if (!ReadBody(s, pending, length)) return false;
            pending.erase(0, static_cast<std::size_t>(length));
            return true;
        }
        authenticated_ = true;
        LeaveUnauthenticated();
        if (length > o.MaxBodyBytes) {
            Send(s, "413 Payload Too Large", "", "", false);
            CloseAfter(s);
            return false;
        }
        if (expectsContinue && pending.size() < length) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!SendBufAll(s, kContinue.data(), static_cast<std::uint32_t>(kContinue.size())))
                return false;
        }
        if (!ReadBody(s, pending, length)) return false;
        const std::string body = pending.substr(0, static_cast<std::size_t>(length));
        pending.erase(0, static_cast<std::size_t>(length));

        const std::string path = target.substr(0, target.find('?'));
        std::string bare = o.Path;
        if (bare.size() > 1 && bare.back() == '/') bare.pop_back();
        if (path != o.Path && path != bare)
            return Send(s, "404 Not Found", "", "", keepAlive) && keepAlive;
        if (method != "POST")
            return Send(s, "405 Method Not Allowed", "Allow: POST\r\n", "", keepAlive) && keepAlive;
        const std::string response = session.HandleRequest(body);
        ++owner_->requests_;
        return Send(s, "200 OK", "", response, keepAlive) && keepAlive;
    }

    TRpcEndpoint* owner_;
    std::string client_;
    std::string local_;
    bool authenticated_ = false;
    // Counted among the unauthenticated connections that may wait long.
    bool patient_ = false;
    Deadline quickDeadline_;
    std::int32_t refused_ = 0;
};

bool TRpcEndpoint::AdmitUnauthenticated(const std::string& address) {
    const TRpcEndpointOptions& o = options_;
    std::int32_t most = o.MaxUnauthenticated;
    if (most <= 0 && o.MaxConnections > 0) most = std::max(1, o.MaxConnections / 2);
    std::lock_guard<std::mutex> guard(admissionLock_);
    std::int32_t& fromAddress = unauthenticatedBy_[address];
    if ((most > 0 && unauthenticated_ >= most) ||
        (o.MaxUnauthenticatedPerAddress > 0 && fromAddress >= o.MaxUnauthenticatedPerAddress)) {
        if (fromAddress == 0) unauthenticatedBy_.erase(address);
        return false;
    }
    ++fromAddress;
    ++unauthenticated_;
    return true;
}

void TRpcEndpoint::ReleaseUnauthenticated(const std::string& address) {
    std::lock_guard<std::mutex> guard(admissionLock_);
    --unauthenticated_;
    auto it = unauthenticatedBy_.find(address);
    if (it != unauthenticatedBy_.end() && --it->second <= 0) unauthenticatedBy_.erase(it);
}

TRpcEndpoint::TRpcEndpoint(TRpcEndpointOptions options)
    : options_(std::move(options)), nonceKey_(SecureRandomBytes(32)) {}

TRpcEndpoint::~TRpcEndpoint() {
    Close();
}

bool TRpcEndpoint::Open(std::string* error) {
    TThreadListenerOptions listener;
    listener.Address = options_.Address;
    listener.Port = options_.Port;
    listener.CertificateFile = options_.CertificateFile;
    listener.BackLog = 64;
    listener.MaxConnections = options_.MaxConnections;
    return listener_.Open(
        listener, [this] { return new TConnection(this); }, error);
}

void TRpcEndpoint::Close() {
    listener_.Close();
}

std::uint16_t TRpcEndpoint::Port() const {
    return listener_.Port();
}

}  // namespace corvane
