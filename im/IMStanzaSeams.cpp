#include "im/IMStanzaSeams.h"

namespace corvane {

bool FindServiceNode(std::string_view, std::string_view, std::string_view, TServiceNode&) {
    return false;
}

bool IsServiceDomain(std::string_view, std::string_view) {
    return false;
}

bool ServiceAccessAllowed(TPrivacyCheck, const TIMConnection&, const TServiceNode&) {
    return true;
}

bool SendToGatewayModule(std::string_view, std::string_view, std::string_view) {
    return false;
}

bool RoomMessage(TIMConnection&) {
    return false;
}

void RoomPresenceEntry(TIMConnection&) {}

bool IsPrivacyBlocked(TPrivacyCheck, std::string_view, std::string_view) {
    return false;
}

bool GetContactPresence(std::string_view, std::string_view, std::int32_t, bool) {
    return false;
}

void BuildPresenceStanza(const TIMSessionObject&, std::string_view, std::string_view,
                         std::string_view, std::string&) {}

void LastActivity(std::string_view, std::string_view) {}

void BroadcastPresence(TIMConnection&, bool) {}

void HandlePresenceSubscription(TIMConnection&, std::string_view, bool) {}

void LogIMMessage(const TIMConnection&) {}

void LogIMPresence(const TIMConnection&) {}

bool SendToRemoteServer(TIMConnection*, std::string_view, std::string_view, std::string_view,
                        bool) {
    return false;
}

}  // namespace corvane
