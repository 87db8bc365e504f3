// An account's subscription list subscribed.dat: one folder name per line
// (LF after every line) in the account's mailbox directory. The IMAP
// service keeps it for SUBSCRIBE, UNSUBSCRIBE, RENAME and LSUB; the account
// migration merges the subscriptions of the remote account into it. Every
// change runs under tlFile and the file's lock file (TMailboxFileLock) and
// replaces the file atomically; a name holding a control character never
// enters it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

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

// Merges the subscribed.dat of the folder Source into the one of Target
// (both end with '/') and removes Source's file and its lock file. True when Source has none
// or it was merged.
bool MoveSubscriptionsInto(const std::string& source, const std::string& target);

}  // namespace corvane
