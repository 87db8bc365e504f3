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

void SendLogoutToServices(TIMConnection&) {}

void LogIMMessage(const TIMConnection&) {}

void LogIMPresence(const TIMConnection&) {}

bool SendToRemoteServer(TIMConnection*, std::string_view, std::string_view, std::string_view,
                        bool) {
    return false;
}

}  // namespace corvane
