// Challenge-response quarantine: messages that the anti-spam pipeline gave
// the action sacQuarantine are parked in a challenge folder of their
// owner until the sender proves to be a person.
//
// A recipient's quarantine data (folders, white and black list) belong to
// an owner address (GetChallengeRecipient). ProcessQuarantine asks the
// owner's sender lists about the message's sender key (GetMessageSenderKey):
// a whitelisted sender gets the message, a blacklisted one has it treated
// as spam, any other sender has it parked in a challenge folder with a
// pending row ("2") in the Senders table and, unless switched off, a
// challenge mail (mail/antispam/ChallengeMail.h) pointing to the page where
// the challenge word is typed. AuthorizeChallenge delivers a folder's
// messages, whitelists the sender and removes the folder; the daily expiry
// removes (or delivers as spam) folders nobody answered.
//
// A folder holds "challenge.dat" (one TChallengeRecord) and per parked
// message a ".tmp" copy of the message in its stored form with a ".dat"
// side file of three lines: the envelope sender, the quarantined
// recipients ("<a>;" each) and their number.
//
// Every table call goes through the database routine table
// (store/DBRoutineTable.h) after EnsureDatabaseLoaded, inside the database
// gate. Storing into, authorising and expiring one folder exclude each
// other, also between processes, through a lock file beside the folder.
// A recipient is marked trash only once its copy is safely parked; when
// parking fails it is delivered to its spam folder instead, so that no
// message is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

struct TUserSetting;

#pragma pack(push, 1)
// The content of a folder's challenge.dat: four texts of 256 bytes each
// (length byte and 255 characters; bytes behind a shorter text are zero).
struct TChallengeRecord {
    ShortString<255> Sender;  // the sender key
    ShortString<255> Owner;   // the owner address
    ShortString<255> Word;    // the challenge text ("XXXX XXXX")
    ShortString<255> IP;      // the client address of the first message
};
#pragma pack(pop)
static_assert(sizeof(TChallengeRecord) == 1024);
static_assert(offsetof(TChallengeRecord, Owner) == 256);
static_assert(offsetof(TChallengeRecord, Word) == 512);
static_assert(offsetof(TChallengeRecord, IP) == 768);

// ---------------------------------------------------------------------------
// Owners, support and the sender key

// The owner of Address's quarantine data. With an account (Account, or
// looked up when it is nullptr and LoadAccount is set): the account's
// address with the domain of its cluster master, or, for a user account
// disabled for receiving in a domain that forwards unknown users, the
// first alias of the forward target's account at the recipient's domain.
// Without one: GetNonAccountChallengeOwner. '' when there is no owner.
std::string GetChallengeRecipient(std::string_view address, const TUserSetting* account,
                                  bool loadAccount);

// The owner of an address without an account: the bare address for a
// backup or distributed domain; else the account of the domain's
// unknown-users forward target (when forwarding is on and a target is set)
// or of its administrator address, as first alias @ the recipient's domain.
// '' when the domain's settings cannot be read or no such account exists.
// An address without a domain counts as one of the primary domain.
std::string GetNonAccountChallengeOwner(std::string_view address);

// The mailbox folder of Address's user account; '' when no user account is
// found (another account kind gives '' too).
std::string GetAddressMailboxPath(std::string_view address, const TUserSetting* account,
                                  bool loadAccount);

// Whether the quarantine applies to any recipient of Conn (AnyRecipient),
// or to Recipient (the recipient at RecipientIndex when it is empty), each
// asked with IsQuarantineSupported with the account looked up.
bool IsMessageQuarantineSupported(TSMTPConnection& conn, const TUserSetting* account,
                                  bool anyRecipient, std::string_view recipient);

// The sender of Conn's message as the lists and challenges see it: the
// bare lower-cased address of its From field (MIME words decoded), else
// the bare envelope sender, else "blank:" + the client address. Computed
// once and kept in Conn.QuarantineCache.
std::string GetMessageSenderKey(TSMTPConnection& conn);

// A new challenge text from the secure random source: eight letters of
// "ABCDEFGHJKLMNPQRSTUVWXYZ", two of them replaced by digits of
// "23456789", shown as four characters, a blank and four characters.
std::string MakeChallengeWord();

// Whether Typed matches the stored challenge text Word: both compared
// without blanks and '-' and in any letter case.
bool ChallengeWordMatches(std::string_view typed, std::string_view word);

// ---------------------------------------------------------------------------
// Folders

// A new folder name: a unique date-time stem with its counter and four
// random decimal digits.
std::string MakeChallengeFolderName();

// Folder reduced to one safe path component: every '/' and NUL removed and
// every ".." reduced to "." until none is left.
std::string CleanChallengeFolderName(std::string_view folder);

// The owner of Folder's Senders row; '' when the database is not
// available or no row names it.
std::string FindChallengeFolderOwner(std::string_view folder);

// The path (with a trailing '/') of the challenge folder Folder of Owner
// (Owner '' : the owner of its Senders row). '' for an empty Folder unless
// ForceLookup (which gives the owner's quarantine root). A 32-character
// name lies under the anti-spam folder's "challenge/"; otherwise in the
// owner's mail folder under "~spam/~quarantine/". Without any owner the
// cleaned name alone.
std::string GetChallengeFolderPath(std::string_view folder, std::string_view owner,
                                   bool forceLookup);

// The state of challenge folder Folder from its first Senders row: 0 no
// row (or no database), 1 pending ("2"), 2 authorised ("1"), 3 refused
// ("0", "3" or "4"), 0 for any other status.
std::int32_t GetChallengeFolderStatus(std::string_view folder);
// GetChallengeFolderPath with ForceLookup.
std::string GetChallengeFolderPathLookup(std::string_view folder, std::string_view owner);

// Reads FolderPath's challenge.dat; false when it is missing or short.
bool ReadChallengeRecord(std::string_view folderPath, TChallengeRecord& record);
// Writes challenge.dat into FolderPath (atomically); false on failure.
bool WriteChallengeRecord(std::string_view folderPath, const TChallengeRecord& record);

// The path of the first "*.tmp" file (by name) of Folder when its
// challenge.dat can be read; '' otherwise.
std::string GetFirstQuarantinedFile(std::string_view folder);

// Fills the cleared record Conn for the parked message FileName of
// FolderPath from its ".dat" side file: envelope sender, recipients and
// their count, FileName the message's path, State stDataDone. False when
// the side file cannot be read or names no recipient.
bool LoadQuarantinedMessageInfo(TSMTPConnection& conn, std::string_view folderPath,
                                std::string_view fileName);

// ---------------------------------------------------------------------------
// Parking, authorising and expiry

// The quarantine step of the incoming processing: every recipient whose
// action is sacQuarantine is whitelisted, treated as spam, marked deleted
// (a second recipient of one owner with duplicate suppression) or parked.
// A parked recipient is marked trash; one whose message could not be
// parked is marked spam instead.
void ProcessQuarantine(TSMTPConnection& conn);

// The pending row of a new challenge for SenderKey and Owner: Folder and
// Word receive the new folder name and challenge text. False when the
// database is not available or the row was not added.
bool AddChallengeRecord(TSMTPConnection& conn, std::string_view senderKey, std::string_view owner,
                        std::string& folder, std::string& word);

// Stores a copy of Conn's message with its side file in Folder (and, with
// WriteRecord, challenge.dat). False when a file could not be written; the
// files of a failed pair are removed again. Also false when the folder of
// an existing challenge (WriteRecord off) is gone (authorised or expired
// meanwhile).
bool StoreQuarantinedMessage(TSMTPConnection& conn, std::string_view folder, bool writeRecord,
                             std::string_view senderKey, std::string_view owner,
                             std::string_view word, std::string_view recipients,
                             std::int32_t count);

// Parks Conn's message for Recipients (Count of them) of Owner: in the
// pending folder Folder when Found, else in a new one with a new pending
// row; then sends the challenge mail (see ChallengeMail.h). True when the
// message was parked.
bool QuarantineMessage(TSMTPConnection& conn, std::string folder, bool found,
                       std::string_view senderKey, std::string_view owner,
                       std::string_view recipients, std::int32_t count);

// Authorises the challenge folder Folder when Word matches its challenge
// text (or with Force): with DeleteOnly its rows are removed, with
// MoveToSpam its rows are removed and the messages delivered as spam,
// otherwise the sender is whitelisted for the owner. On success the parked
// messages are delivered and the folder is deleted. False when the folder
// has no readable challenge.dat, the word does not match or the table
// call failed.
bool AuthorizeChallenge(std::string_view folder, std::string_view word, bool force, bool deleteOnly,
                        bool moveToSpam);

// AuthorizeChallenge(Folder, "", true, DeleteOnly, false) once the
// database is available; false when it is not.
bool AuthorizeChallengeFolder(std::string_view folder, bool deleteOnly);

// Deletes the challenge folder Folder of Owner (Owner '': the owner of its
// Senders row) with its files once its lock is held; its Senders rows stay.
// Does nothing when the folder has no path or its lock cannot be had.
void DeleteChallengeFolder(std::string_view folder, std::string_view owner);

// The daily expiry of pending challenges older than SpamChallengeExpires
// days: each such folder is delivered as spam (SpamChallengeMoveToSpam) or
// deleted with its rows. True when the list of expired rows was read.
bool ExpireChallengeData();

// Installs ProcessQuarantine, GetChallengeRecipient, GetAddressMailboxPath
// and GetMessageSenderKey into their seams. Called by the mail layer's
// installer. (The account and domain stores' sender clean-up is installed
// with the sender tables, store/SenderTables.h.)
void InstallQuarantineHooks();

}  // namespace corvane
