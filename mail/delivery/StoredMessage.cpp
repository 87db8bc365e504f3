#include "mail/delivery/StoredMessage.h"

namespace corvane {

std::string StuffMessageText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 1);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string UnstuffMessageText(std::string_view text) {
    TDotUnstuffer unstuffer;
    return unstuffer.Feed(text);
}

std::string TDotUnstuffer::Feed(std::string_view block) {
    std::string out;
    out.reserve(block.size());
    for (const char c : block) {
        const bool drop = atLineStart_ && c == '.';
        atLineStart_ = c == '\n';
        if (!drop) out += c;
    }
    return out;
}

}  // namespace corvane
