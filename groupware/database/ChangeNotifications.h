// Change notifications: one short text line per change of a mailbox item, a
// folder or a groupware item, sent as a UDP datagram to every listener of
// the installation (the hosts of C_System_Adv_Notification_Host and, when
// C_PushServer_Active is on, the push server).
//
// The line is the sending service's protocol word, the path, the action
// word, the kind word and the info text, joined by ";" and ended by CR LF:
//     GroupWare;user@dom;add;folder;Projects;E\r\n
// Senders call SendChangeNotification only while
// C_System_Adv_Notification_Active is on; the routine itself does not test
// it.
//
// The listener list is built by the first notification and kept for the
// life of the process: a changed host setting takes effect after a restart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/service/ServiceTable.h"

namespace corvane {

enum class TNotificationAction : std::uint8_t { naAdd, naDelete, naUpdate };
enum class TNotificationType : std::uint8_t { ntItem, ntFolder };

// "add", "delete", "update"; '' for any other value.
std::string_view NotificationActionWord(TNotificationAction action);
// "item", "folder"; '' for any other value.
std::string_view NotificationKindWord(TNotificationType kind);

// The whole datagram of one change (with its CR LF). A service without a
// protocol word gives a line that begins with ";".
std::string BuildChangeNotification(TServiceType serviceType, std::string_view path,
                                    TNotificationAction action, TNotificationType kind,
                                    std::string_view info);

// Sends the line to every listener in list order, each send on its own (a
// failed one does not stop the others). Nothing when there is no listener
// setting or Path is empty. Lines of concurrent senders never interleave,
// and every listener sees them in the same order. True when the line was
// handed to at least one listener; never raises.
bool SendChangeNotification(TServiceType serviceType, std::string_view path,
                            TNotificationAction action, TNotificationType kind,
                            std::string_view info);

// Builds the listener list when it is empty and returns its length: one UDP
// socket per trimmed, non-empty ";"-entry of the host setting (host,
// host:port, a.b.c.d:port or [v6]:port; port 0 without one), then the push
// server (the node host when the path settings enable it, else the server
// host name, with C_PushServer_Port). Callers hold tlStandard.
std::int32_t ConnectNotificationListeners();

// Closes and forgets the listeners, so that the next notification builds
// the list from the settings again. Only while no notification is being
// sent (the end of the process, tests).
void ReleaseNotificationListeners();

// Sets mail delivery's change notice (a message added to a mailbox folder)
// to send an SMTP item notification.
void InstallChangeNotificationHooks();

}  // namespace corvane
