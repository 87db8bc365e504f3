// The retry schedule of the outgoing queue: how a queue file's name carries
// its retry state, the table of waiting times between attempts
// (interval.dat), when a file is due, and how the delivery threads claim
// due files.
//
// A queue file is base + ".tmp" while it waits and base + ".tm$" while a
// thread owns it. After a failed attempt its base carries the state:
// base + "-" + T + "_" + N + ".tmp", T the Unix time (seconds) of the last
// attempt and N the number of attempts so far. N 0 is a new message; N 129
// means "due at once" (set when the administrator asks for a bounce).
// The moments compared are those of the local clock (Now()).
//
// The interval table holds up to 128 waiting times, entry N being the wait
// after the N-th failed attempt; the default table is 2, 10, 38, 70, 120,
// 120, 120, 120 minutes. LoadRetryIntervals replaces it at the start of the
// SMTP service; readers take no lock (a load replaces the table whole under
// its own lock, so a reader sees the old or the new table).
//
// Claims take the global lock tlQueue and move the file to its ".tm$"
// name: the move is the claim, so two threads (or two processes) never own
// one file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The retry count that makes a file due at once.
inline constexpr std::int32_t kRetryDueNow = 129;
// The most entries the interval table holds.
inline constexpr std::int32_t kMaxRetryIntervals = 128;

// Installs the default table, then, when FileName ('' = the configuration
// folder + "interval.dat") exists, reads one interval in minutes per line
// (comments removed, trimmed; lines that are no number or 0 skipped): the
// first 128 become the table, every further one replaces entry 128. A file
// that gives no entry leaves the defaults.
void LoadRetryIntervals(std::string_view fileName = {});
// The table in effect, in minutes.
std::vector<std::int32_t> RetryIntervalMinutes();
// Entry N (from 1) of the table as a fraction of a day; 0 for an N outside
// the table.
TDateTime RetryInterval(std::int32_t n);

// The retry count at which the sender gets the "still undelivered"
// warning: the number of intervals (at most the table's length - 1) whose
// running sum in minutes first reaches C_Mail_SMTP_Delivery_UndelivWarning;
// the table's length - 1 when that setting is 0 or is never reached.
std::int32_t GetWarningRetryCount();

// Base (a file name without folder and extension) without the retry state
// "-T_N" at its end; Base itself when it has none.
std::string WithoutRetryState(std::string_view base);

// Gives Name the retry state LastAttempt (its Unix time; the current time
// when it cannot be converted) and RetryCount, replacing a state it had.
// Unless KeepFolder the folder becomes the retry folder (created with its
// parents); with it the folder part of Name stays. The extension stays.
void MakeRetryFileName(std::string& name, std::int32_t retryCount, bool keepFolder,
                       TDateTime lastAttempt);
// Reads the state back: without a '-' in the file name, the current time
// and 0; otherwise T between the last '-' and the last '_', N between the
// last '_' and the last '.'. A T that is no number gives the current time,
// an N that is no number 0.
void ParseRetryFileName(std::string_view name, TDateTime& lastAttempt, std::int32_t& retryCount);
// Whether the file Name is due at the moment Now: its count is 0 or 129,
// or Now is at or after its last attempt + the table's entry for its count
// (an entry beyond the table counts as 0).
bool IsQueueFileDue(std::string_view name, TDateTime now);

// Claims up to MaxCount due ".tmp" files of Folder (directory order) by
// moving each to its ".tm$" name under tlQueue. The claimers of a folder
// share one reading of it and read it again once its names are used up;
// a call claims nothing only after it read the folder itself and found no
// due file there. List becomes the claimed ".tm$" names (emptied first).
// The result is that of the last move tried, false when no file was due.
bool ListDueQueueFiles(std::string_view folder, std::vector<std::string>& list,
                       std::int32_t maxCount);
// ListDueQueueFiles with MaxCount 1; Name is the claimed file ('' when
// none).
bool GetNextDueQueueFile(std::string_view folder, std::string& name);

// The number of ".tmp" files in Folder; at most 1 with StopAtFirst.
std::int32_t CountQueueFiles(std::string_view folder, bool stopAtFirst);
// The number of ".tmp" files in Folder, counted up to Limit (the folder is
// read no further); 0 for a Limit below 1.
std::int32_t CountQueueFilesUpTo(std::string_view folder, std::int32_t limit);
// CountQueueFiles(Folder, true) > 0.
bool HasQueueFiles(std::string_view folder);

// Name with its extension (from the last '.' of the file name) changed to
// ".tmp".
std::string GetTmpFileName(std::string_view name);
// Gives a claimed file back: moves Name to GetTmpFileName(Name) and empties
// Name. False, with Name kept, when the move failed (logged).
bool RenameQueueFileToTmp(std::string& name);
// Deletes the file Name and empties Name. False, with Name kept, when the
// file could not be deleted (logged).
bool DeleteQueueFile(std::string& name);

}  // namespace corvane
