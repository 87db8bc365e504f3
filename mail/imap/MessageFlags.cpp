#include "mail/imap/MessageFlags.h"

#include <array>
#include <cstddef>

#include "platform/text/SameText.h"

namespace corvane {

namespace {

struct TFlagName {
    std::uint32_t Bit;
    std::string_view Name;
};

// In the order FlagsToText writes them.
constexpr std::array<TFlagName, 18> kFlagNames{{
    {kFlagRecent, "\\Recent"},
    {kFlagSeen, "\\Seen"},
    {kFlagAnswered, "\\Answered"},
    {kFlagFlagged, "\\Flagged"},
    {kFlagDraft, "\\Draft"},
    {kFlagDeleted, "\\Deleted"},
    {kFlagForwarded, "$Forwarded"},
    {kFlagRedirected, "$Redirected"},
    {kFlagJunk, "Junk"},
    {kFlagNonJunk, "NonJunk"},
    {kFlagMDNSent, "$MDNSent"},
    {kFlagMDNRequired, "$MDNRequired"},
    {kFlagLabel1, "$Label1"},
    {kFlagLabel2, "$Label2"},
    {kFlagLabel3, "$Label3"},
    {kFlagLabel4, "$Label4"},
    {kFlagLabel5, "$Label5"},
    {kFlagLabel6, "$Label6"},
}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string FlagsToText(std::uint32_t flags) {
    std::string text;
    for (const TFlagName& f : kFlagNames) {
        if ((flags & f.Bit) == 0) continue;
        if (!text.empty()) text += ' ';
        text += f.Name;
    }
    return text;
}

std::uint32_t TextToFlags(std::string_view text) {
    std::uint32_t flags = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) ++pos;
        const std::string_view word = text.substr(start, pos - start);
        if (word.empty()) continue;
        for (const TFlagName& f : kFlagNames) {
            if (SameText(word, f.Name)) {
                flags |= f.Bit;
                break;
            }
        }
    }
    return flags;
}

}  // namespace corvane
