// An account's subscription list subscribed.dat: one folder name per line
// (LF after every line) in the account's mailbox directory. The IMAP
// service keeps it for SUBSCRIBE, UNSUBSCRIBE, RENAME and LSUB; the account
// migration merges the subscriptions of the remote account into it. While
// the file is missing the subscriptions are the own folders whose flags
// carry the subscription mark: whoever changes the list first writes those
// (EnsureSubscriptionFile), so that nothing subscribed is lost. Every
// change runs under tlFile and the file's lock file (TMailboxFileLock) and
// replaces the file atomically; a name holding a control character never
// enters it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TIMAPConnection;
struct TUserSetting;

inline constexpr std::string_view kSubscriptionFileName = "subscribed.dat";

// Whether Name may be written as one line of subscribed.dat: not empty, no
// control character.
bool IsSubscriptionLine(std::string_view name);

// The non-empty lines of Text (LF or CR LF ends).
std::vector<std::string> SubscriptionLines(std::string_view text);

// Writes Lines (those IsSubscriptionLine accepts) as File, atomically. The
// caller holds the file's lock.
bool SaveSubscriptionLines(const std::string& file, const std::vector<std::string>& lines);

// Adds Names to File under its lock: the lines there stay as they are, a
// name already listed (ignoring ASCII case) or refused by
// IsSubscriptionLine is left out. A missing file is made when a name is
// added. True when File holds every accepted name afterwards.
bool MergeSubscriptions(const std::string& file, const std::vector<std::string>& names);

// Writes File (the subscribed.dat of Session's account) when it does not
// exist, from the folders that LIST "" "*" shows subscribed for Session:
// what the IMAP service lists as subscribed while the file is missing.
// True when File exists afterwards.
bool EnsureSubscriptionFile(TIMAPConnection& session, const std::string& file);
// The same for the local Account, logged in as Address, outside an IMAP
// session; File := the path of its subscribed.dat ('' without a mailbox).
bool EnsureAccountSubscriptionFile(const TUserSetting& account, std::string_view address,
                                   std::string& file);

// Merges the subscribed.dat of the folder Source into the one of Target
// (both end with '/') and removes Source's file and its lock file. True when Source has none
// or it was merged.
bool MoveSubscriptionsInto(const std::string& source, const std::string& target);

}  // namespace corvane
