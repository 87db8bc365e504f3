// The service traffic monitor: every 5 minutes it records how much each
// traffic figure of a service grew as one ITEM of a daily XML file under
// status/, and it mails an alert when one period's traffic or connection
// count exceeds a configured multiple of the highest period so far.
// ReadServiceMonitorSeries turns the daily files back into a series.
//
// Daily file: status/<yyyy>/<prefix><yyyymmdd>.xml (prefix: the file part
// of the service's log, "s" for SMTP), one TRAFFIC element holding ITEM
// elements with TIME (the 5-minute slot 0 to 287), SERVERVOLUME and
// CLIENTVOLUME (kB) and CONNECTIONS; SMTP and POP3 items hold a MESSAGES
// element with RECEIVED, SENT, FAILED, RBL, VIRUS, CF, SPAM, QUARANTINE,
// REFUSED, TARPIT, FILTER and GL.
//
// A monitor belongs to one service main object and is updated from its
// timer; the figures it reads are counted by other threads without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "net/pipe/PipeUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

#pragma pack(push, 1)
// One point of a monitor series (12 bytes).
struct TMonitorPoint {
    double Time;
    std::uint32_t Value;
};
static_assert(sizeof(TMonitorPoint) == 12);
#pragma pack(pop)

// The monitor of one service.
struct TTrafficStruct {
    bool FreshStart = false;
    bool Recording = false;
    bool FirstUpdate = false;
    TLogType Kind = ltNone;
    std::string Name;
    TStatistics Snapshot{};
    TStatistics* Stats = nullptr;
    std::unique_ptr<TXMLObject> Document;
    TXMLObject* TrafficNode = nullptr;
    std::string Folder;
    std::string FilePrefix;
    std::int32_t Slot = 0;
    bool AlertsOn = false;
    std::uint32_t PeakConnections = 0;
    std::uint32_t PeakVolume = 0;
    TServiceMonitor Limits{};
};

// The clock of the monitor (tests inject one); Now() when none is set.
using TMonitorClockHook = THook<TDateTime()>;
TMonitorClockHook& MonitorClockHook();

// The live statistics of Kind that InitServiceMonitor registered (the
// services' counting code uses them); null when none.
TStatistics* LiveStatistics(TLogType kind);

// Sets the monitor up for Kind over the live figures Stats. Without
// Reinit the record starts afresh (snapshot time now, today's file loaded
// when it exists, FreshStart and FirstUpdate set, the live statistics of
// Kind registered). With and without Reinit the recording switch, the
// name and the alert limits are taken from the settings.
void InitServiceMonitor(TTrafficStruct& monitor, TLogType kind, TStatistics* stats, bool reinit);

// The tick: records the past period when a new 5-minute slot began (or
// with Force), checks the alerts and takes the next snapshot. A period in
// which nothing grew writes nothing. Never raises.
void UpdateServiceMonitor(TTrafficStruct& monitor, bool force);

// UpdateServiceMonitor with Force, then with Close DoneServiceMonitor.
void FlushServiceMonitor(TTrafficStruct& monitor, bool close);

// Frees the document and resets the record.
void DoneServiceMonitor(TTrafficStruct& monitor);

// The daily file of Time; with ForceFolder its year folder is created.
void GetMonitorFileName(TTrafficStruct& monitor, bool forceFolder, std::string& fileName,
                        TDateTime time);

// The file prefix of Kind's daily files ("s" for ltSMTP); '' for a kind
// without a log file.
std::string MonitorFilePrefix(TLogType kind);

// The series of Item (0 SERVERVOLUME, 1 CLIENTVOLUME, 2 CONNECTIONS, 3
// RECEIVED, 4 SENT, 5 FAILED, 6 RBL, 7 VIRUS, 8 CF, 9 SPAM, 10 TARPIT, 11
// FILTER, 12 GL, 13 QUARANTINE, 14 REFUSED) of Kind from From to To in
// points of Step minutes (1 to 255): first the service's process is asked
// to write its pending figures. Empty for a Step out of range, an Item out
// of range or To before From; at most kMaxMonitorPoints points.
std::vector<TMonitorPoint> ReadServiceMonitorSeries(TLogType kind, std::int32_t item,
                                                    std::int32_t step, TDateTime from,
                                                    TDateTime to);
constexpr std::size_t kMaxMonitorPoints = 1000000;

}  // namespace corvane
