#include "web/WebSites.h"

namespace corvane {

// No ISAPI host is built in yet: no extension is ever loaded.
bool LoadISAPIModule(std::string_view /*module*/, TISAPIModules& /*modules*/) {
    return false;
}

}  // namespace corvane
