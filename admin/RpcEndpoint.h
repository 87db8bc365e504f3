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
// an administrator account, checked by the account store's log-in routine
// and access check (AuthenticateAccount, ValidateAccountAccess), so that a
// disabled, expired or locked-out administrator is refused and failed
// log-ins count and are delayed as the log-in policy says. A Digest answer
// is good once: its nonce count must grow from request to request of a
// nonce, its uri must be the request's target, and nonces run out after
// ten minutes. Nonces carry their own proof (a keyed digest), so that
// unauthenticated requests leave no state behind; the nonces in use are
// kept up to a limit, the oldest going first.
//
// Exhaustion: credentials are checked before a body is read; a header
// block must arrive whole within its deadline, a body within its own;
// both have a size limit; the connections are capped, and those that have
// not authenticated may hold only a share of them for long, and only a few
// from one address; and everything a
// connection's calls made (twins, and the objects calls such as
// OpenDomain hand out) is freed when the connection ends, with a cap on
// how many one connection may hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AutoObject.h"
#include "net/tls/ThreadListener.h"

namespace corvane {

class TServerSocket;

// The twins of one connection, the objects its calls handed out, and the
// requests run on them.
class TRpcSession {
  public:
    // MaxObjects caps the twins and handed-out objects held at one time.
    explicit TRpcSession(std::size_t maxObjects = 4096) : maxObjects_(maxObjects) {}
    // Frees every handed-out object and every twin.
    ~TRpcSession();
    TRpcSession(const TRpcSession&) = delete;
    TRpcSession& operator=(const TRpcSession&) = delete;

    // The response document to a request body: one methodResponse per
    // methodCall it holds, in order.
    std::string HandleRequest(std::string_view body);

    // The number of live twins, and of the objects calls handed out.
    std::size_t TwinCount() const { return twins_.size(); }
    std::size_t HandedOutCount() const { return handedOut_.size(); }

  private:
    // Keeps the objects a call handed out (References of the recorder),
    // or frees them when the session holds its maximum; false then.
    bool AdoptHandedOut(const std::vector<std::uint32_t>& references);

    std::size_t maxObjects_;
    std::map<std::uint32_t, std::unique_ptr<TAutoObject>> twins_;
    std::set<std::uint32_t> handedOut_;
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
    // Tests only: the clear password of the administrator Login, standing
    // in for the account store (the response is checked with the store's
    // computation, but no log-in policy applies). Unset, every log-in goes
    // through the account store: a user account with the administrator
    // flag, named by its full address.
    std::function<std::optional<std::string>(std::string_view login)> AdministratorPassword;
    // The wait for each piece of a request.
    std::int32_t ReadWaitMs = 30000;
    // The wait for the next request on a kept connection that has
    // authenticated (one that has not gets ReadWaitMs).
    std::int32_t IdleWaitMs = 300000;
    // The deadlines of a whole header block (from its first byte; the first
    // request's from the connection's start, TLS handshake included) and of
    // a whole body.
    std::int32_t HeaderWaitMs = 20000;
    std::int32_t BodyWaitMs = 120000;
    std::size_t MaxHeaderBytes = 65536;
    std::size_t MaxBodyBytes = 16 * 1024 * 1024;
    // The connections served at one time; further clients wait in the
    // listen queue until one ends. 0 means no limit.
    std::int32_t MaxConnections = 32;
    // Connections that have not authenticated may take the waits above
    // only while fewer than MaxUnauthenticated of them do (0: half of
    // MaxConnections, at least one) and fewer than
    // MaxUnauthenticatedPerAddress from the same address. Any other must
    // authenticate within QuickAuthenticationMs of its start or is closed:
    // clients that trickle their headers cannot hold the places that an
    // administrator sending a whole request needs.
    std::int32_t MaxUnauthenticated = 0;
    std::int32_t MaxUnauthenticatedPerAddress = 4;
    std::int32_t QuickAuthenticationMs = 2000;
    // Refused requests after which a connection is closed.
    std::int32_t MaxRefusalsPerConnection = 3;
    // Twins and handed-out objects one connection may hold.
    std::size_t MaxObjectsPerConnection = 4096;
    // Digest nonces in use that are remembered (with their counts).
    std::size_t MaxNonces = 4096;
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

    // The outcome of checking a request's credentials.
    struct TAuthorization {
        bool Granted = false;
        // The header lines of a 401 answer (a fresh Digest nonce, stale=true
        // when the nonce presented had run out, and the Basic realm).
        std::string Challenge;
    };
    // Checks the Basic or Digest credentials of a request (Method and
    // Target from its request line) from ClientAddress to LocalAddress.
    TAuthorization Authorise(std::string_view header, std::string_view method,
                             std::string_view target, std::string_view clientAddress,
                             std::string_view localAddress);
    // Whether Login with Response (a password, or the Digest parameters
    // answering Challenge) is an administrator allowed in now.
    bool CheckAdministrator(bool digest, std::string_view login, std::string_view response,
                            std::string_view challenge, std::string_view clientAddress,
                            std::string_view localAddress);

    // A new nonce: its issue number, issue time and a keyed digest of both.
    std::string NewNonce();
    // Whether Nonce is one of ours and still fresh (Stale: it was ours but
    // has run out or been forgotten); Number receives its issue number.
    bool ValidNonce(std::string_view nonce, std::uint64_t& number, bool& stale);
    // Whether Count is above every count seen with the nonce Number; with
    // Commit it becomes the nonce's count.
    bool FreshNonceCount(std::uint64_t number, std::uint32_t count, bool commit);

    // Counts a new unauthenticated connection from Address among those
    // that may take the full waits: true when there is room for it (it is
    // then let go by ReleaseUnauthenticated), false when it must be quick.
    bool AdmitUnauthenticated(const std::string& address);
    void ReleaseUnauthenticated(const std::string& address);

    TRpcEndpointOptions options_;
    TThreadListener listener_;
    std::string nonceKey_;
    std::atomic<std::uint64_t> nonceNumber_{0};
    std::mutex nonceLock_;
    // Issue number -> the highest nonce count seen; the smallest number is
    // the oldest nonce. Numbers up to forgotten_ are no longer accepted.
    std::map<std::uint64_t, std::uint32_t> nonceCounts_;
    std::uint64_t forgotten_ = 0;
    // The unauthenticated connections that may take the full waits, in all
    // and by address.
    std::mutex admissionLock_;
    std::int32_t unauthenticated_ = 0;
    std::map<std::string, std::int32_t> unauthenticatedBy_;
    std::atomic<std::int32_t> connections_{0};
    std::atomic<std::int32_t> requests_{0};
    std::atomic<std::int32_t> refusals_{0};
};

}  // namespace corvane
