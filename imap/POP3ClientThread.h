// The POP3 download client: one thread downloads the mail of one remote
// POP3 mailbox in one connection and hands each message to the delivery of
// downloaded messages (mail/remote/DownloadedMessages.h).
//
// The session: connect (direct TLS on request), greeting, CAPA and STLS
// (unless TLS is disabled for the account), USER/PASS or APOP, STAT, UIDL
// when messages stay on the server or a download memory exists, then RETR
// and DELE per message, QUIT. A message is deleted on the server, and
// remembered in the download memory, only after it was delivered or filed.
//
// Safety: STLS is used whenever the server offers it (unless the account
// disables TLS), and a failed STLS or direct TLS handshake ends the
// session, with no plain-text retry (the checks of imap/DownloadClient.h);
// USER/PASS go in the clear only when the account disables TLS (APOP may). The password never
// reaches the log. Every command answer and every message has a deadline, lines and messages a size
// cap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imap/DownloadClient.h"

namespace corvane {

class TPOP3ClientThread : public TDownloadClientThread {
  public:
    // As TDownloadClientThread.
    TPOP3ClientThread(std::string host, TRemoteAccount* account, TMigrateConnection phase,
                      TRemoteSSL tlsMode, const TRemoteConfig& config, std::uint16_t port,
                      std::string address, SSL_CTX* tlsContext = nullptr);
    ~TPOP3ClientThread() override;

  protected:
    void Session() override;
    bool EndedNormally() const override { return conn_.State == TPOP3ClientState::csQuit; }

  private:
    bool ReadReply(bool multiLine, std::int32_t deadlineMs);
    bool SendCommand(std::string_view text, bool noLog = false);
    bool Command(std::string_view text, bool multiLine = false, bool noLog = false);
    bool Ok() const;
    bool ReceiveMessage(const std::string& file);
    bool DownloadLoop();
};

}  // namespace corvane
