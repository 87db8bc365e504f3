/*
 * Turns folders of text files into an in-memory list and answers lookups from it. LoadHolidaysFrom
 * builds a whole new list privately: info.dat gives a set its texts, and LoadYears sends the year
 * files line by line through ReadHolidayLine. The finished list is then published through gCurrent
 * and owned by Retained(). Lookups read gCurrent afresh at every call, so they follow a reload and
 * find nothing before the first load.
 */
#include "groupware/store/GWHolidays.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "groupware/database/GWConfig.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

using THolidayList = std::vector<THoliday>;

// The current list, and every list a reload replaced (kept alive because
// sessions may still point into them).
std::atomic<const THolidayList*> gCurrent{nullptr};
// Guards publishing only. Files are read before it is taken, so two loads may parse at once, and
// the one that locks last supplies the current list.
std::mutex gLoadLock;
// Owns what gCurrent points to; use it only with gLoadLock held. Growth of the outer vector moves
// the pointers, not the lists, so published addresses stay valid.
std::vector<std::unique_ptr<THolidayList>>& Retained() {
    static std::vector<std::unique_ptr<THolidayList>> lists;
    return lists;
}

std::string Cut(std::string text, std::size_t length) {
    if (text.size() > length) text.resize(length);
    return text;
}

// The names of Folder's entries matching Mask with the attribute set Attr
// (names beginning with "." left out), sorted so that the result does not
// depend on the file system's listing order.
std::vector<std::string> ListNames(const std::string& folder, std::string_view mask,
                                   std::int32_t attr, bool foldersOnly) {
    std::vector<std::string> names;
    TSearchRec rec;
    for (std::int32_t rc = FindFirst(folder + std::string(mask), attr, rec); rc == 0;
         rc = FindNext(rec)) {
        if (rec.Name.empty() || rec.Name[0] == '.') continue;
        if (foldersOnly && (rec.Attr & faDirectory) == 0) continue;
        names.push_back(rec.Name);
    }
    FindClose(rec);
    // The order also settles which month carries over and which of two entries for one year is
    // found first: "2025.dat", then "2026.dat", then "info.dat".
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one line of a year file into Entry.
void ReadHolidayLine(std::string_view raw, int& month, THolidayMonths& entry) {
    const std::string line = Trim(raw);
    if (line.empty()) return;
    if (line[0] == '[') {
        const std::string inner = line.size() > 2 ? line.substr(1, line.size() - 2) : std::string();
        month = MonthAbbrevToNumber(UpperCase(inner));
        if (month < 1 || month > 12) month = 1;
        return;
    }
    const std::size_t dot = line.find('.');
    if (dot == std::string::npos) return;
    std::int32_t day = 0;
    if (!TryStrToNum(line.substr(0, dot), day) || day < 1 || day > 31) return;
    const std::string rest = line.substr(dot + 1);
    const std::size_t bar = rest.find('|');
    THolidayDay& target = entry.Months[month - 1].Days[day - 1];
    target.Name = Cut(Trim(rest.substr(0, bar)), kHolidayNameLength);
    // A name that reaches the limit, whether cut or exactly 127 bytes long, ends in a blank; one
    // of 126 bytes stays whole.
    if (target.Name.size() == kHolidayNameLength) target.Name.back() = ' ';
    // A later line for the same day replaces both texts, so the old attribute must not survive
    // when the new line has no "|".
    target.Attribute.clear();
    if (bar != std::string::npos) {
        std::string attribute = rest.substr(bar + 1);
        const std::size_t next = attribute.find('|');
        if (next != std::string::npos) attribute.resize(next);
        target.Attribute = Cut(UpperCase(Trim(attribute)), kHolidayAttributeLength);
    }
}

void LoadYears(const std::string& folder, THolidayYears& years, int& month) {
    for (const std::string& name : ListNames(folder, "*.dat", faAnyFile, false)) {
        // The entry is added before the file is opened. The mask matches info.dat too, which
        // becomes an entry of year 0.
        THolidayMonths& entry = years.emplace_back();
        std::int32_t year = 0;
        entry.Year = TryStrToNum(name.substr(0, name.find('.')), year) ? year : 0;
        std::ifstream file(folder + name);
        if (!file) continue;
        std::string line;
        while (std::getline(file, line)) ReadHolidayLine(line, month, entry);
    }
}

PHoliday LookupLoadedSet(std::string_view id) {
    return FindHolidaySet(id);
}

}  // namespace

const THolidayDay* THolidayMonths::At(int month, int day) const {
    if (month < 1 || month > 12 || day < 1 || day > 31) return nullptr;
    return &Months[month - 1].Days[day - 1];
}

void LoadHolidayYears(std::string_view folder, THolidayYears& years) {
    int month = 1;
    LoadYears(SetTrailingSlash(folder), years, month);
}

std::int32_t FindHolidayYear(std::int32_t year, const THolidayYears& years) {
    for (std::size_t i = 0; i < years.size(); ++i)
        if (years[i].Year == year) return static_cast<std::int32_t>(i);
    return -1;
}

void LoadHolidaysFrom(std::string_view holidaysFolder) {
    auto list = std::make_unique<THolidayList>();
    const std::string root = SetTrailingSlash(holidaysFolder);
    for (const std::string& name : ListNames(root, "*", faAnyFile, true)) {
        const std::string folder = root + name + "/";
        const std::string info = LoadFileToString(folder + "info.dat");
        if (info.empty()) continue;
        THoliday set;
        std::vector<std::string> lines;
        std::size_t start = 0;
        // start may equal the size: "de\n" gives "de" and an empty second line, then stops. The
        // resize below fills up to three.
        while (lines.size() < 3 && start <= info.size()) {
            const std::size_t lf = info.find('\n', start);
            lines.push_back(Trim(info.substr(start, lf == std::string::npos ? lf : lf - start)));
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        lines.resize(3);
        set.ID = Cut(lines[0], kHolidayIDLength);
        set.Description = Cut(lines[1], kHolidayDescriptionLength);
        set.ShortDescription = Cut(lines[2], kHolidayIDLength);
        // The month carries over between the year files of one set.
        int month = 1;
        LoadYears(folder, set.Years, month);
        list->push_back(std::move(set));
    }
    // The list is complete by now, so a reader gets either the old or the new one whole. A missing
    // folder publishes an empty list.
    std::lock_guard<std::mutex> lock(gLoadLock);
    gCurrent.store(list.get());
    Retained().push_back(std::move(list));
    SetGWHolidaySetLookup(&LookupLoadedSet);
}

void LoadHolidays() {
    LoadHolidaysFrom(GWCalendarPath() + "holidays/");
}

// The reference outlives a reload, but the next call may return another list; keep one reference
// while working with indexes.
const std::vector<THoliday>& LoadedHolidays() {
    static const THolidayList empty;
    const THolidayList* list = gCurrent.load();
    return list ? *list : empty;
}

// Compares the id exactly, case included; with duplicate ids the first folder in name order wins.
PHoliday FindHolidaySet(std::string_view id) {
    for (const THoliday& set : LoadedHolidays())
        if (set.ID == id) return &set;
    return nullptr;
}

}  // namespace corvane
