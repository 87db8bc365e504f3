// Remote administration over XML-RPC, client side: the connection object
// TTokenObject and the calls it carries.
//
// Each method of a remote-bound administration object is one request
// posted to the server's RPC path (by default "/rpc/"):
//
//     <methodCall><methodName>42.GetProperty</methodName><params><param>
//     <value>u_name</value></param></params></methodCall>
//
// (one line, no declaration). The method name is the twin's handle, '.',
// and the method; handle 0 is the factory ("Create" with a ProgID answers
// the new twin's handle), and "Free" on a handle frees that twin. Answers
// are accepted only as an untyped value, "<value>text</value>" inside
// methodResponse/params/param; anything else (a typed value, a fault, no
// answer) reads as the empty text.
//
// A token keeps its HTTP connection open from call to call. It serves one
// caller at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AutoObject.h"
#include "net/http/DownloadURL.h"
#include "net/xml/XMLUnit.h"

namespace corvane {

class TTokenObject : public TRemoteToken {
  public:
    ~TTokenObject() override;
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TTokenObject"; }

    // The server address as set ("host", "host:port", "https://host/path",
    // with "user:password@" before the host for authorisation).
    std::string URL;
    // Sends credentials over plain http to a host other than this machine's
    // loopback; off, such a request is refused, since the password would
    // cross the network in clear (https is the way for remote hosts).
    bool AllowPlainBasic = false;
    // Trust settings of https connections: by default the server's chain
    // must verify against the system's trust store and its certificate be
    // issued for the host of the URL (Options.Trust names an authority or
    // the server's own certificate instead, or switches the check off).
    TDownloadURLOptions Options;
    // Why the latest request was not sent or not answered, when that is
    // known (a refusal of plain http, a connection or TLS failure); '' when
    // it went through.
    std::string LastRefusal;
    // The kept connection and the scratch tree of requests and responses.
    TDownloadURLInfo Connection;
    TXMLObject XML;
    std::string ObjectText;

    void AddRef() override { ++refCount_; }
    std::int32_t Release() override { return --refCount_; }
    std::int32_t RefCount() const override { return refCount_; }
    TVariant CallRemote(std::uint32_t handle, std::string_view method,
                        std::span<const TVariant> args) override;

    std::u16string GetURL() const;
    void SetURL(std::u16string_view url);

    std::string* ObjectTextSlot() override { return &ObjectText; }

    // "url": an empty Text answers the URL as wide text; another sets it,
    // trimmed of blanks and control characters at both ends, and answers
    // the integer 0.
    TVariant UrlMethod(std::string_view text);
    // "tokenhandle": the token's reference number.
    std::int32_t TokenHandle() const { return static_cast<std::int32_t>(ObjectHandle()); }

  protected:
    std::span<const TMethodRow> MethodTable() const override;

  private:
    std::int32_t refCount_ = 0;
};

// The request document of one call (the token's tree is used to build it).
std::string BuildMethodCall(TTokenObject& token, std::uint32_t handle, std::string_view method,
                            std::span<const TVariant> args);

// The URL a request goes to: "http://" put in front when URL holds no
// "://", "/rpc/" appended when no '/' follows the "//".
std::string RpcRequestURL(std::string_view url);

// Whether a request to URL would carry a password over plain http to
// another machine: an http URL with user information and a host that is
// not this machine's loopback.
bool SendsPasswordInClear(std::string_view url);

// Posts Document over the token's kept connection with the header lines
// "Connection: keep-alive", "Content-Length: N" and "Content-Type:
// text/xml"; the response body, or '' when the request failed or was
// refused (LastRefusal says why when the client can tell).
std::string PostRpc(TTokenObject& token, std::string_view document);

// The untyped value of a methodResponse, decoded; '' for anything else.
std::string ParseMethodResponse(TTokenObject& token, std::string_view body);

// The faultString of the methodResponse ParseMethodResponse read last; ''
// when it was no fault.
std::string RpcFaultString(const TTokenObject& token);

// One remote call: Result is always a narrow text, '' without an answer (a
// fault answer names itself in LastRefusal).
void CallRemote(TTokenObject& token, std::uint32_t handle, std::string_view method,
                TVariant& result, std::span<const TVariant> args);

// One call of several: the twin, the method and its arguments.
struct TRemoteCall {
    std::uint32_t Handle = 0;
    std::string Method;
    TVariantArray Arguments;
};
// Several calls in one request (the documents joined); one answer per call,
// in order, '' where the response holds no more.
std::vector<TVariant> CallRemoteMulti(TTokenObject& token, std::span<const TRemoteCall> calls);

}  // namespace corvane
