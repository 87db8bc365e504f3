/*
 * Turns the running counters of a service into five-minute entries of a daily XML file, mails a
 * warning when a period far exceeds the earlier peak, and reads the files back as a series of
 * points. InitServiceMonitor has to come first: it takes the starting slot and loads the entries
 * the day already has. UpdateServiceMonitor then compares the counters with Snapshot, records the
 * growth once the slot has changed, and moves Snapshot on. FlushServiceMonitor does this without
 * waiting for the slot to end, and ReadServiceMonitorSeries asks the service for such a flush
 * before it opens the files.
 */
#include "core/ServiceMonitor.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceControl.h"
#include "core/ServiceNotices.h"
#include "core/SystemSender.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// One slot is five minutes: 1440 / 5 = 288, numbered 0 to 287.
constexpr std::int32_t kSlotsPerDay = 288;

// Guards the table of pointers in LiveSlot, not the counters they point to.
std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
// The 256 entries cover each value the cast to eight bits can give, so the index needs no check.
// Returns a reference so that the entry can also be set; call it with LiveMutex held.
TStatistics*& LiveSlot(TLogType kind) {
    static TStatistics* slots[256] = {};
    return slots[static_cast<std::uint8_t>(kind)];
}

TDateTime MonitorNow() {
    return MonitorClockHook().CallOr(Now());
}

// Rounds down, not towards zero: 45000.99 is day 45000 and -0.25 is day -1. The series code
// divides its minutes in the same way.
std::int32_t DayOf(TDateTime t) {
    return static_cast<std::int32_t>(std::floor(t));
}

std::int32_t MinuteOfDay(TDateTime t) {
    std::uint16_t h = 0, n = 0, sec = 0, ms = 0;
    DecodeTime(t, h, n, sec, ms);
    return h * 60 + n;
}

// 13:07 is minute 787 and so slot 157, which runs from 13:05 up to 13:10.
std::int32_t SlotOf(TDateTime t) {
    return MinuteOfDay(t) / 5;
}

// The settings that belong to a monitored kind.
struct KindSettings {
    const char* name;
    // True when the service's traffic setting is 0; another value turns the recording off.
    bool recording;
    TServiceMonitor limits;
};

// False for a kind that is not monitored; Out is then left as it was.
bool SettingsOf(TLogType kind, KindSettings& out) {
    const TMailServer& s = MailServer();
    switch (kind) {
        case ltSMTP:
            out = {"SMTP", s.C_System_Services_SMTP_Traffic == 0,
                   s.C_System_Services_SMTP_MonitorData};
            return true;
        case ltPOP3:
            out = {"POP3", s.C_System_Services_POP3_Traffic == 0,
                   s.C_System_Services_POP3_MonitorData};
            return true;
        case ltIMAP:
            out = {"IMAP", s.C_System_Services_IMAP_Traffic == 0,
                   s.C_System_Services_IMAP_MonitorData};
            return true;
        case ltControl:
            out = {"Control", s.C_System_Services_Control_Traffic == 0,
                   s.C_System_Services_Control_MonitorData};
            return true;
        case ltIM:
            out = {"Instant Messaging", s.C_System_Services_IM_Traffic == 0,
                   s.C_System_Services_IM_MonitorData};
            return true;
        case ltCalendar:
            out = {"GroupWare", s.C_System_Services_GW_Traffic == 0,
                   s.C_System_Services_GW_MonitorData};
            return true;
        case ltFTP:
            out = {"FTP", s.C_System_Services_FTP_Traffic == 0,
                   s.C_System_Services_FTP_MonitorData};
            return true;
        default:
            return false;
    }
}

// Converts to unsigned before subtracting, because the distance of two signed values can exceed
// the signed range: from the lowest to the highest it is 2^64 - 1.
std::uint64_t AbsDiff(std::int64_t a, std::int64_t b) {
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::uint32_t AbsDiff32(std::uint32_t a, std::uint32_t b) {
    return a >= b ? a - b : b - a;
}

// The growth of one period.
struct Period {
    std::uint64_t serverBytes = 0, clientBytes = 0;
    std::uint32_t connections = 0;
    // RECEIVED, SENT, FAILED, RBL, VIRUS, CF, SPAM, QUARANTINE, REFUSED,
    // TARPIT, FILTER, GL
    std::uint32_t messages[12] = {};
    // The message counts decide only for services that record them; a period without growth gets
    // no entry in the file.
    bool AnyGrowth(bool withMessages) const {
        if (serverBytes || clientBytes || connections) return true;
        if (withMessages)
            for (std::uint32_t v : messages)
                if (v) return true;
        return false;
    }
};

// Index i names Period::messages[i], so this order must match both arrays in Measure. LoadDaySums
// has an order of its own.
const char* const kMessageAttributes[12] = {"RECEIVED", "SENT",   "FAILED", "RBL",
                                            "VIRUS",    "CF",     "SPAM",   "QUARANTINE",
                                            "REFUSED",  "TARPIT", "FILTER", "GL"};

// Incoming and outgoing bytes are added up before the comparison, so a period has one volume for
// the server side and one for the client side.
Period Measure(const TStatistics& live, const TStatistics& snap) {
    Period p;
    p.serverBytes = AbsDiff(live.ServerOut + live.ServerIn, snap.ServerOut + snap.ServerIn);
    p.clientBytes = AbsDiff(live.ClientOut + live.ClientIn, snap.ClientOut + snap.ClientIn);
    p.connections = AbsDiff32(live.ServerConns, snap.ServerConns);
    const std::uint32_t liveV[12] = {
        live.MessageIn,    live.MessageOut,           live.MessageFailed,
        live.FailedRBL,    live.FailedVirus,          live.FailedCF,
        live.FailedSpam,   live.FailedSpamQuarantine, live.FailedSpamRefused,
        live.FailedTarpit, live.FailedStaticFilter,   live.FailedGL};
    const std::uint32_t snapV[12] = {
        snap.MessageIn,    snap.MessageOut,           snap.MessageFailed,
        snap.FailedRBL,    snap.FailedVirus,          snap.FailedCF,
        snap.FailedSpam,   snap.FailedSpamQuarantine, snap.FailedSpamRefused,
        snap.FailedTarpit, snap.FailedStaticFilter,   snap.FailedGL};
    for (int i = 0; i < 12; ++i) p.messages[i] = AbsDiff32(liveV[i], snapV[i]);
    return p;
}

// Format with "%s" placeholders filled in order; other text as it stands.
std::string FillPlaceholders(std::string_view format, std::initializer_list<std::string> values) {
    std::string out;
    auto it = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A "%s" beyond the last value stays in the text: "%s, %s" with the single value "a" gives
        // "a, %s". Inserted values are not searched for placeholders again.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            it != values.end()) {
            out += *it++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// The limits are multiples of the highest earlier period, not absolute amounts. With a limit of 3
// and a peak of 200, a value of 599 passes and 600 sends the mail, which states the ratio 3.00.
void CheckAlert(const TTrafficStruct& m, bool traffic, std::uint32_t value) {
    const std::uint32_t factor = traffic ? m.Limits.Data : m.Limits.Conn;
    const std::uint32_t peak = traffic ? m.PeakVolume : m.PeakConnections;
    // A limit of 0 turns this alert off, and without an earlier peak there is nothing to compare
    // with.
    if (factor == 0 || peak == 0) return;
    // In 64 bits: a 32-bit product wraps and would raise false alerts.
    if (static_cast<std::uint64_t>(value) < static_cast<std::uint64_t>(factor) * peak) return;
    const TMailServer& s = MailServer();
    std::string host(s.C_Mail_SMTP_General_HostName.view());
    const std::string id = ServerID();
    if (!id.empty()) host += " [" + id + "]";
    const std::string text = FillPlaceholders(
        traffic ? stServiceMonitorData.Get() : stServiceMonitorConn.Get(),
        {host, m.Name, IntToStr(value),
         FormatFloatDecimals(2, static_cast<double>(value) / static_cast<double>(peak))});
    const std::string to = SelectListItemsForKey(
        s.Config.C_System_Tools_Monitor_ReportAddress.view(), traffic ? "+data" : "+conn");
    // Nobody is listed for this sort of alert, so no mail is made.
    if (to.empty()) return;
    const std::string subject = stSystemWarning.Get();
    SendGeneratedMessageHook().CallOr(false, GetSystemSender(""), to, subject,
                                      subject + "\r\n\r\n" + TrimWhitespace(text));
}

// TrafficNode points into Document, so the two must be replaced together.
void NewTrafficTree(TTrafficStruct& m) {
    m.Document = std::make_unique<TXMLObject>();
    m.TrafficNode = m.Document->AddChild("TRAFFIC");
}

// Without Force it acts only when the five-minute slot has changed. With Force it also writes the
// running slot, but leaves Snapshot where it is, so the next call measures from the start of the
// period again.
void DoUpdate(TTrafficStruct& m, bool force) {
    // The first regular tick after the start is skipped; a forced call uses up the flag as well
    // but goes on.
    if (m.FirstUpdate) {
        m.FirstUpdate = false;
        if (!force) return;
    }
    if (!m.Stats) return;
    const TDateTime now = MonitorNow();
    const std::int32_t current = SlotOf(now);
    const bool changed = current != m.Slot;
    if (!changed && !force) return;
    // One copy serves both as the measured end of this period and as the start of the next, so
    // what is counted during this call falls into the next period.
    const TStatistics live = *m.Stats;
    const Period p = Measure(live, m.Snapshot);
    const bool newDay = DayOf(m.Snapshot.Time) != DayOf(now);
    const bool withMessages = m.Kind == ltSMTP || m.Kind == ltPOP3;
    if (m.Recording) {
        if (!m.Document) NewTrafficTree(m);
        TXMLObject* item = nullptr;
        if (force && !m.TrafficNode->Children.empty()) {
            TXMLObject* last = m.TrafficNode->Children.back().get();
            const std::string time = last->GetAttribute("TIME");
            // A second flush in the same slot refills the last entry, whose growth is measured
            // from the same Snapshot. An entry without TIME was emptied for lack of growth and can
            // be reused. FreshStart protects an entry loaded from the file, since it holds traffic
            // from before the start that these counters do not know.
            if ((time.empty() || StrToNum(time) == m.Slot) && !m.FreshStart) {
                last->Clear();
                last->SetName("ITEM");
                item = last;
            }
        }
        if (!item) {
            if (force) m.FreshStart = false;
            item = m.TrafficNode->AddChild("ITEM");
        }
        // The entry carries the slot in which the period began, not the current one.
        item->AddAttribute("TIME", IntToStr(m.Slot), xetNone);
        // Volumes are stored in whole units of 1024 bytes, so 1500 bytes become 1.
        item->AddAttribute("SERVERVOLUME",
                           IntToStr(static_cast<std::int64_t>(p.serverBytes / 1024)), xetNone);
        item->AddAttribute("CLIENTVOLUME",
                           IntToStr(static_cast<std::int64_t>(p.clientBytes / 1024)), xetNone);
        item->AddAttribute("CONNECTIONS", IntToStr(p.connections), xetNone);
        if (withMessages) {
            TXMLObject* msgs = item->AddChild("MESSAGES");
            for (int i = 0; i < 12; ++i)
                msgs->AddAttribute(kMessageAttributes[i], IntToStr(p.messages[i]), xetNone);
        }
        if (p.AnyGrowth(withMessages)) {
            std::string file;
            // Named after the start of the period: the one from 23:55 to midnight still goes into
            // the file of the day that ended.
            GetMonitorFileName(m, true, file, m.Snapshot.Time);
            // The file is replaced as a whole, with the day's entries so far. After a failure they
            // remain in memory and go out with the next write of the same day.
            if (!ReplaceFileAtomic(file, m.Document->GetXML(false, false), true))
                WriteLog(0, ltError, "SYSTEM", "Cannot write traffic file " + file, 1);
        } else {
            item->Clear();
        }
        // Comes after the write, so that the last period of the old day is saved before its tree
        // is dropped.
        if (newDay) NewTrafficTree(m);
    }
    if (m.AlertsOn && changed) {
        const std::uint32_t volume =
            static_cast<std::uint32_t>(p.serverBytes / 1024 + p.clientBytes / 1024);
        const std::uint32_t connections = p.connections;
        // Alerts wait until the service has counted for 10 minutes.
        if (std::llround((now - live.Time) * 86400000.0) > 600000) {
            CheckAlert(m, true, volume);
            CheckAlert(m, false, connections);
        }
        // The peaks rise only after the checks, so a period is measured against earlier ones and
        // not against itself. They also rise during the first 10 minutes, when no alert is sent.
        if (connections > m.PeakConnections) m.PeakConnections = connections;
        if (volume > m.PeakVolume) m.PeakVolume = volume;
    }
    if (!(force && !changed && !newDay)) {
        m.Snapshot = live;
        // In the live counters Time is the moment counting began, while in Snapshot it is the
        // start of the period, so the copied value has to be overwritten.
        m.Snapshot.Time = now;
        m.Slot = current;
    }
}

// The 288 slot sums of one daily file for Item.
void LoadDaySums(const std::string& file, std::int32_t item, std::vector<std::int64_t>& sums) {
    // The position is the item number callers pass. Numbers 0 to 2 are attributes of ITEM itself,
    // those from 3 on belong to its MESSAGES child.
    static const char* const kItems[15] = {
        "SERVERVOLUME", "CLIENTVOLUME", "CONNECTIONS", "RECEIVED",   "SENT",
        "FAILED",       "RBL",          "VIRUS",       "CF",         "SPAM",
        "TARPIT",       "FILTER",       "GL",          "QUARANTINE", "REFUSED"};
    sums.assign(kSlotsPerDay, 0);
    TXMLObject doc;
    doc.LoadFromFile(file);
    const TXMLObject* traffic = doc.FindChild("TRAFFIC");
    if (!traffic) return;
    for (const auto& child : traffic->Children) {
        if (child->Name != "ITEM") continue;
        const TXMLObject* source = child.get();
        if (item >= 3) source = child->FindChild("MESSAGES");
        // Entries of services that record no message counts have no MESSAGES child and add
        // nothing.
        if (!source) continue;
        const std::int64_t value = std::llabs(StrToNum64(source->GetAttribute(kItems[item])));
        // Brings whatever number the file holds into 0 to 287, so the index stays inside sums: 290
        // becomes 2, and -1 becomes 287.
        std::int64_t slot = StrToNum64(child->GetAttribute("TIME")) % kSlotsPerDay;
        if (slot < 0) slot += kSlotsPerDay;
        sums[static_cast<std::size_t>(slot)] += value;
    }
}

// Several kinds share a host: IMAP is asked through POP3, and FTP through Control. Kinds without a
// case go to SMTP.
TServiceType HostOfKind(TLogType kind) {
    switch (kind) {
        case ltPOP3:
        case ltIMAP:
            return stPOP3;
        case ltControl:
        case ltFTP:
            return stControl;
        case ltIM:
            return stIM;
        case ltCalendar:
            return stCalendar;
        default:
            return stSMTP;
    }
}

}  // namespace

TMonitorClockHook& MonitorClockHook() {
    static TMonitorClockHook hook;
    return hook;
}

// Null until InitServiceMonitor has run for the kind. The lock covers only the reading of the
// pointer.
TStatistics* LiveStatistics(TLogType kind) {
    std::lock_guard<std::mutex> lock(LiveMutex());
    return LiveSlot(kind);
}

// Keeps what follows the last '/', so "a/b" gives "b"; a name without a slash is unchanged.
std::string MonitorFilePrefix(TLogType kind) {
    std::string part(LogKindFilePart(kind));
    const std::size_t slash = part.rfind('/');
    if (slash != std::string::npos) part.erase(0, slash + 1);
    return part;
}

// With Reinit only the settings are read again; the counters, the snapshot, the tree and the peaks
// stay. Otherwise M starts from nothing.
void InitServiceMonitor(TTrafficStruct& m, TLogType kind, TStatistics* stats, bool reinit) {
    if (!reinit) {
        m = TTrafficStruct{};
        m.Kind = kind;
        m.Stats = stats;
        const TDateTime now = MonitorNow();
        m.Snapshot.Time = now;
        m.Slot = SlotOf(now);
        m.FilePrefix = MonitorFilePrefix(kind);
        m.Folder = InstallFolder() + "status/";
        m.Document = std::make_unique<TXMLObject>();
        std::string file;
        GetMonitorFileName(m, false, file, now);
        // Continues the file of the current day, because each later write replaces it as a whole
        // and would lose entries that were not loaded.
        m.Document->LoadFromFile(file);
        if (!m.Document->Children.empty() && m.Document->Children.front()->Name == "TRAFFIC")
            m.TrafficNode = m.Document->Children.front().get();
        else
            NewTrafficTree(m);
        m.FreshStart = true;
        m.FirstUpdate = true;
        std::lock_guard<std::mutex> lock(LiveMutex());
        LiveSlot(kind) = stats;
    }
    KindSettings ks{};
    if (SettingsOf(kind, ks)) {
        m.Recording = ks.recording;
        m.Name = ks.name;
        m.Limits = ks.limits;
    } else {
        // Without recording and limits, updates of such a kind write no file and send no alert.
        m.Recording = false;
        m.Name.clear();
        m.Limits = TServiceMonitor{};
    }
    m.AlertsOn = m.Limits.Data != 0 || m.Limits.Conn != 0;
}

// Snapshot moves as the last step of DoUpdate, so after an exception the growth is still there to
// be measured.
void UpdateServiceMonitor(TTrafficStruct& m, bool force) {
    try {
        DoUpdate(m, force);
    } catch (...) {
        // The next tick tries again.
    }
}

// The forced update has to precede the reset, which drops the counters and the tree it writes
// from.
void FlushServiceMonitor(TTrafficStruct& m, bool close) {
    UpdateServiceMonitor(m, true);
    if (close) DoneServiceMonitor(m);
}

void DoneServiceMonitor(TTrafficStruct& m) {
    m = TTrafficStruct{};
}

void GetMonitorFileName(TTrafficStruct& m, bool forceFolder, std::string& fileName,
                        TDateTime time) {
    const std::string year = FormatDateTime("yyyy", time);
    // Only writers ask for the folder of the year; looking for a file to read creates nothing.
    if (forceFolder) ForceDirectories(m.Folder + year + "/");
    fileName = m.Folder + year + "/" + m.FilePrefix + FormatDateTime("yyyymmdd", time) + ".xml";
}

// Both ends are rounded down to a multiple of Step, and To itself is not included. From 10:07 to
// 11:20 with Step 15 gives minutes 600 to 675, so 5 points from 10:00 to 11:00. A bad step or
// item, or To before From, gives an empty list.
std::vector<TMonitorPoint> ReadServiceMonitorSeries(TLogType kind, std::int32_t item,
                                                    std::int32_t step, TDateTime from,
                                                    TDateTime to) {
    std::vector<TMonitorPoint> points;
    if (step < 1 || step > 255 || item < 0 || item > 14 || to < from) return points;
    // Brings the running slot into the file first. The result is not looked at: without an answer
    // the series shows what is on disk.
    PipeApiCall(HostOfKind(kind), WM_ServiceReload, SR_MonitorFlush, 0);
    const std::int64_t fromDay = DayOf(from), toDay = DayOf(to);
    const std::int64_t fromMinute = MinuteOfDay(from) / step * step;
    const std::int64_t toMinute = MinuteOfDay(to) / step * step;
    const std::int64_t count = (toDay - fromDay) * (1440 / step) + (toMinute - fromMinute) / step;
    if (count <= 0) return points;
    // A longer range is cut at its end; the points from the start are kept.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(count, kMaxMonitorPoints));
    // Only the two fields that GetMonitorFileName reads are filled.
    TTrafficStruct naming;
    naming.Folder = InstallFolder() + "status/";
    naming.FilePrefix = MonitorFilePrefix(kind);
    std::vector<std::int64_t> sums;
    std::int64_t loadedDay = INT64_MIN;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t minutes =
            fromDay * 1440 + fromMinute + static_cast<std::int64_t>(i) * step;
        // Rounds down for minutes before day 0 too: minute -1 is day -1, minute 1439 of it.
        const std::int64_t day = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
        const std::int64_t minuteOfDay = minutes - day * 1440;
        // The points run forward in time, so holding the sums of one day is enough to load each
        // file once.
        if (day != loadedDay) {
            std::string file;
            GetMonitorFileName(naming, false, file, static_cast<TDateTime>(day));
            LoadDaySums(file, item, sums);
            loadedDay = day;
        }
        std::int64_t value = 0;
        for (std::int64_t slot = 0; slot < kSlotsPerDay; ++slot) {
            const std::int64_t start = slot * 5;
            // A slot counts for the point in whose span it starts. With Step 15, minute 600 adds
            // slots 120, 121 and 122; with Step 1, only minutes divisible by 5 can have a value.
            if (start >= minuteOfDay && start < minuteOfDay + step)
                value += sums[static_cast<std::size_t>(slot)];
        }
        // The time of a point is its day plus the fraction of the day, so 06:00 adds 360 / 1440 =
        // 0.25.
        points.push_back({static_cast<double>(day) + static_cast<double>(minuteOfDay) / 1440.0,
                          static_cast<std::uint32_t>(value)});
    }
    return points;
}

}  // namespace corvane
