#include "store/AccountServices.h"

#include "core/MailServerRecord.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TAccountStoreServices& AccountStoreServices() {
    static TAccountStoreServices services;
    return services;
}

bool GroupwareEnabled() {
    return MailServer().C_GW_General_Disable != 1;
}

TGroupwareSession::TGroupwareSession() {
    if (!GroupwareEnabled()) return;
    const TMailServer& settings = MailServer();
    session_ = Call("LoginUser", settings.C_GW_SuperUser.view(), settings.C_GW_SuperPass.view());
}

TGroupwareSession::~TGroupwareSession() {
    if (Active()) Call("LogoutUser", session_);
}

std::string TGroupwareSession::Call(std::string_view function, std::string_view arg1,
                                    std::string_view arg2, std::string_view arg3,
                                    std::string_view arg4) const {
    try {
        return AccountStoreServices().GroupwareCall.CallOr(std::string(), function, arg1, arg2,
                                                           arg3, arg4);
    } catch (...) {
        // An unreachable groupware server is no reason to fail the caller.
        return {};
    }
}

namespace {

std::vector<std::string> SplitAt(std::string_view text, char delim) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(delim, start);
        if (end == std::string_view::npos) end = text.size();
        items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string_view StripCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::vector<std::string> ParseResultColumnNames(std::string_view text) {
    std::vector<std::string> names;
    const std::string_view header = TrimView(text.substr(0, text.find('\n')));
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find('&', start);
        if (end == std::string_view::npos) end = header.size();
        if (end == start) break;
        names.push_back(LowerCase(header.substr(start, end - start)));
        start = end + 1;
    }
    return names;
}

void RemoveFirstLine(std::string& text, bool ensureCRLF) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string::npos)
        text.clear();
    else
        text.erase(0, lf + 1);
    if (ensureCRLF && !text.empty() && text.back() != '\n') text += "\r\n";
}

bool ReadResultHeader(std::string& result, std::vector<std::string>& columns) {
    columns = ParseResultColumnNames(result);
    RemoveFirstLine(result, true);
    return !columns.empty();
}

std::string GetResultFieldAt(std::string_view row, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t amp = row.find('&', start);
        if (amp == std::string_view::npos) return {};
        start = amp + 1;
    }
    const std::size_t end = row.find('&', start);
    const std::string_view field =
        row.substr(start, end == std::string_view::npos ? row.size() - start : end - start);
    return URLDecode(TrimView(field), false);
}

std::int32_t FindResultColumn(const std::vector<std::string>& columns,
                              std::string_view columnName) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (SameText(columns[i], columnName)) return static_cast<std::int32_t>(i);
    return -1;
}

std::string GetResultField(std::string_view row, std::string_view columnName,
                           const std::vector<std::string>& columns) {
    const std::int32_t index = FindResultColumn(columns, columnName);
    if (index < 0) return {};
    return GetResultFieldAt(row, static_cast<std::size_t>(index));
}

std::vector<std::string> SplitResultRows(std::string_view result) {
    std::vector<std::string> rows;
    for (std::string& line : SplitAt(result, '\n')) {
        const std::string_view row = StripCR(line);
        if (!row.empty()) rows.emplace_back(row);
    }
    return rows;
}

std::uint32_t FriendRightsToMask(std::uint32_t rights) {
    if (rights & 0x80000000u) return rights & ~1u;
    switch (rights & 0xFFu) {
        case 0:
            return 0x80000060u;
        case 1:
            return 0x8000007Au;
        case 2:
            return 0x800001FEu;
        case 3:
            return 0x80000062u;
        case 4:
            return 0x80000072u;
        default:
            return 0x80000000u;
    }
}

}  // namespace corvane
