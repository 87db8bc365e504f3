#include "sip/SIPMessage.h"

#include <ctime>

#include "crypto/hash/StringDigests.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t npos = std::string_view::npos;

// A header line of the header block: where it starts (its name), where
// its value starts and where the line ends (behind its LF, or the end of
// the text).
struct THeaderLine {
    std::size_t Start;
    std::size_t ValueStart;
    std::size_t End;
};

// The trimmed header name; '' matches nothing.
std::string_view HeaderKey(std::string_view name) {
    return TrimView(name);
}

// The first line at or after From whose LF lies before Limit and which
// starts with Key; Start is npos when there is none.
THeaderLine FindHeaderLine(std::string_view msg, std::string_view key, std::size_t from,
                           std::size_t limit) {
    if (key.empty()) return {npos, npos, npos};
    std::size_t lf = msg.find('\n', from);
    while (lf != npos && lf < limit) {
        const std::size_t start = lf + 1;
        if (StartsText(msg.substr(start), key)) {
            const std::size_t next = msg.find('\n', start);
            return {start, start + key.size(), next == npos ? msg.size() : next + 1};
        }
        lf = msg.find('\n', start);
    }
    return {npos, npos, npos};
}

// Every line of header Key in the header block, in order.
std::vector<THeaderLine> HeaderLines(std::string_view msg, std::string_view key) {
    std::vector<THeaderLine> lines;
    const std::size_t limit = SIPHeaderBlockLength(msg);
    std::size_t from = 0;
    for (;;) {
        const THeaderLine line = FindHeaderLine(msg, key, from, limit);
        if (line.Start == npos) break;
        lines.push_back(line);
        // The next line starts behind this one's LF; from = its LF.
        if (line.End >= msg.size()) break;
        from = line.End - 1;
    }
    return lines;
}

std::string LineValue(std::string_view msg, const THeaderLine& line) {
    return Trim(msg.substr(line.ValueStart, line.End - line.ValueStart));
}

// Msg without the given lines (in order, not overlapping).
std::string WithoutLines(std::string_view msg, const std::vector<THeaderLine>& lines) {
    std::string out;
    out.reserve(msg.size());
    std::size_t at = 0;
    for (const THeaderLine& line : lines) {
        out.append(msg.substr(at, line.Start - at));
        at = line.End;
    }
    out.append(msg.substr(at));
    return out;
}

// The insertion point at the end of the header block: in front of the
// empty line, or the end of the text.
std::size_t HeaderInsertPoint(std::string_view msg) {
    const std::size_t p = msg.find("\r\n\r\n");
    return p == npos ? msg.size() : p + 2;
}

std::string HeaderLineText(std::string_view name, std::string_view value) {
    std::string line(name);
    line += Trim(value);
    line += kCRLF;
    return line;
}

}  // namespace

void SetSIPText(std::string& field, std::string_view value, std::size_t capacity) {
    field.assign(value.substr(0, capacity));
}

std::string SIPSingleBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out += ch;
    }
    return out;
}

std::size_t SIPHeaderBlockLength(std::string_view msg) noexcept {
    const std::size_t p = msg.find("\r\n\r\n");
    return p == npos ? msg.size() : p + 2;
}

std::string GetSIPHeader(std::string_view msg, std::string_view name, bool firstOnly,
                         bool splitCommas) {
    if (firstOnly && splitCommas) {
        std::vector<std::string> items;
        return GetSIPHeaderValues(msg, name, items) ? items.front() : std::string();
    }
    std::string result;
    for (const THeaderLine& line : HeaderLines(msg, HeaderKey(name))) {
        result += LineValue(msg, line);
        if (firstOnly) break;
        result += kCRLF;
    }
    return result;
}

bool GetSIPHeaderValues(std::string_view msg, std::string_view name,
                        std::vector<std::string>& items) {
    items.clear();
    const std::string all = Trim(GetSIPHeader(msg, name, false, false));
    bool inQuotes = false;
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        std::string item = Trim(std::string_view(all).substr(start, end - start));
        if (!item.empty()) items.push_back(std::move(item));
        start = end + 1;
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char ch = all[i];
        if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == '\n' || (ch == ',' && !inQuotes)) {
            take(i);
        }
    }
    take(all.size());
    return !items.empty();
}

bool AddSIPHeader(std::string& msg, std::string_view name, std::string_view value, bool atTop) {
    std::size_t at;
    if (atTop) {
        const THeaderLine first =
            FindHeaderLine(msg, HeaderKey(name), 0, SIPHeaderBlockLength(msg));
        if (first.Start != npos) {
            at = first.Start;
        } else {
            const std::size_t lf = msg.find('\n');
            at = lf == npos ? 0 : lf + 1;
        }
    } else {
        at = HeaderInsertPoint(msg);
    }
    msg.insert(at, HeaderLineText(name, value));
    return true;
}

bool RemoveSIPHeader(std::string& msg, std::string_view name, bool firstOnly, bool splitCommas) {
    const std::string_view key = HeaderKey(name);
    if (firstOnly && splitCommas) {
        std::vector<std::string> items;
        if (!GetSIPHeaderValues(msg, name, items)) return false;
        std::string rest = WithoutLines(msg, HeaderLines(msg, key));
        std::string added;
        for (std::size_t i = 1; i < items.size(); ++i) added += HeaderLineText(name, items[i]);
        rest.insert(HeaderInsertPoint(rest), added);
        msg = std::move(rest);
        return false;
    }
    std::vector<THeaderLine> lines = HeaderLines(msg, key);
    if (lines.empty()) return false;
    if (firstOnly) lines.erase(lines.begin() + 1, lines.end());
    msg = WithoutLines(msg, lines);
    return true;
}

bool SetSIPHeader(std::string& msg, std::string_view name, std::string_view value, bool top,
                  bool splitCommas) {
    bool result = RemoveSIPHeader(msg, name, top, splitCommas);
    if (!value.empty()) result = AddSIPHeader(msg, name, value, top);
    return result;
}

bool SetSIPHeaderKeepParams(std::string& msg, std::string_view name, std::string_view value) {
    const std::string first = GetSIPHeader(msg, name, true, false);
    std::string newValue(value);
    const std::size_t semi = first.find(';');
    if (semi != npos && semi + 1 < first.size()) {
        newValue += ';';
        newValue += first.substr(semi + 1);
    }
    return SetSIPHeader(msg, name, newValue, false, false);
}

bool SetSIPFirstLine(std::string& msg, std::string_view line) {
    const std::size_t lf = msg.find('\n');
    if (lf != npos) msg.erase(0, lf + 1);
    msg.insert(0, Trim(line) + std::string(kCRLF));
    return true;
}

std::string SetSIPRequestURI(std::string& msg, std::string_view uri, bool keepParams,
                             TSIPInfo* info) {
    const std::size_t lf = msg.find('\n');
    const std::string_view startLine = std::string_view(msg).substr(0, lf);
    const std::string method(WordAt(startLine, 0));
    const std::string oldURI(WordAt(startLine, 1));
    const std::string version = Trim(WordAt(startLine, 2));
    std::string newURI(uri);
    if (keepParams && newURI.find(';') == npos) {
        const std::size_t semi = oldURI.find(';');
        if (semi != npos && semi + 1 < oldURI.size()) {
            newURI += ';';
            newURI += oldURI.substr(semi + 1);
        }
    }
    if (info != nullptr) {
        std::string user = ExtractSIPURI(newURI, true, false);
        user = user.substr(0, user.find(';'));
        SetSIPText(info->RequestUser, user, kSIPText255);
    }
    SetSIPFirstLine(msg, method + " " + newURI + " " + version);
    return newURI;
}

std::string GetSIPParam(std::string_view text, std::string_view name) {
    return GetHeaderParam(name, text, ';', true);
}

void RemoveSIPParam(std::string& s, std::string_view name) {
    if (name.empty()) return;
    const std::size_t at = s.find(std::string(name) + "=");
    if (at == npos) return;
    const std::size_t semi = s.find(';', at);
    s.erase(at, semi == npos ? npos : semi + 1 - at);
}

std::string ExtractSIPURI(std::string_view s, bool stripScheme, bool keepPort) {
    std::string result;
    const std::size_t lt = s.find('<');
    const std::size_t gt = s.find('>');
    if (lt != npos && gt != npos)
        result = gt > lt ? std::string(s.substr(lt + 1, gt - lt - 1)) : std::string();
    else
        result = std::string(s);
    if (stripScheme) {
        const std::size_t colon = result.find(':');
        if (colon != npos) result.erase(0, colon + 1);
        if (!keepPort) result = Trim(std::string_view(result).substr(0, result.find(':')));
    }
    return result;
}

std::string MakeSIPURI(std::string_view s, bool angle) {
    std::string result(s);
    if (result.find(':') == npos) result.insert(0, "sip:");
    if (angle && result.find('<') == npos) result = "<" + result + ">";
    return result;
}

std::string GetSIPBranch(std::string_view msg) {
    std::vector<std::string> vias;
    if (GetSIPHeaderValues(msg, "Via: ", vias)) {
        std::string branch = GetSIPParam(vias.front(), "branch");
        if (!branch.empty()) return branch;
    }
    // From the second word to the end, every run of blanks one blank.
    std::size_t at = msg.find_first_not_of(' ');
    at = at == npos ? npos : msg.find(' ', at);
    at = at == npos ? npos : msg.find_first_not_of(' ', at);
    const std::string text = at == npos ? std::string() : SIPSingleBlanks(msg.substr(at));
    const std::string digest = GetMD5Digest(Trim(text), false);
    std::uint32_t sum = 0;
    for (const char ch : digest) sum += static_cast<unsigned char>(ch);
    return "z9hG4bK" + std::to_string(sum);
}

void RewriteSIPContact(TSIPInfo* info, std::string_view value) {
    if (info == nullptr || GetSIPHeader(info->Msg, "Contact: ", true, false).empty()) return;
    std::string contact(value);
    if (contact.empty()) {
        const std::string from =
            GetSIPHeader(info->Msg, info->IsResponse ? "To: " : "From: ", true, false);
        std::string address = ExtractSIPURI(from, false, true);
        address = address.substr(0, address.find(';'));
        contact = "<" + address + ">";
    }
    SetSIPHeader(info->Msg, "Contact: ", contact, false, false);
}

void UpdateRequestHost(TSIPInfo* info) {
    if (info == nullptr) return;
    const std::size_t at = info->RequestUser.find('@');
    SetSIPText(info->RequestHost, at == npos ? info->RequestUser : info->RequestUser.substr(at + 1),
               kSIPText255);
}

std::string GetUnixTimeText() {
    return std::to_string(static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace corvane
