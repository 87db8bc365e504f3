/*
 * Runs the configured external scanners, programs as well as libraries, on a file and keeps their
 * table. The table and the blocked file types are process-wide lists behind one mutex; readers
 * take copies, so a long scan does not hold it. A reload first converts a binary scan.cfg if there
 * is one, then reads the XML table only if its time or size has changed. Loading and saving the
 * table share a global lock. A scan goes through the table in order: the first virus ends it,
 * while an error is remembered and the next scanner still runs.
 */
#include "mail/antivirus/ExternalScanners.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Guards the lists and the file stamp below and is held only for short copies and swaps. Where the
// global lock is needed too, that one is taken first.
std::mutex gTableMutex;
std::vector<TAVExternalFilter> gFilters;
std::vector<std::string> gBlockedTypes;
// The modification time (full resolution) and size of the last file read.
std::int64_t gLastModTime = 0;
std::int64_t gLastSize = -1;
bool gLoadedOnce = false;

std::string ScanDatPath(std::string_view fileName) {
    return fileName.empty() ? ConfigFolder() + "scan.dat" : std::string(fileName);
}

void AVLog(TLogType kind, std::string_view text) {
    WriteLog(GetThreadNumber(), kind, "SYSTEM", "Antivirus - " + std::string(text), 1);
}

// An unsigned bound of a range; a missing or bad one is the largest value.
std::uint32_t RangeBound(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty()) return 0xFFFFFFFFu;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0xFFFFFFFFu;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value is below 2^32 before every multiplication and the
        // 64-bit sum cannot overflow.
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(v);
}

// The words of a parameter text: blanks separate, quotes group and go.
std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a pair of quotes alone still gives an empty
    // argument. Quotes may also stand inside a word, so -a "b c"d becomes the two words -a and b
    // cd.
    bool inWord = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // A quote that is never closed takes the rest of the text, blanks included, into the last
    // word.
    if (inWord) words.push_back(word);
    return words;
}

// Word with every "%s" (any case) replaced by File; Found tells whether one was.
std::string ReplacePlaceholder(std::string_view word, std::string_view file, bool& found) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the configured word is searched, not the inserted path, so a file name that itself
        // contains "%s" stays as it is.
        if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == 'S')) {
            out += file;
            found = true;
            ++i;
        } else {
            out += word[i];
        }
    }
    return out;
}

std::string JoinForLog(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

bool ConvertScanCfg(const std::string& cfg, std::string_view target) {
    const std::string data = LoadFileToString(cfg);
    // The file has to be a whole number of records; a rest means that it is damaged or of another
    // layout, and then the current table and the file are left alone.
    if (data.empty() || data.size() % sizeof(TAVScanConfigRecord) != 0) {
        if (FileExists(cfg)) CallLoggingProc("Antivirus: cannot read the scanner list " + cfg);
        return false;
    }
    std::vector<TAVExternalFilter> filters;
    for (std::size_t at = 0; at < data.size(); at += sizeof(TAVScanConfigRecord)) {
        TAVScanConfigRecord rec;
        // Copied out because the bytes of a string need not be aligned for the record.
        std::memcpy(&rec, data.data() + at, sizeof rec);
        TAVExternalFilter f;
        f.FileName = rec.FileName.str();
        f.Parameters = rec.Parameters.str();
        f.ReturnValues = rec.ReturnValues.str();
        f.DeleteCheck = rec.DeleteCheck;
        f.ExecType = etExecutable;
        filters.push_back(f);
    }
    {
        // Held only in this block: SaveScanConfig below reads the table under the same mutex,
        // which a thread cannot take twice.
        std::lock_guard<std::mutex> g(gTableMutex);
        gFilters = std::move(filters);
    }
    // Renamed so that the next reload does not convert it again over the newer table. A failed
    // rename is only logged and the table is saved all the same.
    if (!MoveFile(cfg, cfg + ".old"))
        CallLoggingProc("Antivirus: cannot rename " + cfg + " to scan.cfg.old");
    return SaveScanConfig(target);
}

}  // namespace

TAVReturnValues ParseAVReturnValues(std::string_view text) {
    TAVReturnValues r;
    // The added ';' makes sure that a timeout at the end of the text is closed too, so the search
    // for its end below always finds one. "1,2;Timeout=30" becomes "1;2;timeout=30;", which gives
    // 30000 ms and the items 1 and 2.
    std::string t = LowerCase(Trim(text)) + ";";
    for (char& c : t)
        if (c == ',') c = ';';
    bool hadTimeout = false;
    const std::size_t at = t.find("timeout=");
    if (at != std::string::npos) {
        hadTimeout = true;
        const std::size_t end = t.find(';', at);
        const std::string number = Trim(t.substr(at + 8, end - at - 8));
        std::int32_t seconds = 0;
        if (!TryStrToNum(number, seconds) || seconds < 0) seconds = 0;
        // Multiplied in 64 bits and capped: 3000000 seconds would be 3000000000 ms, more than the
        // field holds, and become 2147483647.
        const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
        r.TimeoutMs = static_cast<std::int32_t>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
        t = Trim(t.substr(0, at)) + t.substr(end + 1);
    }
    TStringArray items;
    SplitToArray(t, ';', items, true);
    for (const std::string& item : items)
        if (!item.empty()) r.Items.push_back(item);
    // A timeout without any values makes every exit code except 0 a virus. An entirely empty text
    // does not: it has no items, so no exit code counts as a find.
    r.OnlyZeroPasses = hadTimeout && r.Items.empty();
    return r;
}

bool IsVirusExitCode(const TAVReturnValues& values, std::int32_t exitCode) {
    if (values.OnlyZeroPasses) return exitCode != 0;
    // Ranges compare the code as unsigned, so an exit code of -1 counts as 4294967295 and falls
    // into an open range such as "5-". Single values are compared as text with the signed number.
    const std::uint32_t code = static_cast<std::uint32_t>(exitCode);
    const std::string decimal = IntToStr(exitCode);
    for (const std::string& item : values.Items) {
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (item == decimal) return true;
            continue;
        }
        const std::uint32_t low = RangeBound(std::string_view(item).substr(0, dash));
        const std::uint32_t high = RangeBound(std::string_view(item).substr(dash + 1));
        if (low <= code && code <= high) return true;
    }
    return false;
}

std::vector<std::string> BuildScannerArguments(const TAVExternalFilter& filter,
                                               std::string_view file) {
    std::vector<std::string> args{Trim(filter.FileName.str())};
    bool found = false;
    // The parameters are split before the path goes in, so a path with blanks stays one argument.
    // If no word has the placeholder, the path is added as the last argument.
    for (const std::string& word : SplitWords(filter.Parameters.str()))
        args.push_back(ReplacePlaceholder(word, file, found));
    if (!found) args.emplace_back(file);
    return args;
}

TAVScanResult RunExternalScanner(TLogType logKind, const TAVExternalFilter& filter,
                                 std::string_view file, std::string& virusName) {
    virusName.clear();
    std::string path(file);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    switch (filter.ExecType) {
        case etExecutable: {
            const TAVReturnValues values = ParseAVReturnValues(filter.ReturnValues.str());
            const std::vector<std::string> args = BuildScannerArguments(filter, path);
            AVLog(logKind, "Checking '" + JoinForLog(args) + "'");
            // Taken before the scanner runs, as the delete check below compares against it.
            const std::int64_t sizeBefore = GetFileSizeEx(path);
            std::int32_t exitCode = -1;
            const TRunOutcome outcome = RunArgvWithTimeout(args, values.TimeoutMs, exitCode);
            // A scanner that did not start or was stopped has said nothing about the file, so the
            // result is an error and not clean.
            if (outcome != TRunOutcome::Exited) {
                const std::string why =
                    outcome == TRunOutcome::TimedOut
                        ? "timed out after " + IntToStr(values.TimeoutMs) + " ms and was stopped"
                        : "could not be started";
                AVLog(logKind, "Scanner '" + args[0] + "' " + why);
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Antivirus - scanner '" + args[0] + "' " + why + " on '" + path + "'", 2);
                return avrError;
            }
            bool virus;
            // With the delete check the exit code is only logged: the file counts as infected if
            // the scanner removed it or changed its size.
            if (filter.DeleteCheck)
                virus = !(FileExists(path) && GetFileSizeEx(path) == sizeBefore);
            else
                virus = IsVirusExitCode(values, exitCode);
            AVLog(logKind, "Exit code: " + IntToStr(exitCode) + ", Status: " + (virus ? "1" : "0"));
            if (!virus) return avrClean;
            virusName = "Unknown Virus";
            return avrVirus;
        }
        case etStdCall:
        case etCdecl: {
            // The pointer is empty if the library could not be loaded or the table was read
            // without loading libraries. That is an error, so the file does not pass as scanned.
            if (!filter.LiveData.ScanFile) {
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Antivirus - scanner library '" + filter.FileName.str() +
                             "' is not loaded; '" + path + "' not scanned",
                         2);
                return avrError;
            }
            std::uint32_t flags = 0;
            char name[256] = {};
            std::int32_t rc = -1;
            // An exception from the library is treated like its failure code -1, so it does not
            // end the calling thread.
            try {
                rc = filter.LiveData.ScanFile(path.c_str(), filter.LiveData.Reserved, &flags, name);
            } catch (...) {
                rc = -1;
            }
            if (rc == -1) {
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Antivirus - scanner library '" + filter.FileName.str() + "' failed on '" +
                             path + "'",
                         2);
                return avrError;
            }
            // A find needs both a return value of 0 and the lowest flag bit.
            if (rc == 0 && (flags & 1)) {
                // Ends the name in case the library filled the whole buffer.
                name[255] = '\0';
                virusName = name;
                return avrVirus;
            }
            return avrClean;
        }
        default:
            return avrClean;
    }
}

TAVScanResult RunExternalScanners(TLogType logKind, std::string_view file, std::string& virusName,
                                  std::uint32_t& status) {
    // Works on a copy, so that the table can be replaced while the scanners run.
    const std::vector<TAVExternalFilter> filters = AVExternalFilters();
    TAVScanResult result = avrClean;
    for (const TAVExternalFilter& f : filters) {
        std::string name;
        const TAVScanResult r = RunExternalScanner(logKind, f, file, name);
        if (r == avrVirus) {
            virusName = name;
            // Adds the bit and keeps what the caller already had in the status.
            status |= 1;
            return avrVirus;
        }
        // Remembered but not final: a later scanner may still find a virus, which outranks the
        // error. A later clean result does not clear it.
        if (r == avrError) result = avrError;
    }
    return result;
}

// Fills in the live part of a library entry; a program needs none. A relative name is looked up in
// the configuration folder. On failure the entry stays in the table without a scan function, so
// scans with it report an error.
void LoadAVEngine(TAVExternalFilter& filter) {
    if (filter.ExecType == etExecutable) return;
    std::string path = filter.FileName.str();
    if (!path.starts_with('/') && !path.starts_with('\\')) path = ConfigFolder() + path;
    TLibHandle handle = LoadLibrary(path);
    if (!handle) {
        CallLoggingProc("Antivirus: cannot load the scanner library " + path);
        return;
    }
    void* proc = GetProcAddress(handle, "avScanFile");
    if (!proc) {
        CallLoggingProc("Antivirus: no avScanFile in " + path);
        FreeLibrary(handle);
        return;
    }
    filter.LiveData.Handle = handle;
    filter.LiveData.ScanFile = reinterpret_cast<TAVScanFileProc>(proc);
    filter.LiveData.Reserved = 0;
}

// True only if a new table was taken over. False also covers an unchanged, missing, unreadable or
// empty file, and none of these replaces the table here.
bool ReloadAVConfig(std::string_view fileName, bool loadLibraries) {
    TGlobalLockGuard lock(tlStandard);
    const std::string target = ScanDatPath(fileName);
    const std::string cfg = ConfigFolder() + "scan.cfg";
    // Has to come before the check for the target file, because the conversion may be what creates
    // it.
    if (FileExists(cfg)) ConvertScanCfg(cfg, target);
    if (!FileExists(target)) return false;
    std::error_code ec;
    const std::int64_t modTime = fs::last_write_time(target, ec).time_since_epoch().count();
    const std::int64_t size = GetFileSizeEx(target);
    {
        std::lock_guard<std::mutex> g(gTableMutex);
        if (gLoadedOnce && modTime == gLastModTime && size == gLastSize) return false;
        // Noted before the file is parsed, so a broken file is tried once and then left alone
        // until its time or size changes.
        gLoadedOnce = true;
        gLastModTime = modTime;
        gLastSize = size;
    }
    TXMLObject doc;
    if (!doc.LoadFromFile(target)) return false;
    const TXMLObject* list = doc.FindChild("FILTERS");
    if (!list || list->Children.empty()) return false;
    std::vector<TAVExternalFilter> filters;
    for (const auto& child : list->Children) {
        TAVExternalFilter f;
        f.FileName = child->GetChildValue("FILENAME");
        f.Parameters = child->GetChildValue("PARAMETERS");
        f.ReturnValues = child->GetChildValue("RETURNVALUES");
        const std::string del = LowerCase(Trim(child->GetChildValue("DELETECHECK")));
        f.DeleteCheck = del == "1" || del == "true";
        std::int32_t type = 0;
        if (!TryStrToNum(Trim(child->GetChildValue("EXECTYPE")), type)) type = 0;
        f.ExecType = static_cast<TExecutableType>(static_cast<std::uint8_t>(type));
        if (loadLibraries && f.ExecType != etExecutable) LoadAVEngine(f);
        filters.push_back(f);
    }
    // The list was built without the mutex, as loading libraries can take long. Readers see either
    // the old table or the complete new one.
    std::lock_guard<std::mutex> g(gTableMutex);
    gFilters = std::move(filters);
    return true;
}

bool SaveScanConfig(std::string_view fileName) {
    // A conversion gets here while ReloadAVConfig already holds this lock, so it has to let the
    // same thread in again.
    TGlobalLockGuard lock(tlStandard);
    const std::string target = ScanDatPath(fileName);
    const std::vector<TAVExternalFilter> filters = AVExternalFilters();
    // An empty table is stored as no file at all, which also succeeds if there was none.
    if (filters.empty()) return !FileExists(target) || RemoveFile(target);
    TXMLObject root("FILTERS");
    for (const TAVExternalFilter& f : filters) {
        TXMLObject* node = root.AddChild("FILTER");
        node->AddChildIfValue("FILENAME", f.FileName.str());
        node->AddChildIfValue("PARAMETERS", f.Parameters.str());
        node->AddChildIfValue("RETURNVALUES", f.ReturnValues.str());
        node->AddChild("DELETECHECK", f.DeleteCheck ? "1" : "0");
        node->AddChild("EXECTYPE", IntToStr(static_cast<std::int32_t>(f.ExecType)));
    }
    // Replaced in one step, so a reader does not meet a half-written table.
    return ReplaceFileAtomic(target, root.GetXML(true, false));
}

void LoadAntiVirusTables() {
    ReloadAVConfig("", true);
    LoadAVFilters();
}

std::vector<TAVExternalFilter> AVExternalFilters() {
    std::lock_guard<std::mutex> g(gTableMutex);
    return gFilters;
}

// Changes the table in memory only; SaveScanConfig has to be called to keep it.
void SetAVExternalFilters(std::vector<TAVExternalFilter> filters) {
    std::lock_guard<std::mutex> g(gTableMutex);
    gFilters = std::move(filters);
}

// Reads one type per line in lower case and skips blank lines. The new list replaces the old one
// completely, so emptying the file lifts the block.
void LoadAVFilters() {
    const std::string text = LoadFileToString(ConfigFolder() + "avfilters.dat");
    std::vector<std::string> types;
    TStringArray lines;
    SplitToArray(text, '\n', lines, true);
    for (const std::string& line : lines) {
        const std::string entry = LowerCase(Trim(line));
        if (!entry.empty()) types.push_back(entry);
    }
    std::lock_guard<std::mutex> g(gTableMutex);
    gBlockedTypes = std::move(types);
}

std::vector<std::string> AVBlockedFileTypes() {
    std::lock_guard<std::mutex> g(gTableMutex);
    return gBlockedTypes;
}

}  // namespace corvane
