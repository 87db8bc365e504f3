#include "mail/contentfilter/ContentFilterConditions.h"

#include <cstring>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "mail/contentfilter/internal/ConditionCompare.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/DNSChecks.h"
#include "mail/rules/FilterPlugins.h"
#include "net/socket/SocketUtils.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineServices.h"
#include "store/GroupLists.h"
#include "store/LocalAddresses.h"

namespace corvane {

using contentfilter::TCompareText;
using contentfilter::TPreparedCompare;

TGlobalFilterConditionsHook& GlobalFilterConditionsHook() {
    static TGlobalFilterConditionsHook hook;
    return hook;
}

TEditAttachmentHook& EditAttachmentHook() {
    static TEditAttachmentHook hook;
    return hook;
}

namespace {

std::int32_t ClampedScore(std::int32_t score) {
    return ClampSpamScoreHook().CallOr(score < 0 ? 0 : score, score);
}

// The raw value of Field in Conn's message: from the header lines Record
// keeps (read when it holds none for this file), else from the file.
std::string HeaderField(const TSMTPConnection& conn, std::string_view field,
                        TContentFilterRecord* record) {
    if (record == nullptr) return GetFileHeaderField(conn.FileName.view(), field);
    if (record->HeaderFile.empty() || record->HeaderFile != conn.FileName.view()) {
        bool opened = false;
        record->HeaderLines = ReadHeaderFileLines(conn.FileName.view(), opened);
        record->HeaderFile = opened ? conn.FileName.str() : std::string();
    }
    return GetHeaderFieldFromLines(record->HeaderLines, field);
}

std::string HeaderText(const TSMTPConnection& conn, std::string_view field,
                       TContentFilterRecord* record) {
    return DecodeMimeWords(HeaderField(conn, field, record), dmUTF8);
}

// The items of an address field: cut at ',' and ';' outside double quotes,
// trimmed, empty ones dropped.
std::vector<std::string> AddressItems(std::string_view field) {
    std::vector<std::string> items;
    std::string current;
    bool quoted = false;
    for (char c : field) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            if (!Trim(current).empty()) items.push_back(Trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!Trim(current).empty()) items.push_back(Trim(current));
    return items;
}

std::vector<std::string> RecipientItems(const TSMTPConnection& conn) {
    std::vector<std::string> items;
    SplitToArray(conn.Recipients, ';', items, true);
    if (!conn.CurrentRecipient.view().empty()) items.push_back(conn.CurrentRecipient.str());
    return items;
}

// The message's header block with folded lines joined.
std::string UnfoldedHeader(const TSMTPConnection& conn) {
    std::string header = LoadMessageHeader(conn.FileName.view());
    std::string out;
    out.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == '\r' && i + 2 < header.size() && header[i + 1] == '\n' &&
            (header[i + 2] == ' ' || header[i + 2] == '\t')) {
            ++i;
            continue;
        }
        if (header[i] == '\n' && i + 1 < header.size() &&
            (header[i + 1] == ' ' || header[i + 1] == '\t'))
            continue;
        out += header[i];
    }
    return out;
}

std::string MessageCharset(const TSMTPConnection& conn, TContentFilterRecord* record) {
    const std::string type = HeaderField(conn, "Content-Type:", record);
    std::string charset = GetHeaderParam("charset", type, ';', true);
    if (!charset.empty()) return charset;
    const std::string subject = HeaderField(conn, "Subject:", record);
    const std::size_t p = subject.find("=?");
    if (p == std::string::npos) return std::string();
    const std::size_t q = subject.find('?', p + 2);
    if (q == std::string::npos) return std::string();
    return subject.substr(p + 2, q - p - 2);
}

bool MatchesIPList(std::string_view ip, std::string_view list) {
    std::vector<std::string> masks;
    SplitToArray(list, ';', masks, true);
    for (const std::string& mask : masks)
        if (MatchIPMask(ip, mask)) return true;
    return false;
}

// The calling thread's nesting in the content-filter gate.
thread_local std::int32_t gGateNesting = 0;

class TContentFilterGateGuard {
  public:
    TContentFilterGateGuard() { GateEnterLeave(Pool(), true, gGateNesting); }
    ~TContentFilterGateGuard() { GateEnterLeave(Pool(), false, gGateNesting); }
    TContentFilterGateGuard(const TContentFilterGateGuard&) = delete;
    TContentFilterGateGuard& operator=(const TContentFilterGateGuard&) = delete;

  private:
    static TPoolSemaphore* Pool() {
        TThreadSession* gate = ContentFilterGate();
        return gate != nullptr ? gate->Pool.get() : nullptr;
    }
};

std::string JoinArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

}  // namespace

bool IsNegativeContainType(TContainType type) noexcept {
    switch (type) {
        case ctIsNot:
        case ctNoContain:
        case ctNoStart:
        case ctNoEnd:
        case ctNoContainList:
        case ctNoRegEx:
        case ctNoContainFile:
            return true;
        default:
            return false;
    }
}

bool IsBodyHeaderType(THeaderType type) noexcept {
    switch (type) {
        case htBody:
        case htAttachment:
        case htSpamProcess:
        case htBodyA:
        case htHasAttachment:
        case htStripAttachment:
        case htRenameAttachment:
            return true;
        default:
            return false;
    }
}

bool CompareConditionText(TContainType containType, std::string& value, std::string_view text,
                          std::uint8_t caseFlags, bool matchText) {
    const TPreparedCompare compare(containType, value, caseFlags, matchText);
    if ((caseFlags & cfMatchCase) == 0 && containType != ctRegEx && containType != ctNoRegEx &&
        containType != ctContainFile && containType != ctNoContainFile)
        value = LowerCase(value);
    TCompareText t(text);
    return compare.Match(t);
}

bool CompareConditionList(TContainType containType, std::string_view value,
                          const std::vector<std::string>& items, std::uint8_t caseFlags,
                          bool matchText) {
    const TPreparedCompare compare(containType, value, caseFlags, matchText);
    if (caseFlags & cfAllItems) {
        for (const std::string& item : items) {
            TCompareText t(item);
            if (!compare.Match(t)) return false;
        }
        return true;
    }
    for (const std::string& item : items) {
        TCompareText t(item);
        if (compare.Match(t)) return true;
    }
    return false;
}

bool MatchHeaderCondition(TSMTPConnection& conn, THeaderType& headerType, TContainType& containType,
                          std::string_view value, std::string_view text, std::uint8_t caseFlags,
                          TContentFilterRecord* record) {
    const bool negative = IsNegativeContainType(containType);
    auto flag = [&](bool result) { return negative ? !result : result; };
    switch (headerType) {
        case htHasAttachment:
        case htAll:
            return true;
        case htIsSpam:
            return flag(IsMessageSpam(conn));
        case htSMTPAuth:
            return flag(conn.Authenticated);
        case htLocalIP:
            return flag(conn.LocalClient);
        case htSizeLower:
            return flag(static_cast<std::uint32_t>(conn.MessageSize) <=
                        static_cast<std::uint32_t>(StrToNum(Trim(value), false)));
        case htSizeGreater:
            return flag(static_cast<std::uint32_t>(conn.MessageSize) >=
                        static_cast<std::uint32_t>(StrToNum(Trim(value), false)));
        case htScore: {
            const std::int32_t v = StrToNum(Trim(value), false);
            const std::int32_t score = ClampedScore(conn.SpamScore);
            return flag(v < 0 ? score <= -static_cast<std::int64_t>(v) : score >= v);
        }
        case htSenderRecipient: {
            const std::size_t p = value.find(';');
            const std::string_view options = value.substr(0, p);
            const std::string_view list =
                p == std::string_view::npos ? std::string_view() : value.substr(p + 1);
            return flag(MatchSenderRecipientCondition(conn, StrToNum(Trim(options), false), list));
        }
        case htTimeCondition:
            return flag(EvaluateTimeCondition(value));
        default:
            break;
    }

    std::string v(value);
    std::string t;
    std::vector<std::string> items;
    const bool multi = (caseFlags & (cfAllItems | cfAnyItem)) != 0;
    bool matchText = true;
    switch (headerType) {
        case htFrom:
            t = HeaderText(conn, "From: ", record);
            break;
        case htSubject:
            t = HeaderText(conn, "Subject: ", record);
            break;
        case htDate:
            t = HeaderText(conn, "Date: ", record);
            break;
        case htReplyTo:
            t = HeaderText(conn, "Reply-To: ", record);
            break;
        case htPriority:
            t = HeaderText(conn, "X-Priority: ", record);
            break;
        case htTo:
        case htCc:
            t = HeaderText(conn, headerType == htTo ? "To: " : "Cc: ", record);
            if (multi) items = AddressItems(t);
            break;
        case htCustom: {
            const std::size_t colon = v.find(':');
            if (colon == std::string::npos) {
                v.clear();
                break;
            }
            const std::string field = v.substr(0, colon + 1) + ' ';
            t = HeaderText(conn, field, record);
            v = colon + 2 <= v.size() ? Trim(std::string_view(v).substr(colon + 2)) : std::string();
            break;
        }
        case htBcc:
            t = conn.Recipients + conn.CurrentRecipient.str();
            break;
        case htRecipient:
            if (multi) {
                items = RecipientItems(conn);
            } else if (containType == ctIs || containType == ctIsNot) {
                t = conn.RecipientCount > 1 ? std::string() : GetRecipientAt(conn.Recipients, 0);
                v = ExtractAddress(v, false);
            } else {
                t = conn.Recipients + conn.CurrentRecipient.str();
            }
            break;
        case htSender:
            t = conn.MailFrom.str();
            if (containType == ctIs || containType == ctIsNot) v = ExtractAddress(v, false);
            break;
        case htAny:
            t = UnfoldedHeader(conn);
            break;
        case htBody:
        case htBodyA:
        case htAttachment:
        case htStripAttachment:
        case htRenameAttachment:
            t = std::string(text);
            break;
        case htIP:
            t = GetConnectionRemoteIP(conn);
            matchText = false;
            if ((containType == ctIs || containType == ctIsNot) && !t.empty() &&
                MatchesIPList(t, v))
                v = t;
            break;
        case htHostName:
            t = conn.Host.str();
            break;
        case htPTRRecord: {
            const std::string ip = GetConnectionRemoteIP(conn);
            if (!ip.empty()) GetReverseDNSName(ip, t);
            break;
        }
        case htHasCharset:
            t = MessageCharset(conn, record);
            break;
        default:
            break;
    }
    if (v.find("%%") != std::string::npos) v = ExpandMessageVariables(conn, v, true, false);
    std::string mask;
    if (headerType == htRenameAttachment) {
        const std::size_t p = v.find(';');
        mask = v.substr(0, p);
        v = p == std::string::npos ? std::string() : Trim(std::string_view(v).substr(p + 1));
    }
    if (t.size() > 255 && headerType != htAny && headerType != htBcc && headerType != htRecipient)
        t.resize(255);
    const bool match = multi && !items.empty()
                           ? CompareConditionList(containType, v, items, caseFlags, matchText)
                           : CompareConditionText(containType, v, t, caseFlags, matchText);
    if (match && (headerType == htStripAttachment || headerType == htRenameAttachment)) {
        EditAttachmentHook().CallOr(false, conn, t, headerType == htStripAttachment, mask);
        if (record != nullptr) ForgetMessageHeader(*record);
    }
    return match;
}

void ForgetMessageHeader(TContentFilterRecord& record) noexcept {
    record.HeaderFile.clear();
    record.HeaderLines.clear();
}

bool MatchSenderRecipientCondition(TSMTPConnection& conn, std::int32_t options,
                                   std::string_view list) {
    auto membership = [&](const std::string& address) {
        const std::string bare = LowerCase(ExtractAddress(address, true));
        const bool member = list.empty() ? AccountExists(bare) : IsInMemberText(bare, list);
        return (options & srcMustBeMember) ? member : !member;
    };
    if (options & srcRecipients) {
        if (options & srcNotLocal)
            return !AreAddressesLocal(conn.Recipients, conn.RecipientCount, false);
        if (!AreAddressesLocal(conn.Recipients, conn.RecipientCount, true)) return false;
        if (options & srcMembership) return membership(GetRecipientAt(conn.Recipients, 0));
        return true;
    }
    const bool local = IsLocalAddress(ExtractAddress(conn.MailFrom.view(), true));
    if (options & srcNotLocal) return !local;
    if (!local) return false;
    if (options & srcMembership) return membership(conn.MailFrom.str());
    return true;
}

std::vector<std::string> BuildExternalCommand(TSMTPConnection& conn, std::string_view command) {
    if (command.find('%') != std::string_view::npos)
        return SplitExpandedArguments(ExpandMessageVariablePieces(conn, command, true));
    if (command.find('|') != std::string_view::npos)
        return SplitExpandedArguments({{std::string(command.substr(0, command.find('|'))), false}});
    std::vector<std::string> args = SplitExpandedArguments({{std::string(command), false}});
    args.push_back(conn.FileName.str());
    return args;
}

bool RunExternalFilterCondition(TSMTPConnection& conn, TExternalFilterType filterType,
                                std::string_view command) {
    switch (filterType) {
        case eftStdCall:
        case eftCdecl: {
            bool answer = false;
            CallFilterPlugin(conn, command, filterType == eftCdecl, answer);
            return answer;
        }
        case eftExecutable: {
            const std::vector<std::string> args = BuildExternalCommand(conn, command);
            const std::string line = JoinArguments(args);
            std::int32_t exitCode = -1;
            if (!args.empty()) RunArgvOutput(args, exitCode);
            if (exitCode < 0) {
                WriteLog(0, ltSMTP, "SYSTEM", "Executable " + line + " Failure", 1);
                return false;
            }
            WriteLog(0, ltSMTP, "SYSTEM",
                     "Executable " + line + " Success [" + std::to_string(exitCode) + "]", 1);
            return exitCode != 0;
        }
        case eftURL:
            return CallURLFilter(conn, command, true);
    }
    return false;
}

bool RunDatabaseCondition(TSMTPConnection& conn, std::string_view connection, std::string_view sql,
                          bool isQuery) {
    try {
        if (!EnsureDatabaseLoaded(false)) return false;
        TDBAccessGuard gate;
        std::vector<TSQLPiece> pieces;
        for (TExpandedPiece& piece : ExpandMessageVariablePieces(conn, sql, true))
            pieces.push_back({std::move(piece.Text), piece.Inserted});
        return DBExecPiecesOnConnection(connection, pieces, isQuery);
    } catch (...) {
        return false;
    }
}

void ConvertTimeCondition(std::string& value, TContentFilterTimeCondition& timeCondition,
                          bool decode) {
    if (decode) {
        std::memset(&timeCondition, 0, sizeof timeCondition);
        const std::string bytes = Base64Decode(value);
        std::memcpy(&timeCondition, bytes.data(), std::min(bytes.size(), sizeof timeCondition));
        return;
    }
    value = Base64Encode(
        std::string_view(reinterpret_cast<const char*>(&timeCondition), sizeof timeCondition));
}

bool EvaluateTimeConditionAt(std::string_view value, TDateTime now) {
    std::string text(value);
    TContentFilterTimeCondition tc;
    ConvertTimeCondition(text, tc, true);
    if (tc.UseDays) {
        const std::int32_t day = DayOfWeek(now) - 1;  // 1 is Sunday
        if (day < 0 || day > 6 || !tc.Days[day]) return false;
    }
    if (tc.UseTime) {
        const double t = now - static_cast<double>(static_cast<std::int64_t>(now));
        const double from =
            tc.TimeFrom - static_cast<double>(static_cast<std::int64_t>(tc.TimeFrom));
        const double to = tc.TimeTo - static_cast<double>(static_cast<std::int64_t>(tc.TimeTo));
        const bool inside = from < to ? (from <= t && t <= to) : (t >= from || t <= to);
        if (!inside) return false;
    }
    if (tc.UseDate) {
        const double today = static_cast<double>(static_cast<std::int64_t>(now));
        if (!(tc.DateFrom <= today && today <= tc.DateTo)) return false;
    }
    return true;
}

bool EvaluateTimeCondition(std::string_view value) {
    return EvaluateTimeConditionAt(value, Now());
}

bool EvaluateContentFilterCondition(TSMTPConnection& conn, const TContentFilterCondition& c,
                                    TContentFilterRecord& record) {
    TContentFilterGateGuard gate;
    try {
        THeaderType headerType = c.HeaderType;
        TContainType containType = c.ContainType;
        switch (c.Expression) {
            case sreHeader:
                if (headerType == htAVChecked) {
                    if ((conn.AVStatus & 1) == 0) return false;
                    return c.CaseFlags == 0 || (conn.AVStatus & c.CaseFlags & 0x0E) != 0;
                }
                if (IsBodyHeaderType(headerType))
                    return EvaluateMessageCondition(conn, headerType, containType, c.CaseFlags,
                                                    c.Contain.view(), record);
                return MatchHeaderCondition(conn, headerType, containType, c.Contain.view(), {},
                                            c.CaseFlags, &record);
            case sreObsolete:
                return false;
            case sreMessageSize:
                return c.MessageSizeSmaller ? conn.MessageSize < c.MessageSize
                                            : conn.MessageSize > c.MessageSize;
            case sreAll:
                return true;
            case sreExecutable:
                // The filter may edit the message file.
                ForgetMessageHeader(record);
                return RunExternalFilterCondition(
                    conn, static_cast<TExternalFilterType>(c.MessageSize & 0xFF), c.Contain.view());
            case sreRBL: {
                const std::string ip = GetConnectionRemoteIP(conn);
                if (ip.empty()) return false;
                std::string reason;
                return !CheckDNSBlockLists(ip, ConfigFolder() + "rbl.dat", reason,
                                           c.DummyString.view(), c.Contain.view());
            }
            case sreSenderRecipient:
                return MatchSenderRecipientCondition(conn, c.MessageSize, c.Contain.view());
            case sreRFC822:
                return CheckRFC822Format(conn.FileName.view(), c.CaseFlags);
            case sreSpamProb: {
                const std::int64_t p = conn.SpamProbability / 100;
                return c.MessageSizeSmaller ? p < c.MessageSize : p > c.MessageSize;
            }
            case sreSpamScore: {
                const std::int32_t s = ClampedScore(conn.SpamScore);
                return c.MessageSizeSmaller ? s < c.MessageSize : s > c.MessageSize;
            }
            case sreTime:
                return EvaluateTimeCondition(c.Contain.view());
            case sreDB:
                return RunDatabaseCondition(conn, c.Contain.view(), c.DummyString.view(), true);
        }
    } catch (...) {
    }
    return false;
}

bool EvaluateContentFilterConditions(TSMTPConnection& conn,
                                     const TContentFilterConditions& conditions,
                                     TContentFilterRecord& record) {
    record.Conditions = &conditions;
    // The actions of the filters before may have changed the message file.
    ForgetMessageHeader(record);
    bool r = false;
    bool started = false;
    bool bracketed = false;
    std::string expr;
    for (const TContentFilterCondition& c : conditions) {
        try {
            if (started && !bracketed) {
                if (c.IsAnd && !r) return r;
                if (!c.IsAnd && r) return r;
            }
            bool value = EvaluateContentFilterCondition(conn, c, record);
            if (c.LogicalNot) value = !value;
            if (c.BracketsLeft > 0) bracketed = true;
            r = started ? (c.IsAnd ? (r && value) : (r || value)) : value;
            MakeConditionToken(value, c.IsAnd, c.BracketsLeft, expr, started, c.BracketsRight);
            started = true;
        } catch (...) {
        }
    }
    return bracketed ? EvaluateConditionExpression(expr) : r;
}

}  // namespace corvane
