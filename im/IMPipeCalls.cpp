#include "im/IMPipeCalls.h"

namespace corvane {

THook<std::string(std::string_view, std::string_view, std::string_view)>& SIPReferCallHook() {
    static THook<std::string(std::string_view, std::string_view, std::string_view)> hook;
    return hook;
}

}  // namespace corvane
