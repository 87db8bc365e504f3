// Reading the header of an Internet message: single fields of a message
// file or of header text held in memory, parameters inside a field value,
// the Content-* fields of a MIME part header, and folding of long lines.
//
// A header is a run of lines "Name: value", continuation lines beginning
// with a blank or a TAB, and an empty line before the body. Field names are
// passed with their colon and usually a trailing blank ("Subject: "); they
// are trimmed and compared without regard to ASCII case at the start of a
// line, so a name without its colon also matches longer names. Readers stop
// after 2,048 lines or 65,535 characters, whichever comes first, and never
// fail: a file that cannot be opened reads as an empty header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SystemFiles.h"

namespace corvane {

// How many occurrences of a field GetHeaderFieldEx returns.
enum TFileHeaderString : std::uint8_t {
    fhsNormal,  // the first occurrence, unfolded and trimmed
    fhsLast,    // the last occurrence
    fhsAll,     // every occurrence as written, each closed by byte 255
    fhsCount    // the number of occurrences as decimal text
};

// The raw Content-* texts of a part header, for callers that need more than
// the short outputs of ReadMimePartHeader.
struct TMIMEHeaderParams {
    std::string ContentTypeLine;  // the whole unfolded "Content-Type:" line
    std::string Disposition;      // the trimmed "Content-Disposition:" value
    std::string ContentID;        // the trimmed "Content-ID:" value
};

// The reading limits shared by the header readers.
constexpr std::int32_t MaxHeaderLines = 2048;
constexpr std::int32_t MaxHeaderChars = 65535;

// The value of FieldName by Mode. The source is HeaderText when it is not
// empty, else the file FileName. With a StartAfter marker, fields are only
// matched after a line beginning with it (compared lower-cased and
// trimmed). fhsAll gives each occurrence's lines with CR LF ends, closed by
// byte 255; fhsCount the count ('0' when absent). Found tells whether the
// field occurred. '' and Found false when neither source can be read.
std::string GetHeaderFieldEx(std::string_view fileName, std::string_view fieldName, bool& found,
                             TFileHeaderString mode, std::string_view startAfter,
                             std::string_view headerText);
// GetHeaderFieldEx without Found.
std::string GetHeaderField(std::string_view fileName, std::string_view fieldName,
                           TFileHeaderString mode = fhsNormal, std::string_view startAfter = {},
                           std::string_view headerText = {});
// The first occurrence of FieldName in the header of the file.
std::string GetFileHeaderField(std::string_view fileName, std::string_view fieldName);
// The first occurrence of FieldName in HeaderText.
std::string GetHeaderFieldFromText(std::string_view headerText, std::string_view fieldName);

// The header lines of the file as the field readers take them from it:
// each line as the text file reads it, up to and including the first empty
// line or the line that passes the reading limits. Opened is false (and
// the list empty) when the file cannot be opened.
std::vector<std::string> ReadHeaderFileLines(std::string_view fileName, bool& opened);
// The first occurrence of FieldName in Lines from ReadHeaderFileLines: the
// value GetFileHeaderField gives for the file as it was when they were read.
std::string GetHeaderFieldFromLines(const std::vector<std::string>& lines,
                                    std::string_view fieldName);

// The value of the first FieldName (ASCII case ignored) that starts the
// header or follows a line feed: the text after the name up to the next
// line feed, with bytes of code 32 or below removed at both ends. '' when
// the name does not occur at a line start, and when no line feed follows
// it. Works for HTTP-style headers too ("Set-Cookie: ").
std::string GetHeaderValue(std::string_view header, std::string_view fieldName);

// The value of the parameter Name=value inside Text (name matched without
// regard to case, value as written). A quoted value is the text between the
// quotes; an unquoted one runs to the next Delim, with quotes removed. With
// WholeName the name must start Text or follow LF, blank, ',', ':' or ';'
// (so "name" does not match inside "filename"). '' when absent, and at
// once for an empty Name.
std::string GetHeaderParam(std::string_view name, std::string_view text, char delim,
                           bool wholeName);

// Reads the header of a message or MIME part from F (positioned at its
// first line) and returns its text: every line read, continuation lines
// and the ending empty line included, each followed by CR LF. Picks out the
// lower-cased content type, the charset, boundary and name parameters and
// the lower-cased transfer encoding (the short outputs are cut to 255
// characters); with Params also the raw Content-* texts. FirstLine, when
// given, is taken as the first header line. With SkipFirstBlankLine the
// first empty line does not end the header: what was read before it is
// discarded and reading goes on.
std::string ReadMimePartHeader(TTextFile& f, std::string& contentType, std::string& charset,
                               std::string& boundary, std::string& name,
                               std::string& transferEncoding, TMIMEHeaderParams* params,
                               std::string_view firstLine, bool skipFirstBlankLine);

// ReadMimePartHeader over the lines that ReadLine gives one by one (each
// without its line end; false once no line is left), for a reader that
// keeps its own place in the file or stops at a line of its choosing.
std::string ReadMimePartHeader(const std::function<bool(std::string& line)>& readLine,
                               std::string& contentType, std::string& charset,
                               std::string& boundary, std::string& name,
                               std::string& transferEncoding, TMIMEHeaderParams* params,
                               std::string_view firstLine, bool skipFirstBlankLine);

// The header text of a message file as ReadMimePartHeader reads it; '' when
// the file cannot be opened.
std::string LoadMessageHeader(std::string_view fileName, bool skipFirstBlankLine = false);

// Folds Line in place: from the start, after every MaxLen characters
// counted from the previous fold, the next blank is replaced by FoldChar
// with CR LF before it. No fold is made among the blanks that end the line,
// so no continuation holds blanks alone. A line of at most MaxLen
// characters, a line without blanks, and any MaxLen below 1 leave Line
// unchanged.
void FoldLongLine(std::string& line, char foldChar, std::int32_t maxLen);

}  // namespace corvane
