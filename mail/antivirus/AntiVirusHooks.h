// The installer of the anti-virus code's routines into the delivery seams
// (mail/queue/DeliverySeams.h); the mail layer's installer calls it.
#pragma once

namespace corvane {

// Installs the attachment names of the message templates and the scan of
// the incoming queue's anti-virus stage. Safe to call more than once.
void InstallAntiVirusHooks();

}  // namespace corvane
