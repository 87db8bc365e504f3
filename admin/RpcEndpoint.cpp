#include "admin/RpcEndpoint.h"

#include <charconv>
#include <chrono>

#include "crypto/auth/HttpDigest.h"
#include "crypto/hash/SecretCompare.h"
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
#include "store/AccountUnit.h"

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
            if (handle == 0) {
                if (!SameText(method, "Create")) throw ERpcFault{-32601, "unknown method"};
                std::unique_ptr<TAutoObject> twin =
                    CreateObjectByProgID(args.empty() ? std::string() : VarToStr(args[0]));
                std::uint32_t number = 0;
                if (twin) {
                    number = twin->ObjectHandle();
                    twins_[number] = std::move(twin);
                }
                out += RpcValueResponse(std::to_string(number));
                continue;
            }
            auto it = twins_.find(handle);
            if (it == twins_.end()) throw ERpcFault{-32602, "unknown handle"};
            TVariant result;
            if (SameText(method, "free")) {
                CallMethodByName(it->second, "free", {}, result);
            } else {
                CallMethodByName(it->second, method, args, result);
            }
            if (!it->second) twins_.erase(it);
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

std::optional<std::string> InstallationAdministratorPassword(std::string_view login) {
    TUserSetting setting{};
    if (login.empty() || login.find('@') == std::string_view::npos) return std::nullopt;
    if (!FindAccount(login, setting, false)) return std::nullopt;
    if (setting.Kind != aaUser || !setting.Variant.User.Admin) return std::nullopt;
    std::string password = setting.Variant.User.Password.str();
    if (password.empty()) return std::nullopt;
    return password;
}

namespace {

// The value of header field Name (given with its ':').
std::string HeaderField(std::string_view header, std::string_view name) {
    std::string value = GetHeaderValue(header, name);
    if (!value.empty() && value.front() == ':') value = Trim(value.substr(1));
    return value;
}

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr double kNonceLifetime = 600;  // seconds
constexpr std::size_t kMaxNonces = 4096;

}  // namespace

std::string TRpcEndpoint::NewNonce() {
    const std::string nonce = BytesToHex(SecureRandomBytes(16));
    std::lock_guard<std::mutex> guard(nonceLock_);
    const double now = MonotonicSeconds();
    std::erase_if(nonces_, [&](const auto& e) { return now - e.second > kNonceLifetime; });
    if (nonces_.size() >= kMaxNonces) nonces_.erase(nonces_.begin());
    nonces_[nonce] = now;
    return nonce;
}

bool TRpcEndpoint::KnownNonce(std::string_view nonce) {
    std::lock_guard<std::mutex> guard(nonceLock_);
    auto it = nonces_.find(std::string(nonce));
    return it != nonces_.end() && MonotonicSeconds() - it->second <= kNonceLifetime;
}

bool TRpcEndpoint::Authorised(std::string_view header, std::string& challenge) {
    challenge = "WWW-Authenticate: Digest realm=\"" + options_.Realm + "\", nonce=\"" + NewNonce() +
                "\", qop=\"auth\", algorithm=MD5\r\nWWW-Authenticate: Basic realm=\"" +
                options_.Realm + "\"\r\n";
    const std::string authorization = HeaderField(header, "Authorization:");
    if (authorization.empty()) return false;
    const auto lookup = [&](std::string_view login) {
        return options_.AdministratorPassword ? options_.AdministratorPassword(login)
                                              : InstallationAdministratorPassword(login);
    };
    const std::size_t blank = authorization.find(' ');
    const std::string scheme = LowerCase(authorization.substr(0, blank));
    const std::string rest = blank == std::string::npos ? "" : Trim(authorization.substr(blank));
    if (scheme == "basic") {
        const std::string pair = Base64Decode(rest);
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos) return false;
        const auto password = lookup(pair.substr(0, colon));
        return password && SameSecret(*password, pair.substr(colon + 1));
    }
    if (scheme != "digest") return false;
    const auto param = [&](std::string_view name) { return GetHeaderParam(name, rest, ',', true); };
    const std::string user = param("username"), nonce = param("nonce"), uri = param("uri"),
                      response = param("response"), qop = param("qop"), nc = param("nc"),
                      cnonce = param("cnonce"), algorithm = param("algorithm"),
                      realm = param("realm");
    if (user.empty() || response.empty() || realm != options_.Realm || !KnownNonce(nonce))
        return false;
    if (!algorithm.empty() && !SameText(algorithm, "MD5")) return false;
    const auto password = lookup(user);
    if (!password) return false;
    const std::string expected =
        CalcDigestResponse(*password, user, realm, nonce, cnonce, nc, qop, uri, algorithm, "POST");
    return SameSecret(expected, LowerCase(response));
}

// ---------------------------------------------------------------------------
// Connections

class TRpcEndpoint::TConnection : public TThreadServerSocket {
  public:
    explicit TConnection(TRpcEndpoint* owner) : owner_(owner) {}

    void ClientExecute() override {
        TServerClientWinSocket& s = *ClientSocket();
        ++owner_->connections_;
        if (owner_->sslContext_ && s.AcceptSSL(owner_->sslContext_) <= 0) return;
        TRpcSession session;
        std::string pending;
        bool first = true;
        while (!Terminated() && s.Connected) {
            std::string header;
            const std::int32_t wait =
                first ? owner_->options_.ReadWaitMs : owner_->options_.IdleWaitMs;
            first = false;
            if (!ReadHeader(s, pending, header, wait)) return;
            if (!Serve(s, session, pending, header)) return;
        }
    }

  private:
    // Reads until Pending holds a whole header block; moves it to Header.
    bool ReadHeader(TCustomWinSocket& s, std::string& pending, std::string& header,
                    std::int32_t waitMs) {
        for (;;) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                header = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                return true;
            }
            if (pending.size() > owner_->options_.MaxHeaderBytes) return false;
            if (!ReadMore(s, pending, waitMs)) return false;
            waitMs = owner_->options_.ReadWaitMs;
        }
    }

    bool ReadMore(TCustomWinSocket& s, std::string& pending, std::int32_t waitMs) {
        char buf[8192];
        bool timedOut = false;
        const std::int32_t n = s.ReceiveBufWait(buf, sizeof buf, waitMs, timedOut);
        if (n <= 0 || Terminated()) return false;
        pending.append(buf, static_cast<std::size_t>(n));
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
        if (length > o.MaxBodyBytes) {
            Send(s, "413 Payload Too Large", "", "", false);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pending.size() < length) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!ReadMore(s, pending, o.ReadWaitMs)) return false;
        }
        const std::string body = pending.substr(0, static_cast<std::size_t>(length));
        pending.erase(0, static_cast<std::size_t>(length));

        std::string challenge;
        if (!owner_->Authorised(header, challenge)) {
            ++owner_->refusals_;
            return Send(s, "401 Unauthorized", challenge, "", keepAlive) && keepAlive;
        }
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
};

TRpcEndpoint::TRpcEndpoint(TRpcEndpointOptions options) : options_(std::move(options)) {}

TRpcEndpoint::~TRpcEndpoint() {
    Close();
}

bool TRpcEndpoint::Open(std::string* error) {
    Close();
    if (!options_.CertificateFile.empty()) {
        SSL_CTX* context = nullptr;
        if (!CreateSSLServerContext(smSSLv23_method, options_.CertificateFile, context)) {
            if (error) *error = "The certificate " + options_.CertificateFile + " cannot be used";
            return false;
        }
        sslContext_ = context;
    }
    server_ = std::make_unique<TServerSocket>();
    server_->SetAddress(options_.Address);
    server_->Port = options_.Port;
    server_->BackLog = 16;
    server_->OnGetThread = [this](TObject*, TServerClientWinSocket*, TServerClientThread*& thread) {
        thread = new TConnection(this);
    };
    try {
        server_->Open();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        Close();
        return false;
    }
    return true;
}

void TRpcEndpoint::Close() {
    if (server_) {
        server_->Close();
        server_.reset();
    }
    if (sslContext_) {
        SSL_CTX* context = static_cast<SSL_CTX*>(sslContext_);
        FreeSSLContext(context);
        sslContext_ = nullptr;
    }
}

std::uint16_t TRpcEndpoint::Port() const {
    return server_ ? static_cast<std::uint16_t>(server_->GetLocalPort()) : 0;
}

}  // namespace corvane
