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
// file exclusively (a name whose ".tmp" or ".tm$" is taken is given up for
// the next). What the names mean after a crash, and how the start-up
// repairs them, is in mail/queue/QueueRecovery.h.
//
// A line of the record holds no CR or LF and begins and ends with no byte
// below '!' (the reader trims each line): the writer refuses a value that
// breaks this, and the reader takes a line with a CR inside as damage.
// Both refuse rather than encode, because lines 2, 3 and 5 are stored as
// they are: an encoding would change what every existing record means,
// and no valid address, IP or key holds such a byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/queue/QueueRecovery.h"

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
// with the path, when it could not be written or a value would not read
// back as it is. Read: Conn becomes a fresh record filled from DatFile
// (its FileName and the other fields the file does not hold stay empty);
// false, with Conn fresh, when the file is missing, or empty or damaged
// (then logged with the path and the reason): its first line must be the whole
// block (a zlib stream of exactly 4,132 bytes, or those bytes only
// base64-encoded), with every text length within its field, and no line
// may hold a CR inside. With C_Mail_SMTP_Other_Dedupe on the read record
// gets a new TDedupeObject of line 5, which the caller releases.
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

// The delivery journal of the queue item whose message file (".tmp" or
// claimed ".tm$") or record (".dat") is File: the item's base name +
// ".dlv". Local delivery writes into it, each line on disk before the next
// step: before a mailbox file is put in place, the recipient (as the
// record lists it), a tab and that file's name; once the recipient is
// served, the recipient alone. A run after a crash does not deliver the
// message again to a recipient that was served or whose noted mailbox file
// is in place. It goes with the item; the queue recovery deletes one left
// without its record.
std::string DeliveryJournalFile(std::string_view file);

// The recipients Journal shows as delivered, in order, one entry per
// delivery (none when it does not exist): those recorded as served, and
// those whose last noted mailbox file is in place (not empty). A line cut
// short by a crash does not count.
std::vector<std::string> ReadDeliveryJournal(std::string_view journal);

// Appends Recipient to Journal and syncs it; false (logged) when that
// failed.
bool RecordFinishedRecipient(std::string_view journal, std::string_view recipient);

// Appends Recipient, a tab and MailboxFile to Journal and syncs it, before
// the file is put in place; false (logged) when that failed, and the file
// must then not be put in place.
bool NoteMailboxFile(std::string_view journal, std::string_view recipient,
                     std::string_view mailboxFile);

}  // namespace corvane
