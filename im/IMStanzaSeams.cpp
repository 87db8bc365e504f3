/*
 * Answers each gateway send and each module load with false, whatever the arguments.
 */
#include "im/IMStanzaSeams.h"

namespace corvane {

bool SendToGatewayModule(std::string_view, std::string_view, std::string_view) {
    return false;
}

bool LoadIMModule(std::string_view, std::string_view, std::string_view, std::string_view) {
    return false;
}

}  // namespace corvane
