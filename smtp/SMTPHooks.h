// The hooks that the SMTP service fills: the handlers of the envelope and
// message-transfer commands in the session's command table
// (smtp/SMTPSessionCommands.h).
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the SMTP
// session's MAIL, RCPT, DATA and BDAT handlers, the delivery client's
// thread start and the delivery utilities behind their seams; later calls
// only put the handlers back (tests that replace them call it to restore
// them).
void InstallSMTPHooks();

}  // namespace corvane
