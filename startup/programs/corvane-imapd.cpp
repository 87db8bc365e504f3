// corvane-imapd: the POP3 and IMAP service process of an installation. It
// starts the way every service program starts (startup/ServiceProgram.h:
// the daemon options --installdir=DIR, --pid-file=FILE, --nodaemon for a
// run in the foreground, help and version; no start on a folder without an
// installation), builds the POP3 and IMAP service object and runs until
// SIGTERM or SIGINT, then stops in order. With -GWMode (or /GWMode, any
// case) every IMAP session is in groupware mode from its log-in on.
#include "imap/IMAPQuotaCommands.h"
#include "imap/POP3Service.h"
#include "net/service/ServicesUnit.h"
#include "startup/ServiceProgram.h"

int main(int argc, char** argv) {
    using namespace corvane;
    SetIMAPGroupwareMode(HasGWModeSwitch(argc, argv));
    return RunServiceProgram(argc, argv, stPOP3, "POP3", [] {
        TPOP3Form* form = nullptr;
        ServiceApplication().CreateForm(form);
    });
}
