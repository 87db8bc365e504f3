// The processing results of each message counted into the SMTP service's
// statistics, and the process-wide list of the server's own host names.
//
// AddResultStatistics adds one to a counter for each result bit of the
// record (the rf* bits of mail/queue/SMTPConnection.h). The counters are
// shared by every session and queue thread of the service, so each is
// raised with an atomic increment and no count is lost.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct TSMTPConnection;
struct TStatistics;

// For each bit set in Conn.ResultFlags, one more in its counter of Stats:
// 0x0001 FailedFilter, 0x0002 FailedGL, 0x0004 FailedTarpit, 0x0008
// FailedRBL, 0x0010 FailedVirus, 0x0020 FailedStaticFilter, 0x0040
// FailedCF, 0x0080 FailedSpamRefused, 0x0100 FailedSpam, 0x0200
// FailedSpamQuarantine, 0x0400 FailedCTSpam, 0x0800 FailedCTBulk, 0x1000
// FailedSA. Bits above 0x1000 are ignored.
void AddResultStatistics(const TSMTPConnection& conn, TStatistics& stats);
// One more received message (MessageIn) in Stats, counted the same way.
void AddMessageInStatistic(TStatistics& stats);

// The server's own host names and addresses separated by ';' (with
// "127.0.0.1" and "localhost"), set by the SMTP service when it starts and
// read by local delivery; '' until then. Safe from any thread.
std::string LocalHostList();
void SetLocalHostList(std::string_view list);

}  // namespace corvane
