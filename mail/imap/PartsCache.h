// The MIME parts of one message, kept in temporary files for an IMAP
// session.
//
// FETCH takes a message apart once and keeps each part's content in a
// temporary ".imap" file of the service's temporary folder, so that the
// commands that follow on the same message (BODYSTRUCTURE, then BODY[1],
// BODY[2] ...) need not parse it again. The cache holds one message at a
// time: the caller empties it (Clear) when another message is fetched, and
// the session's cache deletes every file it made when it is destroyed.
//
// Parts are keyed by their number with a leading '.' (".1.2"). One cache
// per session, used only by the session's thread. Beside the files it keeps
// the byte range of every part of the message, so that a section can also
// be sent straight from the message file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/TObject.h"

namespace corvane {

// What the cache knows of a message.
enum TCacheType : std::uint8_t {
    tNoCache,      // another message, or none
    tHeaderCache,  // this message, taken apart in part
    tFullCache,    // this message, taken apart completely
};

// The state of one cached part.
enum TCacheStatus : std::uint8_t {
    statusMIMEonly,    // written by StorePart with Rewrite, still open for appending
    statusFullheader,  // appended to by StorePart without Rewrite
    statusAll,         // a whole part file registered with AddPartFile
};

// Where one MIME part lies in its message file, as byte offsets (the end
// offsets exclusive), so that a section can be sent straight from the file.
struct TMimePartRange {
    std::int64_t HeaderStart = 0;  // the part's MIME header, after its boundary line
    std::int64_t BodyStart = 0;    // the part's content, after the header's empty line
    std::int64_t BodyEnd = 0;      // the end of the content (the line end before the next
                                   // boundary line is not part of it)
    // A message/rfc822 part: where the body of the embedded message starts
    // (so HEADER is BodyStart..TextStart, TEXT is TextStart..BodyEnd); for
    // other parts BodyStart.
    std::int64_t TextStart = 0;
    bool IsMessage = false;    // a message/rfc822 part
    bool IsMultipart = false;  // a multipart (its content ends with its closing boundary line)
};

class TCachedPart : public TObject {
  public:
    std::string FileName;  // the temporary file holding the part
    bool Flag = false;     // the caller's mark (a message/rfc822 part)
    TCacheStatus State = statusMIMEonly;
};

class TPartsCache : public TObject {
  public:
    TPartsCache() = default;
    // Clear: no file of the cache stays behind.
    ~TPartsCache() override;
    TPartsCache(const TPartsCache&) = delete;
    TPartsCache& operator=(const TPartsCache&) = delete;

    // Deletes the file of every part, frees the parts and their ranges, and forgets
    // CurrentKey, Complete and HeadersKept.
    void Clear();
    // tNoCache when Key is not CurrentKey (compared exactly), else
    // tFullCache when Complete, else tHeaderCache.
    TCacheType CheckMessage(std::string_view key) const;
    // Registers FileName (the cache owns it from now on) as the whole part
    // Key with Flag; a part already under Key loses its old file.
    void AddPartFile(std::string_view key, std::string_view fileName, bool flag);
    // Writes Data to the part Key: Rewrite replaces the file's content
    // (state statusMIMEonly, Flag stored), otherwise Data is appended
    // (state statusFullheader, Flag kept). A part in statusFullheader or
    // statusAll is left as it is; a new key gets a new temporary file.
    // False when the file could not be written (the part is then short or
    // missing, and LookupPart may report it missing).
    bool StorePart(std::string_view key, std::string_view data, bool flag, bool rewrite);
    // Finds the part "." + Number: true when it is there, its file exists
    // and AnyState or its state is statusAll; then FileName and Flag are
    // set. FileName is '' otherwise.
    bool LookupPart(std::string_view number, std::string& fileName, bool& flag,
                    bool anyState) const;

    // Records where the part Key lies in the message file CurrentKey,
    // replacing what was recorded for it.
    void SetPartRange(std::string_view key, const TMimePartRange& range);
    // The byte range of the part "." + Number: false when none is recorded.
    bool LookupPartRange(std::string_view number, TMimePartRange& range) const;

    // Every recorded range by its key (".1.2").
    const std::map<std::string, TMimePartRange, std::less<>>& PartRanges() const noexcept {
        return ranges_;
    }

    // The number of parts held.
    std::size_t Count() const noexcept { return items_.size(); }

    std::string CurrentKey;    // the message the cache holds (the caller sets it)
    bool Complete = false;     // the message was taken apart completely
    bool HeadersKept = false;  // every part's MIME header is in a file (not ranges alone)

  private:
    std::map<std::string, std::unique_ptr<TCachedPart>, std::less<>> items_;
    std::map<std::string, TMimePartRange, std::less<>> ranges_;
};

}  // namespace corvane
