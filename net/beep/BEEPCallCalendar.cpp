#include "net/beep/BEEPCallCalendar.h"

#include "platform/codec/Base64.h"

namespace corvane {

std::string BuildCalendarCallPayload(std::string_view name, std::string_view a1,
                                     std::string_view a2, std::string_view a3,
                                     std::string_view a4) {
    std::string payload = Base64Encode(name);
    for (std::string_view a : {a1, a2, a3, a4}) {
        payload += ';';
        payload += Base64Encode(a);
    }
    return payload;
}

bool BEEPCallCalendar(TBEEPSession& session, std::string& reply, std::string_view name,
                      std::string_view a1, std::string_view a2, std::string_view a3,
                      std::string_view a4, std::string* errorText) {
    reply.clear();
    if (errorText != nullptr) errorText->clear();
    const std::string payload = BuildCalendarCallPayload(name, a1, a2, a3, a4);
    if (!BEEPSendMessage(payload, "MSG", kGroupwareBEEPContentType, session)) return false;
    std::string frame;
    if (!BEEPReceiveFrame(session, frame)) return false;
    std::string keyword, contentType;
    BEEPParseMessage(frame, keyword, contentType);
    if (keyword != "RPY") {
        if (errorText != nullptr) *errorText = std::move(frame);
        return false;
    }
    reply = std::move(frame);
    return true;
}

}  // namespace corvane
