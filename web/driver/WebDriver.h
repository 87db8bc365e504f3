// The project's own small HTTP loop that drives the web routines, for tests
// and demonstrations: it is not the product's web server.
//
// It reads one request head at a time (capped, every read with a time-out
// and the whole request with a deadline), a body only by Content-Length
// (capped; chunked uploads are refused), and keeps a connection open as the
// connection lines say. Each request goes the routines' road: the site
// (FindWebSite), the rewrite and redirect rules (ApplyRewriteRules), the
// access rules with Basic authentication (CheckWebAccess), the file and handler (MapRequestFile,
// GetDefaultDocument, ResolveScriptFilePath, ResolveScriptHandler), the head (GetContentTypeHead,
// GetExpirationHeaders, GetConnectionHeader; ApplyErrorPage for errors) and
// the access log (LogWebRequest). It serves files as they are, answers GET
// and HEAD, and 403 where a folder would be listed. Script handlers get the
// request's CGI environment (BuildCGIEnvironment) and GET, HEAD or POST: a
// CGI program runs without a shell (time-limited, its output capped), a
// FastCGI handler goes through the FastCGI client (502 when the server
// fails, 504 when it runs out of time), an extension library answers
// through the extension host. No handler runs on a site with WRITE unless
// ScriptsOnWritableSites allows it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/tls/ThreadListener.h"

namespace corvane {

class TCustomWinSocket;

struct TWebDriverOptions {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 8080;  // 0 takes a free port
    // The wait for each piece of a request, for the whole request (head
    // and body, from its first byte), and for the next request on a kept
    // connection.
    std::int32_t ReadWaitMs = 10000;
    std::int32_t RequestWaitMs = 30000;
    std::int32_t IdleWaitMs = 15000;
    std::size_t MaxHeadBytes = 16384;
    std::size_t MaxBodyBytes = 1024 * 1024;
    // Connections served at one time; further clients wait in the listen
    // queue. Requests on one connection before it is closed.
    std::int32_t MaxConnections = 512;
    std::int32_t MaxRequestsPerConnection = 10000;
    // A PEM file with the key and the certificate chain: the listener
    // speaks https (the handshake within RequestWaitMs).
    std::string CertificateFile;
    // The purge of old logs and the reload of webserver.dat; one listener
    // of a process runs them.
    bool Housekeeping = true;
    // Over https: ask clients for a certificate (none is required; one that
    // does not verify against CAFile is marked in CERT_FLAGS).
    bool RequestClientCertificate = true;
    std::string CAFile;
};

// How script handlers run: the time of a handler without a time-out of its
// own, the most output it may give, and whether handlers run on sites that
// take uploads (WRITE).
struct TWebHandlerOptions {
    std::int32_t TimeoutMs = 60000;
    std::size_t MaxOutputBytes = 16 * 1024 * 1024;
    std::size_t MaxHeadBytes = 64 * 1024;
    bool ScriptsOnWritableSites = false;
};
TWebHandlerOptions& WebHandlerOptions();

// One request as the loop read it.
struct TWebRequest {
    std::string Head;  // request line and header lines, CR LF CR LF included
    std::string ClientAddress;
    std::string LocalAddress;
    std::uint16_t LocalPort = 0;
    bool IsSSL = false;  // it came over TLS
    std::string Body;    // the body read by Content-Length
    // The client connection, for the handlers that need it (the TLS
    // session, the extension host); none: no script handler runs.
    TCustomWinSocket* Socket = nullptr;
};

// The answer to one request.
struct TWebAnswer {
    std::string Head;  // the whole head, empty line included
    std::string Body;  // the body text, when no file is sent
    std::string File;  // the file to send as the body
    std::int64_t FileSize = 0;
    bool Close = false;     // the connection ends after it
    std::int32_t Site = 0;  // the site whose log takes the request
    // A handler wrote the response to the connection itself: Head is what
    // it sent as its head, Sent the bytes it sent in all.
    bool Streamed = false;
    std::int64_t Sent = 0;
};

// Builds the answer to Request; for a HEAD request the head keeps the
// length of the body it leaves out.
void AnswerWebRequest(const TWebRequest& request, TWebAnswer& answer);

class TWebDriver {
  public:
    explicit TWebDriver(TWebDriverOptions options);
    ~TWebDriver();
    TWebDriver(const TWebDriver&) = delete;
    TWebDriver& operator=(const TWebDriver&) = delete;

    // Starts listening and, with Housekeeping, the purge of old access logs
    // at the start and each new day and the reload of a changed
    // webserver.dat each minute; false with Error when the address cannot
    // be bound or the certificate cannot be used.
    bool Open(std::string* error = nullptr);
    // Stops listening, ends every connection and the housekeeping.
    void Close();
    // The port listened on (0 when closed).
    std::uint16_t Port() const;

  private:
    class TConnection;
    void Housekeeping();

    TWebDriverOptions options_;
    TThreadListener listener_;
    std::thread housekeeping_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

// The options of corvane-webd: --installdir=DIR, --listen=ADDR:PORT and
// --listen-tls=ADDR:PORT (an IPv6 address in brackets), --help. False with
// Error for an unknown option, a missing value or a listen address without
// a valid port.
struct TWebDriverCommand {
    std::string InstallFolder;
    TWebDriverOptions Options;
    // Where https listens when the installation has config/cert.pem.
    std::string TLSAddress = "127.0.0.1";
    std::uint16_t TLSPort = 8443;
    bool Help = false;
};
bool ParseWebDriverArgs(const std::vector<std::string>& args, TWebDriverCommand& command,
                        std::string& error);
std::string WebDriverUsage();

}  // namespace corvane
