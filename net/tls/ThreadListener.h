// A TCP listener whose connections each run in a thread the owner makes,
// over plain TCP or, with a certificate file, TLS: the server context is
// made when the listener opens and freed when it closes; the connection
// threads do their own handshake with Context() within their own limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/tls/OpenSSLBinding.h"

namespace corvane {

class TServerSocket;
class TServerClientThread;

struct TThreadListenerOptions {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;  // 0 takes a free port (see Port())
    // A PEM file with the key and the certificate chain: TLS when set.
    std::string CertificateFile;
    std::int32_t BackLog = 64;
    std::int32_t MaxConnections = 0;   // 0: no limit
    std::int32_t ThreadCacheSize = 0;  // 0: the socket's own default
};

class TThreadListener {
  public:
    // Makes the thread that serves one accepted connection.
    using TMakeThread = std::function<TServerClientThread*()>;

    TThreadListener();
    ~TThreadListener();
    TThreadListener(const TThreadListener&) = delete;
    TThreadListener& operator=(const TThreadListener&) = delete;

    // Closes what is open, then listens; false with Error when the
    // certificate cannot be used ("The certificate FILE cannot be used")
    // or the address cannot be bound.
    bool Open(const TThreadListenerOptions& options, TMakeThread makeThread,
              std::string* error = nullptr);
    // Stops listening, ends every connection and frees the TLS context.
    void Close();
    // The port listened on; 0 when closed.
    std::uint16_t Port() const;
    // The TLS server context; nullptr for plain TCP or when closed.
    SSL_CTX* Context() const { return context_; }

  private:
    std::unique_ptr<TServerSocket> server_;
    SSL_CTX* context_ = nullptr;
    TMakeThread makeThread_;
};

}  // namespace corvane
