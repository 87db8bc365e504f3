/*
 * Opens a listening server socket and, when a certificate file is named, the TLS context its
 * connections use, and takes both down again. Open starts with Close, so one object can be opened
 * repeatedly, and the context exists before the socket accepts anyone. Each request of the socket
 * for a thread is passed on to the owner's makeThread.
 */
#include "net/tls/ThreadListener.h"

#include <algorithm>
#include <exception>

#include "net/socket/ServerSocket.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

TThreadListener::TThreadListener() = default;

TThreadListener::~TThreadListener() {
    Close();
}

bool TThreadListener::Open(const TThreadListenerOptions& options, TMakeThread makeThread,
                           std::string* error) {
    Close();
    if (!options.CertificateFile.empty() &&
        !CreateSSLServerContext(smSSLv23_method, options.CertificateFile, context_)) {
        context_ = nullptr;
        if (error) *error = "The certificate " + options.CertificateFile + " cannot be used";
        return false;
    }
    makeThread_ = std::move(makeThread);
    server_ = std::make_unique<TServerSocket>();
    server_->SetAddress(options.Address);
    server_->Port = options.Port;
    server_->BackLog = options.BackLog;
    server_->MaxConnections = std::max(0, options.MaxConnections);
    if (options.ThreadCacheSize > 0) server_->SetThreadCacheSize(options.ThreadCacheSize);
    server_->OnGetThread = [this](TObject*, TServerClientWinSocket*, TServerClientThread*& thread) {
        thread = makeThread_();
    };
    try {
        server_->Open();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        // Besides the socket this frees the context made above, so after a failed bind Port() is 0
        // and Context() is nullptr.
        Close();
        return false;
    }
    return true;
}

void TThreadListener::Close() {
    // The socket goes first: connection threads handshake with the context, so it is freed after
    // they have ended.
    if (server_) {
        server_->Close();
        server_.reset();
    }
    if (context_ != nullptr) FreeSSLContext(context_);
    context_ = nullptr;
}

std::uint16_t TThreadListener::Port() const {
    return server_ ? static_cast<std::uint16_t>(server_->GetLocalPort()) : 0;
}

}  // namespace corvane
