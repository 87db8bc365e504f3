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

bool RoomAdminRequest(TIMConnection&) {
    return false;
}

void Discover(const TIMConnection&, std::string_view, std::string_view, TXMPPNode&) {}

void SendLogoutToServices(TIMConnection&) {}

bool SendToRemoteServer(TIMConnection*, std::string_view, std::string_view, std::string_view,
                        bool) {
    return false;
}

}  // namespace corvane
