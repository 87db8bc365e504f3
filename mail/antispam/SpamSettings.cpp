/*
 * Keeps the anti-spam settings of the process and their file spam.dat. One table, kSpamKeys, ties
 * each key to functions that read, write, compare and copy its member; loading, saving and merging
 * all run over it. Readers get a shared, immutable copy from SpamSettings(), which compares the
 * file's stamp on each call and reads the file again when it has changed. Saving merges the
 * caller's changes into what the file holds, replaces the file and reads it back. Locks are taken
 * in a fixed order: Loading, then the lock between processes, then Guard for short moments.
 */
#include "mail/antispam/SpamSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/AtomicFile.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileStamp.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

// ---------------------------------------------------------------------------
// Values

const TSpamSettings& Defaults() {
    // A default-constructed object is the one source of default values; the readers below take a
    // member from it when a value cannot be used.
    static const TSpamSettings defaults;
    return defaults;
}

// Converting a floating value outside the integer range is undefined in C++, so the limits are
// tested before the cast. The cast itself cuts towards zero: 2.9 gives 2.
std::int32_t ClampToInt32(long double value) {
    if (!(value == value)) return 0;  // NaN
    if (value >= static_cast<long double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<long double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Logs and nothing more; putting the default in place is left to the caller.
void LogBadValue(std::string_view key, std::string_view value) {
    CallLoggingProc("spam.dat: " + std::string(key) + "=" + std::string(value) +
                    " is no valid value; the default is kept");
}

// The integer of a value: 0 for an empty one, the default (logged) for a
// text that is no number.
bool ReadInteger(std::string_view key, std::string_view value, std::int32_t& result) {
    if (TryStrToNum(value, result)) return true;
    if (value.empty()) {
        result = 0;
        return true;
    }
    // After false the result must not be used; the callers take the default of their own member
    // instead.
    LogBadValue(key, value);
    return false;
}

// The decimal reader's value; false (logged) when the part before the
// separator is neither empty nor a number, so the value means nothing.
bool ReadDecimal(std::string_view key, std::string_view value, double& result) {
    // Only the part before the separator is checked. For "-1,5" that is "1"; for ".5" it is empty
    // and accepted; for "abc.5" it is "abc" and the value is refused.
    std::string_view whole = value;
    if (!whole.empty() && whole[0] == '-') whole.remove_prefix(1);
    whole = whole.substr(0, whole.find_first_of(".,"));
    std::int32_t ignored;
    if (!whole.empty() && !TryStrToNum(whole, ignored, true)) {
        LogBadValue(key, value);
        return false;
    }
    // Parses the whole value again, as the sign and the decimals were cut off for the check.
    result = ParseDecimal(value);
    return true;
}

std::string RemoveBlanks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Drops the space character only; tabs stay.
    for (const char c : s)
        if (c != ' ') out += c;
    return out;
}

// The ';'-items of a value, empty ones included; none for an empty value.
std::vector<std::string_view> SemicolonItems(std::string_view s) {
    // The items are views into s and must not outlive it. "a;;b;" gives four items: "a", "", "b"
    // and "".
    std::vector<std::string_view> items;
    if (s.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(';', start);
        // Without another ';' end is npos, the length becomes larger than the rest, and substr
        // cuts it to what is left.
        items.push_back(TrimView(s.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

// ---------------------------------------------------------------------------
// The key table

using TReadValue = void (*)(TSpamSettings&, std::string_view key, std::string_view value);
using TWriteValue = std::string (*)(const TSpamSettings&);
using TSameValue = bool (*)(const TSpamSettings&, const TSpamSettings&);
using TCopyValue = void (*)(TSpamSettings&, const TSpamSettings&);

// One row of the key table. Plain function pointers let keys of different types stand in one
// array, and code that loops over it needs no knowledge of a member's type.
struct TSpamKey {
    std::string_view Name;
    TReadValue Read;
    TWriteValue Write;
    TSameValue Same;
    TCopyValue Copy;
    // The text member, for the line-break check; null for other kinds.
    const std::string TSpamSettings::*Text;
};

template <auto M>
bool SameMember(const TSpamSettings& a, const TSpamSettings& b) {
    // Doubles are compared exactly, which suits the merge: a member the caller left alone is bit
    // for bit the same.
    return a.*M == b.*M;
}
template <auto M>
void CopyMember(TSpamSettings& to, const TSpamSettings& from) {
    // Copies the value in memory rather than its text, so nothing is rounded on the way.
    to.*M = from.*M;
}

// Flags: on only for the number 1.
template <bool TSpamSettings::*M>
void ReadFlag(TSpamSettings& s, std::string_view, std::string_view value) {
    // Unlike the numbers, a flag has no way back to its default and logs nothing: "2" simply
    // switches it off.
    s.*M = StrToNum(value) == 1;
}
template <bool TSpamSettings::*M>
std::string WriteFlag(const TSpamSettings& s) {
    return s.*M ? "1" : "0";
}

template <std::int32_t TSpamSettings::*M>
void ReadInt(TSpamSettings& s, std::string_view key, std::string_view value) {
    std::int32_t v;
    // v has no value until ReadInteger returns true, so it is read only in that branch.
    s.*M = ReadInteger(key, value, v) ? v : Defaults().*M;
}
template <std::int32_t TSpamSettings::*M>
std::string WriteInt(const TSpamSettings& s) {
    return IntToStr(s.*M);
}

// Small values: the integer kept modulo 256.
template <std::uint8_t TSpamSettings::*M>
void ReadSmall(TSpamSettings& s, std::string_view key, std::string_view value) {
    std::int32_t v;
    // The cast wraps and does not clamp: 300 is held as 44 and -1 as 255.
    s.*M = ReadInteger(key, value, v) ? static_cast<std::uint8_t>(v) : Defaults().*M;
}
template <std::uint8_t TSpamSettings::*M>
std::string WriteSmall(const TSpamSettings& s) {
    return IntToStr(s.*M);
}

template <double TSpamSettings::*M>
void ReadDec(TSpamSettings& s, std::string_view key, std::string_view value) {
    double v;
    s.*M = ReadDecimal(key, value, v) ? v : Defaults().*M;
}
template <double TSpamSettings::*M>
std::string WriteDec(const TSpamSettings& s) {
    // Two decimals are written, so a finer value set in memory does not survive a save.
    return FormatFloatDecimals(2, s.*M);
}

// How a text value is held.
enum class TTextForm : std::uint8_t {
    Plain,
    StopList,    // lower-cased, blanks removed; written without ';' at either end
    NoBlanks,    // blanks removed
    Lower,       // lower-cased
    Keywords,    // lower-cased; one character or less is no list
    Connection,  // path separators normalised
    URL,         // a '/' at the end when not empty
};

template <std::string TSpamSettings::*M, TTextForm F>
void ReadText(TSpamSettings& s, std::string_view, std::string_view value) {
    // Works on a copy and stores it at the end; each form brings the text into the shape the rest
    // of the program compares against.
    std::string v(value);
    switch (F) {
        case TTextForm::Plain:
            break;
        case TTextForm::StopList:
            v = RemoveBlanks(LowerCase(v));
            break;
        case TTextForm::NoBlanks:
            v = RemoveBlanks(v);
            break;
        case TTextForm::Lower:
            v = LowerCase(v);
            break;
        case TTextForm::Keywords:
            v = LowerCase(v);
            // A single character, such as a lone ';', would otherwise count as a keyword list.
            if (v.size() <= 1) v.clear();
            break;
        case TTextForm::Connection:
            v = NormalizePathSeparators(v);
            break;
        case TTextForm::URL:
            // An empty value stays empty, so "not set" can still be told from a set address.
            if (!v.empty() && v.back() != '/') v += '/';
            break;
    }
    s.*M = std::move(v);
}
template <std::string TSpamSettings::*M, TTextForm F>
std::string WriteText(const TSpamSettings& s) {
    // A view into the member, cut without changing the settings; the return makes the copy.
    std::string_view v = s.*M;
    // ";;a;b;" is written as "a;b". Empty items in the middle stay, and the value in memory keeps
    // its outer ';'.
    if (F == TTextForm::StopList) {
        while (!v.empty() && v.front() == ';') v.remove_prefix(1);
        while (!v.empty() && v.back() == ';') v.remove_suffix(1);
    }
    return std::string(v);
}

// SpamUpdateTime: hh:nn; an hour or minute out of range, or a part that is
// no number, keeps the default.
void ReadUpdateTime(TSpamSettings& s, std::string_view key, std::string_view value) {
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    TDateTime time = 0;
    // An hour that is no number stops the check before the minute is read. An empty part counts as
    // 0, so "3:" means 03:00.
    if (ReadInteger(key, GetField(value, 0, ':'), hour) &&
        ReadInteger(key, GetField(value, 1, ':'), minute)) {
        if (TryEncodeTime(hour, minute, 0, 0, time)) {
            s.SpamUpdateTime = time;
            return;
        }
        // Reached only for numbers out of range such as "25:00"; a part that is no number was
        // already logged by ReadInteger.
        LogBadValue(key, value);
    }
    s.SpamUpdateTime = Defaults().SpamUpdateTime;
}
std::string WriteUpdateTime(const TSpamSettings& s) {
    // Seconds and milliseconds are decoded because the call needs places for them, then dropped:
    // the file knows hours and minutes, as in "03:05".
    std::uint16_t hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(s.SpamUpdateTime, hour, minute, second, msec);
    std::string out = PadLeft(IntToStr(hour), 2, '0', false);
    return out + ":" + PadLeft(IntToStr(minute), 2, '0', false);
}

// SpamPercentage: percent in the file, a fraction in memory.
void ReadPercentage(TSpamSettings& s, std::string_view key, std::string_view value) {
    std::int32_t v;
    // The divisor is a floating number on purpose; integer division would turn 95 into 0 and not
    // 0.95.
    s.SpamPercentage = ReadInteger(key, value, v) ? v / 100.0 : Defaults().SpamPercentage;
}
std::string WritePercentage(const TSpamSettings& s) {
    // Rounding is needed because fractions are not exact: 0.29 times 100 is slightly below 29, and
    // cutting it would write 28 and lower the setting with each save.
    return IntToStr(ClampToInt32(std::nearbyint(static_cast<long double>(s.SpamPercentage) * 100)));
}

// SpamAssassinMaxScore: points in the file, hundredths in memory.
void ReadMaxScore(TSpamSettings& s, std::string_view key, std::string_view value) {
    std::int32_t v;
    // Multiplied in floating point and then clamped, so a huge value stops at the integer limit:
    // 30000000 points become 2147483647 instead of overflowing.
    s.SpamAssassinMaxScore = ReadInteger(key, value, v)
                                 ? ClampToInt32(static_cast<long double>(v) * 100)
                                 : Defaults().SpamAssassinMaxScore;
}
std::string WriteMaxScore(const TSpamSettings& s) {
    // Whole points only: 1050 hundredths are written as 10.
    return IntToStr(s.SpamAssassinMaxScore / 100);
}

// SpamAsianBayesianTokenLen: "shortest;longest", a missing or 0 longest
// meaning the shortest.
void ReadTokenLength(TSpamSettings& s, std::string_view key, std::string_view value) {
    // Read into a local first, so a bad second part cannot leave the setting half changed; both
    // lengths then return to the default together.
    TSpamTokenLength length;
    if (!ReadInteger(key, GetField(value, 0, ';'), length.Shortest) ||
        !ReadInteger(key, GetField(value, 1, ';'), length.Longest)) {
        s.SpamAsianBayesianTokenLen = Defaults().SpamAsianBayesianTokenLen;
        return;
    }
    // "2" and "2;0" both give a range from 2 to 2.
    if (length.Longest == 0) length.Longest = length.Shortest;
    s.SpamAsianBayesianTokenLen = length;
}
std::string WriteTokenLength(const TSpamSettings& s) {
    return IntToStr(s.SpamAsianBayesianTokenLen.Shortest) + ";" +
           IntToStr(s.SpamAsianBayesianTokenLen.Longest);
}

void ReadCharacterRanges(TSpamSettings& s, std::string_view, std::string_view value) {
    // The value is a flat list of low and high ends, "low;high;low;high". An empty value clears
    // the ranges and does not bring back the default.
    const std::vector<std::string_view> items = SemicolonItems(value);
    std::vector<TSpamCharacterRange> ranges;
    // Steps in pairs and stops when no partner is left, so "1;2;3" gives one range and the 3 is
    // ignored. Adding 1 on the left avoids an unsigned underflow for an empty list.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        ranges.push_back({static_cast<std::uint32_t>(StrToNum(items[i], true)),
                          static_cast<std::uint32_t>(StrToNum(items[i + 1], true))});
    s.SpamAsianBayesianCharacterRange = std::move(ranges);
}
std::string WriteCharacterRanges(const TSpamSettings& s) {
    std::string out;
    for (const TSpamCharacterRange& r : s.SpamAsianBayesianCharacterRange) {
        // Puts the separator between ranges but not in front of the first, so two ranges become
        // four items that the reader pairs up again.
        if (!out.empty()) out += ';';
        out += IntToStr(r.Low) + ";" + IntToStr(r.High);
    }
    return out;
}

// clang-format off
#define SPAM_KEY(name, read, write)                                                  \
    TSpamKey{#name, read, write, &SameMember<&TSpamSettings::name>,                  \
             &CopyMember<&TSpamSettings::name>, nullptr}
// The key in the file is the member's name turned into text, so renaming a member also renames its
// key and existing files lose that value.
#define FLAG(name) \
    SPAM_KEY(name, &ReadFlag<&TSpamSettings::name>, &WriteFlag<&TSpamSettings::name>)
#define INT(name) \
    SPAM_KEY(name, &ReadInt<&TSpamSettings::name>, &WriteInt<&TSpamSettings::name>)
// For members of type std::uint8_t; the member pointer in the template refuses any other type.
#define SMALL(name) \
    SPAM_KEY(name, &ReadSmall<&TSpamSettings::name>, &WriteSmall<&TSpamSettings::name>)
#define DEC(name) \
    SPAM_KEY(name, &ReadDec<&TSpamSettings::name>, &WriteDec<&TSpamSettings::name>)
// Also fills the Text pointer. A text member entered through SPAM_KEY would have a null one and
// escape the line-break check before a write.
#define TEXT_AS(name, form)                                                          \
    TSpamKey{#name, &ReadText<&TSpamSettings::name, TTextForm::form>,                \
             &WriteText<&TSpamSettings::name, TTextForm::form>,                      \
             &SameMember<&TSpamSettings::name>, &CopyMember<&TSpamSettings::name>,   \
             &TSpamSettings::name}
#define TEXT(name) TEXT_AS(name, Plain)

// The keys in the order of the file.
const TSpamKey kSpamKeys[] = {
    FLAG(SpamBayesian),
    FLAG(SpamBayesianNoTag),
    FLAG(SpamBayesianIgnoreMissing),
    INT(SpamBayesMaxWords),
    INT(SpamBayesCompactDays),
    SPAM_KEY(SpamPercentage, &ReadPercentage, &WritePercentage),
    FLAG(AddSubject),
    TEXT(AddSubjectString),
    SMALL(OutgoingRules),
    FLAG(ArchiveIndexedMessages),
    INT(IgnoreMessagesLarger),
    FLAG(IndexGenuineAuth),
    INT(MaxIndexMessagesPerDay),
    FLAG(BypassLocalIPs),
    TEXT_AS(BypassKeywords, Keywords),
    TEXT_AS(BlockKeywords, Lower),
    DEC(BlockKeywordScore),
    FLAG(BypassLocalDomains),
    TEXT_AS(WordStopList, StopList),
    FLAG(UseSpamFolder),
    INT(DeleteSpamMailOlder),
    FLAG(SpamUseIMAP),
    FLAG(SpamBypassNonUsers),
    FLAG(SpamBypassGroupware),
    FLAG(SpamBypassIMRoster),
    FLAG(SpamSkipBypassLocalUntrusted),
    TEXT(SpamIMAPFolder),
    INT(SpamMaxThreads),
    TEXT_AS(SkipIndexingForCharsets, NoBlanks),
    FLAG(CharsetSpam),
    FLAG(MissingCharset),
    FLAG(SpamUpdate),
    SMALL(SpamUpdateDays),
    SPAM_KEY(SpamUpdateTime, &ReadUpdateTime, &WriteUpdateTime),
    FLAG(SpamUseCustomDB),
    TEXT(SpamUpdateURL),
    TEXT(SpamUpdateProxy),
    TEXT(SpamFilterRecords),
    FLAG(SpamHTMLExternalURL),
    FLAG(SpamHTMLNoText),
    FLAG(SpamHTMLScript),
    FLAG(SpamHTMLEqual),
    FLAG(SpamHTMLEmbeddedImage),
    FLAG(SpamBlankMail),
    FLAG(SpamReceivedHeader),
    INT(SpamReset),
    INT(SpamRefuse),
    TEXT(SpamRefusePath),
    TEXT_AS(SpamHTMLOtherFilters, Lower),
    FLAG(SpamNoSenderDomain),
    DEC(SpamNoSenderDomainScore),
    FLAG(SpamHELOIP),
    DEC(SpamHELOIPScore),
    FLAG(SpamRemoteSMTP),
    DEC(SpamRemoteSMTPScore),
    INT(SpamRemoteSMTPConnectTimeout),
    FLAG(SpamChallenge),
    INT(SpamChallengeLocalDomains),
    FLAG(SpamChallengeMoveToSpam),
    FLAG(SpamAddOutgoing),
    FLAG(SpamChallengeMarked),
    FLAG(SpamChallengeUnMarked),
    FLAG(SpamChallengeManual),
    INT(SpamChallengeExpires),
    TEXT_AS(SpamChallengeURL, URL),
    TEXT_AS(SpamChallengeConnection, Connection),
    TEXT(SpamChallengeEmailFrom),
    TEXT(SpamChallengeMailFrom),
    TEXT(SpamReportMailFrom),
    TEXT(SpamReportMailSender),
    INT(SpamReportsDebugLevel),
    INT(SpamReportsLogLevel),
    FLAG(SpamChallengePerc),
    FLAG(SpamChallengeOldCompatibility),
    INT(SpamChallengeSpam),
    INT(SpamChallengeGenuine),
    INT(SpamChallengeSeparateUsers),
    FLAG(SpamChallengeSAPerc),
    DEC(SpamChallengeSASpam),
    DEC(SpamChallengeSAGenuine),
    FLAG(SpamChallengeSendOnce),
    TEXT(SpamChallengeFont),
    INT(SpamChallengeFontSize),
    FLAG(SpamAssassinEnabled),
    FLAG(SpamAssassinMarked),
    TEXT(SpamAssassinRulesPath),
    TEXT(SpamAssassinRulesStats),
    FLAG(SpamAssassinReporting),
    FLAG(SpamAssassinThreadRegex),
    FLAG(SpamAssassinNoCustom),
    SPAM_KEY(SpamAssassinMaxScore, &ReadMaxScore, &WriteMaxScore),
    INT(SpamMaxTextBytes),
    FLAG(CommTouch),
    FLAG(CommTouchForce),
    TEXT(CommTouchServer),
    DEC(CommTouchHighestScore),
    DEC(CommTouchHighScore),
    DEC(CommTouchLowScore),
    FLAG(SAScore),
    DEC(SAScoreValue),
    FLAG(SAQuarantine),
    DEC(SAQuarantineScore),
    FLAG(SADelete),
    DEC(SADeleteScore),
    FLAG(SpamGLActive),
    INT(SpamGLAllow),
    INT(SpamGLPending),
    INT(SpamGLAuthorized),
    TEXT(SpamGLResponse),
    SMALL(SpamGLMode),
    SMALL(SpamGLOwnerMode),
    FLAG(SpamGLDisconnect),
    DEC(CharsetSpamScore),
    DEC(MissingCharsetScore),
    DEC(SpamHTMLExternalURLScore),
    DEC(SpamHTMLNoTextScore),
    DEC(SpamHTMLScriptScore),
    DEC(SpamHTMLEqualScore),
    DEC(SpamHTMLEmbeddedImageScore),
    DEC(SpamHTMLOtherFiltersScore),
    DEC(SpamBlankMailScore),
    DEC(SpamReceivedHeaderScore),
    FLAG(SpamHashActive),
    DEC(SpamHashScore),
    INT(SpamHashThreshold),
    INT(SpamHashThresholdExpire),
    INT(SpamHashExpire),
    INT(SpamHashMode),
    FLAG(SpamBList),
    FLAG(SpamBDelete),
    FLAG(SpamWList),
    FLAG(SpamQReports),
    INT(SpamQReportsMode),
    FLAG(SpamFReports),
    TEXT(SpamLang),
    FLAG(SpamAsianBayesianEnable),
    SPAM_KEY(SpamAsianBayesianTokenLen, &ReadTokenLength, &WriteTokenLength),
    SPAM_KEY(SpamAsianBayesianCharacterRange, &ReadCharacterRanges, &WriteCharacterRanges),
};
// clang-format on

#undef TEXT
#undef TEXT_AS
#undef DEC
#undef SMALL
#undef INT
#undef FLAG
#undef SPAM_KEY

// A key added to or removed from the table needs the count in the header changed with it, or the
// build stops here.
static_assert(std::size(kSpamKeys) == kSpamSettingsKeyCount);

// The table index of every key, by its upper-cased name.
const std::unordered_map<std::string, std::size_t>& KeyIndex() {
    static const std::unordered_map<std::string, std::size_t> index = [] {
        std::unordered_map<std::string, std::size_t> m;
        // emplace keeps the first entry if two names differ only in case.
        for (std::size_t i = 0; i < std::size(kSpamKeys); ++i)
            m.emplace(UpperCase(kSpamKeys[i].Name), i);
        return m;
    }();
    return index;
}

// One line of the file: the key before the first '=', the value after it,
// both trimmed; a line without '=' is a key with an empty value.
void ApplySpamLine(std::string_view line, TSpamSettings& settings) {
    if (line.empty()) return;
    const std::size_t eq = line.find('=');
    // Keys match without regard to case. Without '=' eq is npos and substr returns the whole line
    // as the key.
    const std::string key = UpperCase(TrimView(line.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
    const auto& index = KeyIndex();
    const auto found = index.find(key);
    // Unknown keys are skipped without a log line. As the writer goes through the table alone,
    // they are gone after the next save.
    if (found == index.end()) return;
    const TSpamKey& k = kSpamKeys[found->second];
    // Passes the table's spelling of the key, so log lines do not depend on how the file wrote it.
    // A key that occurs twice is read twice, and the later line wins.
    k.Read(settings, k.Name, value);
}

// ---------------------------------------------------------------------------
// The file

// The most a settings file may hold; spam.dat itself has a few kilobytes.
constexpr std::size_t kMaxSpamFileSize = std::size_t{16} << 20;

// The whole of FileName in Bytes. False when it cannot be opened or is a
// folder; a read error after the open, or a file larger than
// kMaxSpamFileSize, raises EInOutError.
bool ReadSpamFileBytes(const std::string& fileName, std::string& bytes) {
    // Emptied first, so the caller never sees old content after a failed open.
    bytes.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Opening a folder for reading succeeds on POSIX systems, so it has to be refused here. The
    // check uses the open descriptor and so concerns the very file that is read next.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A signal interrupted the read before any data came; this is no error and the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        int error = n < 0 ? errno : 0;
        // Tested before the block is added, so memory use stays bounded. A file of exactly
        // 16777216 bytes still passes.
        if (!error && bytes.size() + static_cast<std::size_t>(n) > kMaxSpamFileSize) error = EFBIG;
        // The error number was saved above because close may change errno, and the descriptor is
        // closed before the throw so it does not leak.
        if (error) {
            ::close(fd);
            throw EInOutError(fileName + ": " + std::strerror(error), error);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Gives an existing FileName mode 0600 (and, for a root process, Owner) so
// that the replacement, which keeps both, has them from its creation; a
// missing one is made empty with them. True when the file was made here.
bool PrepareSpamFile(const std::string& fileName, const std::optional<TSpamFileOwner>& owner) {
    // Changing a file's owner needs root rights, so for other processes the requested owner is
    // ignored.
    const bool giveAway = owner && ::geteuid() == 0;
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // O_EXCL makes the call fail if another process created the file since the stat. That file
        // is then not reported as made here, and a failed save will not delete it.
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // A failed change of owner is logged and the save goes on.
        if (giveAway && ::fchown(fd, owner->Uid, owner->Gid) != 0)
            CallLoggingProc("Cannot give " + fileName + " to its owner: " + std::strerror(errno));
        ::close(fd);
        return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
    // The mask covers the set-user, set-group and sticky bits as well. The mode is set only when
    // it differs, which spares a needless call and log line for a file this process may not
    // change.
    if ((st.st_mode & 07777) != 0600 && ::chmod(fileName.c_str(), 0600) != 0)
        CallLoggingProc("Cannot set the mode of " + fileName + ": " + std::strerror(errno));
    if (giveAway && (st.st_uid != owner->Uid || st.st_gid != owner->Gid) &&
        ::chown(fileName.c_str(), owner->Uid, owner->Gid) != 0)
        CallLoggingProc("Cannot give " + fileName + " to its owner: " + std::strerror(errno));
    // False for an existing file even when all went well: the result tells who made the file, not
    // whether the preparation succeeded.
    return false;
}

// Replaces FileName by the text of Settings, the caller holding the lock
// between processes. False (logged) when a text holds a line break or the
// file cannot be written; the file is then as it was.
bool WriteSpamFile(const std::string& fileName, const TSpamSettings& settings,
                   const std::optional<TSpamFileOwner>& owner) {
    // Checked before the file is touched. The format has no escaping, so the text after a break
    // would be read back as a line of its own and could set another key.
    if (const std::string_view key = SpamSettingsLineBreakKey(settings); !key.empty()) {
        CallLoggingProc("Cannot write " + fileName + ": the value of " + std::string(key) +
                        " holds a line break");
        return false;
    }
    // Comes before the replacement, which takes mode and owner from the file it replaces.
    const bool made = PrepareSpamFile(fileName, owner);
    if (ReplaceFileAtomic(fileName, SpamSettingsText(settings), false)) return true;
    // Removes the empty file made above, so a failed first save does not leave a settings file
    // without keys.
    if (made) ::unlink(fileName.c_str());
    return false;
}

// ---------------------------------------------------------------------------
// The process-wide state

struct TSpamState {
    // Guards Current and the file state; held only to copy or swap them.
    std::mutex Guard;
    // Never null. A new object replaces the old one and none is changed in place, so a caller may
    // keep using its copy during a reload.
    std::shared_ptr<const TSpamSettings> Current = std::make_shared<const TSpamSettings>();
    bool StampKnown = false;
    // The name belongs to the stamp because the spam folder can change while the process runs; a
    // stamp of the old file says nothing about the new one.
    std::string StampFile;
    TFileStamp Stamp;
    // The bytes of the default file that the current copy was read from,
    // when known: a file that changed its stamp but not its bytes is not
    // read again (so the rules are not loaded again for nothing).
    bool BytesKnown = false;
    std::string Bytes;
    // Serialises the reads and writes of this process.
    std::recursive_mutex Loading;
};

TSpamState& State() {
    static TSpamState state;
    return state;
}

// Raised by each completed read and by ResetSpamSettings, not at program start.
std::atomic<bool> gBayesStoreCheckPending{false};
std::atomic<bool> gSpamRulesLoaded{false};

std::shared_ptr<const TSpamSettings> CurrentCopy() {
    TSpamState& s = State();
    std::lock_guard<std::mutex> guard(s.Guard);
    return s.Current;
}

void Publish(TSpamSettings settings) {
    // Built before the lock is taken, so Guard is held just for the pointer swap.
    auto copy = std::make_shared<const TSpamSettings>(std::move(settings));
    TSpamState& s = State();
    std::lock_guard<std::mutex> guard(s.Guard);
    s.Current = std::move(copy);
}

void RememberStamp(const std::string& fileName, const TFileStamp& stamp) {
    TSpamState& s = State();
    std::lock_guard<std::mutex> guard(s.Guard);
    s.StampKnown = true;
    s.StampFile = fileName;
    s.Stamp = stamp;
    // Forgets the old bytes, since they may not belong to this stamp. ApplyRead stores the new
    // ones afterwards; after a failed read they stay unknown.
    s.BytesKnown = false;
    s.Bytes.clear();
}

bool StampIsCurrent(const std::string& fileName, const TFileStamp& stamp) {
    TSpamState& s = State();
    std::lock_guard<std::mutex> guard(s.Guard);
    // All three must hold, so before the first read the answer is false and the file gets read.
    return s.StampKnown && s.StampFile == fileName && s.Stamp.StillCurrent(stamp);
}

// What every read does at its end, whether or not a file was read.
void AfterRead(std::int32_t maxThreads) {
    // Runs after the new copy is published, so code that sees the flags change finds the new
    // settings already in place.
    gBayesStoreCheckPending.store(true);
    gSpamRulesLoaded.store(false);
    SetAntiSpamThreadLimit(maxThreads);
    // The gate or its pool may not exist yet; the limit stored in the line above does not depend
    // on them.
    if (TThreadSession* gate = AntiSpamGate(); gate && gate->Pool) gate->Pool->SetLimit(maxThreads);
}

// The read of LoadSaveSpamConfig, the caller holding Loading.
// The end of a read whose file was read into Bytes (Read true) or could
// not be opened: the new current copy, the file state and the flags.
void ApplyRead(const std::string& fileName, const TFileStamp& stamp, bool read,
               const std::string& bytes) {
    // Starts from the current copy and not from the defaults, so a key absent from the file keeps
    // the value it has now.
    TSpamSettings settings = *CurrentCopy();
    if (read) {
        ReadSpamSettingsText(bytes, settings);
        // Needed after each parse, because the derived members have no keys in the file and would
        // keep values worked out from the old settings.
        ComputeDerivedSpamSettings(settings);
    }
    // Taken before the settings are moved away. If no file was read, it is the limit already in
    // force.
    const std::int32_t maxThreads = settings.SpamMaxThreads;
    if (read) Publish(std::move(settings));
    // A read from another path changes the settings but not the file state, as the stamp and bytes
    // describe the default file.
    if (fileName == SpamSettingsFileName()) {
        // Must come before Guard is locked here: RememberStamp locks the same mutex, which is not
        // recursive, and it also clears the bytes set below.
        RememberStamp(fileName, stamp);
        TSpamState& s = State();
        std::lock_guard<std::mutex> guard(s.Guard);
        s.BytesKnown = read;
        s.Bytes = read ? bytes : std::string();
    }
    AfterRead(maxThreads);
}

// The read of LoadSaveSpamConfig, the caller holding Loading. A read error
// changes nothing and is raised.
bool ReadCurrent(const std::string& fileName) {
    // Taken before the read. If the file changes during it, the stored stamp is already out of
    // date and the next SpamSettings() looks again; a stamp taken afterwards would hide that
    // change.
    const TFileStamp stamp = FileStampOf(fileName);
    std::string bytes;
    bool read = false;
    try {
        read = ReadSpamFileBytes(fileName, bytes);
    } catch (...) {
        // Remembering the stamp of a file that failed keeps SpamSettings() from trying and failing
        // again on every call until the file changes.
        if (fileName == SpamSettingsFileName()) RememberStamp(fileName, stamp);
        throw;
    }
    ApplyRead(fileName, stamp, read, bytes);
    return read;
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<std::string_view>& SpamSettingsKeys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        // Keeps the order of the table, which is also the order of the lines in the file.
        for (const TSpamKey& key : kSpamKeys) k.push_back(key.Name);
        return k;
    }();
    return keys;
}

// Changes just the members whose keys occur in the text and leaves the derived ones alone, so
// ComputeDerivedSpamSettings has to follow before the result is published.
void ReadSpamSettingsText(std::string_view text, TSpamSettings& settings) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        ApplySpamLine(text.substr(start, end - start), settings);
        start = end + 1;
        // Treats "\r\n" as one line end; a lone "\r" or "\n" ends a line too. Without the skip the
        // "\n" would only produce an empty line, which ApplySpamLine ignores.
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

std::string SpamSettingsText(const TSpamSettings& settings) {
    std::string text;
    text.reserve(4096);
    for (const TSpamKey& key : kSpamKeys) {
        text += key.Name;
        text += '=';
        // Writes each key, also those still at their default, so a saved file holds the complete
        // settings.
        text += key.Write(settings);
        text += '\n';
    }
    return text;
}

std::string_view SpamSettingsLineBreakKey(const TSpamSettings& settings) {
    // Returns the first offending key in table order, or an empty view. The name points into the
    // static table and stays valid.
    for (const TSpamKey& key : kSpamKeys)
        if (key.Text && (settings.*key.Text).find_first_of("\r\n") != std::string::npos)
            return key.Name;
    return {};
}

void ComputeDerivedSpamSettings(TSpamSettings& settings) {
    const std::string& folder = settings.SpamIMAPFolder;
    // The folder name itself is the fallback when the account store offers no encoder.
    std::string encoded = AccountStoreServices().EncodeIMAPUTF7.CallOr(
        folder, std::u16string_view(Utf8ToWide(folder)));
    // Limits the encoded name to 255 bytes by cutting its end.
    if (encoded.size() > 255) encoded.resize(255);
    settings.SpamIMAPFolderUTF7 = std::move(encoded);
    // The limit is worked out in extended precision, as the scores of the
    // pipeline are compared with it.
    const long double limit = (static_cast<long double>(settings.SAScoreValue) -
                               static_cast<long double>(settings.CommTouchLowScore) - 0.01L) *
                              100.0L;
    // The limit is in hundredths and cut towards zero. With an SAScoreValue of 5.125 and a
    // CommTouchLowScore of 3 it is (2.125 - 0.01) * 100 = 211.5, stored as 211.
    settings.CommTouchScoreLimit = ClampToInt32(std::trunc(limit));
}

// The result ends in a separator, so file names can be appended directly. Without a configured
// folder it is relative to the working directory.
std::string SpamFolderPath() {
    const std::string folder = SpamFolder();
    return folder.empty() ? std::string("spam/") : SetTrailingSlash(folder, true);
}

std::string SpamSettingsFileName() {
    return SpamFolderPath() + "spam.dat";
}

std::shared_ptr<const TSpamSettings> SpamSettings() {
    const std::string fileName = SpamSettingsFileName();
    // The usual way out: an unchanged file costs one stamp check and two short holds of Guard, and
    // callers do not wait for a read in progress.
    if (StampIsCurrent(fileName, FileStampOf(fileName))) return CurrentCopy();
    TSpamState& s = State();
    std::lock_guard<std::recursive_mutex> loading(s.Loading);
    // Stamp and check are repeated because another thread may have read the file while this one
    // waited for Loading; without this each waiting thread would read it again.
    const TFileStamp stamp = FileStampOf(fileName);
    if (StampIsCurrent(fileName, stamp)) return CurrentCopy();
    std::string bytes;
    bool read = false;
    try {
        read = ReadSpamFileBytes(fileName, bytes);
    } catch (const std::exception& e) {
        // This function does not pass a read error on: it is logged, the stamp is remembered and
        // the caller goes on with the last good settings.
        CallLoggingProc("Cannot read " + fileName + ": " + e.what());
        RememberStamp(fileName, stamp);
        return CurrentCopy();
    }
    {
        std::lock_guard<std::mutex> guard(s.Guard);
        // The same content under a new stamp, as after a file was touched or saved unchanged.
        // Storing the stamp is enough; ApplyRead would mark the rules as not loaded.
        if (s.StampKnown && s.StampFile == fileName && s.BytesKnown && read && s.Bytes == bytes) {
            s.Stamp = stamp;
            return s.Current;
        }
    }
    ApplyRead(fileName, stamp, read, bytes);
    return CurrentCopy();
}

bool LoadSaveSpamConfig(std::string_view path, bool save) {
    // An empty path stands for the default file.
    const std::string fileName = path.empty() ? SpamSettingsFileName() : std::string(path);
    TSpamState& s = State();
    std::lock_guard<std::recursive_mutex> loading(s.Loading);
    // A read needs no lock between processes; only writers take it.
    if (!save) return ReadCurrent(fileName);
    std::optional<TInterProcessLock> processes;
    if (!LockFileForWriting(fileName, processes)) return false;
    // Writes the copy in memory as it is, without merging what the file holds, and leaves the
    // owner alone. SaveSpamSettings is the one that merges.
    return WriteSpamFile(fileName, *CurrentCopy(), std::nullopt);
}

bool SaveSpamSettings(const TSpamSettings& settings, const std::optional<TSpamFileOwner>& owner) {
    const std::string fileName = SpamSettingsFileName();
    TSpamState& s = State();
    std::lock_guard<std::recursive_mutex> loading(s.Loading);
    std::optional<TInterProcessLock> processes;
    // Held until the function returns, so no other process that takes this lock can write between
    // the read for the merge and the replacement.
    if (!LockFileForWriting(fileName, processes)) return false;
    const std::shared_ptr<const TSpamSettings> base = CurrentCopy();
    TSpamSettings merged = *base;
    std::string bytes;
    // The file may hold changes from another process that this one has not read yet. If it is
    // missing, the current copy is the base; a read error is raised before anything is written.
    if (ReadSpamFileBytes(fileName, bytes)) ReadSpamSettingsText(bytes, merged);
    // Copies the caller's changes alone. Say the current copy has A=1 and B=1, another process
    // wrote B=2, and the caller passes A=5 and B=1: A differs and is copied, B does not, and the
    // file gets A=5 and B=2.
    for (const TSpamKey& key : kSpamKeys)
        if (!key.Same(settings, *base)) key.Copy(merged, settings);
    if (!WriteSpamFile(fileName, merged, owner)) return false;
    // Publishes what was really stored, with decimals as written and derived members worked out
    // anew, and sets the flags so that dependent data is loaded again.
    ReadCurrent(fileName);
    return true;
}

// The flag is lowered through SetBayesStoreCheckPending by the code that does the check; here it
// is only raised.
bool BayesStoreCheckPending() {
    return gBayesStoreCheckPending.load();
}
void SetBayesStoreCheckPending(bool pending) {
    gBayesStoreCheckPending.store(pending);
}
// Becomes false whenever a read is applied, which tells the user of the rules to load them again
// and then report it through SetSpamRulesLoaded.
bool SpamRulesLoaded() {
    return gSpamRulesLoaded.load();
}
void SetSpamRulesLoaded(bool loaded) {
    gSpamRulesLoaded.store(loaded);
}

void ResetSpamSettings() {
    TSpamState& s = State();
    // Waits for a read or write in progress, which could otherwise publish its settings after the
    // reset.
    std::lock_guard<std::recursive_mutex> loading(s.Loading);
    {
        std::lock_guard<std::mutex> guard(s.Guard);
        // Copies handed out earlier stay valid, as their holders share ownership. Since reads
        // build on the current copy, this is also what gives keys missing from the file their
        // defaults again.
        s.Current = std::make_shared<const TSpamSettings>();
        // Makes the next SpamSettings() read the file even if it has not changed.
        s.StampKnown = false;
        s.StampFile.clear();
        s.Stamp = {};
        s.BytesKnown = false;
        s.Bytes.clear();
    }
    gBayesStoreCheckPending.store(true);
    gSpamRulesLoaded.store(false);
}

void InstallSpamSettingsHooks() {
    // Installing again replaces the hook, so it never runs twice.
    static std::int32_t id = 0;
    // The settings loader swallows what a hook raises, so a failed read is
    // logged here.
    ReplaceSettingsHook(TSettingsHookPoint::SideFilesRead, id, [](const TSettingsHookInfo&) {
        try {
            // Does not compare stamp or bytes as SpamSettings() does, so loading the main settings
            // applies spam.dat again and renews the flags and the thread limit even for an
            // unchanged file.
            LoadSaveSpamConfig("", false);
        } catch (const std::exception& e) {
            CallLoggingProc("Cannot read " + SpamSettingsFileName() + ": " + e.what());
        }
    });
}

// ---------------------------------------------------------------------------

bool IsSenderInIMRoster(std::string_view mailboxPath, std::string_view senderAddress) {
    if (mailboxPath.empty()) return false;
    // Reduces the sender to its bare address in lower case, the form in which the roster's first
    // field has to stand for a match.
    const std::string sender = LowerCase(ExtractAddress(senderAddress, true));
    // An empty sender must stop here, or it would match a roster line whose first field is empty.
    if (sender.empty()) return false;
    TTextFile roster;
    roster.Assign(SetTrailingSlash(mailboxPath, true) + "~im/roster.dat");
    // A mailbox without a roster file, or with one that cannot be opened, counts as not containing
    // the sender.
    if (!roster.Reset()) return false;
    std::string line;
    // Reads line by line and stops at the first match, so the whole roster need not be held in
    // memory.
    while (roster.ReadLine(line))
        if (GetField(line, 0, ';') == sender) return true;
    return false;
}

}  // namespace corvane
