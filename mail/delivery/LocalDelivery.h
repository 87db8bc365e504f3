// Local delivery: hands one accepted message (a TSMTPConnection whose
// message file is complete) to every recipient. Recipients of the
// server's own domains go to their accounts (or to the domain's handling
// of unknown users); all others are collected into recipient lists that
// go to the outgoing queue. On the way it adds the spam subject tag and
// the header and footer texts where they apply (each derived file made at
// most once per run), suppresses duplicates, sends "delivered" reports,
// counts the sender's statistics, makes the sender's copy and the
// sent-mail archive copy, and at the end deletes the message file or puts
// it back under the name it had.
//
// The per-recipient stages (account kinds, unknown users, mailbox
// storage, copies, reports, transforms, archive) are reached through the
// delivery seams of mail/queue/DeliverySeams.h; the outgoing queue through
// PutIntoOutgoingQueueHook.
//
// Also here: the creation of the file that receives an SMTP transaction's
// DATA, the length of a message file's first header field, the envelope
// or header value for notices, the visited-list test and the account's
// message size limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane {

struct TDomainConfig;
struct TSMTPConnection;
struct TUserSetting;

// Delivers Conn's message to all its recipients. Nothing is delivered (true)
// unless State is stDataDone. With C_Mail_SMTP_Delivery_MDAInternal and
// not Direct the record goes back into the incoming queue instead, and the
// result is that of the hand-over. DeleteFileAfter deletes the message
// file at the end, else it is put back under its name at entry; ResetAfter
// resets the record (message reset) at the end; Sender is credited in the
// statistics ('' = Conn.SenderAccountAddress); ApplyTransforms allows the
// spam tag and the header and footer texts (never on a record delivered
// once already).
// True when every recipient was served. A recipient whose delivery fails
// or raises does not stop the others. On failure the message file is kept
// under its name at entry (also with DeleteFileAfter) and, unless
// ResetAfter, Conn holds only the recipients that were not served (with
// their attributes), so that a retry serves those and no other.
bool DeliverLocal(TSMTPConnection& conn, bool deleteFileAfter, bool resetAfter,
                  std::string_view sender, bool direct, bool applyTransforms);

// Opens the file that receives the DATA of Conn's transaction into F. The
// name: Conn.FileName with KeepName (when set), else the service's
// temporary folder + EscapeTempFileName(CheckpointID) with a CHECKPOINT
// id, else a new unique ".tmp" name there. A continued checkpoint or a
// kept name is opened at its end without writing; a new file gets Conn's
// Received header (the only recipient's address in its for-part) as its
// first bytes, and Conn.FileName is set to it. False when the file cannot
// be opened or created (its folder is created and the creation tried once
// more first).
bool CreateIncomingMessageFile(TSMTPConnection& conn, std::FILE*& f, bool keepName);

// The byte length of the first header field of the message file, its
// continuation lines included (each line + 2); the file's size (-1 when
// missing) when it cannot be read as text.
std::int32_t GetFirstHeaderFieldLength(std::string_view fileName);

// "From: " gives the envelope sender, "To: " the recipient being delivered
// (RecipientIndex); any other field name the value of that field of the
// message file.
std::string GetEnvelopeOrHeaderValue(const TSMTPConnection& conn, std::string_view fieldName);

// With List given: true when ";" + Name + ";" occurs in *List; otherwise
// ";" + Name + ";" is appended and the result is false. Without a list
// false.
bool CheckAndAddListEntry(std::string_view name, std::string* list);

// The account's message size limit test. The limit is U_MaxMessageSize
// (kB), else, with C_Accounts_Global_Domains_UseUserLimits, the domain's
// D_UserMsg (of DomainConfig, or of the domain of Address, an unknown one
// meaning the primary domain). With AnyLimit: true exactly when no limit
// applies. Otherwise false exactly when a limit applies and Size exceeds
// limit x 1024 bytes.
bool CheckMessageSizeLimit(const TUserSetting& account, std::uint32_t size,
                           std::string_view address, const TDomainConfig* domainConfig,
                           bool anyLimit);

}  // namespace corvane
