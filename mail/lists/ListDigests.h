// Daily digests of mailing lists.
//
// A list that collects digests keeps two day files in its list folder for
// every day on which it distributed a message, named by the local date:
// yyyymmdd.lst, one index line per message ("subject [From]"), and
// yyyymmdd.tmp, each message's entry (a numbered heading, its From, To,
// Reply-To and Subject and its text). The daily pass turns every complete
// day (any day before today, so a day whose pass did not run is sent
// later) into one digest message, which a digest run of the list thread
// sends to the members with the digest right; the day files go once the
// digest is written.
//
// The day files of one list change only under the list's digest lock (an
// inter-process lock file in the list folder), so concurrent deliveries
// never interleave their entries or give two messages one number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TUserSetting;

// The day stamp (yyyymmdd, local date) of the date-time When.
std::string DigestDayStamp(double when);

// Appends the message FileName (as it is about to be distributed) to
// today's day files of the list Account in Domain; the list folder is made
// when missing. A day file that cannot be written is logged and skipped.
void StoreDigestItem(std::string_view fileName, const TUserSetting& account,
                     std::string_view domain);

// The day stamps of the complete days waiting in the list folder (index
// files of days before Today, a yyyymmdd stamp), oldest first.
std::vector<std::string> PendingDigestDays(const TUserSetting& account, std::string_view domain,
                                           std::string_view today);

// Sends the digest of every complete day waiting for the list Account in
// Domain (PendingDigestDays against today), each as its own message with
// its own digest run. A day whose digest file cannot be written keeps its
// day files. The number of digests started.
int SendListDigest(const TUserSetting& account, std::string_view domain);

}  // namespace corvane
