// The hooks that the SMTP service fills: the handlers of the envelope,
// message-transfer and service commands in the session's command table
// (smtp/SMTPSessionCommands.h).
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the SMTP
// session's MAIL, RCPT, DATA, BDAT, HELP, EXPN, VRFY, ETRN and ATRN
// handlers, the delivery client's thread start and the delivery utilities
// behind their seams; later calls only put the handlers back (tests that
// replace them call it to restore them).
void InstallSMTPHooks();

}  // namespace corvane
