// The sender of the messages the server writes itself, and the two helper
// daemons that run beside the server as processes of their own: the
// message classification daemon of the anti-spam engine (stCommtouch) and
// the instant-messaging gateway script (stPurple).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "net/service/ServiceTable.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The primary domain (the first domain of the domain table); installed by
// the store's hook installer (InstallStoreHooks), which answers the primary
// host name while the table is empty. Without it the primary host name of
// the settings stands in.
using TPrimaryDomainHook = THook<std::string()>;
TPrimaryDomainHook& PrimaryDomainHook();

// Composes a message from the texts and delivers it (the mail queue's
// SendGeneratedMessage); installed by the delivery start-up. True when it
// was queued; without it nothing is sent.
using TSendGeneratedMessageHook = THook<bool(std::string_view from, std::string_view to,
                                             std::string_view subject, std::string_view body)>;
TSendGeneratedMessageHook& SendGeneratedMessageHook();

// The From value of the server's own messages: the display name
// C_Mail_SMTP_Delivery_DaemonName (one RFC 2047 "utf-8" B word when it
// holds a byte of 128 or more), a blank and "<" + DaemonAlias + "@" +
// Domain + ">" (the primary domain when Domain is empty).
std::string GetSystemSender(std::string_view domain);

// The program, its parameters and its pid file, relative to the
// installation folder; false for a type that is no helper daemon.
bool GetHelperDaemonCommand(TServiceType serviceType, std::string& program, std::string& params,
                            std::string& pidFile);

// Starts the helper daemon of ServiceType as a child process (not waited
// for, inherited descriptors kept) and keeps its pid (0 when it ended
// within 2 s) and pid file in Info. True for the two helper types, also
// when the start failed; false for any other type, which does nothing.
bool StartHelperDaemon(TServiceType serviceType, TProcessInformation& info);

// Whether the helper of Info runs: its own child when it has not ended
// within 1 s; else (Pid becomes 0) the process named by the pid file, when
// that is above 1 and exists. False for other types.
bool IsHelperDaemonRunning(TProcessInformation& info);

// Stops the helper of Info: its own child is given 1 s and then killed
// (signal 9) and reaped; otherwise the process named by the pid file gets
// signal 15, but only when it is that helper (its /proc executable or
// command line names the helper's program), so a stale pid file never
// stops an unrelated process. Pid is 0 afterwards.
void StopHelperDaemon(TProcessInformation& info);

}  // namespace corvane
