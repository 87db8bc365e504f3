// corvane-calendard: the groupware service process of an installation. It
// starts the way every service program starts (startup/ServiceProgram.h:
// the daemon options --installdir=DIR, --pid-file=FILE, --nodaemon for a
// run in the foreground, help and version; no start on a folder without an
// installation), builds the groupware service object, which serves the
// groupware calls over the local pipe and over BEEP (port 5229, or
// --beepport=N), and runs until SIGTERM or SIGINT, then stops in order.
#include "groupware/service/CalendarService.h"
#include "net/service/ServicesUnit.h"
#include "startup/ServiceProgram.h"

int main(int argc, char** argv) {
    using namespace corvane;
    return RunServiceProgram(argc, argv, stCalendar, "GroupWare", [] {
        TCalendarForm* form = nullptr;
        ServiceApplication().CreateForm(form);
    });
}
