// The services of the server and the process that hosts each of them, and
// the two ways any code hands a service a message.
//
// The server runs as five processes (SMTP, POP3, Control, IM, Calendar);
// every other service lives inside one of them. The table turns a service
// into its protocol words, display name, process name (the name of its
// local pipe) and short name (the argument of the service script and the
// base name of its pid file). SendServiceMessage waits for the result;
// PostServiceMessage does not. Inside the target's own process a message
// goes through the process's message queue; to another process it travels
// over the numbered pipe calls, which the pipe layer plugs in through
// ServicePipeCallHook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// A service's identity in service control, messages, access lists and
// change-log lines; the ordinal is the service number of pipe requests.
enum TServiceType : std::uint8_t {
    stSMTP,
    stPOP3,
    stControl,
    stIM,
    stCalendar,
    stDummy,
    stSocks,
    stLDAP,
    stIMAP,
    stAntivirus,
    stFTP,
    stAntiSpam,
    stSIP,
    stSyncML,
    stWebClient,
    stCalDAV,
    stSMS,
    stSyncPush,
    stCommtouch,
    stTunnels,
    stSIPCall,
    stActiveSync,
    stAntiSpamReports,
    stPurple,
    stNone
};
static_assert(sizeof(TServiceType) == 1);

// The message numbers that the services of this server send each other.
// The receiving service gives each its meaning; WParam picks the action.
// clang-format off
enum : std::int32_t {
    WM_ServiceReload        = 1280,  // 0 reload; 257 before pooled connections close; 256 monitor flush;
                                     // Control: 3 AV update, 4 remote watchdog, 5 task event,
                                     // 6 anti-spam update, 7 FTP sync; SMTP: 1 ETRN; POP3: 1 remote
                                     // accounts; Calendar: 3841/3842 create/drop tables, 3845 upgrade;
                                     // SMTP, POP3: 2, 3, 4 upgrade steps
    WM_ServiceDialUp        = 1290,  // Control: start the dial-up connection
    WM_ServiceReloadAll     = 1299,  // Control: reload every service
    WM_ServiceSpam          = 1440,  // SMTP: 3 compact the anti-spam database
    WM_ServiceQueueWork     = 1536,  // SMTP: mail was queued; POP3: 0-3 download or migration work
};
// The WParam values of WM_ServiceReload that the server itself sends.
enum : std::int32_t {
    SR_Reload               = 0,
    SR_ETRNOrRemoteAccounts = 1,
    SR_UpgradeStep2         = 2,
    SR_AntiVirusUpdate      = 3,  // Control; in SMTP and POP3 an upgrade step
    SR_RemoteWatchdog       = 4,  // Control; in SMTP and POP3 an upgrade step
    SR_TaskEvent            = 5,
    SR_AntiSpamUpdate       = 6,
    SR_FTPSync              = 7,
    SR_MonitorFlush         = 256,
    SR_BeforePoolClose      = 257,
    SR_CreateTables         = 3841,
    SR_DropTables           = 3842,
    SR_CalendarUpgrade      = 3845,
};
// clang-format on

// With AsProtocolWord: the service's own protocol word (Own) or the
// protocol word of the process that hosts it; without: the host process's
// name. Empty for a service without a row; for stNone the file name of the
// running program (protocol words) or empty (process name).
std::string GetServiceName(TServiceType serviceType, bool asProtocolWord, bool own);
// The display name of maintenance-log lines and the API ("POP3&IMAP" for
// stPOP3 and stIMAP, "VoIP" for stSIP).
std::string GetServiceDisplayName(TServiceType serviceType);
// The short name: the service script's argument and the pid file's base
// name ("smtp", "pop3", "control", "im", "cal").
std::string GetServiceShortName(TServiceType serviceType);
// The service of a word, case-insensitively: SMTP, POP3, IMAP, IM, GW,
// Control, FTP, Tunnels, WebMail, SIP, SIPCall, LDAP, SOCKS. Any other word
// (the empty one, "GroupWare") gives stSMTP.
TServiceType StrToServiceType(std::string_view word);
// The process that hosts a service: stSMTP, stPOP3, stControl, stIM or
// stCalendar; stNone for a service no process hosts.
TServiceType HostServiceType(TServiceType serviceType);

// The service this process runs; stNone until the service start-up sets it
// (and always in the administration program). Set once, before the threads
// that read it exist.
TServiceType RunningServiceType() noexcept;
void SetRunningServiceType(TServiceType serviceType) noexcept;

// The file name of the running program, without its folder.
std::string RunningProgramName();

// A numbered call to another service process: Request 4099 waits for the
// 4-byte result, 4096 only delivers. Result gets the target's result; false
// when the target does not run or the call failed.
inline constexpr std::int32_t kPipeCallPostMessage = 4096;
inline constexpr std::int32_t kPipeCallSendMessage = 4099;
using TServicePipeCallHook =
    THook<bool(std::int32_t request, TServiceType serviceType, std::int32_t msg,
               std::int32_t wParam, std::int32_t lParam, std::int32_t& result)>;
// Installed by the pipe layer; until then a message to another process
// fails (0 or false) and the failure is reported through the logging hook.
TServicePipeCallHook& ServicePipeCallHook();

// Hands the message to the service and waits for its result: in the own
// process the queue's handler runs it at once in the calling thread; to
// another process it goes as pipe request 4099. 0 when the target process
// does not run. An exception of a same-process handler reaches the caller.
std::int32_t SendServiceMessage(TServiceType serviceType, std::int32_t msg, std::int32_t wParam,
                                std::int32_t lParam);
// Queues the message for the service without waiting: in the own process
// it goes into the queue's pipe; to another process as pipe request 4096.
// False when the target process does not run or the message could not be
// queued.
bool PostServiceMessage(TServiceType serviceType, std::int32_t msg, std::int32_t wParam,
                        std::int32_t lParam);

}  // namespace corvane
