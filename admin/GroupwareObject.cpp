#include "admin/GroupwareObject.h"

#include "net/pipe/PipeUnit.h"

namespace corvane {

TGroupWare::~TGroupWare() {
    BEEPDisconnect(Session);
}

bool TGroupWare::Connect(std::string_view host, bool useTLS) {
    if (Connected) BEEPDisconnect(Session);
    Connected =
        BEEPConnect(host, kGroupwareBEEPPort, Session, useTLS, false, "", 0, "", "", &Options);
    return Connected;
}

bool TGroupWare::Disconnect() {
    const bool result = BEEPDisconnect(Session);
    Connected = false;
    return result;
}

std::string TGroupWare::FunctionCall(std::string_view name, std::string_view a1,
                                     std::string_view a2, std::string_view a3,
                                     std::string_view a4) {
    std::string reply;
    if (Connected) {
        BEEPCallCalendar(Session, reply, name, a1, a2, a3, a4, &LastError);
    } else {
        PipeCallCalendar(reply, name, a1, a2, a3, a4);
    }
    return reply;
}

std::span<const TMethodRow> TGroupWare::MethodTable() const {
    static constexpr TMethodRow kRows[] = {
        Method<&TGroupWare::FunctionCall>("FunctionCall"),
        Method<&TGroupWare::Connect>("Connect"),
        Method<&TGroupWare::Disconnect>("Disconnect"),
    };
    return kRows;
}

std::string TChallengeResponse::FunctionCall(std::string_view name, std::string_view a1,
                                             std::string_view a2, std::string_view a3) {
    std::string reply;
    PipeCallSMTP(reply, name, a1, a2, a3, "");
    return reply;
}

std::span<const TMethodRow> TChallengeResponse::MethodTable() const {
    static constexpr TMethodRow kRows[] = {
        Method<&TChallengeResponse::FunctionCall>("FunctionCall"),
    };
    return kRows;
}

}  // namespace corvane
