#include "mail/queue/RetrySchedule.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kDefaultIntervals[] = {2, 10, 38, 70, 120, 120, 120, 120};

std::mutex gIntervalMutex;
std::vector<std::int32_t>& Intervals() {
    static std::vector<std::int32_t> table(std::begin(kDefaultIntervals),
                                           std::end(kDefaultIntervals));
    return table;
}

void LogQueueError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// A moment in whole Unix seconds, rounded (a date-time's fraction of a day
// is not exact).
std::int64_t Seconds(TDateTime value) {
    return DateTimeToUnixTime(value + 0.5 / 86400.0);
}

// The position of the file name in Name (after the last '/').
std::size_t NameStart(std::string_view name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The ".tmp" files of Folder in directory order, at most Limit of them.
std::vector<std::string> WaitingFiles(const std::string& folder, std::size_t limit) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!EndsWith(name, ".tmp")) continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        names.push_back(name);
        if (names.size() >= limit) break;
    }
    return names;
}

// The ".tmp" names of one queue folder from its last reading that no
// claimer has taken yet (Names from Next on).
struct TFolderNames {
    std::mutex Mutex;
    std::vector<std::string> Names;
    std::size_t Next = 0;
};

TFolderNames& NamesOf(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TFolderNames>> folders;
    std::lock_guard<std::mutex> guard(mutex);
    std::unique_ptr<TFolderNames>& names = folders[folder];
    if (!names) names = std::make_unique<TFolderNames>();
    return *names;
}

}  // namespace

void LoadRetryIntervals(std::string_view fileName) {
    std::vector<std::int32_t> table(std::begin(kDefaultIntervals), std::end(kDefaultIntervals));
    const std::string file =
        fileName.empty() ? ConfigFolder() + "interval.dat" : std::string(fileName);
    if (FileExists(file)) {
        std::vector<std::int32_t> read;
        TStringArray lines;
        SplitToArray(LoadFileToString(file), '\n', lines, false);
        for (const std::string& raw : lines) {
            const std::int32_t v = StrToNum(Trim(StripComment(raw)));
            if (v == 0) continue;
            if (static_cast<std::int32_t>(read.size()) < kMaxRetryIntervals)
                read.push_back(v);
            else
                read.back() = v;
        }
        if (!read.empty()) table = std::move(read);
    }
    std::lock_guard<std::mutex> guard(gIntervalMutex);
    Intervals() = std::move(table);
}

std::vector<std::int32_t> RetryIntervalMinutes() {
    std::lock_guard<std::mutex> guard(gIntervalMutex);
    return Intervals();
}

TDateTime RetryInterval(std::int32_t n) {
    std::lock_guard<std::mutex> guard(gIntervalMutex);
    const std::vector<std::int32_t>& table = Intervals();
    if (n < 1 || n > static_cast<std::int32_t>(table.size())) return 0;
    return table[static_cast<std::size_t>(n - 1)] / 1440.0;
}

std::int32_t GetWarningRetryCount() {
    const std::vector<std::int32_t> table = RetryIntervalMinutes();
    const std::int32_t limit = static_cast<std::int32_t>(table.size()) - 1;
    const std::int32_t warning = MailServer().Config.C_Mail_SMTP_Delivery_UndelivWarning;
    if (warning <= 0) return limit;
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < limit; ++i) {
        sum += table[static_cast<std::size_t>(i)];
        if (sum >= warning) return i + 1;
    }
    return limit;
}

std::string WithoutRetryState(std::string_view base) {
    const std::size_t minus = base.find_last_of('-');
    const std::size_t underscore = base.find_last_of('_');
    if (minus != std::string_view::npos && underscore != std::string_view::npos &&
        underscore > minus && IsDecimalString(base.substr(minus + 1, underscore - minus - 1)) &&
        IsDecimalString(base.substr(underscore + 1)))
        base = base.substr(0, minus);
    return std::string(base);
}

void MakeRetryFileName(std::string& name, std::int32_t retryCount, bool keepFolder,
                       TDateTime lastAttempt) {
    std::int64_t t = lastAttempt != 0 ? Seconds(lastAttempt) : 0;
    if (t <= 0) t = Seconds(Now());
    const std::size_t start = NameStart(name);
    std::string folder = name.substr(0, start);
    std::string file = name.substr(start);
    std::string ext;
    const std::size_t dot = file.find_last_of('.');
    if (dot != std::string::npos) {
        ext = file.substr(dot);
        file.resize(dot);
    }
    // An earlier state "-T_N" at the end of the base is replaced.
    file = WithoutRetryState(file);
    if (!keepFolder) {
        folder = RetryQueuePath();
        ForceDirectories(folder);
    }
    name = folder + file + "-" + std::to_string(t) + "_" + std::to_string(retryCount) + ext;
}

void ParseRetryFileName(std::string_view name, TDateTime& lastAttempt, std::int32_t& retryCount) {
    lastAttempt = Now();
    retryCount = 0;
    const std::string_view file = name.substr(NameStart(name));
    const std::size_t minus = file.find_last_of('-');
    if (minus == std::string_view::npos) return;
    const std::size_t underscore = file.find_last_of('_');
    const std::size_t dot = file.find_last_of('.');
    if (underscore != std::string_view::npos && underscore > minus) {
        std::int32_t t = 0;
        if (TryStrToNum(file.substr(minus + 1, underscore - minus - 1), t))
            lastAttempt = UnixTimeToDateTime(t);
    }
    if (underscore != std::string_view::npos) {
        const std::size_t end =
            dot != std::string_view::npos && dot > underscore ? dot : file.size();
        retryCount = StrToNum(file.substr(underscore + 1, end - underscore - 1));
    }
}

bool IsQueueFileDue(std::string_view name, TDateTime now) {
    TDateTime last = 0;
    std::int32_t count = 0;
    ParseRetryFileName(name, last, count);
    if (count == 0 || count == kRetryDueNow) return true;
    // Compared in whole seconds, so that a wait of exactly the interval is
    // due and the fraction-of-a-day rounding never delays it.
    const std::int64_t due =
        Seconds(last) + static_cast<std::int64_t>(RetryInterval(count) * 86400.0 + 0.5);
    return Seconds(now) >= due;
}

bool ListDueQueueFiles(std::string_view folder, std::vector<std::string>& list,
                       std::int32_t maxCount) {
    list.clear();
    const std::string dir = SetTrailingSlash(folder);
    if (MailServer().C_System_Log_MailQueue)
        WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM", "Looking for files to send in " + dir,
                 1);
    // The names come from the folder's last reading, which the claimers
    // share; the folder is read again only when that is used up, so a long
    // queue is read once per pass through it rather than once per claimed
    // file. Only each claim (the move) is serialised. A call claims nothing
    // only after it read the folder itself: names left over from an older
    // reading never hide a file that is due now.
    const TDateTime now = Now();
    TFolderNames& cache = NamesOf(dir);
    bool result = false;
    bool read = false;
    while (static_cast<std::int32_t>(list.size()) < maxCount) {
        std::string name;
        {
            std::lock_guard<std::mutex> guard(cache.Mutex);
            if (cache.Next >= cache.Names.size()) {
                if (read) break;
                // All of them: a reading cut short would find the same
                // first names every time and never the files after them.
                cache.Names = WaitingFiles(dir, SIZE_MAX);
                cache.Next = 0;
                read = true;
                if (cache.Names.empty()) break;
            }
            name = std::move(cache.Names[cache.Next++]);
        }
        // A file not due yet is left; the next reading finds it again.
        if (!IsQueueFileDue(name, now)) continue;
        const std::string waiting = dir + name;
        const std::string claimed = waiting.substr(0, waiting.size() - 4) + ".tm$";
        TGlobalLockGuard guard(tlQueue);
        if (PathExists(claimed)) {
            result = false;
            continue;
        }
        // A name another claimer took since the reading fails here.
        result = MoveFile(waiting, claimed);
        if (result) list.push_back(claimed);
    }
    return result;
}

bool GetNextDueQueueFile(std::string_view folder, std::string& name) {
    std::vector<std::string> list;
    ListDueQueueFiles(folder, list, 1);
    name = list.empty() ? std::string() : list.front();
    return !list.empty();
}

std::int32_t CountQueueFiles(std::string_view folder, bool stopAtFirst) {
    return static_cast<std::int32_t>(
        WaitingFiles(SetTrailingSlash(folder), stopAtFirst ? 1 : SIZE_MAX).size());
}

std::int32_t CountQueueFilesUpTo(std::string_view folder, std::int32_t limit) {
    if (limit < 1) return 0;
    return static_cast<std::int32_t>(
        WaitingFiles(SetTrailingSlash(folder), static_cast<std::size_t>(limit)).size());
}

bool HasQueueFiles(std::string_view folder) {
    return CountQueueFiles(folder, true) > 0;
}

std::string GetTmpFileName(std::string_view name) {
    const std::size_t start = NameStart(name);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot < start) return std::string(name) + ".tmp";
    return std::string(name.substr(0, dot)) + ".tmp";
}

bool RenameQueueFileToTmp(std::string& name) {
    const std::string target = GetTmpFileName(name);
    if (!MoveFile(name, target)) {
        LogQueueError("Queue file " + name + " could not be renamed to " + target);
        return false;
    }
    name.clear();
    return true;
}

bool DeleteQueueFile(std::string& name) {
    if (!RemoveFile(name) && PathExists(name)) {
        LogQueueError("Queue file " + name + " could not be deleted");
        return false;
    }
    name.clear();
    return true;
}

}  // namespace corvane
