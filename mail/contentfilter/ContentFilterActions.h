// The actions of the content filters: ApplyContentFilters runs a filter
// list over one message and, for every active filter whose conditions
// hold, applies its actions in one fixed order (verdicts, external filter,
// reply text, RFC 822 repair, forward, file append, further message,
// answer to the sender, header edits, header and footer, extraction,
// stripping, attachment links, tarpit, recipient flags and folders, score,
// copy, SQL). The header-edit language of EditMessageHeaders serves the
// header action and mailbox delivery.
//
// Message values never steer a path, a line or a statement: an append file
// or extraction folder whose inserted values hold "/" or ".." is refused,
// CR and LF are removed from the values inserted into an appended line,
// extracted names lose every path part, and SQL takes message values as
// literals. Automatic answers never go to a null sender or to an
// automatically submitted message, leave with the null envelope sender and
// "Auto-Submitted: auto-replied", and go to one sender at most once per
// kRespondInterval.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/contentfilter/ContentFilters.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane {

struct TContentFilterRecord;

// How long (in seconds) an answered sender gets no further automatic
// answer of the content filters.
inline constexpr std::int64_t kRespondInterval = 3600;

// Runs Filters over the message in Conn: 0 deliver on, 1 deleted, 2
// rejected. ReplyText and UseReplyText are set by every matching filter
// (its SMTP message or its title). Record is the body-scan record to reuse
// (nullptr: one is made for the call over the global filters); its Keys
// are emptied at the end. A filter whose conditions fail to evaluate
// counts as not matching.
std::uint8_t ApplyContentFilters(TSMTPConnection& conn, std::string& replyText, bool& useReplyText,
                                 const TContentFilters& filters, TContentFilterRecord* record);

// Applies the header-edit Lines to Conn's message file, one edit a line:
// "0Name:value" sets or adds the field, "1Name" removes it (every field
// matching a name with '*' as a wildcard mask), "0^Name:regex||new"
// rewrites an existing field whose value the expression matches ($n the
// groups). Each applied edit writes a new copy and Conn.FileName moves to
// it; the previous copy is deleted from the second edit on, the original
// only with DeleteOld. Returns the number of edits applied.
std::int32_t EditMessageHeaders(TSMTPConnection& conn, std::string_view lines, bool deleteOld);

// The global content filters over Conn (the queue's stage): fltDelete,
// fltReject or fltNone.
TFilterResult ApplyGlobalContentFilters(TSMTPConnection& conn, std::string& reply, bool& useReply,
                                        TContentFilterRecord* record);

// Forgets the senders answered so far (tests).
void ResetContentFilterResponses();

// Installs ApplyContentFiltersHook.
void InstallContentFilterActionHooks();

}  // namespace corvane
