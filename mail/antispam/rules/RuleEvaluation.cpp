/*
 * Scores a stored mail message against a set of weighted spam rules and reports how often the
 * rules hit. EvaluateRules first has PrepareMessageRecord turn the file into a TSAMessageRecord
 * holding headers, texts, links, dates and client address. Pass 1 then tests the plain rules on
 * that record, pass 2 combines their results in meta rules, and pass 3 adds up the scores. Results
 * runs parallel to the rule table, so the record holds on to the rule set it was prepared with. A
 * process-wide evaluation count and the hit counters inside the rules outlive a single evaluation
 * and feed FormatRuleStatistics.
 */
#include "mail/antispam/rules/RuleEvaluation.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/rules/SpamReport.h"
#include "mail/antispam/rules/internal/MetaExpression.h"
#include "net/pcre/PCREBinding.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// Raised once per EvaluateRules call, even when the message cannot be read. Relaxed ordering is
// enough because no other data is published through this number.
std::atomic<std::uint32_t> gEvaluationCount{0};

// The local static is set by whichever call comes first and is initialised only once, even with
// several threads. EvaluateRules calls this early so that the statistics period starts no later
// than the first evaluation.
TDateTime StatisticsStartValue() {
    static const TDateTime start = Now();
    return start;
}

void LogLine(const std::string& text) {
    WriteLog(GetThreadNumber(), ltAS, "SYSTEM", text, 1);
}

// A header request split into the field name (with its colon) and its
// modifiers.
struct HeaderRequest {
    std::string Field;
    bool Raw = false;
    bool Addr = false;
    bool Name = false;
};

// Modifiers are looked for anywhere in the request, and the field name ends at the first colon.
// "Content-Type:raw" gives Field "Content-Type:" with Raw set; plain "Subject" gives "Subject:"
// with no modifier. Keeping the colon stops "To" from matching a longer name such as "Topic".
HeaderRequest SplitRequest(std::string_view request) {
    HeaderRequest r;
    r.Addr = request.find(":addr") != std::string_view::npos;
    r.Name = request.find(":name") != std::string_view::npos;
    r.Raw = request.find(":raw") != std::string_view::npos;
    const std::size_t colon = request.find(':');
    r.Field = colon == std::string_view::npos ? std::string(request) + ":"
                                              : std::string(request.substr(0, colon + 1));
    return r;
}

// The value of the first field Field (with its colon, lower case compared)
// that starts a line of Headers ("\r\n" + the header lines + "\r\n"),
// LowerHeaders being Headers lower-cased: the text after the colon, one
// blank skipped, each physical line trimmed and the continuation lines
// joined with one blank; RFC 2047 words decoded unless Raw.
std::string ReadField(std::string_view headers, std::string_view lowerHeaders,
                      std::string_view field, bool raw, bool& found) {
    found = false;
    if (field.empty()) return {};
    // The leading line feed ties the match to a line start, which is why a header block must begin
    // with a line break: without it the first field would not be found.
    const std::string key = '\n' + LowerCase(field);
    const std::size_t at = lowerHeaders.find(key);
    if (at == std::string_view::npos) return {};
    found = true;
    // The offset was found in lowerHeaders but is used in headers, so both views must have the
    // same length and layout.
    std::size_t pos = at + key.size();
    if (pos < headers.size() && headers[pos] == ' ') ++pos;
    std::string value;
    bool first = true;
    while (pos < headers.size()) {
        const std::size_t lf = headers.find('\n', pos);
        const std::string_view line =
            headers.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (!first) {
            // A line that does not start with a blank or tab belongs to the next field, and an
            // empty line ends the block. "Subject: Hi" followed by the line " there" therefore
            // yields "Hi there".
            if (line.empty() || (line[0] != ' ' && line[0] != '\t')) break;
            value += ' ';
        }
        value += Trim(line);
        first = false;
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // Decoding comes after unfolding, so encoded words spread over several physical lines are
    // handled together. Values without "=?" skip the decoder.
    if (!raw && value.find("=?") != std::string::npos) value = DecodeMimeWords(value);
    return value;
}

// The value as a request's modifiers ask: the bare address (":addr") or
// the display name of the first address (":name").
std::string ApplyModifiers(const HeaderRequest& r, std::string value) {
    // ":addr" wins when a request carries both modifiers. The result can be empty although the
    // field exists, so presence is reported separately through found.
    if (r.Addr) return ExtractAddress(value, true);
    if (r.Name) {
        std::string address, name;
        SplitAddressAndName(value, address, name, true);
        return name;
    }
    return value;
}

// The first bracketed address ("[192.0.2.1]", "[IPv6:2001:db8::1]") of a
// Received value; '' when it holds none.
std::string BracketedAddress(std::string_view received) {
    std::size_t pos = 0;
    // Brackets whose content is no address are passed over and the search resumes behind them, so
    // a bracketed host name before the address does no harm. An opening bracket without a closing
    // one ends the search.
    while ((pos = received.find('[', pos)) != std::string_view::npos) {
        const std::size_t close = received.find(']', pos + 1);
        if (close == std::string_view::npos) break;
        std::string_view inner = received.substr(pos + 1, close - pos - 1);
        // The prefix is cut from the view before parsing, so the returned text is the bare address
        // without "IPv6:".
        if (inner.size() > 5 && SameText(inner.substr(0, 5), "IPv6:")) inner.remove_prefix(5);
        std::uint32_t v4 = 0;
        TIPv6Bytes v6{};
        if (ParseIPv4Address(inner, v4) || ParseIPv6Address(inner, v6)) return std::string(inner);
        pos = close + 1;
    }
    return {};
}

// The first MaxBytes of the message file as the rules read it: the stored
// dot-stuffing undone and a line "." ending the message.
std::string ReadFullText(std::string_view fileName, std::size_t maxBytes) {
    // The file is read in a single block, so maxBytes is both the buffer size and the cap on
    // memory, and it must fit a 32-bit integer. A file that cannot be opened or read gives an
    // empty text.
    TBinaryFile f;
    AssignFileName(f, fileName);
    if (!f.Reset(1, fmOpenRead)) return {};
    std::string raw(maxBytes, '\0');
    std::int32_t got = 0;
    if (!f.BlockRead(raw.data(), static_cast<std::int32_t>(maxBytes), got)) got = 0;
    f.Close();
    raw.resize(static_cast<std::size_t>(std::max(got, 0)));
    std::string text;
    text.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t lf = raw.find('\n', pos);
        const std::size_t end = lf == std::string::npos ? raw.size() : lf + 1;
        std::string_view line(raw.data() + pos, end - pos);
        // The end test must precede the removal of the dot. A stored line "..abc" becomes ".abc",
        // while a lone "." stops the copy and everything after it is ignored.
        if (line == ".\n" || line == ".\r\n" || line == ".") break;
        if (line.starts_with('.')) line.remove_prefix(1);
        text += line;
        pos = end;
    }
    return text;
}

// The header blocks of the MIME parts below the message's own header,
// found by their boundary lines; at most Limit of them.
void CollectPartHeaders(std::string_view text, std::string_view topBoundary,
                        std::vector<std::string>& out, std::size_t limit) {
    // The list grows while scanning: a part that is itself a multipart adds its own boundary, so
    // nested parts are found in the same single walk through the text.
    std::vector<std::string> boundaries;
    if (!topBoundary.empty()) boundaries.emplace_back(topBoundary);
    std::size_t pos = 0;
    // Skip the message's own header.
    const std::size_t headerEnd = text.find("\n\r\n");
    const std::size_t headerEndLf = text.find("\n\n");
    // Both line-end styles are searched and the earlier blank line wins; 3 and 2 are the lengths
    // of the two patterns. Without a blank line pos lands at the end of the text and no part is
    // found.
    pos = std::min(headerEnd == std::string_view::npos ? text.size() : headerEnd + 3,
                   headerEndLf == std::string_view::npos ? text.size() : headerEndLf + 2);
    // Hands out the next line without its line end and moves the shared pos past it. pos may end
    // up one beyond the text after an unterminated last line, which the check at the top allows
    // for.
    auto nextLine = [&](std::string_view& line) {
        if (pos >= text.size()) return false;
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        return true;
    };
    std::string_view line;
    // The limit is compared with the size of out, so entries the caller has already put there
    // count towards it.
    while (out.size() < limit && nextLine(line)) {
        if (boundaries.empty() || !line.starts_with("--")) continue;
        // A closing line "--b--" yields the name "b--", which is not in the list, so it starts no
        // new part. Trailing blanks after a boundary are tolerated.
        const std::string_view name = TrimView(line.substr(2));
        if (std::find(boundaries.begin(), boundaries.end(), name) == boundaries.end()) continue;
        std::string header;
        std::size_t lines = 0;
        // The loop stops at the blank line that ends the part header or at one of the two size
        // caps. After a cap, the rest of the header is simply scanned like body lines by the outer
        // loop.
        while (nextLine(line) && !line.empty() && lines++ < MaxHeaderLines &&
               header.size() < MaxHeaderChars)
            header.append(line).append("\r\n");
        // ReadField needs a line feed before the first field name, hence the added line break.
        const std::string partHeaders = "\r\n" + header;
        bool found = false;
        const std::string contentType =
            ReadField(partHeaders, LowerCase(partHeaders), "Content-Type:", true, found);
        const std::string inner = GetHeaderParam("boundary", contentType, ';', true);
        // The cap of 64 bounds the search through the list for each "--" line, however many
        // multiparts a message nests. Duplicates are not stored twice.
        if (!inner.empty() && boundaries.size() < 64 &&
            std::find(boundaries.begin(), boundaries.end(), inner) == boundaries.end())
            boundaries.push_back(inner);
        out.push_back(std::move(header));
    }
}

// The full text and the part headers, read the first time a full or
// mimeheader rule needs them.
void EnsureFullText(TSAMessageRecord& record, bool& loaded) {
    if (loaded) return;
    // Set before the read, so a file that cannot be read is not opened again for every further
    // full or mimeheader rule in this evaluation.
    loaded = true;
    record.FullText = ReadFullText(record.FileName, kSAMaxFullTextBytes);
    record.MimeHeaders.clear();
    // Strips the line breaks that PrepareMessageRecord puts around the block. For "\r\nA: b\r\n",
    // 8 bytes long, this takes 4 bytes from offset 2, giving "A: b"; an empty block has just the 4
    // framing bytes and gives "".
    const std::string block =
        record.Headers.size() >= 4 ? record.Headers.substr(2, record.Headers.size() - 4) : "";
    // The message's own header goes first in the list, so mimeheader rules test it as well as the
    // parts, and it takes one place of kSAMaxMimeParts.
    record.MimeHeaders.push_back(block.empty() ? std::string() : block + "\r\n");
    bool found = false;
    const std::string contentType = GetMessageHeader(record, "Content-Type:raw", found);
    CollectPartHeaders(record.FullText, GetHeaderParam("boundary", contentType, ';', true),
                       record.MimeHeaders, kSAMaxMimeParts);
}

// Runs the rule's pattern once over Subject.
bool RunPattern(const TSAFilter& rule, std::string_view subject, bool threadRegex) {
    // In this mode each test compiles a private copy of the pattern and frees it again, so the
    // shared rule.Regex is not touched; the price is a compilation per test.
    if (threadRegex) {
        pcre* regex = PCRECompile(rule.RegexText.c_str(), rule.RegexOptions);
        if (!regex) return false;
        const bool matched = PCREExecText(regex, subject) > 0;
        PCREFree(regex);
        return matched;
    }
    return rule.Regex && PCREExecText(rule.Regex.get(), subject) > 0;
}

// A pattern test with the rule's operator: an empty subject leaves the rule
// untested (false, whatever the operator).
bool TestSubject(const TSAFilter& rule, std::string_view subject, bool threadRegex) {
    if (subject.empty()) return false;
    const bool matched = RunPattern(rule, subject, threadRegex);
    // The negated operator is applied only to a subject that has text. A "does not contain" rule
    // thus stays without a hit when the header it looks at is missing and has no default.
    return rule.Operator == saoNotContain ? !matched : matched;
}

// The zone offset in minutes of a Date field's zone word; false for a word
// that is no zone.
bool ZoneMinutes(std::string_view zone, std::int32_t& minutes) {
    minutes = 0;
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        for (std::size_t i = 1; i < 5; ++i)
            if (zone[i] < '0' || zone[i] > '9') return false;
        const std::int32_t hours = (zone[1] - '0') * 10 + (zone[2] - '0');
        const std::int32_t mins = (zone[3] - '0') * 10 + (zone[4] - '0');
        if (mins > 59) return false;
        // "-0530" gives -(5 * 60 + 30) = -330 and "+0200" gives 120. The sign is that of the
        // written zone, so the caller subtracts the offset to reach UTC.
        minutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + mins);
        return true;
    }
    struct Named {
        std::string_view Name;
        std::int32_t Hours;
    };
    static constexpr Named kNamed[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5},
                                       {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},
                                       {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Named& n : kNamed)
        if (SameText(zone, n.Name)) {
            minutes = n.Hours * 60;
            return true;
        }
    // Other letters (the military zones among them) count as +0000.
    for (const char c : zone)
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    // minutes is still 0 here from the top of the method. The loop accepts an empty word, so that
    // case has to be refused separately.
    return !zone.empty();
}

// Cuts Text to at most Limit bytes, not inside a UTF-8 sequence.
void CutToLimit(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t cut = limit;
    // Bytes of the form 10xxxxxx continue a sequence, and a UTF-8 sequence has at most three of
    // them, so three steps back suffice. For the bytes 61 C3 A9 and a limit of 2, text[2] is a
    // continuation, cut drops to 1 and only "a" remains. Reading text[cut] stays in range because
    // the size exceeds the limit.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    text.resize(cut);
}

}  // namespace

std::uint32_t RuleEvaluationCount() {
    return gEvaluationCount.load(std::memory_order_relaxed);
}

TDateTime RuleStatisticsStart() {
    return StatisticsStartValue();
}

// Returns a reference so that another module can install its handler. EvaluateRules calls it for
// samEval rules with the record and the rule index.
TSAEvalTestHook& SpamEvalTestHook() {
    static TSAEvalTestHook hook;
    return hook;
}

// Called at the end of EvaluateRules when header writing is asked for, with the record and the
// final total.
TSAWriteHeadersHook& SpamWriteHeadersHook() {
    static TSAWriteHeadersHook hook;
    return hook;
}

// Answers three special names from the record and all other requests from the header block. The
// special names are compared exactly, including case, and are not cached themselves. found tells
// whether the field exists, which an empty return value alone does not.
std::string GetMessageHeader(TSAMessageRecord& record, std::string_view request, bool& found) {
    found = false;
    if (request == "ALL") {
        found = !record.Headers.empty();
        return record.Headers;
    }
    if (request == "MESSAGEID") {
        found = !record.MessageIds.empty();
        return record.MessageIds;
    }
    if (request == "ToCc") {
        bool to = false, cc = false;
        std::string value = GetMessageHeader(record, "To", to);
        value += "\r\n" + GetMessageHeader(record, "Cc", cc);
        found = to || cc;
        return value;
    }
    // The cache key is the full request, so "Subject" and "Subject:raw" are separate entries.
    // Absent fields are cached too, which spares a repeated search. Entries stay valid only while
    // Headers is unchanged.
    for (const TSAHeaderRecord& h : record.HeaderCache)
        if (h.Name == request) {
            found = h.Found;
            return h.Value;
        }
    const HeaderRequest r = SplitRequest(request);
    const std::string value =
        ApplyModifiers(r, ReadField(record.Headers, record.LowerHeaders, r.Field, r.Raw, found));
    TSAHeaderRecord cached;
    cached.Name = request;
    cached.Value = value;
    cached.Found = found;
    record.HeaderCache.push_back(std::move(cached));
    return value;
}

// Reads an RFC 822 style date and returns it in UTC, or 0 when a required piece is missing or
// malformed. A time of 14:30 with zone "+0100" returns 13:30.
TDateTime ParseRuleDate(std::string_view value) {
    std::string text(value);
    std::replace(text.begin(), text.end(), '\t', ' ');
    TStringArray words;
    std::string s = Trim(text);
    for (std::int32_t i = 0;; ++i) {
        std::string w = GetFieldCollapsed(s, i, ' ');
        if (w.empty()) break;
        words.push_back(std::move(w));
        // Bounds the work on overlong values: the words needed come first, and anything behind
        // them is comment text.
        if (words.size() > 8) break;
    }
    std::size_t i = 0;
    // The weekday ("Thu," or "Thu") is optional.
    if (i < words.size() && !words[i].empty() &&
        std::isalpha(static_cast<unsigned char>(words[i][0])))
        ++i;
    // Day, month, year and time are required; the zone behind them may be absent.
    if (words.size() < i + 4) return 0;
    const std::string& dayText = words[i];
    const std::string& monthText = words[i + 1];
    const std::string& yearText = words[i + 2];
    const std::string& timeText = words[i + 3];
    if (!IsDecimalString(dayText) || !IsDecimalString(yearText) || dayText.size() > 2) return 0;
    std::int32_t month = 0;
    for (std::int32_t m = 1; m <= 12; ++m)
        if (SameText(monthText, RFC822MonthNames[m].substr(0, 3))) month = m;
    if (month == 0) return 0;
    std::int32_t year = StrToNum(yearText);
    // Two-digit years split at 50: "49" becomes 2049 and "50" becomes 1950. Three digits count
    // from 1900, so "120" becomes 2020.
    if (yearText.size() == 2) year += year < 50 ? 2000 : 1900;
    if (yearText.size() == 3) year += 1900;
    TStringArray parts;
    SplitToArray(timeText, ':', parts, false);
    if (parts.size() < 2 || parts.size() > 3) return 0;
    for (const std::string& p : parts)
        if (!IsDecimalString(p) || p.size() > 2) return 0;
    const std::int32_t hour = StrToNum(parts[0]), minute = StrToNum(parts[1]);
    std::int32_t second = parts.size() == 3 ? StrToNum(parts[2]) : 0;
    // Lowered to 59 so that the value can be encoded as an ordinary time of day.
    if (second == 60) second = 59;  // a leap second
    std::int32_t zone = 0;
    // A missing zone, or a comment in parentheses in its place, leaves the offset at 0, so the
    // time is taken as UTC. A word that ZoneMinutes refuses makes the whole date invalid.
    if (words.size() > i + 4 && words[i + 4][0] != '(' && !ZoneMinutes(words[i + 4], zone))
        return 0;
    TDateTime when = 0;
    if (!TryEncodeDateTime(year, month, StrToNum(dayText), hour, minute, second, 0, when)) return 0;
    // A TDateTime counts days, so minutes are divided by the 1440 minutes of a day.
    return when - zone / 1440.0;
}

bool PrepareMessageRecord(TSAMessageRecord& record, std::string_view fileName,
                          const TSAProcessParams& params) {
    // A rule set preset by the caller has to be saved before the record is reset in the next
    // statement. The shared pointer keeps this set alive for the whole evaluation even if another
    // becomes current meanwhile.
    std::shared_ptr<const TSARuleSet> set = record.RuleSet ? record.RuleSet : CurrentRuleSet();
    record = TSAMessageRecord();
    record.RuleSet = std::move(set);
    record.FileName = std::string(fileName);
    record.Params = params;

    TTextFile f;
    AssignTextFileName(f, fileName);
    if (!f.Reset()) return false;
    const std::int64_t size = GetFileSizeEx(fileName);
    record.SizeKB = size > 0 ? static_cast<std::uint32_t>(size / 1024) : 0;
    SplitToArray(params.Boundaries, '\n', record.Boundaries, true);
    // One entry per rule at the rule's own index, all without a hit. The passes in EvaluateRules
    // write by index and rely on this size.
    record.Results.assign(static_cast<std::size_t>(record.RuleSet->Count()), 0);

    std::string contentType, charset, boundary, name, transferEncoding;
    std::string block = ReadMimePartHeader(f, contentType, charset, boundary, name,
                                           transferEncoding, nullptr, {}, false);
    // The file must be closed before the removal of X-Spam fields below, which rewrites it under
    // the same name.
    f.Close();
    while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.pop_back();
    // The block is framed by exactly one line break on each side. ReadField needs the leading one
    // and EnsureFullText strips both by fixed length, so the three places must change together.
    record.Headers = "\r\n" + block + "\r\n";
    record.LowerHeaders = LowerCase(record.Headers);

    // X-Spam fields that came with the message are dropped, so that no
    // sender can hand the next stage a verdict of its own; the rules still
    // see them in this evaluation. Field names are matched without regard
    // to case, as mail readers match them.
    TStringArray spamFields;
    for (std::size_t at = record.LowerHeaders.find("\nx-spam"); at != std::string::npos;
         at = record.LowerHeaders.find("\nx-spam", at + 1)) {
        const std::size_t colon = record.Headers.find(':', at + 1);
        const std::size_t lf = record.Headers.find('\n', at + 1);
        // The colon must stand on the same line as the name; otherwise the line is no field and is
        // left alone.
        if (colon == std::string::npos || (lf != std::string::npos && lf < colon)) continue;
        // at points to the line feed, so the name starts at at + 1 and colon - at characters
        // include the colon. For "\r\nX-Spam: yes", at is 1 and colon is 8, giving the 7
        // characters "X-Spam:".
        const std::string fieldName = record.Headers.substr(at + 1, colon - at);
        if (fieldName.find(' ') != std::string::npos) continue;
        if (!StringInArray(fieldName, spamFields)) spamFields.push_back(fieldName);
    }
    // Removal works on the file, while record.Headers was filled beforehand and keeps the fields
    // for the rules. A failed removal is logged and the evaluation goes on.
    for (const std::string& field : spamFields) {
        std::string written;
        if (!RemoveHeaderFieldEx(fileName, field, "", false, fileName, true, true, written))
            LogLine("Rules: cannot remove " + field + " from " + std::string(fileName));
    }

    if (!params.ClientIP.empty()) {
        record.ClientIP = params.ClientIP;
    } else {
        bool found = false;
        // ReadField returns the first Received field, which is the one added last because servers
        // put theirs on top. The address is later compared with the trusted networks.
        record.ClientIP = BracketedAddress(GetMessageHeader(record, "Received:raw", found));
    }

    const std::string type = LowerCase(GetField(contentType, 0, '/'));
    // "text/html; charset=utf-8" gives type "text" and subtype "html". Without a content type both
    // are empty and only plain text is extracted below.
    const std::string subtype = LowerCase(GetField(GetField(contentType, 1, '/'), 0, ';'));
    // A limit of 0 would read a message of any size into memory.
    const std::int32_t limit = params.MaxTextBytes > 0
                                   ? params.MaxTextBytes
                                   : static_cast<std::int32_t>(kSAMaxFullTextBytes);
    std::int32_t counter = 0;
    if (type == "multipart" || subtype == "html")
        ExtractMessageText(fileName, record.HtmlText, limit, counter, "text/html");
    counter = 0;
    if (subtype != "html") ExtractMessageText(fileName, record.PlainText, limit, counter);
    // The extractor stops after the line that reaches the limit, and one
    // line may be of any length.
    CutToLimit(record.HtmlText, static_cast<std::size_t>(limit));
    CutToLimit(record.PlainText, static_cast<std::size_t>(limit));

    bool found = false;
    const std::string subject = GetMessageHeader(record, "Subject", found);
    // The subject is placed before the text, so body rules match it too; RawBodyText leaves it out
    // and keeps the HTML tags.
    record.BodyText =
        subject + "\r\n" + record.PlainText + "\r\n" + HtmlToText(record.HtmlText, "");
    record.RawBodyText = record.PlainText + "\r\n" + record.HtmlText;
    // Links are taken from the raw text because there the HTML still has its tags and attributes.
    record.URIs = ExtractUrls(record.RawBodyText);
    const std::string messageId = GetMessageHeader(record, "Message-Id", found);
    const std::string resent = GetMessageHeader(record, "Resent-Message-Id", found);
    record.MessageIds = Trim(messageId + "\r\n" + resent);
    record.DateSent = ParseRuleDate(GetMessageHeader(record, "Date", found));
    // The bias is what must be added to local time to get UTC: 14:00 local with a bias of -60
    // gives 13:00. DateSent is in UTC as well, so the two can be compared directly.
    record.ReceivedUTC = Now() + GetTimeZoneBias(0) / 1440.0;
    return true;
}

bool EvaluateMetaRule(const TSAMessageRecord& record, std::string_view expression) {
    // Rule names resolve to indexes into record.Results, so the record's own set is preferred;
    // another set could place the same names at other indexes.
    const std::shared_ptr<const TSARuleSet> set =
        record.RuleSet ? record.RuleSet : CurrentRuleSet();
    std::string error;
    const IValuePtr value = metaexpr::CompileMetaExpression(
        expression, [&set](std::string_view name) { return set->FindRule(name); }, error);
    return metaexpr::MetaValueMatches(value, record.Results);
}

// Returns the total score, or 0 when the message cannot be read, the set has no rules or an
// exception occurs; in these cases no headers are written. A caller that passes a record can
// preset its RuleSet and read Results and HitList afterwards.
double EvaluateRules(std::string_view fileName, const TSAProcessParams& params, bool writeHeaders,
                     TSAMessageRecord* record) {
    gEvaluationCount.fetch_add(1, std::memory_order_relaxed);
    StatisticsStartValue();
    TSAMessageRecord own;
    TSAMessageRecord& rec = record ? *record : own;
    try {
        if (!PrepareMessageRecord(rec, fileName, params)) return 0;
        const TSARuleSet& set = *rec.RuleSet;
        if (set.Count() == 0) return 0;
        // Chosen once, so pass 1 and the sum use the same column of scores.
        const std::int32_t scoreSet = set.GetScoreSet();
        const bool threadRegex = SpamSettings()->SpamAssassinThreadRegex;
        bool fullLoaded = false;

        // Pass 1: every rule that is no meta rule and has a score.
        for (std::int32_t i = 0; i < set.Count(); ++i) {
            const TSAFilter& r = set.Rules[static_cast<std::size_t>(i)];
            // Meta rules wait for pass 2, when the results they combine are complete.
            if (r.Condition == TSACondition::sacMeta) continue;
            // A rule without a score is not run, so its result stays 0 and a meta rule naming it
            // sees no hit.
            if (set.GetRuleScore(i, scoreSet) == 0) continue;
            bool matched = false;
            switch (r.Method) {
                case samRegEx:
                    switch (r.Condition) {
                        case TSACondition::sacHeader: {
                            bool found = false;
                            std::string value = GetMessageHeader(rec, r.Target.view(), found);
                            // The rule's argument stands in for a missing or empty header. If it
                            // is empty as well, TestSubject reports no match.
                            if (value.empty()) value = r.Argument.str();
                            matched = TestSubject(r, value, threadRegex);
                            break;
                        }
                        case TSACondition::sacBody:
                            matched = TestSubject(r, rec.BodyText, threadRegex);
                            break;
                        case TSACondition::sacURI:
                            matched = TestSubject(r, rec.URIs, threadRegex);
                            break;
                        case TSACondition::sacRawBody:
                            matched = TestSubject(r, rec.RawBodyText, threadRegex);
                            break;
                        case TSACondition::sacFull:
                            EnsureFullText(rec, fullLoaded);
                            matched = TestSubject(r, rec.FullText, threadRegex);
                            break;
                        case TSACondition::sacMimeHeader: {
                            EnsureFullText(rec, fullLoaded);
                            const HeaderRequest q = SplitRequest(r.Target.view());
                            // One matching part is enough. With saoNotContain this means the rule
                            // hits as soon as a single part has a value, or default, that lacks
                            // the pattern.
                            for (const std::string& part : rec.MimeHeaders) {
                                const std::string headers = "\r\n" + part;
                                bool found = false;
                                std::string value = ApplyModifiers(
                                    q,
                                    ReadField(headers, LowerCase(headers), q.Field, q.Raw, found));
                                if (value.empty()) value = r.Argument.str();
                                if (TestSubject(r, value, threadRegex)) {
                                    matched = true;
                                    break;
                                }
                            }
                            break;
                        }
                        default:
                            break;
                    }
                    break;
                case samExists: {
                    // The field itself must be there (its name at a line
                    // start), not merely its name somewhere in the header.
                    bool found = false;
                    if (!r.Target.view().empty()) GetMessageHeader(rec, r.Target.view(), found);
                    matched = found;
                    break;
                }
                case samEval:
                    // Tells the hook which rule is being tested; outside such a call the field is
                    // -1. The inner catch makes sure it is reset and that a failing test costs
                    // only this one rule.
                    rec.CurrentRule = i;
                    try {
                        matched = SpamEvalTestHook().CallOr(false, rec, i);
                    } catch (...) {
                        matched = false;
                    }
                    rec.CurrentRule = -1;
                    break;
                default:
                    break;
            }
            if (matched) {
                rec.Results[static_cast<std::size_t>(i)] = 1;
                // The counter belongs to the rule set and not to the record, so it accumulates
                // over evaluations.
                r.Hits.Increment();
            }
        }

        // Pass 2: the meta rules, in table order.
        for (std::int32_t i = 0; i < set.Count(); ++i) {
            const TSAFilter& r = set.Rules[static_cast<std::size_t>(i)];
            // Unlike pass 1, this pass does not skip rules with a score of 0, so such a meta rule
            // can still serve as an operand for a later one. Rules with a URIBLType are left out.
            if (r.Condition != TSACondition::sacMeta || r.URIBLType != sauNone) continue;
            // Results changes during this pass: a meta rule sees the outcome of meta rules earlier
            // in the table, while one that stands later still reads as 0.
            if (metaexpr::MetaValueMatches(r.MetaValue, rec.Results)) {
                rec.Results[static_cast<std::size_t>(i)] = 1;
                r.Hits.Increment();
            }
        }

        // Pass 3: the sum.
        double total = 0;
        for (std::int32_t i = 0; i < set.Count(); ++i) {
            const TSAFilter& r = set.Rules[static_cast<std::size_t>(i)];
            // Names starting with '_' are building blocks: they can hit and feed meta rules but
            // add nothing to the total or the hit list.
            if (!rec.Results[static_cast<std::size_t>(i)] || r.Name.view().starts_with('_'))
                continue;
            const double score = set.GetRuleScore(i, scoreSet);
            total += score;
            if (score != 0)
                rec.HitList += r.Name.str() + "=" + FormatFloatDecimals(2, score) + "\r\n";
        }

        const TSARuleSettings& st = set.Settings;
        // The networks are consulted only if the message would count as spam. A match sets the
        // total to 0 but keeps Results and HitList, so the hits remain visible. ExtraScore affects
        // this decision and is not part of the returned total.
        if (!st.TrustedNetworks.empty() && IsSpamTotal(total, params.ExtraScore, st.RequiredHits)) {
            for (const std::string& mask : st.TrustedNetworks)
                if (MatchIPMask(rec.ClientIP, mask)) {
                    total = 0;
                    break;
                }
        }
        if (writeHeaders) SpamWriteHeadersHook().CallIfSet(rec, total);
        return total;
    } catch (const std::exception& e) {
        // Exceptions end here so that one bad message does not disturb the caller; it is logged
        // and scores 0.
        LogLine("Rules: evaluation of " + std::string(fileName) + " failed: " + e.what());
    } catch (...) {
        LogLine("Rules: evaluation of " + std::string(fileName) + " failed");
    }
    return 0;
}

// Writes a text report on the current rule set: the totals, the rules with hits and their share,
// then the rules without hits. The four message counts come from the caller and are printed
// unchanged.
bool FormatRuleStatistics(std::string_view fileName, std::int32_t genuine,
                          std::int32_t spamQuarantine, std::int32_t spamMarked,
                          std::int32_t spamRefused) {
    const std::shared_ptr<const TSARuleSet> set = CurrentRuleSet();
    const std::int32_t scoreSet = set->GetScoreSet();
    // With no evaluation yet the count becomes 1, so that no share divides by 0.
    std::uint32_t none = 0;
    gEvaluationCount.compare_exchange_strong(none, 1, std::memory_order_relaxed);
    const double evaluations = static_cast<double>(RuleEvaluationCount());
    std::int64_t rulesWithHits = 0, totalHits = 0;
    for (const TSAFilter& r : set->Rules)
        if (r.Hits.Get() > 0) {
            ++rulesWithHits;
            totalHits += r.Hits.Get();
        }
    // Includes rules that pass 1 never ran because their score is 0.
    const std::int64_t noHits = set->Count() - rulesWithHits;
    // "mm" is the month and "nn" the minutes; the quoted dashes are literal text.
    const std::string pattern = "yyyy\"-\"mm\"-\"dd hh:nn";

    TStringArray lines;
    lines.push_back(
        "SpamAssassin statistics for " + FormatDateTime(pattern, RuleStatisticsStart()) + " - " +
        FormatDateTime(pattern, Now()) + "\r\n" + "\r\n" + "Genuine: " + IntToStr(genuine) +
        "\r\nSpamQuarantine: " + IntToStr(spamQuarantine) +
        "\r\nSpamMarked: " + IntToStr(spamMarked) + "\r\nSpamRefused: " + IntToStr(spamRefused) +
        "\r\nSpamAssassin: " + IntToStr(static_cast<std::int64_t>(evaluations)) +
        "\r\nRules: " + IntToStr(set->Count()) + "\r\nHits: " + IntToStr(rulesWithHits) +
        "\r\nTotalHits: " + IntToStr(totalHits) + "\r\nNoHits: " + IntToStr(noHits) + "\r\n");
    auto describe = [](const TSAFilter& r) {
        return r.Description.view().empty() ? std::string() : "\t# " + r.Description.str();
    };
    lines.push_back("Rules with hits:");
    for (std::int32_t i = 0; i < set->Count(); ++i) {
        const TSAFilter& r = set->Rules[static_cast<std::size_t>(i)];
        const std::uint32_t hits = r.Hits.Get();
        if (hits == 0) continue;
        // evaluations is a double, so the share keeps its fraction: 3 hits in 40 evaluations print
        // as "(3x, 7.5%)".
        lines.push_back(FormatFloatDecimals(2, set->GetRuleScore(i, scoreSet)) + "\t" +
                        r.Name.str() + describe(r) + "\t(" + IntToStr(hits) + "x, " +
                        FormatFloatDecimals(1, hits / evaluations * 100) + "%)");
    }
    lines.push_back("Total: " + IntToStr(rulesWithHits) + ", Hits: " + IntToStr(totalHits) +
                    "\r\n");
    lines.push_back("Rules with no hits:");
    for (std::int32_t i = 0; i < set->Count(); ++i) {
        const TSAFilter& r = set->Rules[static_cast<std::size_t>(i)];
        if (r.Hits.Get() > 0) continue;
        lines.push_back(FormatFloatDecimals(2, set->GetRuleScore(i, scoreSet)) + "\t" +
                        r.Name.str() + describe(r));
    }
    lines.push_back("Total: " + IntToStr(noHits) + "\r\n");
    // The report is built completely in memory and handed over in one call, so no half-built text
    // is written.
    if (!ReplaceFileAtomic(fileName, JoinArray(lines, "\r\n", false), true)) {
        LogLine("Rules: cannot write the statistics file " + std::string(fileName));
        return false;
    }
    return true;
}

}  // namespace corvane
