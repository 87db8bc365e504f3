// Taking a stored message apart into its attachments: every MIME part, every
// uuencoded block and, on request, the whole message become one
// TAttachmentObject each, and each part is decoded into a file of its own in
// a working folder, so that scanners can read it as an ordinary file.
//
// The message file is in the stored form (dot-stuffed, as DATA carries it),
// so one leading '.' of every body line is removed before it is decoded.
// Lines of any length are read whole and bytes pass unchanged, so a part
// file holds exactly the decoded bytes of the part.
//
// Part files never take their names from the message: each is a new unique
// name inside the working folder (created exclusively, so no existing file
// or link is followed), keeping only a short plain extension of the part's
// name. The part's own name, decoded and cleaned, is kept as data in
// `Name`. No file is ever written outside the working folder, whatever a
// MIME name or a uuencode "begin" line says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/ShortString.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// What the anti-virus scan decided for one item.
enum : std::uint8_t {
    aaNothing = 0,    // clean, or not looked at
    aaRefuse = 1,     // infected: the whole message must be refused
    aaRemovable = 2,  // infected, and the part may be removed from the message
};

// One extracted part of a message.
class TAttachmentObject : public TObject {
  public:
    std::string Name;             // shown name (decoded, cleaned); '' for uuencoded blocks
    std::string FileName;         // absolute path of the file holding the part
    std::string ContentType;      // value of the part's "Content-Type: " field
    std::string ContentID;        // value of the part's "Content-ID: " field
    ShortString<255> SourceFile;  // the message file the item comes from
    std::int32_t Size = 0;        // bytes in FileName after writing; 0 until then
    bool IsBody = false;          // whole message, single body, nameless or uuencoded part
    std::uint8_t Action = aaNothing;
    bool OwnsFile = false;  // written by the extraction; deleted when the scan ends
    std::string VirusName;  // set by the scan
    bool HasCleanCopy = false;
    ShortString<255> CleanFile;  // path of the repaired copy
    // The part file could not be written completely (a failed write, a full
    // disk): its content is not the part's, so a scan of it proves nothing.
    bool Incomplete = false;
    // The place of the part among the leaf parts of its message, counted
    // from 1 in the order the MIME walk meets them (nameless and skipped
    // leaves count too); 0 for uuencoded blocks and the whole message. It
    // tells two parts of the same name apart when infected parts are
    // removed.
    std::int32_t PartNumber = 0;
};

// The items of one message in message order; empty when nothing was
// extracted.
using TAttachmentList = std::vector<std::unique_ptr<TAttachmentObject>>;

// The most items the MIME walk and the uuencode pass make for one message
// (the whole-message item comes on top).
constexpr std::int32_t kMaxAttachmentItems = 201;

// Name without the characters below 0x20 and without '"', '\'', '*', '/',
// ':', '<', '>', '?', '\\' and '|'.
std::string StripInvalidFileNameChars(std::string_view name);

// Splits the stored message MessageFile into List (which is emptied first).
// TempFolder is the working folder, ending with '/'; it is created when a
// part file is written. Mode 0 gives the MIME parts and uuencoded blocks, 1
// those and an item for the whole message, 2 (and above) only the
// whole-message item, without reading the message. NamesOnly makes the
// items without writing any part file (FileName then is the path the part
// would have, Size 0, OwnsFile false); an empty TempFolder writes nothing
// either. NoHtmlName gives a nameless text/html part no generated ".html"
// name. KeepNames and ShareFlag are accepted for callers of the old
// interface and change nothing: part files always get fresh names. A
// message that cannot be opened gives nothing in modes 0 and 1. A part file
// that cannot be created skips its part; such parts and parts whose file
// could not be written completely are counted in WriteFailures, when given
// (written parts of the second kind stay in the list with Incomplete set).
void ExtractMessageAttachments(std::string_view messageFile, std::string_view tempFolder,
                               TAttachmentList& list, bool shareFlag, bool namesOnly,
                               bool keepNames, bool noHtmlName, std::uint8_t mode,
                               std::int32_t* writeFailures = nullptr);

// The names of the MIME parts of MessageFile (mode 0, names only, no
// working folder) joined with ", " in message order; '' when there are none
// or the file cannot be read. Writes no file.
std::string GetAttachmentNames(std::string_view messageFile);

}  // namespace corvane
