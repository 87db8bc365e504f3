// The IMAP commands that open, change and leave the selected folder:
// SELECT and EXAMINE, CLOSE, UNSELECT and CHECK, EXPUNGE and UID EXPUNGE,
// STORE, COPY and X-MOVE, and the mailbox-change check that the dispatcher
// runs before and after every command (untagged EXISTS, RECENT, EXPUNGE and
// FETCH FLAGS lines for what other sessions and local delivery changed).
//
// A read-only selection (EXAMINE) refuses STORE and EXPUNGE with
// "NO [READ-ONLY]". STORE needs the rights of the flag bits it changes.
// UID EXPUNGE removes only the \Deleted messages of its UID set. COPY and
// X-MOVE lock both folders in the one global order, check every copy, and
// on a failure remove the copies already made and leave the destination's
// index as it was; X-MOVE removes its sources only once every destination
// file exists, and, like COPY, respects the destination owner's quota when
// that owner is another account.
#pragma once

#include <cstdint>
#include <string>

#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MessageStore.h"

namespace corvane {

class TIMAPServerThread;
struct TIMAPSessionFrame;

// Fills the SELECT, CLOSE, UNSELECT, CHECK, EXPUNGE, STORE and COPY slots,
// the change check and the session-end close of IMAPCommandHandlers().
void InstallIMAPMailboxCommands();

// "* n FETCH (FLAGS (...))" for message SeqNo; without SequenceMode with
// "UID <uid> " before FLAGS. No CR LF.
std::string FlagsFetchLine(bool sequenceMode, std::int32_t seqNo, const TMessageStoreItem& item);

// Whether Size more bytes fit the quota of Dest's owner (groupware folders
// and accounts of other kinds have none); false also when the owner of a
// shared folder is gone.
bool CopyQuotaAllows(const TIMAPConnection& c, const TMailboxInfo& dest, std::int64_t size);

// Notes that the session has taken the flags files into account now (a
// command that wrote them itself).
void MarkFlagsChecked(TIMAPConnection& conn);
// Makes the next change check look at the folder again whatever the times
// of its flags files say (a message file was found gone).
void RequestMailboxCheck(TIMAPConnection& conn);

// Leaves the selected folder (with Expunge its \Deleted messages are
// removed; a read-write folder has \Recent cleared); the session is then
// authenticated.
void CloseSelectedMailbox(TIMAPServerThread& session, bool expunge);

// Whether the command of F (a command taking a sequence set, not its UID
// form) must not hear of expunged messages now: the change check leaves
// the folder alone for it, so the numbers the client sent keep naming the
// messages it meant. FETCH, STORE, SEARCH, SORT and THREAD hear of them at
// the next other command; COPY and X-MOVE only before they run, and get the
// EXPUNGE and EXISTS lines after it.
bool HoldsExpungeBack(const TIMAPSessionFrame& f);

// The change check: when flags.dat or flagsext.dat changed since the last
// check (whole seconds, a change in the same second counts), refreshes the
// store and sends its pending EXPUNGE and FETCH lines, then EXISTS and
// RECENT when the count changed or lines were pending; nothing for a command
// that HoldsExpungeBack. Clears Silent.
void NotifyMailboxChanges(TIMAPServerThread& session);

}  // namespace corvane
