// Removal of infected parts from a stored message: after a scan marked
// attachments removable (Action aaRemovable), each affected message file is
// rewritten without them. A part is replaced by a short text notice, or by
// the engine's repaired copy in base64; or, on request, given a new name
// or dropped.
//
// The rewrite walks the MIME structure by the same rules as the extraction
// (mail/antivirus/AttachmentExtraction.h) and copies every line it does not
// change as it stands, so every part that stays is byte for byte the same.
// A boundary line is written once. The message file is replaced atomically
// and only when the whole new file was written; a removal that could not
// be done is reported as a failure, so the caller refuses or quarantines
// the message instead of delivering it intact.
#pragma once

#include <string>
#include <string_view>

#include "mail/antivirus/AttachmentExtraction.h"

namespace corvane {

// Mask with its first '*' replaced by Name; a mask without '*' is the new
// name as it stands.
std::string ApplyNameMask(std::string_view name, std::string_view mask);

// The removable item of List (Action aaRemovable) for the part Name of the
// message SourceFile (both compared without regard to case). A PartNumber
// above 0 picks the item of that part when the list has one, so that of
// two parts with the same name only the infected one is taken; otherwise
// the first item of that name. VirusName gets the item's virus name;
// nullptr when none matches.
const TAttachmentObject* FindInfectedAttachment(const TAttachmentList& list,
                                                std::string_view sourceFile, std::string_view name,
                                                std::int32_t partNumber, std::string& virusName);

// Rewrites every message file that List's items come from. RenameMode
// renames infected parts by NameMask (a '*' standing for the part's name),
// or drops them when the mask is empty; otherwise they are replaced (by
// the repaired copy where the item has one). RemoveAll treats every named
// part as infected. KeptCopy, when given, is cleared and then receives the
// path (message file + ".tmp") where the untouched message was kept. True
// when every message was rewritten without its infected parts; false when
// the list holds no removable item, any item that requires the whole
// message to be refused, or when a message could not be rewritten (it is
// then left as it was).
bool RemoveInfectedAttachments(TAttachmentList& list, bool renameMode, bool removeAll,
                               std::string* keptCopy, std::string_view nameMask);

}  // namespace corvane
