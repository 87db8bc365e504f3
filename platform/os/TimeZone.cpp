/*
 * Turns a compiled zone file into tables, the tables into a one-year summary, and the summary into
 * the Windows record. The query loads the current year if none was loaded, loading reads the file
 * again, and the tables and summary stay in process-wide variables behind one mutex. Years and
 * wall-clock times are worked out by the C library from TZ, while the transitions come from the
 * configured file, so both must name the same zone. The plain offset functions use the C library
 * alone and touch none of this state.
 */
#include "platform/os/TimeZone.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

constexpr const char* kDefaultLocalTimeFile = "/etc/localtime";
constexpr const char* kDefaultZoneFolder = "/usr/share/zoneinfo";
constexpr size_t kHeaderSize = 44;
// Zone files are a few kilobytes; anything claiming more is not one.
constexpr uint64_t kMaxDataSize = 16u << 20;

// The transitions of one year, summed up.
struct TransitionSummary {
    TTimeZoneType standard{};
    int32_t standardTime = 0;
    TTimeZoneType daylight{};
    int32_t daylightTime = 0;
    bool haveDaylight = false;
};

// Recursive because the calls nest while it is held: GetTimeZoneInformationAt calls
// LoadTimeZoneTransitions, which calls ReadTimeZoneFile, and all three lock it.
std::recursive_mutex gMutex;
TTimeZoneFileData gData;
TransitionSummary gSummary;
bool gSummaryLoaded = false;
std::string gLocalTimeFile;  // '' = /etc/localtime

uint32_t BigEndian32(const unsigned char* p) {
    // Bytes are widened to unsigned before the shift, so a first byte of 0x80 or more does not run
    // into the sign bit of an int. Bytes 0, 0, 1, 2 give 258.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads exactly size bytes; false on an error or an early end.
bool ReadFully(int fd, unsigned char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        // One read may deliver less than asked, so the loop goes on from the bytes already stored.
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor on whichever return ReadTimeZoneFile takes once the file is open. Copies
// are forbidden because two owners would close the same number twice.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

std::string LocalTimeFile() {
    return gLocalTimeFile.empty() ? std::string(kDefaultLocalTimeFile) : gLocalTimeFile;
}

// The C library's view of time t in the local zone; TZ is re-read first, as
// localtime does, so a changed TZ takes effect.
bool LocalTime(int64_t t, struct tm& out) {
    ::tzset();
    const time_t tt = static_cast<time_t>(t);
    return ::localtime_r(&tt, &out) != nullptr;
}

// The week of the month of a rule day, as Windows counts it: 1 for the first
// such weekday of the month, 2 for the second, and 5 for the last one.
uint16_t WeekOfMonth(const struct tm& tm) {
    const int daysInMonth = DaysInMonth(tm.tm_year + 1900, tm.tm_mon + 1);
    // A weekday is the last of its kind when a week later falls outside the month. In a 31-day
    // month day 25 gives 32 and so 5, while day 24 gives 31 and so (24 - 1) / 7 + 1 = 4.
    if (tm.tm_mday + 7 > daysInMonth) return 5;
    return static_cast<uint16_t>((tm.tm_mday - 1) / 7 + 1);
}

// The wall-clock time at which the change at t happens, read on the clock
// that runs until then (02:00 for a change from 02:00 standard time to 03:00
// summer time), as Windows states its rules.
struct tm WallTimeOfChange(int64_t t) {
    struct tm before {};
    LocalTime(t - 1, before);
    // The offset in force one second earlier is added to t, and gmtime_r then splits the sum
    // without applying a zone again. A change at 01:00 UTC that ends a +7200 second offset comes
    // out as 03:00.
    const time_t wall = static_cast<time_t>(t + before.tm_gmtoff);
    struct tm out {};
    ::gmtime_r(&wall, &out);
    return out;
}

}  // namespace

void SetLocalTimeFilePath(std::string_view path) {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    // Only the path changes here. Tables and summary keep their values until the next load.
    gLocalTimeFile = std::string(path);
}

std::string GetLocalTimeFileName() {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(gMutex);
        path = LocalTimeFile();
    }
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // present.
    return ::lstat(path.c_str(), &st) == 0 ? path : std::string();
}

int32_t ReadTimeZoneFile(std::string_view fileName) {
    std::string path(fileName);
    if (path.empty()) {
        const char* dir = ::getenv("TZDIR");
        // An empty TZDIR is treated like an unset one.
        path = SetTrailingSlash(dir && *dir ? dir : kDefaultZoneFolder) + "localtime";
    }

    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
        // test below then refuses it.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;

    unsigned char header[kHeaderSize];
    if (!ReadFully(fd, header, kHeaderSize)) return -1;
    const uint32_t isUTCount = BigEndian32(header + 20);
    const uint32_t isStdCount = BigEndian32(header + 24);
    const uint32_t leapCount = BigEndian32(header + 28);
    const uint32_t timeCount = BigEndian32(header + 32);
    const uint32_t typeCount = BigEndian32(header + 36);
    const uint32_t charCount = BigEndian32(header + 40);

    if (leapCount != 0) {
        CallLoggingProc("Number of leap seconds is not 0, not supported.");
        return -1;
    }

    // The data block must lie inside the file, and the indicator lists, when
    // present, name every type once.
    const uint64_t dataSize = uint64_t{timeCount} * 5 + uint64_t{typeCount} * 6 + charCount +
                              uint64_t{leapCount} * 8 + isStdCount + isUTCount;
    // The sum is in 64 bits so that large counts cannot wrap: a type count of 0xFFFFFFFF asks for
    // 25769803770 bytes and fails here, before the block is allocated.
    if (dataSize > kMaxDataSize || kHeaderSize + dataSize > static_cast<uint64_t>(st.st_size)) {
        return -1;
    }
    // The indicator loops below use these counts to index the types, so a larger count would write
    // past the vector.
    if (isStdCount > typeCount || isUTCount > typeCount) return -1;

    std::vector<unsigned char> block(static_cast<size_t>(dataSize));
    if (!block.empty() && !ReadFully(fd, block.data(), block.size())) return -1;

    // Filled locally and moved into gData at the very end, which is why a refusal halfway leaves
    // the earlier tables whole.
    TTimeZoneFileData data;
    data.transitionCount = timeCount;
    data.typeCount = typeCount;
    data.leapCount = leapCount;
    const unsigned char* p = block.data();
    data.transitionTimes.resize(timeCount);
    for (uint32_t i = 0; i < timeCount; ++i, p += 4) {
        // Times are signed, and moments before 1970 are negative: 0xFFFFFFFF becomes -1.
        data.transitionTimes[i] = static_cast<int32_t>(BigEndian32(p));
    }
    data.transitionTypes.assign(p, p + timeCount);
    p += timeCount;
    for (const uint8_t index : data.transitionTypes) {
        // LoadTimeZoneTransitions indexes the types with these values without checking them again.
        if (index >= typeCount) return -1;
    }
    data.types.resize(typeCount);
    for (uint32_t i = 0; i < typeCount; ++i, p += 6) {
        data.types[i].utcOffset = static_cast<int32_t>(BigEndian32(p));
        // No zone is more than 26 hours from UTC; a type beyond that comes
        // from a damaged file, and the bias arithmetic relies on the bound.
        if (data.types[i].utcOffset < -kMaxUTCOffsetSeconds ||
            data.types[i].utcOffset > kMaxUTCOffsetSeconds) {
            CallLoggingProc("Time zone file has a UTC offset beyond 26 hours, damaged.");
            return -1;
        }
        data.types[i].isDaylight = p[4];
        data.types[i].abbrevIndex = p[5];
        data.types[i].isStandard = 0;
        data.types[i].isUT = 0;
    }
    data.abbreviations.assign(reinterpret_cast<const char*>(p), charCount);
    p += charCount;
    // The leap count is zero by now, so this moves nothing; it keeps the walk in step with the
    // terms of dataSize.
    p += uint64_t{leapCount} * 8;
    for (uint32_t i = 0; i < isStdCount; ++i) {
        if (p[i]) data.types[i].isStandard = 1;
    }
    p += isStdCount;
    for (uint32_t i = 0; i < isUTCount; ++i) {
        if (p[i]) data.types[i].isUT = 1;
    }

    // A direct caller holds the lock only for this move, not during file access.
    // LoadTimeZoneTransitions holds it throughout, so the tables it scans are those it has just
    // read.
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    gData = std::move(data);
    return 0;
}

TTimeZoneFileData GetTimeZoneFileData() {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    return gData;
}

void FreeTimeZoneData() {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    gData = TTimeZoneFileData{};
}

int32_t LoadTimeZoneTransitions(int32_t year) {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    // Set before the read, so a failed load also counts as loaded and the query answers unknown
    // instead of trying again.
    gSummaryLoaded = true;
    gSummary.haveDaylight = false;
    const int localYear = year - 1900;
    if (ReadTimeZoneFile(LocalTimeFile()) != 0) return -1;
    for (uint32_t i = 0; i < gData.transitionCount; ++i) {
        struct tm tm {};
        // The year is judged on the local clock, not in UTC. Later table entries overwrite earlier
        // ones, which leaves the last change of each kind.
        if (!LocalTime(gData.transitionTimes[i], tm) || tm.tm_year != localYear) continue;
        const TTimeZoneType& type = gData.types[gData.transitionTypes[i]];
        if (type.isDaylight) {
            gSummary.daylight = type;
            gSummary.daylightTime = gData.transitionTimes[i];
            gSummary.haveDaylight = true;
        } else {
            gSummary.standard = type;
            gSummary.standardTime = gData.transitionTimes[i];
        }
    }
    return 0;
}

uint32_t timezone_internal::GetTimeZoneInformationAt(TIME_ZONE_INFORMATION& tzi, int64_t now) {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    if (!gSummaryLoaded) {
        struct tm tm {};
        if (LocalTime(now, tm)) LoadTimeZoneTransitions(tm.tm_year + 1900);
    }
    // Cleared before the early return, so the caller's old contents do not survive an unknown
    // result. The names, StandardBias and the years of both dates are not filled later and stay
    // zero.
    tzi = TIME_ZONE_INFORMATION{};
    if (!gSummary.haveDaylight) return TIME_ZONE_ID_UNKNOWN;

    // Offsets are within 26 hours (see ReadTimeZoneFile); the arithmetic
    // is done in 64 bits all the same.
    const int64_t standardOffset = gSummary.standard.utcOffset;
    const int64_t daylightOffset = gSummary.daylight.utcOffset;
    // Windows counts west as positive. Offsets of -18000 standard and -14400 daylight give a Bias
    // of 300 and a DaylightBias of (-18000 + 14400) / 60 = -60.
    tzi.Bias = static_cast<int32_t>(-(standardOffset / 60));
    tzi.DaylightBias = static_cast<int32_t>((standardOffset - daylightOffset) / 60);
    auto fill = [](SYSTEMTIME& st, int64_t t) {
        const struct tm tm = WallTimeOfChange(t);
        st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
        st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
        st.wDay = WeekOfMonth(tm);
        st.wHour = static_cast<uint16_t>(tm.tm_hour);
        st.wMinute = static_cast<uint16_t>(tm.tm_min);
        st.wSecond = static_cast<uint16_t>(tm.tm_sec);
    };
    fill(tzi.StandardDate, gSummary.standardTime);
    fill(tzi.DaylightDate, gSummary.daylightTime);

    const int64_t s = gSummary.standardTime;
    const int64_t d = gSummary.daylightTime;
    // With the standard change first in the year, standard time lies between the two changes;
    // otherwise daylight time does. The comparisons are strict, so a moment equal to either change
    // falls through to unknown.
    if (s < d) {
        if (now > s && now < d) return TIME_ZONE_ID_STANDARD;
        if (now < s || now > d) return TIME_ZONE_ID_DAYLIGHT;
    } else if (d < s) {
        if (now > d && now < s) return TIME_ZONE_ID_DAYLIGHT;
        if (now < d || now > s) return TIME_ZONE_ID_STANDARD;
    }
    return TIME_ZONE_ID_UNKNOWN;
}

void timezone_internal::ResetTransitionSummary() {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    gSummary = TransitionSummary{};
    gSummaryLoaded = false;
}

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    return timezone_internal::GetTimeZoneInformationAt(tzi, static_cast<int64_t>(::time(nullptr)));
}

int32_t GetUnixTimeUTCOffset(int64_t unixTime) {
    struct tm tm {};
    // A failed conversion gives 0, which a caller cannot tell from a zone at UTC.
    if (!LocalTime(unixTime, tm)) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

int32_t GetLocalUTCOffset(TDateTime moment) {
    return GetUnixTimeUTCOffset(DateTimeToUnixTime(moment));
}

int32_t DayOfWeek0(TDateTime value) {
    return DayOfWeek(value) - 1;
}

int32_t CompareTmToDateTime(const struct tm& tm, TDateTime value) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    const int a[] = {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
    const int b[] = {month, day, hour, minute};
    // Fields run from month down to minute, and the first that differs decides. For 10:30 against
    // a value of 9:59 on the same day, the hour gives -1 and the minutes are not looked at.
    for (int i = 0; i < 4; ++i) {
        if (b[i] > a[i]) return 1;
        if (b[i] < a[i]) return -1;
    }
    return 0;
}

}  // namespace corvane
