// The message rules: see MessageRules.h.
#include "mail/rules/MessageRules.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/expr/ExprParser.h"
#include "mail/messages/ListFiles.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/PatternGroups.h"
#include "mail/rules/RuleLines.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// The index that stands for "no particular recipient" while message
// variables are expanded in the message scope.
constexpr std::uint16_t kNoRecipient = 65535;

// Reads the lines of FileName (LF or CR LF); false when it cannot be read.
bool ReadRuleLines(std::string_view fileName, std::vector<std::string>& lines) {
    std::ifstream in{std::string(fileName), std::ios::binary};
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return true;
}

// A signed decimal item value; 0 when it is no number.
std::int32_t ItemNumber(std::string_view value) {
    std::int32_t n = 0;
    const char* first = value.data();
    const char* last = first + value.size();
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, n);
    return (r.ec == std::errc() && r.ptr == last) ? n : 0;
}

// Splits a compound rule text into its conditions and the connectors that
// follow each one ('&' AND, anything else OR).
void SplitCompound(std::string_view text, std::vector<std::string>& conditions,
                   std::vector<char>& connectors) {
    std::string s = std::string(text) + std::string(kCompoundPrefix);
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(kCompoundPrefix, start);
        if (at == std::string::npos) break;
        conditions.push_back(s.substr(start, at - start));
        connectors.push_back(at + kCompoundPrefix.size() < s.size() ? s[at + kCompoundPrefix.size()]
                                                                    : '\0');
        start = at + kCompoundSeparatorLength;
        if (start >= s.size()) break;
    }
}

bool IsRuleContentKind(THeaderType kind) {
    return kind == htBody || kind == htAttachment || kind == htCustom || kind == htAny ||
           kind == htHasAttachment;
}

// The state of one run of a rule file.
class TRuleRun {
  public:
    TRuleRun(TSMTPConnection& conn, std::string_view fileName, TRuleScope scope,
             std::int32_t recipientIndex, std::string* title)
        : conn_(conn),
          fileName_(fileName),
          scope_(scope),
          index_(recipientIndex),
          titleBuffer_(title) {
        sender_ = LowerCase(ExtractAddress(conn.MailFrom.view(), true));
        clientIP_ = GetConnectionRemoteIP(conn);
        if (scope_ != TRuleScope::Message) {
            if (index_ >= 0 && index_ < static_cast<std::int32_t>(conn.RecipientCount))
                recipient_ = ExtractAddress(GetRecipientAt(conn.Recipients, index_), true);
            else
                recipient_ = ExtractAddress(conn.CurrentRecipient.view(), true);
        }
    }
    ~TRuleRun() { ClearContentFilterRecord(record_); }
    TRuleRun(const TRuleRun&) = delete;
    TRuleRun& operator=(const TRuleRun&) = delete;

    // Tests the patterns against Subject instead of the envelope sender.
    void SetSubject(std::string subject) { sender_ = std::move(subject); }

    std::uint8_t Run(const std::vector<std::string>& lines) {
        lines_ = &lines;
        BWActionType section = aatReject;
        for (const std::string& line : lines) {
            if (Trim(StripComment(line)).empty()) continue;
            std::string text, items;
            BWActionType action = section;
            const TRecordType type = ParseRuleLine(line, text, action, items, section);
            bool match = false;
            if (type == rtDefault) continue;
            if (type == rtStandard) {
                match = MatchPattern(LowerCase(text));
            } else {
                if (!items.empty() && items[0] == 'X') continue;
                match = text.find(kCompoundPrefix) != std::string::npos ? EvaluateCompound(text)
                                                                        : EvaluateSingle(text);
            }
            if (!match) continue;
            // The rule's items may change the message file: the header
            // conditions after it read the file again.
            ForgetMessageHeader(record_);
            if (action == aatAllow || action == aatSpam || action == aatNone ||
                action == aatQuarantine)
                result_ = 0;
            const bool cont = ApplyItems(items);
            ApplyVerdict(action, true);
            if (!cont) break;
        }
        return result_;
    }

  private:
    bool MatchPattern(const std::string& p) {
        if (IsIPAddressOrMask(p)) return MatchAddressList(clientIP_, p);
        if (IsPatternGroupRef(p)) return MatchPatternGroup(sender_, p, clientIP_);
        std::string a = ExtractAddress(p, true);
        if (!a.empty() && a[0] == '@') a.erase(0, 1);
        if (a.find('@') != std::string::npos) return MatchWildcard(sender_, a);
        const std::size_t at = sender_.find('@');
        return MatchWildcard(at == std::string::npos ? sender_ : sender_.substr(at + 1), a);
    }

    bool EvaluateSingle(std::string text) {
        THeaderType kind = htCustom;
        TContainType comparison = ctContainList;
        std::uint8_t caseFlags = 0;
        bool negated = false;
        ParseConditionPrefix(text, kind, comparison, caseFlags, negated);
        if (IsRuleContentKind(kind)) contentNeeded_ = true;
        if (contentNeeded_ && !contentPrepared_) {
            PrepareContent();
            contentPrepared_ = true;
        }
        TContentFilterCondition c;
        c.Expression = sreHeader;
        c.HeaderType = kind;
        c.ContainType = comparison;
        c.Contain = text;
        c.CaseFlags = caseFlags;
        bool match = EvaluateContentFilterCondition(conn_, c, record_);
        return negated ? !match : match;
    }

    // The conditions joined by their separators, read by the expression
    // evaluator (AND binds tighter than OR); when the evaluator fails the
    // last condition's result stands.
    bool EvaluateCompound(const std::string& text) {
        std::vector<std::string> conditions;
        std::vector<char> connectors;
        SplitCompound(text, conditions, connectors);
        std::string expr;
        bool last = false;
        bool prevAnd = false;
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            last = EvaluateSingle(conditions[i]);
            if (i > 0) expr += prevAnd ? "  AND  " : "  OR  ";
            expr += last ? "TRUE" : "FALSE";
            prevAnd = connectors[i] == '&';
        }
        try {
            const IValuePtr value = ParseExpression(expr);
            return value && value->AsInteger() > 0;
        } catch (...) {
            return last;
        }
    }

    // Registers every body and attachment condition of the file as a key
    // and scans the message once.
    void PrepareContent() {
        record_.KeysGiven = true;
        BWActionType section = aatReject;
        for (const std::string& line : *lines_) {
            const std::string trimmed = Trim(StripComment(line));
            if (trimmed.empty()) continue;
            std::string text, items;
            BWActionType action = section;
            if (ParseRuleLine(trimmed, text, action, items, section) != rtExtended) continue;
            std::vector<std::string> conditions;
            std::vector<char> connectors;
            SplitCompound(text, conditions, connectors);
            for (std::string& condition : conditions) {
                THeaderType kind = htCustom;
                TContainType comparison = ctContainList;
                std::uint8_t caseFlags = 0;
                bool negated = false;
                ParseConditionPrefix(condition, kind, comparison, caseFlags, negated);
                if (!IsRuleContentKind(kind)) continue;
                record_.Keys += MakeBodyConditionKey(kind, comparison, condition, caseFlags);
                if (kind == htAttachment || kind == htHasAttachment) record_.NeedAttachments = true;
                if (kind == htBody || kind == htBodyA) record_.NeedBody = true;
            }
        }
        if (!record_.Keys.empty()) PrepareContentFilterRecord(conn_, record_);
    }

    // Message variables of an item value, expanded for the run's
    // recipient; with ExtensionRule "%%extension%%" stands for its form
    // without the separator.
    std::string Expand(std::string value, bool extensionRule) {
        if (value.find("%%") == std::string::npos) return value;
        if (extensionRule) {
            const std::string lower = LowerCase(value);
            const std::size_t at = lower.find("%%extension%%");
            if (at != std::string::npos) value.replace(at, 13, "%%extensionnosep%%");
        }
        const std::uint16_t saved = conn_.RecipientIndex;
        conn_.RecipientIndex =
            scope_ == TRuleScope::Message ? kNoRecipient : static_cast<std::uint16_t>(index_);
        std::string out = ExpandMessageVariables(conn_, value, true, false);
        conn_.RecipientIndex = saved;
        return out;
    }

    bool ApplyItems(const std::string& list) {
        bool cont = false;
        folder_.clear();
        header_.clear();
        encrypt_ = false;
        priority_ = 0;
        flag_ = 0;
        if (list.empty()) return cont;
        std::string rest = list + ",";
        std::string messageText;
        bool haveMessage = false;
        for (;;) {
            const std::size_t comma = rest.find(',');
            if (comma == std::string::npos) break;
            const std::string item = rest.substr(0, comma);
            rest.erase(0, comma + 1);
            if (item.empty()) break;
            const std::string value = item.size() == 1 ? item : item.substr(2);
            bool endWalk = false;
            switch (UpperCaseChar(item[0])) {
                case 'C':
                    cont = true;
                    break;
                case 'S':
                    result_ = 0;
                    cont = true;
                    endWalk = true;
                    break;
                case 'X':
                    endWalk = true;
                    break;
                case 'R':
                    result_ = ItemNumber(value) == 1 ? 2 : 0;
                    break;
                case 'T': {
                    title_ = URLDecode(value).substr(0, 255);
                    if (!title_.empty() && titleBuffer_) *titleBuffer_ = title_;
                    break;
                }
                case 'H':
                    header_ = URLDecode(value);
                    break;
                case 'O':
                    folder_ = Expand(URLDecode(value), true);
                    break;
                case 'E':
                    encrypt_ = true;
                    ApplyFlagsNow();
                    break;
                case 'Y':
                    priority_ = ItemNumber(value);
                    ApplyFlagsNow();
                    break;
                case 'G':
                    flag_ = ItemNumber(value);
                    ApplyFlagsNow();
                    break;
                case 'P':
                    if (scope_ == TRuleScope::Account)
                        CopyMessageToAccountFolder(conn_, recipient_,
                                                   Expand(URLDecode(value), true));
                    break;
                case 'M':
                    messageText = URLDecode(value);
                    haveMessage = true;
                    if (!conn_.FileName.empty()) {
                        if (messageText.find("$$") != std::string::npos)
                            ApplyHeaderDirectives(messageText, &conn_);
                        messageText = ExpandMessageVariables(conn_, messageText, true, false);
                    }
                    break;
                case 'F':
                    Forward(Expand(URLDecode(value), false), haveMessage ? &messageText : nullptr);
                    break;
                default:
                    break;
            }
            if (endWalk) break;
        }
        return cont;
    }

    // Delivers the message (or a new message made of MessageText) to the
    // ';'-list Addresses, with the verdict bits of the run's scope.
    void Forward(const std::string& addresses, const std::string* messageText) {
        TSMTPConnection copy;
        copy.MailFrom = conn_.MailFrom;
        copy.FileName = conn_.FileName;
        copy.NestingLevel = conn_.NestingLevel;
        copy.MessageID = conn_.MessageID;
        copy.MessageSize = conn_.MessageSize;
        if (scope_ == TRuleScope::Message) {
            copy.MsgIsSpam = IsMessageSpam(conn_);
            copy.MsgWhitelisted = IsMessageWhitelisted(conn_);
            copy.MsgAction = GetMessageAction(conn_);
            copy.MsgBypass = GetMessageBypass(conn_);
        } else {
            copy.MsgIsSpam = IsRecipientSpam(conn_, index_);
            copy.MsgWhitelisted = IsRecipientWhitelisted(conn_, index_);
            copy.MsgAction = GetRecipientAction(conn_, index_);
            copy.MsgBypass = GetRecipientBypass(conn_, index_);
        }
        std::string temp;
        if (messageText) {
            std::string text = Trim(*messageText);
            std::string stuffed;
            for (std::size_t i = 0; i < text.size(); ++i) {
                stuffed += text[i];
                if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '.') stuffed += '.';
            }
            if (stuffed.find("Date: ") == std::string::npos)
                stuffed = "Date: " + GetRFC822DateNow(false, false) + "\r\n" + stuffed;
            stuffed += "\r\n";
            temp = GetUniqueTempFileName(".tmp", false);
            if (temp.empty() || !SaveStringToFile(stuffed, temp)) {
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "The rule's message for " + addresses + " could not be written", 1);
                return;
            }
            copy.FileName = temp;
        }
        DeliverMessageFileHook().CallOr(false, copy, addresses, false, false, false);
        if (!temp.empty()) std::remove(temp.c_str());
        ResetSMTPConnection(copy, true);
    }

    // The flag items take effect at once, without the rule's folder and
    // header texts.
    void ApplyFlagsNow() {
        std::string folder, header;
        folder.swap(folder_);
        header.swap(header_);
        ApplyVerdict(aatNone, false);
        folder_.swap(folder);
        header_.swap(header);
    }

    void ApplyVerdict(BWActionType action, bool setResult) {
        const std::int32_t count = conn_.RecipientCount;
        switch (scope_) {
            case TRuleScope::Message: {
                for (std::int32_t i = 0; i < count; ++i) ApplyToRecipient(i, aatNone, setResult);
                if (!setResult) return;
                SetAllMatchingRule(conn_, title_);
                switch (action) {
                    case aatReject:
                        MarkMessageRejected(conn_, srRules, 0);
                        result_ = 2;
                        break;
                    case aatAllow:
                        MarkMessageClean(conn_, srRules, 0, false);
                        break;
                    case aatTrash:
                        MarkMessageDeleted(conn_, srRules, 0);
                        result_ = 0;
                        break;
                    case aatSpam:
                        MarkMessageSpam(conn_, srRules, 0);
                        break;
                    case aatQuarantine:
                        MarkMessageQuarantined(conn_, srRules, 0);
                        break;
                    case aatNone:
                        break;
                }
                return;
            }
            case TRuleScope::Domain: {
                const std::size_t at = recipient_.find('@');
                const std::string domain =
                    at == std::string::npos ? std::string() : LowerCase(recipient_.substr(at + 1));
                bool self = false;
                for (std::int32_t i = 0; i < count; ++i) {
                    const std::string a = ExtractAddress(GetRecipientAt(conn_.Recipients, i), true);
                    const std::size_t p = a.find('@');
                    const std::string d =
                        p == std::string::npos ? std::string() : LowerCase(a.substr(p + 1));
                    if (domain.empty() || d == domain) {
                        ApplyToRecipient(i, action, setResult);
                        if (i == index_) self = true;
                    }
                }
                // The recipient being added is not in the list yet.
                if (!self && index_ >= count) ApplyToRecipient(index_, action, setResult);
                return;
            }
            case TRuleScope::Account:
                ApplyToRecipient(index_, action, setResult);
                return;
        }
    }

    void ApplyToRecipient(std::int32_t i, BWActionType action, bool setResult) {
        if (!folder_.empty()) SetRecipientAttr(conn_, i, saFolder, std::string_view(folder_));
        if (!header_.empty()) {
            std::string h = header_;
            std::string old;
            GetRecipientAttr(conn_, i, saHeader, old);
            if (!old.empty()) {
                if (h.size() < 2 || h.compare(h.size() - 2, 2, "\r\n") != 0) h += "\r\n";
                h += old;
            }
            SetRecipientAttr(conn_, i, saHeader, std::string_view(h));
        }
        std::int32_t flags = 0;
        if (encrypt_) flags |= 1;
        if (priority_ > 0)
            flags |= 2 | static_cast<std::int32_t>(static_cast<std::uint32_t>(priority_) << 2);
        if (flag_ > 0)
            flags |= 32 | static_cast<std::int32_t>(static_cast<std::uint32_t>(flag_) << 6);
        if (flags != 0) {
            std::int32_t current = 0;
            GetRecipientAttr(conn_, i, saFlags, current);
            SetRecipientAttr(conn_, i, saFlags, current | flags);
        }
        if (!setResult) return;
        switch (action) {
            case aatReject:
                MarkRecipientRejected(conn_, i, srRules, 0);
                // The recipient being added in the session stands alone.
                result_ = (conn_.RecipientCount != 1 && i < conn_.RecipientCount) ? 1 : 2;
                break;
            case aatAllow:
                MarkRecipientClean(conn_, i, srRules, 0, false);
                break;
            case aatTrash:
                MarkRecipientDeleted(conn_, i, srRules, 0);
                result_ = 1;
                break;
            case aatSpam:
                MarkRecipientSpam(conn_, i, srRules, 0);
                break;
            case aatQuarantine:
                MarkRecipientQuarantined(conn_, i, srRules, 0);
                break;
            case aatNone:
                break;
        }
        if (action != aatNone) SetRecipientAttr(conn_, i, saMatchingRule, std::string_view(title_));
    }

    TSMTPConnection& conn_;
    std::string fileName_;
    TRuleScope scope_;
    std::int32_t index_;
    std::string* titleBuffer_;
    const std::vector<std::string>* lines_ = nullptr;
    std::string sender_;
    std::string clientIP_;
    std::string recipient_;
    std::uint8_t result_ = 0;
    std::string title_;
    std::string folder_;
    std::string header_;
    bool encrypt_ = false;
    std::int32_t priority_ = 0;
    std::int32_t flag_ = 0;
    TContentFilterRecord record_;
    bool contentNeeded_ = false;
    bool contentPrepared_ = false;
};

std::uint8_t RunRuleFileAs(TSMTPConnection& conn, std::string_view fileName,
                           std::string_view bypassFile, TRuleScope scope,
                           std::int32_t recipientIndex, std::string* title,
                           const std::string* subject) {
    if (fileName.empty() || !FileExists(fileName)) return 0;
    if (!bypassFile.empty() && !PassesListFile(conn, bypassFile)) return 0;
    std::vector<std::string> lines;
    if (!ReadRuleLines(fileName, lines)) return 0;
    TRuleRun run(conn, fileName, scope, recipientIndex, title);
    if (subject) run.SetSubject(*subject);
    return run.Run(lines);
}

std::string DomainOf(std::string_view address) {
    const std::string bare = ExtractAddress(address, true);
    const std::size_t at = bare.find('@');
    return at == std::string::npos ? std::string() : bare.substr(at + 1);
}

}  // namespace

std::uint8_t RunRuleFile(TSMTPConnection& conn, std::string_view fileName,
                         std::string_view bypassFile, TRuleScope scope, std::int32_t recipientIndex,
                         std::string* title) {
    return RunRuleFileAs(conn, fileName, bypassFile, scope, recipientIndex, title, nullptr);
}

std::uint8_t RunGlobalRules(TSMTPConnection& conn, std::string_view fileName,
                            std::string_view bypassFile, std::string* title) {
    return RunRuleFile(conn, fileName, bypassFile, TRuleScope::Message, kNoRecipient, title);
}

std::uint8_t RunDomainRules(TSMTPConnection& conn, std::string_view domain,
                            std::string_view bypassFile, std::int32_t recipientIndex,
                            std::string* title) {
    if (domain.empty() || !IsLocalDomain(domain, false)) return 0;
    const std::string file = ConfigFolder() + LowerCase(domain) + "/filter.dat";
    return RunRuleFile(conn, file, bypassFile, TRuleScope::Domain, recipientIndex, title);
}

std::string AccountRuleFile(const TUserSetting& account, std::string_view domain) {
    if (account.AntiSpamIndex == 0) return {};
    std::string folder;
    GetAccountFolder(account,
                     account.Aliases.str().substr(0, account.Aliases.str().find(';')) + "@" +
                         std::string(domain),
                     folder);
    if (!folder.empty()) {
        const std::string file = SetTrailingSlash(folder) + "filter.dat";
        if (FileExists(file)) return file;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(account.AntiSpamIndex));
    const std::string file = ConfigFolder() + "antispam/" + number + ".dat";
    return FileExists(file) ? file : std::string();
}

std::uint8_t RunAccountRules(TSMTPConnection& conn, const TUserSetting& account,
                             std::string_view domain, std::string_view bypassFile,
                             std::int32_t recipientIndex, std::string* title) {
    const std::string file = AccountRuleFile(account, domain);
    if (file.empty()) return 0;
    return RunRuleFile(conn, file, bypassFile, TRuleScope::Account, recipientIndex, title);
}

std::uint8_t ApplyMessageRules(TSMTPConnection& conn, std::string& title) {
    std::uint8_t result = 0;
    const std::string config = ConfigFolder();
    if (MailServer().Config.C_Mail_Filter_BW_Enable) {
        result = RunGlobalRules(conn, config + "filter.dat", config + "gabypass.dat", &title);
        if (result == 1 || result == 2) return result;
    }
    bool first = true;
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(conn.RecipientCount); ++r) {
        const std::string address = ExtractAddress(GetRecipientAt(conn.Recipients, r), true);
        std::string mailbox, domain;
        SplitAddress(address, mailbox, domain, false);
        if (!IsLocalDomain(domain, false)) continue;
        std::string member;
        GetAccountClusterDomain(domain, address, member);
        if (!member.empty()) domain = member;
        std::uint8_t d = RunDomainRules(conn, domain, config + "dabypass.dat", r, &title);
        if (d != 1 && d != 2) {
            TUserSetting account;
            d = FindAccount(address, account)
                    ? RunAccountRules(conn, account, domain, config + "uabypass.dat", r, &title)
                    : 0;
        }
        if (d == 1 || d == 2) {
            if (first) {
                first = false;
                result = d;
            } else if (d != result) {
                result = 0;
            }
        } else {
            result = 0;
            first = false;
        }
    }
    return result;
}

std::uint8_t EvaluateRecipientRules(TSMTPConnection& conn, TRecipientRuleFile kind,
                                    const TUserSetting* account, std::string& title) {
    const std::string config = ConfigFolder();
    const std::int32_t index = conn.RecipientCount;
    switch (kind) {
        case rrfGlobal:
            return RunGlobalRules(conn, config + "filter.dat", config + "gabypass.dat", &title);
        case rrfDomain:
            return RunDomainRules(conn, DomainOf(conn.CurrentRecipient.view()),
                                  config + "dabypass.dat", index, &title);
        case rrfHelo: {
            const std::string helo = LowerCase(conn.Host.view());
            return RunRuleFileAs(conn, config + "heloehlo.dat", {}, TRuleScope::Message,
                                 kNoRecipient, &title, &helo);
        }
        case rrfAccount:
            if (!account) return 0;
            return RunAccountRules(conn, *account, DomainOf(conn.CurrentRecipient.view()),
                                   config + "uabypass.dat", index, &title);
    }
    return 0;
}

void InstallMessageRuleHooks() {
    ApplyMessageRulesHook().Set(&ApplyMessageRules);
    EvaluateRecipientRulesHook().Set(&EvaluateRecipientRules);
}

}  // namespace corvane
