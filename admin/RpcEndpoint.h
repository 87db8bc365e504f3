// The server side of remote administration: an HTTP listener (plain or
// TLS) that takes XML-RPC requests posted to its RPC path ("/rpc/") from
// authenticated administrators and runs them on twin objects.
//
// A request's methodName is "handle.Method". Handle 0 with "Create" and a
// ProgID makes a twin and answers its handle; "Free" on a handle frees that
// twin; every other call goes to the twin by name (CallMethodByName), so it
// runs exactly as a local call would. Parameters may be untyped or typed
// values (string, int, i4, boolean, double, dateTime.iso8601); answers are
// untyped values, "<value>text</value>", and a request that cannot be run
// (unknown handle, malformed document) gets a fault.
//
// Callers authenticate with Basic or Digest (MD5, qop auth) credentials of
// an administrator account; a twin belongs to the connection that made it
// and is freed when that connection ends. Every read has a time-out, header
// blocks and bodies have a size limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"

namespace corvane {

class TServerSocket;

// The twins of one connection and the requests run on them.
class TRpcSession {
  public:
    TRpcSession() = default;
    TRpcSession(const TRpcSession&) = delete;
    TRpcSession& operator=(const TRpcSession&) = delete;

    // The response document to a request body: one methodResponse per
    // methodCall it holds, in order.
    std::string HandleRequest(std::string_view body);

    // The number of live twins.
    std::size_t TwinCount() const { return twins_.size(); }

  private:
    std::map<std::uint32_t, std::unique_ptr<TAutoObject>> twins_;
};

// The untyped answer "<methodResponse>...<value>Text</value>..." and the
// fault answer of the endpoint.
std::string RpcValueResponse(std::string_view text);
std::string RpcFaultResponse(std::int32_t code, std::string_view message);

struct TRpcEndpointOptions {
    // Where to listen; Port 0 takes a free port (see TRpcEndpoint::Port).
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;
    // A PEM file with the key and the certificate chain: https when set.
    std::string CertificateFile;
    // The request target the endpoint answers ("/rpc" is taken as well).
    std::string Path = "/rpc/";
    std::string Realm = "Corvane administration";
    // The clear password of the administrator account Login, or nothing
    // when there is no such administrator. Without one, the installation's
    // accounts whose administrator flag is set.
    std::function<std::optional<std::string>(std::string_view login)> AdministratorPassword;
    // The wait for each piece of a request, and for the next request on a
    // kept connection.
    std::int32_t ReadWaitMs = 30000;
    std::int32_t IdleWaitMs = 300000;
    std::size_t MaxHeaderBytes = 65536;
    std::size_t MaxBodyBytes = 16 * 1024 * 1024;
};

class TRpcEndpoint {
  public:
    explicit TRpcEndpoint(TRpcEndpointOptions options);
    ~TRpcEndpoint();
    TRpcEndpoint(const TRpcEndpoint&) = delete;
    TRpcEndpoint& operator=(const TRpcEndpoint&) = delete;

    // Starts listening; false (with Error) when the address cannot be bound
    // or the certificate cannot be loaded.
    bool Open(std::string* error = nullptr);
    // Stops listening and ends every connection (their twins are freed).
    void Close();
    // The port listened on (0 when closed).
    std::uint16_t Port() const;

    // Counters: connections accepted, requests answered, requests refused
    // for their credentials.
    std::int32_t Connections() const { return connections_; }
    std::int32_t Requests() const { return requests_; }
    std::int32_t Refusals() const { return refusals_; }

  private:
    class TConnection;
    friend class TConnection;

    // Whether the request's header block carries the Basic or Digest
    // credentials of an administrator; Challenge receives the header lines
    // of a 401 answer (a fresh Digest nonce and the Basic realm).
    bool Authorised(std::string_view header, std::string& challenge);

    std::string NewNonce();
    bool KnownNonce(std::string_view nonce);

    TRpcEndpointOptions options_;
    std::unique_ptr<TServerSocket> server_;
    void* sslContext_ = nullptr;
    std::mutex nonceLock_;
    std::map<std::string, double> nonces_;  // nonce -> time issued
    std::atomic<std::int32_t> connections_{0};
    std::atomic<std::int32_t> requests_{0};
    std::atomic<std::int32_t> refusals_{0};
};

// The installation's administrator accounts: the password of the account
// Login when it is a user account with the administrator flag.
std::optional<std::string> InstallationAdministratorPassword(std::string_view login);

}  // namespace corvane
