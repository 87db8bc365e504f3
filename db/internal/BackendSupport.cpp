#include "db/internal/BackendSupport.h"

#include "platform/text/StringUnit.h"

namespace corvane::dbbackend {

std::string JoinStatementLines(const TStringList& sql) {
    std::string text;
    for (int i = 0; i < sql.Count(); ++i) {
        if (i > 0) text += "\r\n";
        text += sql[i];
    }
    return text;
}

std::string MaskPassword(std::string_view text, std::string_view password) {
    if (password.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(password, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from));
        out += "********";
        from = at + password.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace corvane::dbbackend
