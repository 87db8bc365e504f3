// The notices sent when a scan found a virus: to the administrator of the
// primary domain, to the recipients and to the sender, each a message of
// its own written by the server. A notice is a multipart report
// (report-type virus-report) with a text part, from an editable template
// or the built-in wording, and the header of the scanned message; a
// template with "$$set..." header directives makes the whole notice
// instead, without the report parts.
//
// Files in the configuration folder, by kind: the templates
// virusmsgadmin.txt, virusmsgrecipient.txt and virusmsgsender.txt (each
// falling back to virusmsg.txt), and the bypass lists
// virusmsgadminbypass.txt, virusmsgrecipientbypass.txt and
// virusmsgsenderbypass.txt (list files: addresses, domains, IP patterns).
//
// A notice never goes to the null sender. Most infected mail carries a
// forged sender, so the sender notice goes only to an envelope sender that
// the transaction names (never "<>"); without a transaction record the
// From address of the message is taken only when it is in a local domain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

enum TAVNotifyType : std::uint8_t {
    avnAdmin = 0,
    avnSender = 1,
    avnRecipient = 2,
};

// The template file, its fallback and the bypass list of Kind (file names
// in the configuration folder).
std::string VirusNoticeTemplateName(TAVNotifyType kind);
std::string VirusNoticeBypassName(TAVNotifyType kind);

// Whether the notice is kept from the message of Conn by the list file
// BypassFile (in the configuration folder unless absolute): true when the
// file exists and a line matches a recipient, the sender or the client
// address. A missing file bypasses nothing.
bool IsVirusNoticeBypassed(const TSMTPConnection& conn, std::string_view bypassFile);

// Writes the notice of Kind about MessageFile into NoticeFile. Conn is the
// transaction record or nullptr. True when the notice was written; false
// when the kind's bypass list matched or the file could not be written
// completely (nothing is left behind then).
bool SendVirusNotification(std::string_view messageFile, std::string_view noticeFile,
                           const TSMTPConnection* conn, std::string_view virusName,
                           TAVNotifyType kind, std::int32_t code);

// The envelope recipients of a notice of Kind, each followed by ';'; ''
// when there is nobody to tell.
std::string VirusNoticeRecipients(std::string_view messageFile, const TSMTPConnection* conn,
                                  TAVNotifyType kind);

// Builds the recipients of one notice, writes it next to MessageFile and
// delivers it. Nothing is sent when the message file is gone, nobody is to
// be told or the notice was not written.
void SendVirusNoticeOfType(std::string_view messageFile, const TSMTPConnection* conn,
                           std::string_view virusName, TAVNotifyType kind, std::int32_t code);

// The notices that the settings enable, in this order: the administrator
// (C_AV_Action_InfoToAdmin), the recipients (C_AV_Action_InfoToRecipient),
// the sender (C_AV_Action_InfoToSender). Code is printed when no virus
// name is known.
void SendVirusNotifications(std::string_view messageFile, const TSMTPConnection* conn,
                            std::string_view virusName, std::int32_t code);

}  // namespace corvane
