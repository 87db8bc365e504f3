#include "sip/SIPMessage.h"

#include <cstring>
#include <ctime>

#include "crypto/hash/StringDigests.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t npos = std::string_view::npos;

// The full name of a compact header form ("f" is "From"); any other name
// as it is.
std::string_view FullHeaderName(std::string_view name) {
    if (name.size() != 1) return name;
    switch (name[0] | 0x20) {
        case 'a':
            return "Accept-Contact";
        case 'b':
            return "Referred-By";
        case 'c':
            return "Content-Type";
        case 'd':
            return "Request-Disposition";
        case 'e':
            return "Content-Encoding";
        case 'f':
            return "From";
        case 'i':
            return "Call-ID";
        case 'j':
            return "Reject-Contact";
        case 'k':
            return "Supported";
        case 'l':
            return "Content-Length";
        case 'm':
            return "Contact";
        case 'n':
            return "Identity-Info";
        case 'o':
            return "Event";
        case 'r':
            return "Refer-To";
        case 's':
            return "Subject";
        case 't':
            return "To";
        case 'u':
            return "Allow-Events";
        case 'v':
            return "Via";
        case 'x':
            return "Session-Expires";
        case 'y':
            return "Identity";
        default:
            return name;
    }
}

// The header name a caller passes ("Via: ", "Via:", "v"), without colon
// and blanks.
std::string_view HeaderKey(std::string_view name) {
    std::string_view key = TrimView(name);
    if (!key.empty() && key.back() == ':') key = TrimView(key.substr(0, key.size() - 1));
    return key;
}

bool IsFoldBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The end of a header block, where the body starts, and the fields.
struct THeaderScan {
    std::size_t BlockEnd = 0;
    std::size_t BodyStart = 0;
    std::vector<TSIPHeaderField> Fields;
};

// One header of a read header block, by its offsets, with the full form
// of its name (pointing into the text read or to a constant).
struct TReadField {
    std::size_t Start;
    std::size_t ValueStart;
    std::size_t End;
    std::size_t NameStart;
    std::size_t NameLength;
    std::string_view Full;
};

// A header block as read: the text it was read from, where it ends, where
// the body starts, and its fields.
struct TReadBlock {
    std::string Text;
    std::size_t BlockEnd = 0;
    std::size_t BodyStart = 0;
    std::vector<TReadField> Fields;
};

// Reads Text's header block into Block (whose Text is Text). The start
// line (the text before the first LF) is no field; lines end at LF, with
// or without a CR before it; the block ends at the first empty line; a
// line that starts with a blank or tab continues the field above it; a
// line without a colon is no field.
void ReadBlock(TReadBlock& block) {
    const std::string_view msg = block.Text;
    block.Fields.clear();
    block.BlockEnd = block.BodyStart = msg.size();
    const std::size_t lf = msg.find('\n');
    if (lf == npos) return;
    bool lastTaken = false;
    std::size_t start = lf + 1;
    while (start < msg.size()) {
        const std::size_t next = msg.find('\n', start);
        const std::size_t end = next == npos ? msg.size() : next + 1;
        std::size_t contentEnd = next == npos ? msg.size() : next;
        if (contentEnd > start && msg[contentEnd - 1] == '\r') --contentEnd;
        // A lone CR at the end of the text is an empty line still coming.
        if (contentEnd == start && next != npos) {
            block.BlockEnd = start;
            block.BodyStart = end;
            return;
        }
        if (IsFoldBlank(msg[start])) {
            if (lastTaken) block.Fields.back().End = end;
        } else {
            lastTaken = false;
            const std::size_t found = msg.substr(start, contentEnd - start).find(':');
            if (found != npos) {
                const std::string_view name = TrimView(msg.substr(start, found));
                block.Fields.push_back({start, start + found + 1, end,
                                        static_cast<std::size_t>(name.data() - msg.data()),
                                        name.size(), FullHeaderName(name)});
                lastTaken = true;
            }
        }
        start = end;
    }
}

// The header block of Msg as read. The handling of one message looks its
// headers up many times: the block read last on this thread is used again
// while the text is the same.
const TReadBlock& ReadHeaderBlock(std::string_view msg) {
    thread_local TReadBlock last;
    thread_local bool read = false;
    if (read && last.Text.size() == msg.size() &&
        std::memcmp(last.Text.data(), msg.data(), msg.size()) == 0)
        return last;
    last.Text.assign(msg);
    ReadBlock(last);
    read = true;
    return last;
}

// The end of Msg's header block, where its body starts and its fields (of
// header OnlyKey alone when it is given; none without Collect).
THeaderScan ScanHeaders(std::string_view msg, std::string_view onlyKey = {}, bool collect = true) {
    const TReadBlock& block = ReadHeaderBlock(msg);
    THeaderScan scan;
    scan.BlockEnd = block.BlockEnd;
    scan.BodyStart = block.BodyStart;
    if (!collect) return scan;
    const std::string_view only = FullHeaderName(onlyKey);
    for (const TReadField& f : block.Fields)
        if (only.empty() || SameText(f.Full, only))
            scan.Fields.push_back(
                {f.Start, f.ValueStart, f.End, msg.substr(f.NameStart, f.NameLength)});
    return scan;
}

// Every field of header Key in the header block, in order.
std::vector<TSIPHeaderField> HeaderLines(std::string_view msg, std::string_view key) {
    if (key.empty()) return {};
    return ScanHeaders(msg, key).Fields;
}

// Msg without the given fields (in order, not overlapping).
std::string WithoutLines(std::string_view msg, const std::vector<TSIPHeaderField>& lines) {
    std::string out;
    out.reserve(msg.size());
    std::size_t at = 0;
    for (const TSIPHeaderField& line : lines) {
        out.append(msg.substr(at, line.Start - at));
        at = line.End;
    }
    out.append(msg.substr(at));
    return out;
}

// Inserts Line at the end of the header block: in front of the empty line,
// or at the end of a text without one (behind a line end of its own).
void InsertAtBlockEnd(std::string& msg, const std::string& line) {
    std::size_t at = SIPHeaderBlockLength(msg);
    if (at == msg.size() && !msg.empty() && msg.back() != '\n') {
        msg += kCRLF;
        at = msg.size();
    }
    msg.insert(at, line);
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
    return ScanHeaders(msg, {}, false).BlockEnd;
}

std::size_t SIPBodyOffset(std::string_view msg) noexcept {
    return ScanHeaders(msg, {}, false).BodyStart;
}

std::size_t SIPHeaderEnd(std::string_view msg) noexcept {
    const THeaderScan scan = ScanHeaders(msg, {}, false);
    return scan.BlockEnd < msg.size() ? scan.BodyStart : npos;
}

bool SameSIPHeaderName(std::string_view a, std::string_view b) noexcept {
    const std::string_view x = HeaderKey(a);
    return !x.empty() && SameText(FullHeaderName(x), FullHeaderName(HeaderKey(b)));
}

std::vector<TSIPHeaderField> SIPHeaderFields(std::string_view msg) {
    return ScanHeaders(msg).Fields;
}

std::vector<TSIPHeaderField> SIPHeaderFields(std::string_view msg, std::string_view name) {
    return HeaderLines(msg, HeaderKey(name));
}

std::string SIPHeaderFieldValue(std::string_view msg, const TSIPHeaderField& field) {
    // A folded value is one line: each line break with the blanks around
    // it becomes one blank.
    const std::string_view raw = msg.substr(field.ValueStart, field.End - field.ValueStart);
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char ch = raw[i];
        if (ch == '\r' || ch == '\n') {
            while (!value.empty() && IsFoldBlank(value.back())) value.pop_back();
            std::size_t j = i;
            while (j < raw.size() && (raw[j] == '\r' || raw[j] == '\n')) ++j;
            while (j < raw.size() && IsFoldBlank(raw[j])) ++j;
            if (j < raw.size()) value += ' ';
            i = j - 1;
            continue;
        }
        value += ch;
    }
    return Trim(value);
}

std::size_t SIPHeaderCount(std::string_view msg, std::string_view name) {
    return HeaderLines(msg, HeaderKey(name)).size();
}

std::string GetSIPHeader(std::string_view msg, std::string_view name, bool firstOnly,
                         bool splitCommas) {
    if (firstOnly && splitCommas) {
        std::vector<std::string> items;
        return GetSIPHeaderValues(msg, name, items) ? items.front() : std::string();
    }
    std::string result;
    for (const TSIPHeaderField& line : HeaderLines(msg, HeaderKey(name))) {
        result += SIPHeaderFieldValue(msg, line);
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
    const std::string line = HeaderLineText(name, value);
    if (!atTop) {
        InsertAtBlockEnd(msg, line);
        return true;
    }
    const std::vector<TSIPHeaderField> same = HeaderLines(msg, HeaderKey(name));
    std::size_t at;
    if (!same.empty()) {
        at = same.front().Start;
    } else {
        const std::size_t lf = msg.find('\n');
        at = lf == npos ? 0 : lf + 1;
    }
    msg.insert(at, line);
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
        if (!added.empty()) InsertAtBlockEnd(rest, added);
        msg = std::move(rest);
        return false;
    }
    std::vector<TSIPHeaderField> lines = HeaderLines(msg, key);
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
