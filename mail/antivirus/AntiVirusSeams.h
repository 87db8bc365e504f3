// The seams between the scan of a message and the anti-virus code that
// comes after it: the integrated engines, the repair of a file, the removal
// of infected parts from a message and the virus notices. Each is one hook
// (platform/rtl/Hook.h) that the code implementing it installs from the
// mail layer's installer; until then each answers as its contract says
// under "unset", never reporting work as done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/antivirus/ExternalScanners.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// Scans File with every enabled integrated engine (called inside the
// anti-virus gate). VirusName gets the name found; Status gets bit 0 for a
// virus and bit 1 for password-protected content. Unset: avrClean (no
// engine enabled).
using TAVScanFileHook = THook<TAVScanResult(TLogType logKind, std::string_view file,
                                            std::string& virusName, std::uint32_t& status)>;
TAVScanFileHook& AVScanFileHook();

// Lets an engine repair the infected File in place; true when it did.
// Unset: false.
using TAVRepairFileHook = THook<bool(std::string_view file)>;
TAVRepairFileHook& AVRepairFileHook();

// Rewrites MessageFile without the items of List whose Action is
// aaRemovable (a repaired copy, where one exists, takes the part's place);
// with RenameMode the parts are renamed by NameMask instead (an empty mask
// drops them), RemoveAll takes every named part, and KeptCopy (may be
// nullptr) receives the name of a copy of the original. True when every
// infected item was removed; false when an item needs the whole message
// refused or nothing could be removed. Unset: false.
using TRemoveInfectedAttachmentsHook =
    THook<bool(std::string_view messageFile, TAttachmentList& list, bool renameMode, bool removeAll,
               std::string_view nameMask, std::string* keptCopy)>;
TRemoveInfectedAttachmentsHook& RemoveInfectedAttachmentsHook();

// Sends the virus notices the settings enable (administrator, sender,
// recipients) for the message of Conn (nullptr without a transaction
// record). Unset: no notice.
using TSendVirusNotificationsHook =
    THook<void(const TSMTPConnection* conn, std::string_view messageFile,
               const TAttachmentList& list, std::string_view virusName, std::int32_t code)>;
TSendVirusNotificationsHook& SendVirusNotificationsHook();

}  // namespace corvane
