// The numbered pipe calls: how administration code and the services ask a
// running service process to act over its local pipe, and the server side
// that every service process runs for each pipe connection.
//
// Every integer on the wire is 32 bits little-endian; texts are bytes
// without terminator. A request starts with its 4-byte code:
//   4096 post call      16 bytes Msg, WParam, LParam, 0       no reply
//   4099 send call      the same 16 bytes                     4-byte result
//   4098 get statistics 1 byte TServiceType                   152-byte TStatistics
//   4102 set statistics 1 byte TServiceType, 152 bytes        4 bytes 1 or 0
//   4100 migration      nothing                               40-byte TMigrateStatistics
//   4108 alive check    nothing                               the byte "1"
//   4110 sessions       "<service>;<flag>" (no length)        counted text
//   4105, 4106, 4107, 4111, 4112 text calls: a 4-byte length L (4 + the
//        payload's length), then eight Base64 fields joined by ';'  counted text
// A connection may carry several requests one after the other.
//
// The process-wide handler table is empty until the service main object
// installs its handlers; a request without a handler gets zeroed figures
// or an empty text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/pipe/PipeObjs.h"
#include "net/service/ServiceTable.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// clang-format off
enum : std::int32_t {
    kPipePostCall        = 4096,
    kPipeGetStatistics   = 4098,
    kPipeSendCall        = 4099,
    kPipeMigrateStats    = 4100,
    kPipeSetStatistics   = 4102,
    kPipeCalendarCall    = 4105,
    kPipeControlCall     = 4106,
    kPipeSMTPCall        = 4107,
    kPipeAliveCheck      = 4108,
    kPipeSessions        = 4110,
    kPipeIMCall          = 4111,
    kPipeControlExtCall  = 4112,
};
// clang-format on
static_assert(kPipePostCall == kPipeCallPostMessage && kPipeSendCall == kPipeCallSendMessage);

// The longest single read of a request or a fixed-size reply.
inline constexpr std::int32_t kPipeReadChunk = 2048;

#pragma pack(push, 1)
// One service's traffic figures.
struct TStatistics {
    std::uint32_t WorkingSetSize;        // 0   process memory in bytes
    std::uint32_t Padding;               // 4
    double Time;                         // 8   start of the counting period
    std::int64_t ServerOut;              // 16  bytes sent, server side
    std::int64_t ServerIn;               // 24  bytes received, server side
    std::int64_t ClientOut;              // 32  bytes sent, client side
    std::int64_t ClientIn;               // 40  bytes received, client side
    std::uint32_t Server;                // 48  current server-side connections
    std::uint32_t ServerPeak;            // 52
    std::uint32_t Client;                // 56  current client-side connections
    std::uint32_t ClientPeak;            // 60
    std::uint32_t PeakWorkingSetSize;    // 64
    std::uint32_t PageFileUsage;         // 68
    std::uint32_t ServerConns;           // 72  server-side connections counted
    std::uint32_t MessageOut;            // 76  SIP: packets in
    std::uint32_t MessageIn;             // 80  SIP: packets out
    std::uint32_t MessageFailed;         // 84  SIP: RTP packets in
    std::uint32_t FailedGL;              // 88  SIP: RTP packets out
    std::uint32_t FailedVirus;           // 92
    std::uint32_t FailedCF;              // 96
    std::uint32_t FailedStaticFilter;    // 100
    std::uint32_t FailedFilter;          // 104
    std::uint32_t FailedRBL;             // 108
    std::uint32_t FailedTarpit;          // 112
    std::uint32_t FailedSpam;            // 116
    std::uint32_t FailedSpamQuarantine;  // 120
    std::uint32_t FailedSpamRefused;     // 124
    std::uint32_t FailedSA;              // 128
    std::uint32_t FailedCTBulk;          // 132
    std::uint32_t FailedCTSpam;          // 136
    std::uint32_t Further[3];            // 140
};

// The account-migration figures of the process that runs the migration.
struct TMigrateStatistics {
    std::int32_t MigratedMailboxes;  // 0
    std::int32_t MigratedMessages;   // 4
    std::int32_t MigratedAliases;    // 8
    std::int32_t TotalMailboxes;     // 12
    std::int32_t Errors;             // 16
    std::int32_t Padding;            // 20
    double StartTime;                // 24
    double LastMailboxTime;          // 32
};
#pragma pack(pop)

static_assert(sizeof(TStatistics) == 152);
static_assert(offsetof(TStatistics, Time) == 8);
static_assert(offsetof(TStatistics, ServerOut) == 16);
static_assert(offsetof(TStatistics, ServerIn) == 24);
static_assert(offsetof(TStatistics, ClientOut) == 32);
static_assert(offsetof(TStatistics, ClientIn) == 40);
static_assert(offsetof(TStatistics, Server) == 48);
static_assert(offsetof(TStatistics, ServerPeak) == 52);
static_assert(offsetof(TStatistics, Client) == 56);
static_assert(offsetof(TStatistics, ClientPeak) == 60);
static_assert(offsetof(TStatistics, PeakWorkingSetSize) == 64);
static_assert(offsetof(TStatistics, PageFileUsage) == 68);
static_assert(offsetof(TStatistics, ServerConns) == 72);
static_assert(offsetof(TStatistics, MessageOut) == 76);
static_assert(offsetof(TStatistics, MessageIn) == 80);
static_assert(offsetof(TStatistics, MessageFailed) == 84);
static_assert(offsetof(TStatistics, FailedGL) == 88);
static_assert(offsetof(TStatistics, FailedVirus) == 92);
static_assert(offsetof(TStatistics, FailedCF) == 96);
static_assert(offsetof(TStatistics, FailedStaticFilter) == 100);
static_assert(offsetof(TStatistics, FailedFilter) == 104);
static_assert(offsetof(TStatistics, FailedRBL) == 108);
static_assert(offsetof(TStatistics, FailedTarpit) == 112);
static_assert(offsetof(TStatistics, FailedSpam) == 116);
static_assert(offsetof(TStatistics, FailedSpamQuarantine) == 120);
static_assert(offsetof(TStatistics, FailedSpamRefused) == 124);
static_assert(offsetof(TStatistics, FailedSA) == 128);
static_assert(offsetof(TStatistics, FailedCTBulk) == 132);
static_assert(offsetof(TStatistics, FailedCTSpam) == 136);
static_assert(offsetof(TStatistics, Further) == 140);
static_assert(sizeof(TMigrateStatistics) == 40);
static_assert(offsetof(TMigrateStatistics, Errors) == 16);
static_assert(offsetof(TMigrateStatistics, StartTime) == 24);
static_assert(offsetof(TMigrateStatistics, LastMailboxTime) == 32);

// ---------------------------------------------------------------------------
// Handler table

// Fills Stats (SetValues false) or takes them over (true) for Service.
using TStatisticsProcedure = THook<void(TStatistics& stats, TServiceType service, bool setValues)>;
// The session text of Service.
using TSessionsProcedure = THook<void(TServiceType service, bool flag, std::string& text)>;
// A named function: the request payload in, the reply text out.
using TPipeTextProcedure = THook<void(std::string_view request, std::string& reply)>;

TStatisticsProcedure& PipeStatisticsProcedure();
TSessionsProcedure& PipeSessionsProcedure();
// The handler of text code 4105, 4106, 4107, 4111 or 4112; nullptr for
// another code.
TPipeTextProcedure* PipeTextProcedure(std::int32_t code);

// The process's migration figures, answered to request 4100.
TMigrateStatistics GetMigrateStatistics();
void SetMigrateStatistics(const TMigrateStatistics& stats);

// ---------------------------------------------------------------------------
// Pipe folder

// The folder that holds the pipes (the installation folder + "var/"),
// created with its permissions; '' while the installation is unknown.
// Installed by the service start-up (core).
using TPipeFolderHook = THook<std::string()>;
TPipeFolderHook& PipeFolderHook();
// Sets PipePrefix to the pipe folder + ".pipe." the first time the folder
// is known; later calls do nothing. False while it is unknown.
bool GetPipePath();
// Forgets the prefix (tests and a process that changes installation).
void ResetPipePath();

// ---------------------------------------------------------------------------
// Client side

// The 8-byte header and payload of a text request: the eight arguments,
// each Base64-coded, joined by ';'.
using TPipeTextArgs = std::array<std::string, 8>;
std::string BuildPipeTextRequest(std::int32_t code, const TPipeTextArgs& args);
// The arguments of a text request's payload (as a text handler receives
// it): the fields between the ';', each Base64-decoded.
std::vector<std::string> DecodePipeTextFields(std::string_view payload);
// The 20 bytes of a post (4096) or send (4099) call.
std::string BuildPipeMessageRequest(std::int32_t code, std::int32_t msg, std::int32_t wParam,
                                    std::int32_t lParam);

// Request 4096 (or 4099 with WaitResult) to the pipe of Service's process;
// Timeout 0 means 240000 ms. Without WaitResult: 1 when the 20 bytes were
// written, else 0; with it, the 4-byte result (0 when it did not come).
// Ok (when given) tells whether the call went through.
std::int32_t PipeSendCall(TServiceType service, std::int32_t msg, std::int32_t wParam,
                          std::int32_t lParam, bool waitResult, std::int32_t timeout,
                          bool* ok = nullptr);
// A text request with its counted reply. With Pipe given, a held client is
// reused, or a new one is stored there for reuse; without, a client is
// made for this call alone. False (Reply '') when anything failed.
bool PipeSendText(TServiceType service, std::int32_t code, std::string& reply,
                  const TPipeTextArgs& args, std::unique_ptr<TPipeClient>* pipe = nullptr,
                  std::int32_t timeout = 0);
// The text calls of the services: 4107 SMTP, 4105 Calendar, 4106 Control,
// 4111 IM with a function name and up to four arguments; 4112 Control with
// eight.
bool PipeCallSMTP(std::string& reply, std::string_view function, std::string_view a1 = {},
                  std::string_view a2 = {}, std::string_view a3 = {}, std::string_view a4 = {});
bool PipeCallCalendar(std::string& reply, std::string_view function, std::string_view a1 = {},
                      std::string_view a2 = {}, std::string_view a3 = {}, std::string_view a4 = {});
bool PipeCallControl(std::string& reply, std::string_view function, std::string_view a1 = {},
                     std::string_view a2 = {}, std::string_view a3 = {}, std::string_view a4 = {});
bool PipeCallIM(std::string& reply, std::string_view function, std::string_view a1 = {},
                std::string_view a2 = {}, std::string_view a3 = {}, std::string_view a4 = {});
bool PipeCallControlExt(std::string& reply, const TPipeTextArgs& args);

// Request 4098: Stats zeroed, then (when Running) filled from the reply.
// True when the request was written and the whole reply came.
bool PipeGetStatistics(TServiceType service, TStatistics& stats, bool running,
                       std::int32_t timeout = 0);
// Request 4102; true when it was written and the 4-byte reply came.
bool PipeSetStatistics(TServiceType service, const TStatistics& stats, bool running,
                       std::int32_t timeout = 0);
// Request 4110 with "<service>;<kind>"; '' when anything failed.
std::string PipeGetSessions(TServiceType service, std::uint8_t kind, std::int32_t timeout = 0);
// Request 4100; false (Stats zeroed) when it failed.
bool PipeGetMigrateStatistics(TServiceType service, TMigrateStatistics& stats,
                              std::int32_t timeout = 0);
// Request 4108: true when the service answered "1".
bool PipeAliveCheck(TServiceType service, std::int32_t timeout = 0);

// ---------------------------------------------------------------------------
// Server side

// The thread of one pipe connection: reads requests one after another and
// answers each, until the client closes, the time-out passes or it is
// stopped. A length above kMaxPipeCountedLength closes the connection.
class TServerPipeServerThread : public TPipeServerThread {
  public:
    using TPipeServerThread::TPipeServerThread;
    ~TServerPipeServerThread() override {
        Stop();
        TerminateAndWait();
    }

  protected:
    void Execute() override;
};

// The OnClient routine of the pipe server: a TServerPipeServerThread for
// the connection, made under global lock 0.
void CreatePipeServerThread(std::unique_ptr<TPipeServerThread>& thread,
                            std::unique_ptr<TPipeServer>& pipe);
// Starts the process's pipe server on the pipe of RunningServiceType's
// process name (Name overrides it when given). False when the pipe folder
// is unknown or it already runs.
bool StartPipeServer(std::string_view name = {});
// Stops the pipe server: the wait thread and every connection thread are
// stopped and joined and the pipe file is removed.
void StopPipeServer();
// Whether the pipe server's listener is bound.
bool PipeServerListening();

}  // namespace corvane
