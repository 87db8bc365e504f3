// The hooks that the POP3 and IMAP service fills.
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the service's
// own (the IMAP commands, the download scheduler, the groupware settings
// and constants the service loads); later calls only put them back.
// Called by the start-up in every process.
void InstallIMAPHooks();

}  // namespace corvane
