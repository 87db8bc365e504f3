#include "imap/IMAPChangeNotices.h"

#include "core/MailServerRecord.h"

namespace corvane {

std::string IMAPChangeInfo(std::string_view path, std::uint32_t uid, std::string_view mailbox,
                           const std::uint32_t* flags) {
    std::string info(path);
    info += ';';
    info += std::to_string(uid);
    info += ';';
    info += mailbox;
    if (flags != nullptr) {
        info += ';';
        info += std::to_string(*flags);
    }
    return info;
}

void SendIMAPChangeNotice(std::string_view account, TNotificationAction action,
                          std::string_view info) {
    if (!MailServer().C_System_Adv_Notification_Active) return;
    SendChangeNotification(stIMAP, account, action, TNotificationType::ntItem, info);
}

void SendPOP3DeletionNotice(std::string_view account, std::string_view fileName) {
    if (!MailServer().C_System_Adv_Notification_Active) return;
    SendChangeNotification(stPOP3, account, TNotificationAction::naDelete,
                           TNotificationType::ntItem, fileName);
}

}  // namespace corvane
