// The outgoing queue file: one copy of a message for one group of remote
// recipients, as the SMTP delivery client sends it.
//
// A queue file is a block of header lines followed directly by the message
// in its stored form (mail/delivery/StoredMessage.h), byte for byte as the
// message file holds it. Each header line is Name ": " value + CR LF, at
// most 255 characters (longer values are cut), written in this order:
//
//   ListFile: <list file>       when the message is list mail
//   EnvID: <DSN envelope id>    when set
//   Ret: <DSN RET>              when set
//   MsgID: <message id>         when set
//   OrigMsgID: <original id>    when set
//   Host: <delivery host>       a fixed host, or the first hop of the first
//                               recipient's source route
//   Flags: <number>             when not 0
//   From: <envelope sender>     always (its SRS form when SRS applies)
//   To: <recipient>             one per recipient, at least one; an address
//                               in angle brackets, optionally followed by
//                               " NOTIFY=" and the DSN keywords in capitals
//
// A reader recognises the first seven by exact name in any order (the last
// one wins), takes the first other line as the sender, every following
// "To" line as a recipient, and the first line after them as the first
// line of the message; DataOffset is the byte length of the block before
// it. Example: "EnvID: x", a 19-character From line and a 32-character To
// line give DataOffset 10 + 21 + 34 = 65.
//
// Files are named by GetUniqueFileName in the outgoing queue folder (or,
// for a deferred message, by the retry name of mail/queue/RetrySchedule.h
// in the retry folder). A file being written has the extension ".tmw"
// (kQueueWriteExt), which no reader takes, and is locked by its writer
// until it is whole and renamed to ".tmp", so a queue file that the
// delivery client sees is always whole, and the start-up repair removes a
// ".tmw" whose writer is gone (mail/queue/QueueRecovery.h). (The extension
// ".tm$" belongs to the delivery threads' claims alone: the start-up gives
// a ".tm$" file back as ".tmp", which must never make a half-written file
// look complete.) A name is only used when its ".tmp" and ".tm$" forms are
// free as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "mail/queue/QueueRecovery.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

struct TSMTPConnection;

// The longest header line written or read.
inline constexpr std::size_t kMaxQueueHeaderLine = 255;

// Queues Conn.FileName for the recipient entries of Recipients (each
// followed by ';'): one file per group of recipients (one domain per file
// with C_Mail_SMTP_General_DeliveryMode, else list order), at most the
// recipient limit per file (GetQueueRecipientLimit). StatSender is credited
// in the sender's statistics ('' = Conn.SenderAccountAddress); NoSRS keeps
// the envelope sender as it is (forwards). Spam with the anti-spam setting
// OutgoingRules = osrReject is not queued (true). Also counts the daily
// limits, signs the message once with DKIM when the setting asks for it,
// honours "Deferred-Delivery:" and wakes the delivery client. False when
// any group could not be queued (its file could not be created or the
// message not appended); the other groups are still tried.
bool PutIntoOutgoingQueue(TSMTPConnection& conn, std::string_view recipients,
                          std::string_view statSender, bool noSRS);

// Reads a queue file's header block into Conn (reset first): envelope,
// recipients with their NOTIFY keywords, DataOffset, MessageSize (the
// message without the block) and ReceivedCount (the "Received: " fields of
// the message's header). False when the file cannot be opened (Conn then
// holds FileName, State and MessageSize only).
bool ReadQueueHeader(TSMTPConnection& conn, std::string_view fileName);

// A line reader over an open queue file that counts the bytes it consumed.
class TQueueFileReader {
  public:
    explicit TQueueFileReader(std::string_view fileName);
    ~TQueueFileReader();
    TQueueFileReader(const TQueueFileReader&) = delete;
    TQueueFileReader& operator=(const TQueueFileReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // The next line without its line end, cut at 255 characters (the rest
    // of a longer line is skipped); Bytes gets the bytes it took in the
    // file, line end included. False at the end of the file.
    bool ReadLine(std::string& line, std::int64_t& bytes);
    // The open file (positioned after the last line read).
    std::FILE* File() const { return file_; }

  private:
    std::FILE* file_ = nullptr;
};

// Reads the next line of F: Line the line (at most 255 characters), Name
// the trimmed text before its first ':', Value the trimmed rest ('' both
// without ':'); ByteCount grows by the bytes the line took in the file.
// True (Name, Value and Line '') at the end of the file.
bool ReadQueueHeaderLine(std::string& name, std::string& value, std::string& line,
                         TQueueFileReader& f, std::int64_t& byteCount);

// Copies the queue file Source to Dest without the "To" lines whose
// address (in angle brackets) occurs in Done; every other byte is copied
// unchanged. Dest is written whole under a temporary name first. False
// when Source cannot be read or Dest not written.
bool RemoveQueueRecipients(std::string_view source, std::string_view dest, std::string_view done);

// Prepares Conn for an ETRN or ATRN session on FileName: reset, zeroed,
// State stEhlo, MailFrom "<>".
void InitTurnConnection(TSMTPConnection& conn, std::string_view fileName);
// For an ATRN session asking for the ','-list Domains: the first domain
// (Domains and Rest become the text after its ','), Folder the mailbox
// folder of that domain's first account; true when a due queue file was
// claimed there, whose name Domains then holds. False for an empty list or
// a domain without accounts.
bool PrepareTurnAccountQueue(TSMTPConnection& conn, std::string& folder, std::string& domains,
                             std::string& rest);

// The most recipients per queue file for Domain: the first line "Domain:N"
// of smtplimitsexceptions.dat whose domain is Domain when N is a number
// other than 0, else C_Mail_SMTP_Other_MaxMTARecipients.
std::int32_t GetQueueRecipientLimit(std::string_view domain);
// Sender in its SRS form at the sender's own domain (when
// C_Accounts_Global_Domains_IPAddress is on and that domain is local) or
// the primary domain, under C_Mail_SMTP_Other_SPFSRSKey. The null sender
// and a generated no-reply sender stay as they are: an answer to either
// must not find a mailbox.
void RewriteSenderSRS(std::string& sender);
// The moment of the message's first "Deferred-Delivery:" field (RFC 822
// date, taken as local time, its zone ignored); 0 when there is none or it
// cannot be read.
TDateTime GetDeferredDeliveryTime(const TSMTPConnection& conn);

// The xtext coding of DSN parameters: '+', '=' and every byte below '!'
// or above '~' become '+' and two upper-case hexadecimal digits.
std::string XTextEncode(std::string_view text);
// Its inverse; a '+' not followed by two hexadecimal digits stays.
std::string XTextDecode(std::string_view text);

}  // namespace corvane
