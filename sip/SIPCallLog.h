// The call logs: one text line per finished call in the system call log
// and in the monthly call log of each of the server's own users taking
// part (mailbox folder + "~sip/calls/yyyymm.log"), which the redial code
// reads back.
//
// A line holds 13 blank-separated fields ended by CR LF: the start
// ("yyyy-mm-dd hh:nn:ss"), the duration ("hh:nn:ss", wrapping at 24
// hours), caller, callee, the last code (3 digits: padded with '0' or
// cut), the status name, "IN" or "OUT", the source address, the Call-ID,
// the callee address, the gateway, and the URL-encoded caller and callee
// names. An empty field leaves two blanks in a row.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"
#include "sip/SIPCalls.h"

namespace corvane {

// The per-user log folder below a mailbox folder.
inline constexpr std::string_view kSIPUserCallsFolder = "~sip/calls/";

// The name of Status as the log writes it ('' for scsNone).
std::string_view SIPCallStatusName(TSIPCallStatus status);
// The log line of Call, CR LF included.
std::string FormatCallLogLine(const TSIPCall& call);
// Appends the line of Call to FileName (missing folders are created);
// nothing for an empty name.
void WriteCallLog(const TSIPCall& call, std::string_view fileName);
// The monthly log file of the user account of Address for the month of
// When; '' when Address names no user account with a mailbox folder, or
// when the file would not lie inside that folder.
std::string SIPUserCallLogFile(std::string_view address, TDateTime when);
// The per-user lines of Call, for the month of When: "OUT" for the
// caller, "IN" for each fork (or the callee address without forks).
void WriteUserCallLogs(const TSIPCall& call, TDateTime when);
// Every log of a call that has just ended, as the settings ask.
void LogFinishedCall(const TSIPCall& call);

// Fills the call-log seam of the proxy. Called at start-up.
void InstallSIPCallLogSeams();

}  // namespace corvane
