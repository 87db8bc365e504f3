// The answers of the list server: one generated message per command,
// with the list server's From, the request's answer addresses as To, the
// subject "List server report: " + the answer text, and a plain-text body
// by the kind of answer (the text line, the help text, a listing of lists
// or members, a confirmation request, a welcome or good-bye text).
//
// Template files (help, confirmation, join and leave texts) are expanded
// line by line for the incoming message without the directives that run
// commands or read files. Suppressed answers (L_MaxList) are built and
// thrown away; HELP is always sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TListServerRequest;
struct TUserSetting;

// The kind of a list-server answer.
enum class TResponseType : std::uint8_t {
    rtNone,      // a plain answer: errors, refusals, unknown words
    rtHelp,      // HELP
    rtLists,     // LISTS
    rtWhich,     // WHICH
    rtReview,    // RECIPIENTS, REVIEW
    rtJoin,      // a completed subscription
    rtRights,    // a command refused for missing rights
    rtPassword,  // a wrong command password
    rtConfirm,   // a request waiting for confirmation
    rtLeave,     // a completed unsubscription or mode change
    rtBLWL,      // an updated black or white list
};

// The number of lines of the built-in help text.
inline constexpr int kBuiltInHelpLines = 76;
// The built-in help text, one line per entry.
extern const char* const kBuiltInHelp[kBuiltInHelpLines];

// The From value of the list server's answers: the first '|'-part of
// M_HeaderValue (in angle brackets when it has none) when M_SetValue is
// on; else "<" + its first alias + "@" + the domain of the list-server
// address + ">", after M_Name and a blank when M_Name is set.
std::string ListServerFrom(const TListServerRequest& request);

// Builds and sends the answer of Kind with Text for Request to
// Request.ReplyTo (for rtJoin and rtLeave also to the list's owners when
// the list asks to be told); with Suppress (and Kind not rtHelp) the
// message is built and deleted. Text is the answer sentence, the address
// asked about (rtWhich) or the list address (rtReview). A file that cannot
// be written sends nothing and is logged.
void SendListServerReport(TListServerRequest& request, TResponseType kind, std::string_view text,
                          bool suppress);

// The body of the answer of Kind with Text, as SendListServerReport
// writes it before dot-stuffing (lines ended by CR LF).
std::string ListServerReportBody(TListServerRequest& request, TResponseType kind,
                                 std::string_view text);

}  // namespace corvane
