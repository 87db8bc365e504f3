// The hooks that the IMAP folder model fills for the layers below it and
// for delivery: shared folders by name for the anti-spam code, shared and
// public folder targets of local delivery (only where the recipient holds
// the insert right), the account store's publication of shared accounts
// and its rights conversion, and the refresh of the archive name and the
// shared-folder table at every settings load.
#pragma once

namespace corvane {

// Sets those hooks; installing again replaces them (the settings hook runs
// once per load). Called by the mail layer's installer in every process.
void InstallIMAPFolderHooks();

}  // namespace corvane
