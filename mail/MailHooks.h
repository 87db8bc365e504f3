// The hooks that the mail layer fills: the pattern groups that the access
// lists and listeners of the core layer match against, the read of
// spam.dat at every settings load, and the delivery seams that the mail
// layer's own folders implement (list files, the tarpit, the reverse-DNS
// name, SRS rewriting, message templates and transforms, generated
// messages, the first delivery stages), and the IMAP folder model's shared
// and public folders (mail/imap/IMAPFolderHooks.h).
#pragma once

namespace corvane {

// Installs the delivery routines into their seams (mail/queue/
// DeliverySeams.h): the queue threads, local delivery, the outgoing queue,
// the recipient-list loader and the delivery of generated messages. Tests
// that run with the seam fakes call it to put the real routines back.
void InstallDeliveryHooks();

// Installs the store's hooks (and those below), then the mail layer's, once
// per process; later calls do nothing.
void InstallMailHooks();

}  // namespace corvane
