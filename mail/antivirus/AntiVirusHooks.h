// The installer of the anti-virus code's routines into the delivery seams
// (mail/queue/DeliverySeams.h) and the anti-virus seams
// (mail/antivirus/AntiVirusSeams.h); the mail layer's installer calls it.
#pragma once

namespace corvane {

// Installs the attachment names of the message templates, the scan of the
// incoming queue's anti-virus stage, the engine scan and repair, the
// removal of infected parts, the virus notices and the virus database
// date. Safe to call more than once.
void InstallAntiVirusHooks();

}  // namespace corvane
