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

TLibHandle LoadFirstLibrary(const std::vector<std::string>& names, std::string* loaded) {
    for (const std::string& n : names) {
        if (TLibHandle h = LoadLibrary(n)) {
            if (loaded) *loaded = n;
            return h;
        }
    }
    return nullptr;
}

std::string JoinLibraryNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += '/';
        out += n;
    }
    return out;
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
