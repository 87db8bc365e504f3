// corvane-imd: the IM and SIP service process of an installation. It
// starts the way every service program starts (startup/ServiceProgram.h:
// the daemon options --installdir=DIR, --pid-file=FILE, --nodaemon for a
// run in the foreground, help and version; no start on a folder without an
// installation), builds the IM and SIP service object and runs until
// SIGTERM or SIGINT, then stops in order.
#include "im/IMService.h"
#include "net/service/ServicesUnit.h"
#include "startup/ServiceProgram.h"

int main(int argc, char** argv) {
    using namespace corvane;
    return RunServiceProgram(argc, argv, stIM, "IM", [] {
        TIMForm* form = nullptr;
        ServiceApplication().CreateForm(form);
    });
}
