// The central log: every log line of every component goes through WriteLog.
//
// A line has a log kind (TLogType), an identifier (as a rule the calling
// thread's number), a source (who the line is about: a client address, a
// service word, "SYSTEM"), a text, a level and flags. The settings record
// decides whether the kind is logged at that level and which outputs get
// the line:
//   - daily files per kind: the log folder + the kind's file part + the
//     server ID + yyyymmdd + ".log" (logs/s20240105.log), with numbered
//     parts -00, -01, ... under a size limit and optional per-kind write
//     buffering; none while the settings name no log folder (never the
//     working folder);
//   - the local system log;
//   - for error lines, standard error while the process is no daemon
//     (whether or not the system log is on);
//   - remote syslog hosts over UDP (port 514 unless the host says another);
//   - the database log table, through a hook the database layer installs.
// All outputs and the per-kind write state are serialised by global lock
// tlLog; the line is formatted before the lock is taken. The database row
// alone is written after tlLog is left, inside the database gate, so that
// neither the gate nor tlStandard (which the database layer takes) is ever
// waited for while tlLog is held. WriteLog never
// raises and reports nothing: an output that fails is skipped for that line.
//
// Texts from outside (client commands, header values) cannot break the
// layout of a log file: a line is cut at its first LF unless the caller
// asks for the whole text, continuation lines of a whole text begin with a
// blank, and a stray CR (one not ending a line) becomes a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "platform/os/FileNames.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// WriteLog flags.
// Keep every line of the text (continuation lines indented by one blank).
constexpr std::int32_t kLogWholeText = 1;
// Flush request: writes out the kind's buffer and nothing else (callers
// pass ID 0, an empty Source and Text, and Level 3).
constexpr std::int32_t kLogFlush = 2;

// The longest text piece a log line carries.
constexpr std::size_t kMaxLogTextLength = 512000;

// What a log line shows in place of a password or another secret: the
// same text whatever the secret, so no log tells its length.
inline constexpr std::string_view kLogSecretMask = "****";

// The default remote-syslog port.
constexpr std::uint16_t kSyslogPort = 514;

// Logs one line. Level: 1 detail lines, 2 and 3 summary lines (4 counts as
// 3). Nothing happens when Source is empty (unless Flags asks for a flush)
// or when the kind is not logged at that level. The kinds without a file
// part (ltNone, ltOther, ltLDAP, ltPHPError, ltSIPCalls) have no file
// output; their lines reach the other outputs.
void WriteLog(std::int32_t id, TLogType kind, std::string_view source, std::string_view text,
              std::uint8_t level, std::int32_t flags = 0) noexcept;

// The level test of a service's logging level: ltNo never; ltDebug and
// ltDebugSummary for Level 1 to 4; ltSummary for Level 2 to 4; ltExtended
// for any Level but 0, and then *Extended is set.
bool IsLogLevelEnabled(TLoggingType setting, std::uint8_t level, bool* extended = nullptr);

// The kind's file part: "s" for ltSMTP, "antivirus/" for ltAV, ... ; '' for
// the kinds without one (ltNone, ltOther, ltLDAP, ltPHPError, ltSIPCalls) and
// for values outside TLogType.
std::string_view LogKindFilePart(TLogType kind);

// Whether Kind is logged at Level under the current settings. Name gets the
// kind's file part; unless NameOnly, or OnlyIfEnabled with the result
// false, the log folder goes in front and the server ID behind it (not for
// ltIMArchive and ltIMPresence). For the kinds without a file part Name is
// left as the caller set it. *Extended is cleared first and set when the
// level test passes through ltExtended.
bool GetLogFileName(TLogType kind, std::string& name, std::uint8_t level, bool onlyIfEnabled,
                    bool nameOnly, bool* extended = nullptr);

// Name with "-" and Number (at least two digits, '0'-padded) put in front
// of its last '.': "s20240105.log", 3 -> "s20240105-03.log". A name without
// '.' gets them at its end.
std::string MakeNumberedLogName(std::string_view name, std::int32_t number);

// Replaces Name (a day's file name) by the numbered part that takes the next
// write under C_System_Logging_General_LogRotation (KB): from the kind's
// current part number up, the first part whose size in whole KB is not
// above the limit (a missing file counts 0); the kind's part number follows.
// Takes tlLog itself.
void SelectSizeLimitedLogFile(TLogType kind, std::string& name);

// The file line of a log entry: Source padded with blanks to 15 characters,
// " [", ID in upper-case hexadecimal (an even number of digits, at least
// 4), "] ", the time stamp of Now in the form the settings choose, a blank
// and the text (its first line only unless Flags has kLogWholeText or
// Extended is set).
std::string FormatLogLine(std::string_view source, std::int32_t id, std::string_view text,
                          std::int32_t flags, bool extended, TDateTime now);

// Logs a failed call to the operating system or to a loaded library as an
// ltError line of Source "SYSTEM", ID 0, Level 1: "<service word> function
// <FunctionName>(<Parameters>) error <code> : <system text>". Parameters are
// enclosed in "'" unless NoQuotes; ErrorCode 0 stands for the calling
// thread's last system error. Both texts are cut to 255 characters.
void LogFunctionError(std::string_view functionName, std::string_view parameters, bool noQuotes,
                      std::int32_t errorCode) noexcept;

// Logs Text as an ltError line of Source "SYSTEM" with the calling thread's
// number, Level 1; always true. The platform layer's logging hook.
bool LogPlatformMessage(const char* text) noexcept;

// The same for kind ltDNS: the DNS client's query-log callback.
bool LogDnsQuery(const char* text) noexcept;

// ---------------------------------------------------------------------------
// Hooks into code built above the log (platform/rtl/Hook.h). Each is
// installed once at start-up (or by a test) and may be read from any
// thread; an empty hook restores the default. The Set...Proc routines are
// shorthands for a plain function (nullptr removes the hook).

// The database log routine (the database layer's row writer, with its
// connection string, kind, level, server ID, source, ID in hexadecimal, the
// time as yyyy-mm-dd hh:nn:ss and the text's first line); true when the row
// was stored. The log calls it inside the database-access gate when
// C_System_Logging_General_EnableODBCLog is on. It answers false without
// effect when the database layer cannot be started. Without a hook there is
// no database output.
using TLogDatabaseProc = bool (*)(std::string_view connection, TLogType kind, std::uint8_t level,
                                  std::string_view serverID, std::string_view source,
                                  std::string_view threadID, std::string_view timeString,
                                  std::string_view text);
using TLogDatabaseHook =
    THook<bool(std::string_view connection, TLogType kind, std::uint8_t level,
               std::string_view serverID, std::string_view source, std::string_view threadID,
               std::string_view timeString, std::string_view text)>;
TLogDatabaseHook& LogDatabaseHook();
void SetLogDatabaseProc(TLogDatabaseProc proc);
TLogDatabaseProc GetLogDatabaseProc();

// The protocol word of the process's own service, for LogFunctionError.
// Without a hook: the file name of the running program.
using TLogServiceNameProc = std::string (*)();
using TLogServiceNameHook = THook<std::string()>;
TLogServiceNameHook& LogServiceNameHook();
void SetLogServiceNameProc(TLogServiceNameProc proc);
// The word the hook gives, or without a hook the program's file name.
std::string LogServiceName();

// ProgramFileName, the file name of the running program, is in
// platform/os/FileNames.h.

// Whether the process runs as a daemon; error lines go to standard error
// only while it does not. Without a hook: false when the command line has
// the option nodaemon or systray, else true.
using TLogDaemonModeProc = bool (*)();
using TLogDaemonModeHook = THook<bool()>;
TLogDaemonModeHook& LogDaemonModeHook();
void SetLogDaemonModeProc(TLogDaemonModeProc proc);

// The local system log writer (priority 6 information, 3 error). Without a
// hook: syslog(3).
using TLogSystemLogProc = void (*)(int priority, std::string_view line);
using TLogSystemLogHook = THook<void(int priority, std::string_view line)>;
TLogSystemLogHook& LogSystemLogHook();
void SetLogSystemLogProc(TLogSystemLogProc proc);

// A tap that sees every line WriteLog is given (with a Source), before the
// level test and the outputs; for tests and diagnostics. Without a hook:
// nothing. The tap must not call WriteLog.
using TLogTapProc = void (*)(std::int32_t id, TLogType kind, std::string_view source,
                             std::string_view text, std::uint8_t level);
using TLogTapHook = THook<void(std::int32_t id, TLogType kind, std::string_view source,
                               std::string_view text, std::uint8_t level)>;
TLogTapHook& LogTapHook();
void SetLogTapProc(TLogTapProc proc);
TLogTapProc GetLogTapProc();

// The clock of the log's time stamps and file days. Without a hook: Now().
using TLogClockProc = TDateTime (*)();
using TLogClockHook = THook<TDateTime()>;
TLogClockHook& LogClockHook();
void SetLogClockProc(TLogClockProc proc);

// ---------------------------------------------------------------------------
// Remote syslog

// One item of C_System_Logging_Syslog_Server: host, host:port or
// [address]:port (an address with two or more ':' and no brackets is a host
// by itself). False for an empty host or a port that is not a number from 1
// to 65535.
bool ParseSyslogServer(std::string_view item, std::string& host, std::uint16_t& port);

// The remote-syslog datagram of a line: "<190>" + Now as "mmm dd hh:nn:ss"
// (English month) + " corvaned." + the kind's file part with every '/'
// turned into '.' + "[" + ID in decimal + "]: " + Source + " " + the first
// line of Text.
std::string FormatSyslogDatagram(TLogType kind, std::int32_t id, std::string_view source,
                                 std::string_view text, TDateTime now);

// ---------------------------------------------------------------------------
// State

// Drops every kind's write state (buffered lines are lost, as at the end of
// the process) and closes the remote-syslog socket. For the process's end
// and for tests.
void ReleaseLogState();

}  // namespace corvane
