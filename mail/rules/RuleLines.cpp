// Rule-line parsing: see RuleLines.h.
#include "mail/rules/RuleLines.h"

#include <array>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct TKindLetter {
    char Letter;
    THeaderType Kind;
    std::string_view DisplayName;
};

constexpr std::array<TKindLetter, 18> kKindLetters{{
    {'H', htCustom, "Message header"},
    {'S', htSender, "Sender"},
    {'R', htRecipient, "Recipient"},
    {'I', htIP, "Sender's IP address"},
    {'F', htTimeCondition, "Local time"},
    {'Y', htAny, "Any message header"},
    {'A', htAttachment, "Attachment name"},
    {'B', htBody, "Message body"},
    {'P', htPTRRecord, "rDNS (PTR)"},
    {'T', htSMTPAuth, "SMTP AUTH"},
    {'M', htIsSpam, "Is spam"},
    {'*', htAll, "All messages"},
    {'L', htSizeLower, "Message size"},
    {'G', htSizeGreater, "Message size"},
    {'C', htScore, "Spam score"},
    {'N', htSenderRecipient, "Sender / Recipient"},
    {'D', htHasAttachment, "Message contains attachment"},
    {'E', htLocalIP, "Sender is trusted"},
}};

constexpr std::string_view kConditionOperators = "!#$%&=^{}~";

bool IsActionDigit(char c) noexcept {
    return c >= '0' && c <= '5';
}

}  // namespace

std::size_t HasConditionOperator(std::string_view text) noexcept {
    const std::size_t n = text.size() < 4 ? text.size() : 4;
    for (std::size_t i = 0; i < n; ++i)
        if (kConditionOperators.find(text[i]) != std::string_view::npos) return i + 1;
    return 0;
}

TRecordType ParseRuleLine(std::string_view line, std::string& ruleText, BWActionType& action,
                          std::string& items, BWActionType& sectionAction) {
    items.clear();
    if (line.size() == 1 && IsActionDigit(line[0])) {
        sectionAction = action = static_cast<BWActionType>(line[0] - '0');
        ruleText = std::string(line);
        return rtDefault;
    }
    action = sectionAction;
    if (line.size() >= 3 && IsActionDigit(line[0]) && (line[1] == '(' || line[1] == ':')) {
        action = static_cast<BWActionType>(line[0] - '0');
        if (line[1] == '(') {
            const std::size_t close = line.find(')');
            if (close == std::string_view::npos) {
                ruleText = Trim(line.substr(1));
            } else {
                items = std::string(line.substr(2, close - 2));
                ruleText = close + 2 <= line.size() ? Trim(line.substr(close + 2)) : std::string();
            }
        } else {
            ruleText = Trim(line.substr(2));
        }
    } else {
        ruleText = std::string(line);
    }
    return HasConditionOperator(ruleText) != 0 ? rtExtended : rtStandard;
}

void ParseConditionPrefix(std::string& text, THeaderType& kind, TContainType& comparison,
                          std::uint8_t& caseFlags, bool& negated) {
    kind = htCustom;
    comparison = ctContainList;
    caseFlags = 0;
    negated = false;
    const std::size_t limit = text.size() < 5 ? text.size() : 5;
    std::size_t examined = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        examined = i + 1;
        const char c = text[i];
        bool ends = true;
        switch (c) {
            case '$':
                caseFlags |= cfMatchCase;
                ends = false;
                break;
            case '#':
                caseFlags |= cfStripHtml;
                ends = false;
                break;
            case '%':
                caseFlags |= cfWholeWord;
                ends = false;
                break;
            case '!':
                negated = true;
                ends = false;
                break;
            case '=':
                comparison = ctIs;
                break;
            case '{':
                comparison = ctStart;
                break;
            case '}':
                comparison = ctEnd;
                break;
            case '~':
                comparison = ctContainList;
                break;
            case '^':
                comparison = ctRegEx;
                break;
            case '&':
                comparison = ctContainFile;
                break;
            default: {
                THeaderType letterKind;
                if (ConditionKindFromLetter(c, letterKind)) kind = letterKind;
                ends = false;
                break;
            }
        }
        if (ends) break;
    }
    text = Trim(std::string_view(text).substr(examined));
}

char ConditionKindLetter(THeaderType kind) noexcept {
    for (const auto& k : kKindLetters)
        if (k.Kind == kind) return k.Letter;
    return '\0';
}

bool ConditionKindFromLetter(char letter, THeaderType& kind) noexcept {
    for (const auto& k : kKindLetters)
        if (k.Letter == letter) {
            kind = k.Kind;
            return true;
        }
    return false;
}

std::string_view ConditionKindDisplayName(THeaderType kind) noexcept {
    for (const auto& k : kKindLetters)
        if (k.Kind == kind) return k.DisplayName;
    return {};
}

char ConditionOperatorChar(TContainType comparison) noexcept {
    switch (comparison) {
        case ctIs:
            return '=';
        case ctStart:
            return '{';
        case ctEnd:
            return '}';
        case ctContainList:
            return '~';
        case ctRegEx:
            return '^';
        case ctContainFile:
            return '&';
        default:
            return '\0';
    }
}

}  // namespace corvane
