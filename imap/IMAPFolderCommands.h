// The IMAP commands that work on whole folders: LIST and LSUB, SUBSCRIBE
// and UNSUBSCRIBE, CREATE, DELETE, RENAME, STATUS and NAMESPACE, and the
// account's subscription list subscribed.dat that they keep.
//
// Every folder name written back to a client is an escaped quoted string or
// a literal, so no name on disk can break a response. CREATE and RENAME
// refuse names with control characters, invalid modified UTF-7 or a level
// named like one of the server's own files ("NO ... Invalid mailbox name").
// DELETE needs the delete right on every folder it removes and names the
// first one it may not. STATUS needs the read right and counts the folder
// in a store of its own, so the selected folder, its sequence numbers and
// its lock references stay as they were.
//
// subscribed.dat (mail/imap/SubscriptionFile.h) holds one folder name per
// line (LF between lines); it is changed under tlFile and its lock file and
// replaced atomically, also when a missing file is rebuilt from the folder
// listing. A name holding a control character never enters it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TIMAPConnection;
class TIMAPServerThread;

// Fills the LIST (and LSUB), SUBSCRIBE, UNSUBSCRIBE, CREATE, DELETE,
// RENAME, STATUS and NAMESPACE slots of IMAPCommandHandlers().
void InstallIMAPFolderCommands();

// The commands that check the session state themselves: true, with the
// reply "BAD ... Invalid command in this state" set, before a log-in.
bool RefusedBeforeLogin(TIMAPServerThread& session);

// The path of the session account's subscribed.dat ('' without a mailbox).
std::string SubscriptionFileOf(const TIMAPConnection& session);

// Reads subscribed.dat into List, first rebuilding it from the subscribed
// folders of the listing when it is missing. False when it cannot be had.
bool LoadSubscriptions(TIMAPConnection& session, std::vector<std::string>& list);

// Changes subscribed.dat: with NewName empty adds Name (Remove false) or
// removes it (Remove true, ignoring case); with NewName renames Name and
// every entry below it (exact compare). True when the file changed and was
// written.
bool UpdateSubscription(TIMAPConnection& session, std::string_view name, std::string_view newName,
                        bool remove);

}  // namespace corvane
