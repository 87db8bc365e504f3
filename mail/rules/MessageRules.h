// The message rules: the rule files "filter.dat" of the server, of each
// local domain and of each account (or the account's numbered file in
// "antispam/"), run over one message. A rule is a pattern (sender address,
// domain, IP mask or pattern group) or a condition on the message, with an
// action digit and an optional item list (title, folder, header, flags,
// copy, forward, continue). A matching rule sets the verdict of the whole
// message (global file) or of the recipients it concerns (domain and
// account files) through the accessors of mail/queue/RecipientAttributes.h.
//
// Rule files are read afresh on every run; conditions are answered by the
// content-filter evaluator, with every body and attachment condition of a
// file collected before the single scan of the message body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/DeliverySeams.h"

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// Which verdicts a run of a rule file sets: the whole message (the global
// file), the recipients of one domain, or one recipient.
enum class TRuleScope : std::uint8_t { Message, Domain, Account };

// Runs the global rules (when C_Mail_Filter_BW_Enable is on) and then the
// domain and account rules of every local recipient: 0 no decision, 1 the
// rules decided for some recipients, 2 the message is rejected. A local
// recipient's 1 or 2 counts only when every local recipient got the same
// value. Title receives the last non-empty title met.
std::uint8_t ApplyMessageRules(TSMTPConnection& conn, std::string& title);

// RunRuleFile of FileName in the message scope.
std::uint8_t RunGlobalRules(TSMTPConnection& conn, std::string_view fileName,
                            std::string_view bypassFile, std::string* title);
// 0 when Domain is not local; otherwise RunRuleFile of the domain's
// filter.dat in the domain scope for recipient RecipientIndex.
std::uint8_t RunDomainRules(TSMTPConnection& conn, std::string_view domain,
                            std::string_view bypassFile, std::int32_t recipientIndex,
                            std::string* title);
// 0 when the account's B&W-list number is 0 or it has no rule file;
// otherwise RunRuleFile of AccountRuleFile in the account scope.
std::uint8_t RunAccountRules(TSMTPConnection& conn, const TUserSetting& account,
                             std::string_view domain, std::string_view bypassFile,
                             std::int32_t recipientIndex, std::string* title);
// The rule file of Account in Domain: filter.dat in its mail folder, else
// antispam/NNNNN.dat (its B&W-list number, five digits) in the
// configuration folder; '' when the number is 0 or neither file exists.
std::string AccountRuleFile(const TUserSetting& account, std::string_view domain);

// Runs the rule file FileName for the message in Conn (RecipientIndex: the
// recipient the domain and account scopes concern; an index past the list
// stands for Conn.CurrentRecipient, the recipient being added). 0 when the
// file is missing or cannot be read, or BypassFile (when given) lists the
// message. Title, when given, receives the text of each non-empty title
// item met.
std::uint8_t RunRuleFile(TSMTPConnection& conn, std::string_view fileName,
                         std::string_view bypassFile, TRuleScope scope, std::int32_t recipientIndex,
                         std::string* title);

// The rule files of the SMTP session for the recipient being added
// (Conn.CurrentRecipient): the global file with gabypass.dat, the
// recipient domain's file with dabypass.dat, heloehlo.dat on the HELO name
// (the session tests heloehlobypass.dat itself), or Account's rules with
// uabypass.dat. 0, 1 or 2 as RunRuleFile.
std::uint8_t EvaluateRecipientRules(TSMTPConnection& conn, TRecipientRuleFile kind,
                                    const TUserSetting* account, std::string& title);

// Installs ApplyMessageRulesHook and EvaluateRecipientRulesHook.
void InstallMessageRuleHooks();

}  // namespace corvane
