/*
 * Keeps an account's daily traffic counters, reports on them and condenses a year into running
 * totals. AddUserStatistics updates or appends the last record of the current file while holding
 * the file lock, and archives the file when the year changes. ExportUserStatistics drives one
 * TStatisticsExport, which carries the current row and the grand totals from account to account,
 * so the totals have to be written last. GetUserStatTotals reads files laid out by
 * BuildCumulativeUserStat and gets a period's sums from two records.
 */
#include "store/UserStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerRoutines.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {
namespace {

// These sizes are passed as the record size when a file is opened, so Seek, FileSize and BlockRead
// below count records, not bytes.
constexpr std::uint32_t kUserStatSize = sizeof(TUserStat);
constexpr std::uint32_t kUserStat64Size = sizeof(TUserStat64);

void LogStatisticsError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

std::uint16_t YearOf(TDateTime value) {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    DecodeDate(value, year, month, day);
    return year;
}

// 1 for January 1st.
std::int32_t DayOfTheYear(TDateTime value) {
    // Counts whole days from January 1st of the same year, ignoring the time of day: February 1st
    // at 18:00 gives 31 + 1 = 32. A year that cannot be encoded counts as day 1.
    const std::uint16_t year = YearOf(value);
    TDateTime first = 0;
    if (!TryEncodeDate(year, 1, 1, first)) return 1;
    return static_cast<std::int32_t>(std::trunc(value) - first) + 1;
}

// Adds the six counters of From to those of To (in To's width: a
// TUserStat wraps at 32 bits).
template <class Target, class Source>
void AddCounterFields(Target& to, const Source& from) {
    // Written field by field because the two record types differ in counter width.
    // GetUserStatTotals also subtracts with it, by passing negated counters.
    to.MessagesReceived += from.MessagesReceived;
    to.MessagesSent += from.MessagesSent;
    to.MessagesSentOut += from.MessagesSentOut;
    to.BytesReceived += from.BytesReceived;
    to.BytesSent += from.BytesSent;
    to.BytesSentOut += from.BytesSentOut;
}

// The counters of a record in the order of their columns.
std::array<std::uint32_t, 6> CountersOf(const TUserStat& rec) {
    // Code that walks the columns by index relies on this order, with message counts at even and
    // byte amounts at odd positions, as in kIsAmount.
    return {rec.MessagesReceived, rec.BytesReceived,   rec.MessagesSent,
            rec.BytesSent,        rec.MessagesSentOut, rec.BytesSentOut};
}

// The six counters in column order (messages and bytes alternating), as the
// report writes them.
using TColumnCounters = std::array<std::int64_t, 6>;
// Which column counters are byte amounts.
constexpr std::array<bool, 6> kIsAmount = {false, true, false, true, false, true};

void AddToColumns(TColumnCounters& to, const TUserStat& rec) {
    const std::array<std::uint32_t, 6> c = CountersOf(rec);
    for (std::size_t i = 0; i < c.size(); ++i) to[i] += c[i];
}

// Bytes become kilobytes only on output, so remainders are not lost while summing: two days of 600
// bytes give 1200 / 1024 = 1 for the period, but 0 for each day when days are listed singly.
std::int64_t ColumnValue(const TColumnCounters& c, std::size_t i) {
    return kIsAmount[i] ? c[i] / 1024 : c[i];
}

// "yyyy/mm/dd hh:nn:ss"; '' for 0.
std::string FormatStatDate(TDateTime value) {
    if (value == 0) return {};
    // The colons are quoted to be taken literally rather than as the time separator placeholder;
    // nn stands for minutes.
    return FormatYMDDate(true, value) + " " + FormatDateTime("hh\":\"nn\":\"ss", value);
}

// With 2024 as the current year, 2023 gives folder + "~stat/2023.dat". An empty folder gives a
// relative path, which is how the files in the working folder are reached.
std::string StatisticsFileOfYear(const std::string& folder, std::uint16_t year,
                                 std::uint16_t currentYear) {
    if (year == currentYear) return folder + std::string(kUserStatFileName);
    return folder + std::string(kUserStatArchiveFolder) + IntToStr(year) + ".dat";
}

// The records of a statistics file; none when it is missing or unreadable.
std::vector<TUserStat> ReadStatRecords(const std::string& fileName) {
    const std::string bytes = LoadFileToString(fileName);
    // The division drops an incomplete record at the end: 70 bytes give two records of 32 bytes,
    // and the last 6 bytes are ignored.
    std::vector<TUserStat> records(bytes.size() / kUserStatSize);
    if (!records.empty())
        std::memcpy(static_cast<void*>(records.data()), bytes.data(),
                    records.size() * kUserStatSize);
    return records;
}

// One run of the report.
class TStatisticsExport {
  public:
    // Both bounds are cut to whole days, so a time of day in them cannot exclude a record. The
    // output file is held by reference and must outlive the report.
    TStatisticsExport(TDateTime from, TDateTime to, TUserStatMode mode, bool perDomain,
                      TTextFile& out)
        : from_(std::trunc(from)),
          to_(std::trunc(to)),
          mode_(mode),
          perDomain_(perDomain),
          out_(out) {}

    // Masks as given after the limit was cut off.
    void SetMasks(std::string_view masks) {
        // Without a real mask hasMasks_ stays false, which makes Matches accept everything and
        // lets the caller add the row of the working folder.
        if (masks.empty() || masks == "*") return;
        TStringArray items;
        SplitStringEx(masks, ';', items, false);
        for (std::string& item : items) {
            item = LowerCase(item);
            // "@dom" becomes "dom", which has no '@' left and is therefore treated as a plain
            // domain mask by Matches.
            if (!item.empty() && item[0] == '@') item.erase(0, 1);
            masks_.push_back(item);
        }
        hasMasks_ = true;
    }
    bool HasMasks() const { return hasMasks_; }

    // Used at two levels. The caller first passes a domain without aliases, and a mailbox mask
    // then needs only its domain part to fit; ExportDomain repeats the test with each account's
    // aliases. With "joe@*.test", the domain a.test passes the first test, and the second picks
    // the accounts that have the alias joe.
    bool Matches(std::string_view domain, std::string_view aliases) const {
        if (!hasMasks_) return true;
        for (const std::string& mask : masks_) {
            if (mask.find('@') != std::string::npos) {
                std::string mailbox;
                std::string maskDomain;
                SplitAddress(mask, mailbox, maskDomain, true);
                if (!MatchWildcard(domain, maskDomain)) continue;
                if (aliases.empty() || MatchItemLists(aliases, mailbox, true)) return true;
            } else if (MatchWildcard(domain, mask)) {
                return true;
            }
        }
        return false;
    }

    // Exports the accounts of every matching domain; false once the limit
    // was reached.
    bool ExportDomain(const std::string& domain, std::int32_t index, std::int32_t limit,
                      std::int32_t& exported) {
        // Reset for each domain, so that a domain without a readable configuration does not
        // inherit the limit of the one before.
        domainQuota_ = 0;
        if (MailServer().Config.C_Accounts_Global_Domains_UseUserLimits) {
            TDomainConfig config;
            if (GetDomainConfigByIndex(config, index)) domainQuota_ = config.D_UserMailbox;
        }
        // In per-domain mode the row is cleared once here and not in ExportAccount, so that the
        // accounts of the domain add up in it.
        if (perDomain_) ClearRow();
        TUserInfo info;
        // A domain without accounts returns here and gets no row, not even in per-domain mode;
        // true lets the export go on with the next domain.
        if (!FindFirstAccount(domain, info)) return true;
        bool more = true;
        while (!FindNextAccount(info)) {
            const TUserSetting& setting = info.Setting;
            const std::string aliases(setting.Aliases.view());
            if (!Matches(domain, aliases)) continue;
            std::string folder;
            GetAccountFolder(setting, MainAlias(setting) + "@" + domain, folder);
            ExportAccount(folder, &setting, domain, aliases);
            ++exported;
            // The counter belongs to the caller and runs on across domains: with a limit of 10 and
            // 7 accounts exported from the first domain, the second stops after 3. Leaving by
            // break still closes the search and writes the domain's row.
            if (limit > 0 && exported >= limit) {
                more = false;
                break;
            }
        }
        FindCloseAccount(info);
        if (perDomain_) WriteDomainRow(domain);
        return more;
    }

    // The row of the statistics files in the working folder.
    void ExportUnassigned() {
        // The mode is not switched back, so this has to come after the domains.
        mode_ = usmPeriod;
        ExportAccount({}, nullptr, "-", "-");
    }

    void WriteTotals() {
        // Sums the whole period in either mode, because totals_ is never cleared between rows. The
        // two commas at the end leave the address and quota columns empty, as they have no meaning
        // for a sum.
        std::string line = "*,*";
        for (std::size_t i = 0; i < totals_.size(); ++i)
            line += ',' + IntToStr(ColumnValue(totals_, i));
        line += ',' + FormatStatDate(totalLastSent_) + "," + FormatStatDate(totalLastReceived_) +
                "," + FormatStatDate(totalLastLogin_) + "," + IntToStr(totalCount_) + "," +
                IntToStr(totalSize_ / 1024) + "," + FormatStatDate(totalCreated_) + ",,";
        WriteLine(line);
    }

    void WriteLine(std::string_view line) {
        // A failure is remembered rather than returned, so the rows can be written without checks
        // and the caller asks Failed once at the end.
        if (!out_.WriteLine(line)) failed_ = true;
    }
    bool Failed() const { return failed_; }

  private:
    // Resets only what belongs to the row; the totals and domainQuota_ live longer and are left
    // alone.
    void ClearRow() {
        row_.fill(0);
        for (std::string& s : series_) s.clear();
        lastSent_ = lastReceived_ = lastLogin_ = created_ = 0;
        lastIP_.clear();
        quota_.clear();
        count_ = size_ = 0;
    }

    // An unset date is 0 and so never replaces a real one.
    static void KeepLatest(TDateTime& latest, TDateTime value) {
        if (value > latest) latest = value;
    }

    void ExportAccount(const std::string& folder, const TUserSetting* setting,
                       std::string_view domain, std::string_view aliases) {
        if (!perDomain_) ClearRow();
        CollectAccountStatistics(folder);
        // An empty folder name marks the working folder, which has counters but no mailbox, access
        // file or quota to look up.
        if (!folder.empty()) {
            std::int64_t size = 0;
            std::int64_t count = 0;
            GetFolderTotals(folder, size, count, false);
            count_ += count;
            size_ += size;
            totalCount_ += count;
            totalSize_ += size;

            TUserAccess access;
            const std::string bytes =
                LoadFileToString(std::string(folder).append(kUserAccessFileName));
            // A shorter file is ignored and the dates keep their values; of a longer one only the
            // leading record is used.
            if (bytes.size() >= sizeof access) {
                std::memcpy(static_cast<void*>(&access), bytes.data(), sizeof access);
                KeepLatest(lastSent_, access.LastSent);
                KeepLatest(lastReceived_, access.LastReceived);
                KeepLatest(lastLogin_, access.LastLogin);
                lastIP_ = access.LastLoginAddress.str();
                KeepLatest(totalLastSent_, access.LastSent);
                KeepLatest(totalLastReceived_, access.LastReceived);
                KeepLatest(totalLastLogin_, access.LastLogin);
            }

            if (FolderExists(folder)) {
                created_ = GetFileDateTime(folder);
                KeepLatest(totalCreated_, created_);
            }

            // The limit of the account itself takes precedence over the domain's. The kind is
            // tested first because the User part of the variant is meaningful only for user
            // accounts, and a null setting means no account at all.
            std::int64_t quota = domainQuota_;
            if (setting != nullptr && setting->Kind == aaUser &&
                setting->Variant.User.MailboxLimitOn)
                quota = setting->Variant.User.MailboxLimit;
            quota_.clear();
            if (quota > 0) {
                // The share of Quota kB in use: 100 % means full.
                const std::int64_t percent = size * 100 / (quota * 1024);
                // 1,572,864 bytes under a limit of 4,096 kB give 157,286,400 / 4,194,304 = 37,
                // shown as "37 %"; a mailbox over its limit stays at 100 %.
                quota_ = IntToStr(std::min<std::int64_t>(percent, 100)) + " %";
            }
        }
        if (!perDomain_) WriteRow(domain, aliases);
    }

    void CollectAccountStatistics(const std::string& folder) {
        // Starts one day before the period, so that days missing at its beginning are filled as
        // well.
        TDateTime lastDay = from_ - 1;
        const std::uint16_t currentYear = YearOf(Date());
        const std::uint16_t firstYear = YearOf(from_);
        const std::uint16_t lastYear = YearOf(to_);
        // The counter is wider than the 16-bit years, so stepping past the last year cannot wrap
        // around. An invalid start date counts as 0, which lies in 1899; the years without a file
        // simply add no records.
        for (std::uint32_t year = firstYear; year <= lastYear; ++year) {
            const std::vector<TUserStat> records = ReadStatRecords(
                StatisticsFileOfYear(folder, static_cast<std::uint16_t>(year), currentYear));
            bool seen = false;
            for (const TUserStat& rec : records) {
                const TDateTime day = std::trunc(rec.Day);
                if (day >= from_ && day <= to_) {
                    seen = true;
                    if (mode_ == usmDays) {
                        // Days without a record get a "0" each, keeping the values aligned with
                        // the calendar: records on days 1 and 4 of the period add two zeros
                        // between their values.
                        for (TDateTime d = lastDay + 1; d < day; d += 1) AppendDay(true);
                        // Each listed day starts from zero; in period mode the row is left to
                        // accumulate instead.
                        row_.fill(0);
                    }
                    AddToColumns(row_, rec);
                    AddToColumns(totals_, rec);
                    if (mode_ == usmDays) AppendDay(false);
                    lastDay = day;
                } else if (seen && day > to_) {
                    // Records are in date order, so nothing after this one can fall into the
                    // period.
                    break;
                }
            }
        }
    }

    void AppendDay(bool zero) {
        for (std::size_t i = 0; i < series_.size(); ++i)
            series_[i] += (zero ? std::string("0") : IntToStr(ColumnValue(row_, i))) + ";";
    }

    void WriteRow(std::string_view domain, std::string_view aliases) {
        std::string line = std::string(domain) + "," + std::string(aliases);
        // In day mode the column text was already collected by AppendDay; otherwise the sum is
        // converted here.
        for (std::size_t i = 0; i < row_.size(); ++i)
            line += ',' + (mode_ == usmDays ? series_[i] : IntToStr(ColumnValue(row_, i)));
        line += ',' + FormatStatDate(lastSent_) + "," + FormatStatDate(lastReceived_) + "," +
                FormatStatDate(lastLogin_) + "," + IntToStr(count_) + "," + IntToStr(size_ / 1024) +
                "," + FormatStatDate(created_) + "," + lastIP_ + "," + quota_;
        WriteLine(line);
    }

    void WriteDomainRow(const std::string& domain) {
        const std::string folder = MailServer().C_System_Storage_Dir_MailPath.str() + domain + "/";
        // The date shown is that of the domain's own mail folder, replacing the one left by the
        // last account.
        created_ = FolderExists(folder) ? GetFileDateTime(folder) : 0;
        // Address and quota still hold the values of the last account exported, which would be
        // misleading in a domain's row.
        lastIP_.clear();
        quota_.clear();
        WriteRow(domain, {});
    }

    // First and last day of the period as whole days, both included.
    TDateTime from_;
    TDateTime to_;
    TUserStatMode mode_;
    bool perDomain_;
    TTextFile& out_;
    bool failed_ = false;
    bool hasMasks_ = false;
    std::vector<std::string> masks_;
    // In kilobytes, like the account's limit; 0 means no limit.
    std::int64_t domainQuota_ = 0;

    // The row being collected.
    TColumnCounters row_{};
    // One text per column for day mode, such as "5;0;3;".
    std::array<std::string, 6> series_;
    TDateTime lastSent_ = 0;
    TDateTime lastReceived_ = 0;
    TDateTime lastLogin_ = 0;
    TDateTime created_ = 0;
    std::string lastIP_;
    std::string quota_;
    std::int64_t count_ = 0;
    std::int64_t size_ = 0;

    // The totals row.
    TColumnCounters totals_{};
    std::int64_t totalCount_ = 0;
    std::int64_t totalSize_ = 0;
    TDateTime totalLastSent_ = 0;
    TDateTime totalLastReceived_ = 0;
    TDateTime totalLastLogin_ = 0;
    TDateTime totalCreated_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Daily counters

void AddUserStatistics(std::string_view address, const TUserSetting& setting,
                       const TUserStat& stat) {
    if (setting.Kind != aaUser && address.empty()) return;
    std::string folder;
    GetAccountFolder(setting, address, folder);
    const std::string path = folder + std::string(kUserStatFileName);
    const TDateTime today = Date();

    // Held over the whole read, change and write: two deliveries to one account could otherwise
    // read the same record and lose one of the updates. It also covers the move at the change of
    // year.
    TGlobalLockGuard lock(tlFile);
    TBinaryFile file;
    file.Assign(path);
    bool existed = false;
    if (FileExists(path)) {
        if (!file.Reset(kUserStatSize, fmOpenReadWrite)) {
            LogStatisticsError("User statistics " + path + " cannot be opened");
            return;
        }
        existed = true;
    } else if (!file.Rewrite(kUserStatSize)) {
        // The folders are created only after a first failure, so the usual case costs no extra
        // work.
        ForceDirectories(folder);
        if (!file.Rewrite(kUserStatSize)) {
            LogStatisticsError("User statistics " + path + " cannot be created");
            return;
        }
    }

    TUserStat rec;
    // Clears the whole record, so that a new day starts from zero and no undefined bytes reach the
    // file.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    std::int64_t position = 0;
    const std::int64_t count = existed ? file.FileSize() : 0;
    if (count > 0) {
        TUserStat last;
        std::int32_t read = 0;
        // Looking at the last record is enough, because days are only ever appended in order.
        if (!file.Seek(count - 1) || !file.BlockRead(&last, 1, read) || read != 1) {
            LogStatisticsError("User statistics " + path + " cannot be read");
            return;
        }
        if (std::trunc(last.Day) == today) {
            rec = last;
            // Today's record is overwritten in place. With 10 records the write goes to position 9
            // here, to position 10 for a new day of the same year, and to position 0 of a new file
            // after a change of year.
            position = count - 1;
        } else if (const std::uint16_t year = YearOf(last.Day); year != YearOf(today)) {
            // The file is closed before it is moved; the same object then creates the new one.
            file.Close();
            const std::string archive = folder + std::string(kUserStatArchiveFolder);
            ForceDirectories(archive);
            // Named after the last record's year, not the previous calendar year: an account
            // without traffic since 2021 gets 2021.dat.
            const std::string target = archive + IntToStr(year) + ".dat";
            if (!MoveFile(path, target)) {
                LogStatisticsError("User statistics " + path + " cannot be moved to " + target);
                // Going on to Rewrite after a failed move would empty the file and lose the old
                // year's records, so the update is given up instead.
                return;
            }
            if (!file.Rewrite(kUserStatSize)) {
                LogStatisticsError("User statistics " + path + " cannot be created");
                return;
            }
        } else {
            position = count;
        }
    }

    rec.Day = today;
    AddCounterFields(rec, stat);
    std::int32_t written = 0;
    const bool ok = file.Seek(position) && file.BlockWrite(&rec, 1, written) && written == 1;
    // Close is evaluated first so that it runs in any case; a failure of either step is logged.
    if (!file.Close() || !ok) LogStatisticsError("User statistics " + path + " cannot be written");
}

// ---------------------------------------------------------------------------
// Report

bool ExportUserStatistics(std::string_view fromDate, std::string_view toDate,
                          std::string_view masksAndLimit, std::string_view outFile,
                          TUserStatMode mode, bool perDomain) {
    // "*.test|50" splits into the mask "*.test" and the limit 50. Without a bar, find gives npos
    // and the substr below takes the whole text as masks.
    const std::size_t bar = masksAndLimit.find('|');
    const std::int32_t limit =
        bar == std::string_view::npos ? 0 : StrToNum(masksAndLimit.substr(bar + 1));

    TTextFile out;
    out.Assign(outFile);
    if (!out.Rewrite()) {
        LogStatisticsError("User statistics export " + std::string(outFile) + " cannot be created");
        return false;
    }
    TStatisticsExport report(ParseYMDDate(fromDate), ParseYMDDate(toDate), mode, perDomain, out);
    report.SetMasks(masksAndLimit.substr(0, bar));
    report.WriteLine(kUserStatHeader);

    std::int32_t exported = 0;
    const std::int32_t domains = GetDomainCount();
    for (std::int32_t i = 0; i < domains; ++i) {
        const std::string domain = GetDomainName(i);
        // Skips a domain before its accounts are walked when no mask can match it.
        if (domain.empty() || !report.Matches(domain, {})) continue;
        // Reaching the limit ends only the domains; the totals row below is still written.
        if (!report.ExportDomain(domain, i, limit, exported)) break;
    }
    if (!report.HasMasks()) report.ExportUnassigned();
    report.WriteTotals();

    // Closed before the result is judged, because buffered output may fail only at this point, and
    // kept in a variable so that it happens even after a failed line.
    const bool closed = out.Close();
    if (report.Failed() || !closed) {
        LogStatisticsError("User statistics export " + std::string(outFile) + " cannot be written");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Cumulative form

bool BuildCumulativeUserStat(std::string_view sourcePath, std::string_view targetPath) {
    TBinaryFile source;
    source.Assign(sourcePath);
    if (!source.Reset(kUserStatSize, fmOpenRead)) return false;
    TBinaryFile target;
    target.Assign(targetPath);
    if (!target.Rewrite(kUserStat64Size)) return false;

    // Running totals that are never reset; writing them once per day makes the target cumulative.
    TUserStat64 totals{};
    std::int32_t index = 0;
    bool ok = true;
    auto writeTotals = [&] {
        std::int32_t written = 0;
        if (!target.BlockWrite(&totals, 1, written) || written != 1) ok = false;
    };
    TUserStat rec;
    std::int32_t read = 0;
    while (ok && source.BlockRead(&rec, 1, read) && read == 1) {
        const std::int32_t day = DayOfTheYear(rec.Day);
        // Fills the days without traffic with the totals so far, before the new record is added.
        // For January 2nd and 5th the target gets zeros as record 1, the first sums as records 2
        // to 4 and both together as record 5. The numbering holds only if the source has one
        // record per day, in rising order, all from one year.
        for (std::int32_t d = index + 1; d < day && ok; ++d) writeTotals();
        index = day;
        AddCounterFields(totals, rec);
        writeTotals();
    }
    return target.Close() && ok;
}

bool GetUserStatTotals(std::string_view path, TUserStat64& totals, TDateTime fromDate,
                       TDateTime toDate) {
    // Cleared first, so the caller sees zeros when the function returns false.
    std::memset(static_cast<void*>(&totals), 0, sizeof totals);
    // Written as a negation so that a NaN date, which fails every comparison, is refused as well.
    if (!(toDate >= fromDate)) return false;
    TBinaryFile file;
    file.Assign(path);
    if (!file.Reset(kUserStat64Size, fmOpenRead)) return false;
    const std::int64_t count = file.FileSize();
    // Record k (from 1) holds the totals up to day k; 0 is no record.
    auto recordOf = [&](std::int64_t k) {
        TUserStat64 rec{};
        if (count <= 0 || k <= 0) return rec;
        std::int32_t read = 0;
        // A day past the end is cut to the last record, as the file stops at the last day with
        // traffic.
        if (!file.Seek(std::min(k, count) - 1) || !file.BlockRead(&rec, 1, read) || read != 1)
            rec = TUserStat64{};
        return rec;
    };
    // The period is the difference of two running totals: days 3 to 5 are record 5 minus record 2.
    // From January 1st the first index is 0, which gives zeros. Only the day of the year is used,
    // so both dates must lie in the year of the file.
    TUserStat64 a = recordOf(DayOfTheYear(fromDate) - 1);
    const TUserStat64 b = recordOf(DayOfTheYear(toDate));
    // The earlier totals are negated so that AddCounterFields can do the subtraction.
    for (std::int64_t* c : {&a.MessagesReceived, &a.MessagesSent, &a.MessagesSentOut,
                            &a.BytesReceived, &a.BytesSent, &a.BytesSentOut})
        *c = -*c;
    totals = b;
    AddCounterFields(totals, a);
    file.Close();
    return true;
}

}  // namespace corvane
