// Per-account traffic statistics: the daily counters an account keeps in
// its folder and their export as a CSV report.
//
//   userstat.dat      TUserStat records (32 bytes, no header) of the current
//                     year, one per day with traffic, in date order;
//   ~stat/YYYY.dat    the same for an earlier year, moved there by the first
//                     update of a new year and never changed again.
//
// Delivery adds to today's record (AddUserStatistics, under the global lock
// tlFile). The export reads without a lock, so a record rewritten at the
// same moment may be seen before or after the update.
//
// The report has a header line and one line per row, fields separated by
// ',' without quoting, lines ended by DefaultLineBreak(): the accounts
// matching the masks, a "-" row for the statistics files in the working
// folder when no mask is given, and a "*" row of totals. Amounts are
// kilobytes (bytes div 1,024); dates are "yyyy/mm/dd hh:nn:ss", empty when
// unset; the quota column is the share of the mailbox limit in use, "37 %".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

struct TUserSetting;

inline constexpr std::string_view kUserStatFileName = "userstat.dat";
// The folder of the earlier years' files, beside userstat.dat.
inline constexpr std::string_view kUserStatArchiveFolder = "~stat/";

// How the counter columns of an account row are written.
enum TUserStatMode : std::uint8_t {
    usmPeriod,  // one sum per counter for the whole period
    usmDays,    // one value per day, each followed by ';'
};

// The header line of the report (without its line end).
inline constexpr std::string_view kUserStatHeader =
    "[Domain],[Alias],[Received Messages],[Received Amount],[Sent Messages],[Sent Amount],"
    "[Sent Out Messages],[Sent Out Amount],[Last Sent],[Last Received],[Last Login],"
    "[Messages Count],[Messages Amount],[Created],[LastIP],[Mailbox Quota]";

// Adds Stat's six counters (32-bit, wrapping) to today's record in the
// userstat.dat of the account's folder (GetAccountFolder of Setting and
// Address), creating the file and its folders when needed. The first
// update in a new year first moves the file to ~stat/ + the year of its
// last record + ".dat". Nothing happens unless Setting is a user account
// or Address is not empty; the update is dropped (and logged) when the
// file cannot be opened or last year's file cannot be moved.
void AddUserStatistics(std::string_view address, const TUserSetting& setting,
                       const TUserStat& stat);

// Writes the report of the period FromDate..ToDate (both included; each
// yyyy/mm/dd, yyyymmdd or yyyy-mm-dd, an invalid date counting as 0) to
// OutFile, replacing it. MasksAndLimit is a ';'-list of masks, optionally
// followed by "|" and the most accounts to export (0 or none: no limit);
// "*" or nothing means every account. A mask is a domain wildcard
// ("dom", "@dom", "*.test") or mailbox@domain-wildcard. With PerDomain each
// domain gives one summed row instead of its account rows. False when
// OutFile cannot be created or written (logged); unreadable statistics or
// access files give zeros and empty dates.
bool ExportUserStatistics(std::string_view fromDate, std::string_view toDate,
                          std::string_view masksAndLimit, std::string_view outFile,
                          TUserStatMode mode, bool perDomain);

// The cumulative form of a year file: TargetPath receives one TUserStat64
// per day of the year (record k holds the totals of the year up to day k)
// from the TUserStat records of SourcePath. False when a file cannot be
// opened or written.
bool BuildCumulativeUserStat(std::string_view sourcePath, std::string_view targetPath);

// The counters of the days FromDate..ToDate from a cumulative file made by
// BuildCumulativeUserStat (days past its end count as its last record).
// False when ToDate is before FromDate or the file cannot be opened.
bool GetUserStatTotals(std::string_view path, TUserStat64& totals, TDateTime fromDate,
                       TDateTime toDate);

}  // namespace corvane
