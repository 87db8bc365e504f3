#include "admin/TokenObject.h"

#include "platform/text/StringUnit.h"
#include "store/AuthUnit.h"

namespace corvane {

TTokenObject::~TTokenObject() {
    CloseDownloadURLInfo(Connection);
}

void TTokenObject::Initialize() {
    refCount_ = 0;
    URL.clear();
    ObjectText.clear();
    LastRefusal.clear();
    XML.Clear();
}

TVariant TTokenObject::CallRemote(std::uint32_t handle, std::string_view method,
                                  std::span<const TVariant> args) {
    TVariant result;
    corvane::CallRemote(*this, handle, method, result, args);
    return result;
}

std::u16string TTokenObject::GetURL() const {
    return NarrowToWide(URL);
}

void TTokenObject::SetURL(std::u16string_view url) {
    URL = WideToNarrow(url);
}

TVariant TTokenObject::UrlMethod(std::string_view text) {
    if (text.empty()) return TVariant(GetURL());
    URL = Trim(text);  // blanks and control characters at both ends
    return TVariant(std::int32_t{0});
}

std::span<const TMethodRow> TTokenObject::MethodTable() const {
    static constexpr TMethodRow kRows[] = {
        Method<&TTokenObject::UrlMethod>("url"),
        Method<&TTokenObject::TokenHandle>("tokenhandle"),
    };
    return kRows;
}

std::string BuildMethodCall(TTokenObject& token, std::uint32_t handle, std::string_view method,
                            std::span<const TVariant> args) {
    TXMLObject& xml = token.XML;
    xml.Clear();
    xml.SetName("methodCall");
    xml.AddChild("methodName", std::to_string(handle) + "." + std::string(method));
    TXMLObject* params = xml.AddChild("params");
    for (const TVariant& arg : args) params->AddChild("param")->AddChild("value", VarToStr(arg));
    return xml.GetXML(false, false, 0);
}

std::string RpcRequestURL(std::string_view url) {
    std::string result(url);
    if (result.find("://") == std::string::npos) result = "http://" + result;
    const std::size_t slashes = result.find("//");
    if (result.find('/', slashes + 2) == std::string::npos) result += "/rpc/";
    return result;
}

bool SendsPasswordInClear(std::string_view url) {
    const std::string lower = LowerCase(url);
    if (lower.rfind("http://", 0) != 0) return false;
    std::string_view rest = url.substr(7);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t at = rest.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view host = rest.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return !IsLoopbackHost(host);
}

std::string PostRpc(TTokenObject& token, std::string_view document) {
    const std::string url = RpcRequestURL(token.URL);
    token.LastRefusal.clear();
    if (!token.AllowPlainBasic && SendsPasswordInClear(url)) {
        token.LastRefusal =
            "Refusing to send the password over plain http to a remote host; use https";
        return {};
    }
    const std::string headers =
        "Connection: keep-alive\r\nContent-Length: " + std::to_string(document.size()) +
        "\r\nContent-Type: text/xml\r\n";
    const std::string request = "POST\r\n" + std::string(document);
    token.Connection.StatusCode = 0;
    token.Connection.LastError.clear();
    std::string body = DownloadURLToString(url, false, request, headers, 0, "", &token.Connection,
                                           false, &token.Options);
    if (!body.empty()) return body;
    // The refusal always says something: the client's own reason, else the
    // status the server gave, else that no answer came.
    token.LastRefusal = token.Connection.LastError;
    if (!token.LastRefusal.empty()) return body;
    if (token.Connection.StatusCode != 0)
        token.LastRefusal = "The server at " + url + " answered with status " +
                            std::to_string(token.Connection.StatusCode);
    else
        token.LastRefusal = "No answer from " + url;
    return body;
}

std::string RpcFaultString(const TTokenObject& token) {
    const TXMLObject* node = &token.XML;
    for (std::string_view step : {"methodResponse", "fault", "value", "struct"}) {
        node = node->FindChild(step);
        if (!node) return {};
    }
    for (const auto& member : node->Children) {
        if (member->Name != "member" || Trim(member->GetChildValue("name")) != "faultString")
            continue;
        const TXMLObject* value = member->FindChild("value");
        if (!value) return {};
        const TXMLObject* text = value->FindChild("string");
        return (text ? text : value)->GetValue(xetBoth);
    }
    return {};
}

std::string ParseMethodResponse(TTokenObject& token, std::string_view body) {
    if (body.empty()) return {};
    TXMLObject& xml = token.XML;
    xml.Clear();
    xml.ParseXML(body);
    const TXMLObject* node = &xml;
    for (std::string_view step : {"methodResponse", "params", "param", "value"}) {
        node = node->FindChild(step);
        if (!node) return {};
    }
    return node->GetValue(xetBoth);
}

void CallRemote(TTokenObject& token, std::uint32_t handle, std::string_view method,
                TVariant& result, std::span<const TVariant> args) {
    const std::string document = BuildMethodCall(token, handle, method, args);
    const std::string body = PostRpc(token, document);
    result = TVariant(ParseMethodResponse(token, body));
    if (body.empty()) return;
    const std::string fault = RpcFaultString(token);
    if (!fault.empty())
        token.LastRefusal = "The server refused " + std::string(method) + ": " + fault;
}

std::vector<TVariant> CallRemoteMulti(TTokenObject& token, std::span<const TRemoteCall> calls) {
    std::string document;
    for (const TRemoteCall& c : calls)
        document += BuildMethodCall(token, c.Handle, c.Method, c.Arguments);
    const std::string body = PostRpc(token, document);
    std::vector<TVariant> results(calls.size(), TVariant(std::string()));
    std::size_t from = 0;
    static constexpr std::string_view kEnd = "</methodResponse";
    for (auto& r : results) {
        const std::size_t end = body.find(kEnd, from);
        if (end == std::string::npos) break;
        // The piece runs through the character after the end tag's name.
        const std::size_t stop = std::min(body.size(), end + kEnd.size() + 1);
        r = TVariant(ParseMethodResponse(token, std::string_view(body).substr(from, stop - from)));
        from = stop;
    }
    return results;
}

}  // namespace corvane
