#include "web/WebServerSettings.h"

namespace corvane {

// The reader of the older sectioned site file is not built in yet, so such
// a file is never converted (and never moved aside).
bool ReadLegacyWebSettings(std::string_view /*fileName*/) {
    return false;
}

}  // namespace corvane
