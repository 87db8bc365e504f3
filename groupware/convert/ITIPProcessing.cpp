#include "groupware/convert/ITIPProcessing.h"

namespace corvane {

std::string ProcessITIP(TGWSessionObject& session, std::int32_t /*index*/,
                        const std::string& /*sessionID*/, const std::string& /*eventID*/,
                        const std::string& /*data*/, const std::string& /*method*/) {
    session.LastError = 4;
    return {};
}

}  // namespace corvane
