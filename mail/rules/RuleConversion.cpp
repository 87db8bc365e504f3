// Rule lines as content filters and back: see RuleConversion.h.
#include "mail/rules/RuleConversion.h"

#include <cstdio>
#include <cstdlib>

#include "mail/contentfilter/ContentFilterStorage.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/IMAPUTF7.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Links a comparison to its character in a rule line and its words for display. A comparison and
// its negation share both, so whoever writes the text has to express the negation separately.
struct TComparisonText {
    TContainType Comparison;
    char Char;
    std::string_view DisplayName;
};

// Lookup works from comparison to text only. The way back is ambiguous: '~' alone stands for four
// comparisons here.
constexpr TComparisonText kComparisons[] = {
    {ctIs, '=', "is string"},
    {ctIsNot, '=', "is string"},
    {ctStart, '{', "starts with"},
    {ctEnd, '}', "ends with"},
    {ctContain, '~', "contains"},
    {ctNoContain, '~', "contains"},
    {ctNoStart, '{', "starts with"},
    {ctNoEnd, '}', "ends with"},
    {ctContainList, '~', "contains"},
    {ctNoContainList, '~', "contains"},
    {ctRegEx, '^', "regex"},
    {ctNoRegEx, '^', "regex"},
    {ctContainFile, '&', "contains list from file or pattern"},
    {ctNoContainFile, '&', "contains list from file or pattern"},
};

// The header kinds that a rule line writes as an "H" condition with the
// field name in front of the value.
struct TNamedHeader {
    THeaderType Kind;
    std::string_view Name;  // with ": "
};

// ConvertCondition uses the table to turn a custom header condition into its own kind, and
// ConditionToRuleText uses it to go back. Each kind may appear once only, because the writer puts
// a name in front of the value for every matching row.
constexpr TNamedHeader kNamedHeaders[] = {
    {htFrom, "From: "},           {htTo, "To: "},
    {htSubject, "Subject: "},     {htCc, "Cc: "},
    {htDate, "Date: "},           {htReplyTo, "Reply-To: "},
    {htPriority, "X-Priority: "},
};

constexpr std::string_view kCRLF = "\r\n";

// The text between the item's first '=' and the next one.
std::string ItemValue(std::string_view item) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return {};
    // A second '=' ends the value, so "T=a=b" gives "a". Values that contain '=' must therefore
    // arrive URL-encoded.
    const std::size_t next = item.find('=', eq + 1);
    return Trim(item.substr(eq + 1, next == std::string_view::npos ? next : next - eq - 1));
}

// Appends one condition built from a single piece of a rule line. ParseConditionPrefix fills the
// four locals, and text then serves as the condition's value. Every condition starts as a header
// test; the switch changes the expression for kinds that compare a number, a sender/recipient pair
// or a time.
void ConvertCondition(std::string text, bool isAnd, TContentFilterConditions& conditions) {
    THeaderType kind;
    TContainType comparison;
    std::uint8_t caseFlags;
    bool negated;
    ParseConditionPrefix(text, kind, comparison, caseFlags, negated);
    // For these four kinds the negation stays in LogicalNot; FormatRuleConditionValue shows no
    // comparison for them either. For all other kinds it moves into the comparison: a negated
    // ctContain is stored as ctNoContain with LogicalNot false, so the negation is not counted
    // twice.
    if (negated && kind != htHasAttachment && kind != htIsSpam && kind != htLocalIP &&
        kind != htSMTPAuth) {
        comparison = NegateContainType(comparison);
        negated = false;
    }
    TContentFilterCondition& c = conditions.emplace_back();
    c.IsAnd = isAnd;
    c.LogicalNot = negated;
    c.CaseFlags = caseFlags;
    c.HeaderType = kind;
    c.ContainType = comparison;
    c.Contain = text;
    c.Expression = sreHeader;
    switch (kind) {
        case htCustom: {
            const std::size_t colon = text.find(':');
            // Without a colon there is no field name to look up, so the condition stays htCustom
            // with its whole text.
            if (colon == std::string::npos) break;
            // The name is rebuilt with ": " because the table entries carry it. "Subject: hello"
            // becomes htSubject with the value "hello"; a field that is not in the table keeps
            // name and value together in Contain.
            const std::string name = Trim(std::string_view(text).substr(0, colon)) + ": ";
            for (const TNamedHeader& h : kNamedHeaders)
                if (SameText(name, h.Name)) {
                    c.HeaderType = h.Kind;
                    c.Contain = Trim(std::string_view(text).substr(colon + 1));
                    break;
                }
            break;
        }
        case htSizeLower:
        case htSizeGreater:
            c.Expression = sreMessageSize;
            c.MessageSizeSmaller = kind == htSizeLower;
            c.MessageSize = StrToNum(text);
            break;
        case htScore: {
            const std::int32_t n = StrToNum(text);
            c.Expression = sreSpamScore;
            // The sign of the score is stored as the direction and the magnitude goes into
            // MessageSize: -500 becomes 500 with MessageSizeSmaller set. Negating through unsigned
            // avoids signed overflow for the lowest 32-bit number.
            c.MessageSize =
                n < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n)) : n;
            c.MessageSizeSmaller = n < 0;
            break;
        }
        case htSenderRecipient: {
            // The value has the form number;text, so "2;abc" stores 2 in MessageSize and "abc" in
            // Contain. Without a semicolon the whole text is read as the number and Contain is
            // empty.
            const std::size_t semi = text.find(';');
            c.Expression = sreSenderRecipient;
            c.MessageSize = StrToNum(Trim(std::string_view(text).substr(0, semi)));
            c.Contain = semi == std::string::npos ? std::string() : text.substr(semi + 1);
            break;
        }
        case htTimeCondition:
            c.Expression = sreTime;
            break;
        default:
            break;
    }
}

// The reverse of ConvertCondition. The parts are written in a fixed order: kind letter, option
// characters, '!', comparison character, value. A case-sensitive ctNoContain on htSubject with the
// value "abc" becomes "H$!~Subject: abc".
std::string ConditionToRuleText(const TContentFilterCondition& c) {
    THeaderType kind = c.HeaderType;
    std::string value = c.Contain.str();
    switch (c.Expression) {
        case sreHeader:
            for (const TNamedHeader& h : kNamedHeaders)
                if (h.Kind == c.HeaderType) {
                    kind = htCustom;
                    value = std::string(h.Name) + value;
                }
            break;
        case sreMessageSize:
            kind = c.MessageSizeSmaller ? htSizeLower : htSizeGreater;
            value = std::to_string(c.MessageSize);
            break;
        case sreSenderRecipient:
            kind = htSenderRecipient;
            value = std::to_string(c.MessageSize) + ';' + value;
            break;
        case sreSpamScore:
            kind = htScore;
            // The minus sign is restored from the direction flag. Widening to 64 bits first keeps
            // the negation from overflowing.
            value = std::to_string(c.MessageSizeSmaller ? -static_cast<std::int64_t>(c.MessageSize)
                                                        : c.MessageSize);
            break;
        case sreTime:
            kind = htTimeCondition;
            break;
        default:
            break;
    }
    std::string out = HeaderTypeToRuleText(kind, true);
    if (c.CaseFlags & cfMatchCase) out += '$';
    if (c.CaseFlags & cfStripHtml) out += '#';
    if (c.CaseFlags & cfWholeWord) out += '%';
    // The two ways to store a negation are combined here: '!' is written when exactly one of them
    // is set. LogicalNot together with ctNoContain cancels out and gives a plain '~'.
    if (c.LogicalNot != IsNegativeContainType(c.ContainType)) out += '!';
    out += ContainTypeToRuleText(c.ContainType, true);
    out += value;
    return out;
}

// The result goes into the comma-separated item list, so the URL encoding has to come last.
// Reading undoes the steps in the opposite order: ParseRuleItems URL-decodes, then
// RuleLineToContentFilter decodes the IMAP UTF-7.
std::string FolderToLine(const std::string& folder, bool folderUTF7) {
    return URLEncode(folderUTF7 ? EncodeIMAPUTF7FromUTF8(folder) : folder);
}

}  // namespace

// Fills flags from the comma-separated items between the parentheses of a rule line. Earlier
// contents of flags are discarded. Only the first letter of an item selects its meaning, in either
// case; unknown letters are ignored, and when a letter with a value is repeated the last one wins.
void ParseRuleItems(std::string_view items, TBWFlags& flags) {
    flags = TBWFlags();
    TStringArray list;
    SplitToArray(items, ',', list, false);
    for (const std::string& item : list) {
        // Also guards the item[0] below.
        if (item.empty()) continue;
        switch (UpperCaseChar(item[0])) {
            case 'C':
                flags.ContinueRules = true;
                break;
            case 'E':
                flags.EncryptMessage = true;
                break;
            case 'X':
                flags.Inactive = true;
                break;
            case 'F':
                flags.ForwardTo = URLDecode(ItemValue(item));
                break;
            case 'M':
                flags.MessageText = URLDecode(ItemValue(item));
                break;
            case 'O':
                flags.MoveFolder = URLDecode(ItemValue(item));
                break;
            case 'P':
                flags.CopyFolder = URLDecode(ItemValue(item));
                break;
            case 'T':
                flags.RuleTitle = URLDecode(ItemValue(item));
                break;
            case 'H': {
                // Unlike the other values, a header line keeps everything after the first '=', so
                // "H=X-Tag: a=b" yields "X-Tag: a=b" where ItemValue would stop at "X-Tag: a".
                const std::size_t eq = item.find('=');
                flags.HeaderText =
                    eq == std::string::npos ? std::string() : URLDecode(Trim(item.substr(eq + 1)));
                break;
            }
            case 'Y':
                flags.PriorityValue = StrToNum(ItemValue(item));
                break;
            case 'G':
                flags.FlagValue = StrToNum(ItemValue(item));
                break;
            default:
                break;
        }
    }
}

// Converts one rule line into item, which is reset first. The caller must pass the same
// sectionAction for successive lines, because ParseRuleLine works with it to settle the action of
// a line. The items become actions first, and the rule text then becomes zero, one or several
// conditions.
void RuleLineToContentFilter(std::string_view line, BWActionType& sectionAction,
                             TContentFilterItem& item, bool folderUTF7) {
    ResetContentFilterItem(item);
    std::string ruleText;
    std::string items;
    BWActionType action = sectionAction;
    const TRecordType type = ParseRuleLine(line, ruleText, action, items, sectionAction);
    TBWFlags flags;
    ParseRuleItems(items, flags);

    TContentFilterActions& a = item.Actions;
    item.Title = flags.RuleTitle.substr(0, 63);
    item.Active = !flags.Inactive;
    switch (action) {
        case aatReject:
            a.Reject = true;
            break;
        case aatAllow:
            a.Accept = true;
            break;
        case aatTrash:
            a.Delete = true;
            break;
        case aatSpam:
            a.MarkSpam = 1;
            break;
        case aatQuarantine:
            a.MarkSpam = 2;
            break;
        default:
            break;
    }
    a.Continue = flags.ContinueRules;
    // The message text is looked at only when there is a forward address, so
    // ContentFilterToRuleLine always writes an "F" item beside an "M" item.
    if (!flags.ForwardTo.empty()) {
        a.Forward = flags.ForwardTo;
        if (!flags.MessageText.empty()) {
            const std::string& m = flags.MessageText;
            a.SendMessage = true;
            a.SendFrom = GetHeaderValue(m, "From: ");
            a.SendTo = GetHeaderValue(m, "To: ");
            a.SendSubject = GetHeaderValue(m, "Subject: ");
            // The body is cut from the empty line that ends the headers, and Trim removes that
            // line break. Without an empty line the whole text is taken as the body.
            const std::size_t body = m.find("\r\n\r\n");
            a.SendMessageText = Trim(body == std::string::npos ? std::string_view(m)
                                                               : std::string_view(m).substr(body));
            // Undoes the placeholder that ContentFilterToRuleLine writes for a message without a
            // forward: the recipient, or ";" when there is none. SendTo must be read before this
            // comparison.
            if (a.Forward == a.SendTo || (a.Forward == ";" && a.SendTo.empty())) a.Forward.clear();
        }
    }
    if (!flags.MoveFolder.empty()) {
        a.MoveToFolderSet = true;
        a.MoveToFolder = folderUTF7 ? DecodeIMAPUTF7(flags.MoveFolder) : flags.MoveFolder;
    }
    if (!flags.CopyFolder.empty()) {
        a.CopyToFolderSet = true;
        a.CopyToFolder = folderUTF7 ? DecodeIMAPUTF7(flags.CopyFolder) : flags.CopyFolder;
    }
    a.Encrypt = flags.EncryptMessage;
    a.Priority = flags.PriorityValue;
    a.Flags = flags.FlagValue;
    if (!flags.HeaderText.empty()) {
        a.Header = true;
        a.HeaderValue = flags.HeaderText;
    }

    // A default line has actions only and leaves the condition list empty.
    if (type == rtDefault) return;
    // A line holding a bare pattern becomes a single htIPSender condition, the form that
    // ContentFilterToRuleLine writes back as the pattern alone.
    if (type == rtStandard) {
        TContentFilterCondition& c = item.Conditions.emplace_back();
        c.HeaderType = htIPSender;
        c.ContainType = ctIs;
        c.Contain = ruleText;
        return;
    }
    if (ruleText.find(kCompoundPrefix) == std::string::npos) {
        ConvertCondition(ruleText, true, item.Conditions);
        return;
    }
    // The appended prefix ends the last condition the same way as the others, so the loop needs no
    // special case for the rest of the text.
    const std::string s = ruleText + std::string(kCompoundPrefix);
    std::size_t start = 0;
    bool isAnd = true;
    for (;;) {
        const std::size_t found = s.find(kCompoundPrefix, start);
        if (found == std::string::npos) break;
        ConvertCondition(s.substr(start, found - start).substr(0, 255), isAnd, item.Conditions);
        const std::size_t connector = found + kCompoundPrefix.size();
        // The character after the prefix belongs to the condition that follows it, so it is kept
        // for the next round; the first condition counts as AND. At the appended prefix no
        // character follows, and the bounds test keeps the read inside s.
        isAnd = connector < s.size() && s[connector] == '&';
        start = found + kCompoundSeparatorLength;
        if (start >= s.size()) break;
    }
}

// Writes a filter as action digit, items in parentheses, a colon and the conditions. When several
// actions are set, the first in the order reject, accept, delete, spam, quarantine decides the
// digit; '4' means none of them.
std::string ContentFilterToRuleLine(const TContentFilterItem& item, bool folderUTF7) {
    const TContentFilterActions& a = item.Actions;
    char digit = '4';
    if (a.Reject)
        digit = '0';
    else if (a.Accept)
        digit = '1';
    else if (a.Delete)
        digit = '2';
    else if (a.MarkSpam == 1)
        digit = '3';
    else if (a.MarkSpam == 2)
        digit = '5';

    std::string items;
    const auto add = [&items](std::string_view text) {
        items += text;
        items += ',';
    };
    if (!item.Active) add("X");
    if (!item.Title.empty()) add("T=" + URLEncode(item.Title));
    if (a.Continue) add("C");
    std::string forward = a.Forward;
    if (a.SendMessage) {
        // The message is laid out as mail headers, an empty line and the body, because
        // RuleLineToContentFilter finds the parts by header name and by the first empty line.
        add("M=" + URLEncode("From: " + a.SendFrom + "\r\nTo: " + a.SendTo + "\r\nSubject: " +
                             a.SendSubject + "\r\n\r\n" + a.SendMessageText + "\r\n"));
        if (forward.empty()) forward = a.SendTo.empty() ? std::string(";") : a.SendTo;
    }
    if (!forward.empty()) add("F=" + URLEncode(forward));
    if (a.MoveToFolderSet) add("O=" + FolderToLine(a.MoveToFolder, folderUTF7));
    if (a.CopyToFolderSet) add("P=" + FolderToLine(a.CopyToFolder, folderUTF7));
    if (a.Encrypt) add("E");
    if (a.Priority > 0) add("Y=" + std::to_string(a.Priority));
    if (a.Flags > 0) add("G=" + std::to_string(a.Flags));
    if (a.Header) add("H=" + URLEncode(a.HeaderValue));

    // An active filter without conditions or items is a section line.
    if (items.empty() && item.Conditions.empty() && item.Active) return std::string(1, digit);

    std::string line(1, digit);
    if (!items.empty()) {
        // Drops the comma that add leaves after the last item.
        items.pop_back();
        line += '(' + items + ')';
    }
    line += ':';
    std::string conditions;
    for (std::size_t i = 0; i < item.Conditions.size(); ++i) {
        const TContentFilterCondition& c = item.Conditions[i];
        // The pattern is assigned, not appended: it replaces any conditions collected so far, and
        // the loop ends, since the line then carries nothing but the pattern.
        if (c.Expression == sreHeader && c.HeaderType == htIPSender) {
            // A pattern rule: the pattern alone, the actions kept.
            conditions = c.Contain.str();
            break;
        }
        // The connector stands in front of the condition it belongs to, so the IsAnd of the first
        // condition is not written.
        if (i > 0) conditions += c.IsAnd ? kCompoundAnd : kCompoundOr;
        conditions += ConditionToRuleText(c);
    }
    return line + conditions;
}

// Converts a whole rule text. The lines must be handled from top to bottom, because section is
// passed by reference and carries the action of a section line on to the lines below it.
std::string RuleLinesToContentXML(std::string_view text, bool folderUTF7) {
    TStringArray lines;
    SplitToArray(text, '\n', lines, false);
    // One filter per line, so filter i belongs to line i; an empty or comment line leaves its
    // entry as constructed.
    TContentFilters filters(lines.size());
    // A run starts in a rejecting section; the section's action is written
    // into every converted line that has no digit of its own.
    BWActionType section = aatReject;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        // Comments only decide whether the line is empty: a rule keeps its
        // text as the rule run reads it ('#' is also a condition option).
        if (Trim(StripComment(line)).empty()) continue;
        RuleLineToContentFilter(line, section, filters[i], folderUTF7);
    }
    return ContentFiltersToXML(filters);
}

// Every filter gives one line ending in CRLF, the last one included. No section has to be tracked
// here, since each line starts with its own digit.
std::string ContentXMLToRuleLines(std::string_view xml, bool folderUTF7) {
    TContentFilters filters;
    ParseContentFiltersXML(xml, filters);
    std::string out;
    for (const TContentFilterItem& item : filters) {
        out += ContentFilterToRuleLine(item, folderUTF7);
        out += kCRLF;
    }
    return out;
}

std::string HeaderTypeToRuleText(THeaderType kind, bool asLetter) {
    if (!asLetter) return std::string(ConditionKindDisplayName(kind));
    const char letter = ConditionKindLetter(kind);
    // A kind without a letter gives an empty string, not a string holding a zero character.
    return letter ? std::string(1, letter) : std::string();
}

// The text is the same for a comparison and its negation, so the caller adds the '!' itself, as
// ConditionToRuleText does. A comparison that is not in the table gives an empty string.
std::string ContainTypeToRuleText(TContainType comparison, bool asChar) {
    for (const TComparisonText& t : kComparisons)
        if (t.Comparison == comparison)
            return asChar ? std::string(1, t.Char) : std::string(t.DisplayName);
    return {};
}

// The cases form pairs, so applying the function twice returns the original comparison. A new
// comparison needs a case in both directions, otherwise it comes back unchanged.
TContainType NegateContainType(TContainType comparison) noexcept {
    switch (comparison) {
        case ctIs:
            return ctIsNot;
        case ctIsNot:
            return ctIs;
        case ctStart:
            return ctNoStart;
        case ctNoStart:
            return ctStart;
        case ctEnd:
            return ctNoEnd;
        case ctNoEnd:
            return ctEnd;
        case ctContain:
            return ctNoContain;
        case ctNoContain:
            return ctContain;
        case ctContainList:
            return ctNoContainList;
        case ctNoContainList:
            return ctContainList;
        case ctRegEx:
            return ctNoRegEx;
        case ctNoRegEx:
            return ctRegEx;
        case ctContainFile:
            return ctNoContainFile;
        case ctNoContainFile:
            return ctContainFile;
    }
    return comparison;
}

// Prepares a condition value for display and tells the caller whether to show the comparison. The
// value is replaced in place: cleared for kinds that show none, rewritten with '<' or '>' for
// sizes and scores, and quoted otherwise.
void FormatRuleConditionValue(THeaderType kind, bool& showComparison, bool& quoted,
                              std::string& value) {
    showComparison = true;
    quoted = true;
    switch (kind) {
        case htHasAttachment:
        case htIsSpam:
        case htSMTPAuth:
        case htAll:
        case htLocalIP:
        case htSenderRecipient:
        case htTimeCondition:
            showComparison = quoted = false;
            value.clear();
            break;
        case htSizeLower:
        case htSizeGreater:
        case htScore:
            showComparison = quoted = false;
            break;
        case htIPSender:
            showComparison = false;
            break;
        default:
            break;
    }
    // The number is used for sizes and scores only; for other kinds the result is ignored. Holding
    // it in 64 bits lets a negative 32-bit score be negated without overflow.
    const std::int64_t n = StrToNum(Trim(value));
    if (kind == htSizeLower || kind == htSizeGreater) {
        value = std::string(kind == htSizeLower ? "< " : "> ") + FormatByteSize64(n);
    } else if (kind == htScore) {
        char buf[32];
        // Scores are kept in hundredths and the sign gives the direction, so "-550" is shown as "<
        // 5.50" and "550" as "> 5.50".
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(n < 0 ? -n : n) / 100.0);
        value = std::string(n < 0 ? "< " : "> ") + buf;
    }
    if (quoted) value = '"' + value + '"';
}

}  // namespace corvane
