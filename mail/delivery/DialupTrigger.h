// The dial-up trigger: asks the control service (pipe request 1290) to
// bring the line up when mail waits: when the outgoing and retry queues
// hold the configured number of files, when a message carries a header
// line listed in dialheader.dat, or (once a minute) when a queue file has
// waited the configured number of minutes. Dialling itself is done by the
// control service.
#pragma once

#include <string_view>

namespace corvane {

// The pipe request that asks the control service to dial.
inline constexpr int kDialupRequest = 1290;

// Asks for a dial-up connection when Force is set or one of the queue and
// header tests fires for the queue file MessageFile ('' skips the header
// test). True when the control service took the request; a request it did
// not take is logged and gives false.
bool CheckDialupTrigger(std::string_view messageFile, bool force);

// Whether a header line of MessageFile (whole, letter case ignored) is a
// line of dialheader.dat in the configuration folder. False when either
// file is missing.
bool MatchDialHeader(std::string_view messageFile);

// The once-a-minute age test over the outgoing queue folder: asks for a
// connection when a queue file has waited C_System_Conn_UpOlderthan
// minutes and is newer than the last file that triggered.
void CheckDialupOnAge();

}  // namespace corvane
