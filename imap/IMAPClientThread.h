// The IMAP download client: one thread downloads the mail of one remote
// IMAP mailbox, folder by folder, in one connection and hands each message
// to the delivery of downloaded messages (mail/remote/DownloadedMessages.h),
// or tests a user's credentials for the account migration (mcAuth).
//
// The session: greeting, CAPABILITY and STARTTLS (unless TLS is disabled
// for the account; with direct TLS the connection starts secured), log-in
// by AUTHENTICATE CRAM-MD5 when offered, else LOGIN with quoted strings,
// LIST "" "*", then per folder SELECT, the UID, INTERNALDATE and FLAGS of
// every message, UID FETCH BODY.PEEK[] of each new one, UID STORE
// +FLAGS.SILENT (\Deleted) of each handled one and, when any was marked,
// UID EXPUNGE of exactly those (plain EXPUNGE where UIDPLUS is missing),
// then, in a migration whose folders all came down, LSUB "" "*" with the
// subscribed folders recorded for the local account (see
// TakeOverSubscriptions), LOGOUT.
//
// The remote copy is marked deleted, and remembered in the download memory,
// only after the message was delivered or filed. The memory's key is the
// local folder name, "/", the folder's UIDVALIDITY, ":" and the UID, so a
// folder whose UIDs were renumbered is downloaded again instead of being
// taken for known. A message is downloaded into a temporary file named
// "-XXXXXXXX.imap" by its flag mask (".imap" without flags), whose
// modification time becomes the message's internal date.
//
// Remote folder names become local folders only when they are safe: the
// name as the server sent it (modified UTF-7, kept in that form), the
// delimiter turned into '/', may not climb out (no empty, "." or ".."
// level), start with '/' or '~', hold control characters or a level that
// could stand for a file of the store; such a folder is left on the server
// with a log line.
//
// Safety: a failed STARTTLS or direct TLS handshake ends the session (no
// plain-text retry); LOGIN goes in the clear only when the account
// disables TLS; CRAM-MD5 may. The log shows the LOGIN line with the
// password masked and the CRAM-MD5 answer as "****". Every answer has a
// deadline and a size cap; command lines are never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/DownloadClient.h"

namespace corvane {

// The tokens of one IMAP response line (literals included as their
// bytes): atoms (a part in square brackets joined to its atom), quoted
// strings unquoted with their escapes resolved, parenthesised lists as
// their text with the parentheses, literals as their bytes.
std::vector<std::string> SplitIMAPTokens(std::string_view line);
// The value after the item Name (ignoring case) in a FETCH item list (the
// text inside the outer parentheses, or with them); '' when absent.
std::string GetIMAPFetchItem(std::string_view items, std::string_view name);
// The Unix time of an INTERNALDATE value ("17-Jul-1996 02:44:25 -0700",
// the day may have a leading blank); 0 when it cannot be read.
std::int64_t ParseIMAPInternalDate(std::string_view text);
// The local storage name of a remote folder (Delimiter '\0' for NIL), or
// '' when the name may not become a local folder (see above).
std::string LocalIMAPFolderName(std::string_view remoteName, char delimiter);

class TIMAPClientThread : public TDownloadClientThread {
  public:
    // As TDownloadClientThread.
    TIMAPClientThread(std::string host, TRemoteAccount* account, TMigrateConnection phase,
                      TRemoteSSL tlsMode, const TRemoteConfig& config, std::uint16_t port,
                      std::string address, SSL_CTX* tlsContext = nullptr);
    ~TIMAPClientThread() override;

  protected:
    void Session() override;
    bool EndedNormally() const override { return conn_.State == TPOP3ClientState::csQuit; }

  private:
    struct TRemoteMessage {
        std::uint32_t UID = 0;
        std::string InternalDate;
        std::string Flags;
    };

    // The tag of the command sent last ("a00" + the counter).
    std::string Tag() const { return "a00" + std::to_string(tagCounter_); }
    // Sends a tagged command; LogText, when given, is logged instead.
    bool SendCommand(std::string_view text, std::string_view logText = {});
    // Reads up to the tagged completion of the command sent last: the
    // whole answer (literals included) in response_, the completion's
    // status word ("OK", "NO", "BAD") in status_. False, the connection
    // closed, on a time-out, an oversized answer or a lost connection.
    bool ReadResponse(std::int32_t deadlineMs, std::size_t cap);
    bool Command(std::string_view text, std::int32_t deadlineMs = 0);
    // Reads one line (a greeting or a continuation) into response_.
    bool ReadLine(std::int32_t deadlineMs);
    bool Ok() const { return status_ == "OK"; }
    // The logical lines of response_ (literals kept inside their line).
    std::vector<std::string> ResponseLines() const;
    bool HasCapability(std::string_view name) const;
    bool LogIn();
    // Downloads the folder; false when the session is to end (connection
    // lost or thread stopped).
    bool DownloadFolder(const std::string& remoteName, const std::string& localName);
    bool FetchMetadata(std::int32_t count, std::vector<TRemoteMessage>& messages);
    // UID FETCH uid BODY.PEEK[] into File: 1 downloaded, 0 the message is
    // gone or was refused (the session goes on), -1 the session is to end.
    int ReceiveMessage(std::uint32_t uid, const std::string& file);
    // The remote and local names of the selectable folders on the "* Kind"
    // lines of the answer (Kind "LIST" or "LSUB"); a name that may not be a
    // local folder is logged as RefusedHead, the name, RefusedTail and
    // ": it cannot be a local folder", and left out.
    std::vector<std::pair<std::string, std::string>> ListedFolders(std::string_view kind,
                                                                   std::string_view refusedHead,
                                                                   std::string_view refusedTail);
    // Migrations: LSUB "" "*" and the subscribed folders that may be local
    // folders merged into the subscribed.dat at the root of the download.
    // False when the session is to end.
    bool TakeOverSubscriptions();

    std::uint32_t tagCounter_ = 0;
    std::string response_;
    std::string status_;
    std::string capabilities_;
    bool abort_ = false;
};

}  // namespace corvane
