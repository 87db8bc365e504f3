// Stanzas for local users: the sessions of a JID by resource and priority,
// delivery into their output queues, the per-user offline queue
// pending.dat (the stanzas back to back, sent and removed by the session's
// own thread at its next wake-up once it has sent available presence), and
// the binding of a full JID to a session at sign-in.
//
// The offline queue holds at most kIMOfflineMaxStanzas stanzas and
// kIMOfflineMaxBytes bytes per user; an append beyond them, or one that
// could not be written, is refused and its caller answers the sender. A
// failed write leaves the file as it was before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "im/IMSessions.h"
#include "store/AccountRecord.h"

namespace corvane {

struct TIMConnection;

inline constexpr std::size_t kIMOfflineMaxStanzas = 20000;
inline constexpr std::uint64_t kIMOfflineMaxBytes = 32ull << 20;

// The IM folder of an account: "~im/" below its mailbox folder ('' for an
// account without one).
std::string GetIMFolder(const TUserSetting& account);

// Fills List (emptied first) with the sessions JID selects; true when any.
// AllResources takes every session of the bare JID; HighestOnly (acting
// only on a bare JID) the first one of the highest priority (at least
// -1000); otherwise the one whose full JID is JID, or when none is, the
// account's last session. Compared in lower case. The sessions stay valid
// only while the caller holds tlStandard.
bool FindSessions(std::string_view jid, std::vector<TIMSessionObject*>& list, bool allResources,
                  bool highestOnly);
// The first session FindSessions(JID, no, yes) finds, or nullptr (valid
// while the caller holds tlStandard).
TIMSessionObject* FirstSessionOf(std::string_view jid);

// Gives Stanza, with its "from" set to From when From is not empty, to
// the session of a full JID To or to every session of a bare one; true
// when a session took it. A full JID whose resource is not online goes to
// the account's last session, unless ExactResource (presence) asks for
// that resource alone. NonNegativeOnly (messages) passes over the sessions
// of a bare To whose priority is negative.
bool DeliverToLocalSessions(std::string_view to, std::string& stanza, std::string_view from,
                            bool exactResource = false, bool nonNegativeOnly = false);

enum class TPendingResult : std::uint8_t { Stored, NoAccount, OverQuota, WriteFailed };

// Appends Stanza to the offline queue of the user account of BareJID(JID)
// and wakes the sessions JID selects.
TPendingResult StorePendingStanza(std::string_view jid, std::string_view stanza);
// StorePendingStanza; true only when the stanza was stored.
bool AppendPendingStanza(std::string_view jid, std::string& stanza);
// Leaves Stanza in Owner's offline queue unless Owner's privacy rules
// refuse messages from From; true when stored.
bool QueueIMStanzaForUser(std::string_view owner, std::string_view from, std::string& stanza);
// Appends Stanza to the offline queue of every signed-in session's account
// (an account with two sessions gets it twice).
void QueueStanzaForAllSessions(std::string_view stanza);

// Signs Connection in as JID + "/" + Resource (JID alone for an empty
// Resource; JID receives the full form): an older session bound to the
// same full JID is unindexed and ended, the connection takes the JID and
// the account's IM folder, loads its privacy state and is indexed. Always
// true.
bool BindSessionResource(TIMConnection& connection, std::string_view resource, std::string& jid,
                         const TUserSetting& account);

}  // namespace corvane
