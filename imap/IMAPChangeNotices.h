// The change notifications of the IMAP and POP3 sessions: every message an
// IMAP command adds to, changes in or removes from a mail folder (APPEND,
// STORE, EXPUNGE, COPY, X-MOVE) and every message a POP3 session deletes
// is announced to the notification listeners, while notifications are
// switched on (C_System_Adv_Notification_Active). Groupware folders are
// announced by the groupware itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/database/ChangeNotifications.h"

namespace corvane {

// The info text of an IMAP item notification: Path, UID and Mailbox (and
// the flag mask in decimal when Flags is given) joined by ';'.
std::string IMAPChangeInfo(std::string_view path, std::uint32_t uid, std::string_view mailbox,
                           const std::uint32_t* flags = nullptr);

// Sends one item notification of the IMAP service for Account (the
// session's log-in address) when notifications are on.
void SendIMAPChangeNotice(std::string_view account, TNotificationAction action,
                          std::string_view info);

// Sends the POP3 service's notification that the maildrop of Account lost
// the message file FileName, when notifications are on.
void SendPOP3DeletionNotice(std::string_view account, std::string_view fileName);

}  // namespace corvane
