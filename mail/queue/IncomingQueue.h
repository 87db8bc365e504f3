// The incoming queue: messages the SMTP service accepted (or that delivery
// sends back through the queue) wait here as items until a queue thread
// processes them.
//
// An item is a pair of files with one base name in the incoming queue
// folder (IncomingQueuePath(): the mail path + "_incoming/" unless path.dat
// moves it): base + ".dat", the record file, and base + ".tmp", the
// message as its record's FileName held it; base + ".tm$" while a queue
// thread has claimed it. The record file has five lines, each ended by CR
// LF:
//   1. the record's 4,132-byte block (mail/queue/QueueItemBlock.h), zlib
//      level 2, base64, on one line;
//   2. the client's IP address;
//   3. Recipients as it is (every address followed by ';');
//   4. the attribute line: per element of Attributes, Notify "," Folder ","
//      Action ";" with Notify and Folder URL-encoded;
//   5. the duplicate-suppression keys of the record's TDedupeObject when
//      C_Mail_SMTP_Other_Dedupe is on and it has one, else empty.
//
// Each file is written whole under a name no reader looks at and then
// renamed into place, and the ".dat" file is in place before the ".tmp"
// file appears, so a queue thread (which looks only for ".tmp" files)
// never finds a message without its record or a record half written.
// Writers take no lock: the base name is reserved by creating the ".dat"
// file exclusively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TSMTPConnection;

// The deepest nesting an item may hold: a record whose NestingLevel has
// reached 32 is not queued again.
inline constexpr std::uint16_t kMaxNestingLevel = 32;

// The attribute line of Conn (line 4), '' without elements.
std::string EncodeRecipientAttributes(const TSMTPConnection& conn);
// Makes Attributes the entries of Line (a ';' at the end adds none, inner
// empty entries count): Notify and Folder URL-decoded ('+' is a blank),
// Action a number (0 when it is none), other members zero. A line without
// entries leaves Attributes as it is.
void DecodeRecipientAttributes(TSMTPConnection& conn, std::string_view line);

// Writes Conn as the record file DatFile (replaced whole); false, logged
// with the path, when it could not be written. Read: Conn becomes a fresh
// record filled from DatFile (its FileName and the other fields the file
// does not hold stay empty); false, with Conn fresh, when the file is
// missing, empty or its block is damaged. With C_Mail_SMTP_Other_Dedupe on
// the read record gets a new TDedupeObject of line 5, which the caller
// releases.
bool ReadWriteQueueItemData(TSMTPConnection& conn, std::string_view datFile, bool read);

// Puts the message Conn.FileName (moved with MoveFile, else copied with
// its time) and the record into the queue, then asks for a queue thread
// and, with ResetConn, resets the record (message reset). True when the
// item is complete. On any failure nothing of the item stays, the message
// file stays where it was, the record is not reset and the failure is
// logged. A record at nesting level 32 or more is refused that way (a
// delivery loop): the caller's failure reaches the sender.
bool EnqueueIncomingMessage(TSMTPConnection& conn, bool resetConn, bool moveFile);

// Sends the message back through the queue one nesting level deeper: for
// Conn's own recipients when NewRecipients is empty, else for a copy of
// Conn whose recipients become NewRecipients (SetConnectionRecipientsHook
// with DivertSpecial and Sender; an error there keeps the recipients
// loaded so far). The item holds the raised level; Conn's own level is as
// before afterwards unless it was reset. False without recipients or when
// EnqueueIncomingMessage fails.
bool RequeueIncomingMessage(TSMTPConnection& conn, bool resetConn, std::string_view newRecipients,
                            bool moveFile, bool divertSpecial, std::string_view sender);

// What RecoverIncomingQueue found.
struct TQueueRecovery {
    std::int32_t Restored = 0;       // ".tm$" files renamed back to ".tmp"
    std::int32_t Records = 0;        // ".dat" files without message, deleted
    std::int32_t Orphans = 0;        // ".tmp" files without record, set aside
    std::int32_t PartialCopies = 0;  // half-made copies, deleted
};

// Renames every ".tm$" file of Folder back to ".tmp" (an item claimed by a
// process that died is processed again); a ".tm$" whose ".tmp" exists is
// left as it is and logged. The number renamed. For the incoming, outgoing
// and retry folders at the start of the SMTP service.
std::int32_t RestoreClaimedQueueFiles(std::string_view folder);

// The start-up repair of the incoming queue folder (Folder, or
// IncomingQueuePath() when empty), before any queue thread runs: claimed
// items are restored, a ".dat" without its ".tmp" is deleted (its message
// was processed, or never queued), a ".tmp" without its ".dat" is renamed
// to base + ".orphan" (its envelope is lost: it is kept for the
// administrator, logged, and never processed, since processing it again
// could deliver it twice), and half-made copies and record files of a
// process that died are deleted. Every change is logged.
TQueueRecovery RecoverIncomingQueue(std::string_view folder = {});

}  // namespace corvane
