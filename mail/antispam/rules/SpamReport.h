// The result of the rule engine written into the message: the "X-Spam-"
// fields of the add_header templates, the report message that wraps a spam
// message when report_safe asks for it, and the subject tag.
//
// Templates (add_header values and the report lines) are expanded with the
// engine's tags: _HITS_, _REQD_, _YESNO_, _YESNOCAPS_, _STARS(c)_,
// _TESTS(sep)_, _TESTSSCORES(sep)_, _SUMMARY_, _PREVIEW_, _DATE_,
// _HOSTNAME_, _CONTACTADDRESS_, _BAYES_, _AUTOLEARN_, _VERSION_ and
// _SUBVERSION_. Tags are read from the template alone, in one pass: text a
// tag puts in (the message preview, rule descriptions, host names) is never
// read for tags again, and neither is any text of the message.
//
// Every file written is a message file in the stored form of the queue
// (mail/delivery/StoredMessage.h): CR LF line ends throughout and lines
// that begin with '.' stuffed once. The wrapped original is copied byte for
// byte, so its own stuffing is kept and never doubled. Each step replaces
// the message file atomically; a step that fails leaves the file as the
// step before left it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antispam/rules/RuleEvaluation.h"

namespace corvane {

// The spam decision of the engine: Score + ExtraScore reaches
// RequiredHits. Compared in hundredths of a point (the unit of the
// pipeline's scores), so that a sum of rule scores that should equal the
// required score but lies a rounding error below it still counts as
// reaching it.
bool IsSpamTotal(double score, double extraScore, double requiredHits);

// Template expanded with the tags for Record (its rule set's settings,
// parameters, hit list and plain text) and the total Score. ForReport:
// the text is a report (kept as it is); otherwise a header value, folded
// after every 78 characters at the next blank when fold_headers is on (a
// TAB after CR LF), and at 900 when it is off and the value would make a
// line longer than a mail line may be. Text that is no tag, and a written
// form of a parameterised tag other than the first of that tag in the
// template, stays as it is.
std::string ExpandReportTemplate(const TSAMessageRecord& record, double score,
                                 std::string_view templ, bool forReport);

// The report message of Record's message file, written to TargetName
// (replaced atomically): From, To, Subject, Date and Message-Id of the
// message, a multipart/mixed body whose first part is the report template
// expanded and whose second part is the message byte for byte, typed by
// ReportSafe (1 message/rfc822, 2 text/plain, other values no type). A
// message file that still ends with the line "." of a transfer keeps that
// line after the wrapper. False, TargetName unchanged, when the message
// cannot be read or the target cannot be written.
bool BuildSpamReportMessage(const TSAMessageRecord& record, double score,
                            std::string_view targetName);

// Writes the engine's result into Record's message file for the total
// Score: the report wrapper (spam with report_safe above 0), the X-Spam-
// fields of the add_header templates that fit the decision (after the last
// header line of the file as it then is), and for spam with
// rewrite_subject the Subject replaced in place by the subject tag and the
// decoded subject (a missing Subject is added; non-ASCII text as encoded
// words). True when every step that applied succeeded; a failed step is
// logged and leaves the file as the steps before left it.
bool WriteSpamHeaders(TSAMessageRecord& record, double score);

// Installs WriteSpamHeaders into SpamWriteHeadersHook. Called by the mail
// layer's installer.
void InstallSpamReportHooks();

}  // namespace corvane
