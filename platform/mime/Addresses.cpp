#include "platform/mime/Addresses.h"

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kShortStringMax = 255;

std::string_view CutShort(std::string_view s) {
    return s.substr(0, std::min(s.size(), kShortStringMax));
}

constexpr std::array<bool, 256> MakeAllowedAddressChars() {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (const char c : std::string_view("!#$%&'*+-./=?@^_`{|}~"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

}  // namespace

const std::array<bool, 256> AllowedAddressChars = MakeAllowedAddressChars();

std::string ExtractAddress(std::string_view s, bool bare, bool stripComments, bool filterChars,
                           char extraChar) {
    std::string address;
    const std::size_t lt = s.rfind('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = s.find('>');
        if (gt != std::string_view::npos && gt > lt) address = Trim(s.substr(lt + 1, gt - lt - 1));
    } else if (stripComments && s.find_first_of("( ") != std::string_view::npos) {
        address = StripParenComments(s, true);
    } else {
        address = s;
    }
    if (!address.empty() && address.back() == '.') address.pop_back();
    if (filterChars) address = FilterAddressChars(address, extraChar);
    if (bare) return address;
    return "<" + address + ">";
}

std::string FilterAddressChars(std::string_view address, char extraChar) {
    std::string out;
    for (const char ch : CutShort(address)) {
        if (AllowedAddressChars[static_cast<unsigned char>(ch)] ||
            (extraChar != '\0' && ch == extraChar))
            out += ch;
    }
    return out;
}

std::string StripParenComments(std::string_view text, bool removeSpaces) {
    std::string s(text);
    for (;;) {
        const std::size_t p = s.find('(');
        if (p == std::string::npos) break;
        std::size_t q = s.find(')');
        if (q == std::string::npos) q = p + 1;
        if (q <= p) break;
        s.erase(p, q - p + 1);
    }
    if (removeSpaces && s.find(' ') != std::string::npos) {
        std::erase(s, ' ');
        s = Trim(s);
    }
    return s;
}

std::string GetAddressDomain(std::string_view address) {
    const std::string bare = LowerCase(ExtractAddress(CutShort(address), true));
    const std::size_t at = bare.find('@');
    return at == std::string::npos ? std::string() : bare.substr(at + 1);
}

std::string GetAddressMailbox(std::string_view address) {
    std::string bare = ExtractAddress(CutShort(address), true);
    const std::size_t at = bare.find('@');
    if (at != std::string::npos) bare.resize(at);
    return bare;
}

void ParseAddressList(std::string_view list, TStringList* addresses, TStringList* names,
                      bool unquote, bool angleForm) {
    std::vector<std::string_view> items;
    bool inQuotes = false;
    std::size_t itemStart = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char ch = list[i];
        if (ch == '"') {
            if (i == 0 || list[i - 1] != '\\') inQuotes = !inQuotes;
        } else if (!inQuotes && (ch == ',' || ch == ';')) {
            items.push_back(list.substr(itemStart, i - itemStart));
            itemStart = i + 1;
        }
    }
    if (itemStart < list.size()) items.push_back(list.substr(itemStart));

    for (const std::string_view item : items) {
        std::string name;
        std::string address;
        const std::size_t lt = item.rfind('<');
        if (lt != std::string_view::npos) {
            name = Trim(item.substr(0, lt));
            address = item.substr(lt);
            if (unquote && !name.empty() && name[0] == '"')
                name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
        } else {
            address = Trim(item);
        }
        if (angleForm) address = ExtractAddress(address, false);
        if (addresses) addresses->Add(std::move(address));
        if (names) names->Add(std::move(name));
    }
}

void SplitAddressAndName(std::string_view text, std::string& address, std::string& name,
                         bool unquote) {
    address = ExtractAddress(text, true);
    TStringList names;
    ParseAddressList(text, nullptr, &names, unquote, false);
    name = names.Count() > 0 ? names[0] : std::string();
}

std::string FormatAddress(std::string_view name, std::string_view address, bool bare) {
    if (name.empty()) return ExtractAddress(address, bare);
    std::string out = "\"";
    for (const char ch : name) {
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '\r' || ch == '\n') {
            out += ' ';
        } else {
            out += ch;
        }
    }
    out += "\" ";
    out += ExtractAddress(address, false);
    return out;
}

std::string EncodeAddressList(std::string_view list, TMIMEEncoding encoding,
                              std::string_view charset) {
    if (!HasNonAscii(list, maAbove)) return std::string(list);
    TStringList addresses;
    TStringList names;
    ParseAddressList(list, &addresses, &names, false, false);
    std::string out;
    for (int i = 0; i < addresses.Count(); ++i) {
        out += Trim(EncodeMimeWordIfNeeded(names[i], charset, encoding) + " " +
                    ExtractAddress(addresses[i], false, false, true, '\0'));
        out += "; ";
    }
    if (out.size() >= 2) out.resize(out.size() - 2);
    return out;
}

}  // namespace corvane
