#include "store/AccountServices.h"

#include "core/MailServerRecord.h"
#include "platform/mime/HtmlText.h"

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

bool ReadResultHeader(std::string& result, std::vector<std::string>& columns) {
    columns.clear();
    if (result.empty()) return false;
    std::size_t end = result.find('\n');
    const std::string_view header =
        StripCR(std::string_view(result).substr(0, end == std::string::npos ? result.size() : end));
    columns = SplitAt(header, '&');
    result.erase(0, end == std::string::npos ? result.size() : end + 1);
    return true;
}

std::string GetResultField(std::string_view row, std::string_view columnName,
                           const std::vector<std::string>& columns) {
    const std::vector<std::string> fields = SplitAt(StripCR(row), '&');
    for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i)
        if (columns[i] == columnName) return URLDecode(fields[i], true);
    return {};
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
