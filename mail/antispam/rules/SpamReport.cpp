/*
 * Turns the outcome of a rule evaluation into text and puts it into the message file.
 * WriteSpamHeaders drives the work: it expands the header templates first, then has
 * BuildSpamReportMessage wrap the message, then adds the fields, then tags the subject, with the
 * same path as source and target of each step. ExpandReportTemplate serves both the header values
 * and the report body, taking tag values from the record, its rule set and the score. IsSpamTotal
 * gives the one decision that the tags and the steps share. InstallSpamReportHooks lets the
 * evaluation reach this code through a hook.
 */
#include "mail/antispam/rules/SpamReport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kVersion = "3.2.5";
constexpr std::string_view kSubVersion = "1.1";
constexpr std::size_t kPreviewSource = 512;
constexpr std::size_t kPreviewLength = 256;
constexpr std::int32_t kFoldWidth = 78;
// A header line may hold at most 998 characters; values that could pass
// that are folded at this width when fold_headers is off.
constexpr std::int32_t kLongValueWidth = 900;
constexpr std::int64_t kMaxStars = 50;

void LogLine(const std::string& text) {
    WriteLog(GetThreadNumber(), ltAS, "SYSTEM", text, 1);
}

// Hundredths of a point, the value kept within a range where the rounding
// cannot overflow.
std::int64_t Hundredths(double points) {
    if (std::isnan(points)) return 0;
    // The largest product is 1e14, well inside 64 bits, and an infinity ends at the same limit.
    // 2.9999999999999996 times 100 rounds to 300.
    return std::llround(std::clamp(points, -1e12, 1e12) * 100.0);
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first MaxBytes bytes of S, shortened so that no UTF-8 character is
// cut (unless a run of continuation bytes leaves no better place).
std::string_view Utf8Prefix(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // s[cut] is the first byte left out, and it exists because s is longer than maxBytes. With the
    // bytes 61 C3 9F and a limit of 2, s[2] is a continuation byte, so the cut moves back to 1,
    // where C3 begins a character, and 61 alone is returned.
    std::size_t cut = maxBytes;
    while (cut > 0 && IsContinuationByte(s[cut])) --cut;
    return s.substr(0, cut > 0 ? cut : maxBytes);
}

// One scored hit of the record's hit list.
struct HitEntry {
    std::string Name;
    std::string ScoreText;  // two decimals, as the hit list has it
};

std::vector<HitEntry> HitEntries(const TSAMessageRecord& record) {
    std::vector<HitEntry> hits;
    TStringArray lines;
    SplitToArray(record.HitList, '\n', lines, true);
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        // The last '=' divides the line, so a name with '=' in it stays whole: A=B=1.20 gives A=B
        // and 1.20.
        const std::size_t eq = line.rfind('=');
        if (line.empty() || eq == std::string::npos) continue;
        hits.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return hits;
}

std::string JoinList(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

std::string SummaryScore(double score) {
    return PadLeft(FormatFloatDecimals(score >= 1000 ? 0 : 1, score), 4, ' ', true);
}

std::string SummaryLine(std::string_view score, std::string_view name,
                        std::string_view description) {
    return std::string(score) + ' ' + PadRight(name, 22, ' ', true) + ' ' +
           std::string(description) + "\r\n";
}

// The message preview: the start of the plain text on lines of about 78
// characters, with no line break, TAB or other control character of the
// message left in it.
std::string BuildReportPreview(std::string_view plainText) {
    std::string text;
    for (const char c : Utf8Prefix(plainText, kPreviewSource)) {
        // Without the cast a byte such as 0xC3 could be negative where char is signed, fall below
        // 32 and be lost as a control character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') continue;
        text += (u < 32 || u == 127) ? ' ' : c;
    }
    text = StrReplace(text, "  ", " ", ReplaceAll);
    // Folding comes after the cleaning, which would otherwise turn the new line breaks into
    // blanks, and before the last cut, so the inserted CR LF pairs count towards the 256 bytes.
    FoldLongLine(text, ' ', kFoldWidth);
    std::string out(Utf8Prefix(text, kPreviewLength));
    // A cut inside a line break must not leave half of it.
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

// The first written form of the parameterised tag Name ("_STARS") in
// Templ: Name + "_", or Name + "(" + parameter + ")" + "_" with the
// parameter up to the first ')'. Names that merely begin with Name
// ("_TESTSSCORES" for "_TESTS") are not forms of it. False when none.
bool FindTagForm(std::string_view templ, std::string_view name, std::string& form,
                 std::string& param, bool& hasParam) {
    for (std::size_t pos = templ.find(name); pos != std::string_view::npos;
         pos = templ.find(name, pos + 1)) {
        const std::size_t after = pos + name.size();
        if (after >= templ.size()) break;
        if (templ[after] == '_') {
            form = std::string(name) + '_';
            param.clear();
            hasParam = false;
            return true;
        }
        if (templ[after] != '(') continue;
        const std::size_t close = templ.find(')', after + 1);
        if (close == std::string_view::npos) break;
        if (close + 1 < templ.size() && templ[close + 1] == '_') {
            // For _STARS(+)_ at position 0, after is 6 and close is 8: the form is the 10
            // characters up to the closing '_' and the parameter is the one character between the
            // brackets.
            form = std::string(templ.substr(pos, close + 2 - pos));
            param = std::string(templ.substr(after + 1, close - after - 1));
            // hasParam tells _TESTS()_, whose parameter is empty, from _TESTS_, which has none.
            hasParam = true;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsSpamTotal(double score, double extraScore, double requiredHits) {
    const double total = score + extraScore;
    // Hundredths would turn NaN into 0 and let it reach a required score of 0; the direct
    // comparison is false for NaN and still right for infinities.
    if (!std::isfinite(total) || !std::isfinite(requiredHits)) return total >= requiredHits;
    // Both sides are rounded to the nearest hundredth: 2.996 becomes 300 and reaches 3, while 2.99
    // becomes 299 and does not.
    return Hundredths(total) >= Hundredths(requiredHits);
}

std::string ExpandReportTemplate(const TSAMessageRecord& record, double score,
                                 std::string_view templ, bool forReport) {
    // The local shared_ptr keeps the rule set alive while st refers into it, also when the current
    // set is replaced during the call.
    const std::shared_ptr<const TSARuleSet> set =
        record.RuleSet ? record.RuleSet : CurrentRuleSet();
    const TSARuleSettings& st = set->Settings;
    const double extra = record.Params.ExtraScore;
    const double total = score + extra;
    const bool spam = IsSpamTotal(score, extra, st.RequiredHits);

    // The tags the template holds, each with its replacement.
    std::vector<std::pair<std::string, std::string>> tags;
    // The value function runs only for a tag that occurs in the template, so the preview or the
    // hit table is not built for nothing. One entry serves each occurrence of the tag.
    const auto add = [&](std::string_view tag, const std::function<std::string()>& value) {
        if (templ.find(tag) != std::string_view::npos) tags.emplace_back(tag, value());
    };
    add("_HOSTNAME_", [&] { return set->HostValues().HostName; });
    add("_AUTOLEARN_", [&] { return std::string(st.BayesAutoLearn ? "Yes" : "No"); });
    add("_YESNOCAPS_", [&] { return std::string(spam ? "YES" : "NO"); });
    add("_YESNO_", [&] { return std::string(spam ? "Yes" : "No"); });
    add("_HITS_", [&] { return FormatFloatDecimals(2, total); });
    add("_REQD_", [&] { return FormatFloatDecimals(2, st.RequiredHits); });
    add("_VERSION_", [&] { return std::string(kVersion); });
    add("_SUBVERSION_", [&] { return std::string(kSubVersion); });
    add("_BAYES_", [&] { return FormatFloatDecimals(2, record.Params.BayesProbability); });
    add("_CONTACTADDRESS_", [&] { return st.ReportContact; });
    add("_PREVIEW_", [&] { return BuildReportPreview(record.PlainText); });
    add("_SUMMARY_", [&] {
        std::string out;
        for (const HitEntry& hit : HitEntries(record)) {
            const std::int32_t rule = set->FindRule(hit.Name);
            const std::string description =
                rule >= 0 ? set->Rules[static_cast<std::size_t>(rule)].Description.str() : "";
            out += SummaryLine(SummaryScore(ParseDecimal(hit.ScoreText)), hit.Name, description);
        }
        // OTHER stands for the ExtraScore. A negative one is left out of the lists, though total
        // includes it.
        if (extra > 0) out += SummaryLine(SummaryScore(extra), "OTHER", "");
        return out;
    });
    add("_DATE_", [] { return GetRFC822DateNow(false, false); });

    std::string form, param;
    bool hasParam = false;
    if (FindTagForm(templ, "_STARS", form, param, hasParam)) {
        const char star = hasParam && !param.empty() ? param[0] : '*';
        // Rounding to hundredths before the division keeps a total of 2.9999999999999996 at 3
        // stars. 3.7 gives 370 / 100 = 3, and -2 is raised to 0, so the cast to size_t below
        // cannot wrap.
        const std::int64_t count = std::clamp<std::int64_t>(Hundredths(total) / 100, 0, kMaxStars);
        tags.emplace_back(form, std::string(static_cast<std::size_t>(count), star));
    }
    if (FindTagForm(templ, "_TESTS", form, param, hasParam)) {
        std::vector<std::string> names;
        for (const HitEntry& hit : HitEntries(record)) names.push_back(hit.Name);
        if (extra > 0) names.emplace_back("OTHER");
        tags.emplace_back(form, JoinList(names, hasParam ? std::string_view(param) : ","));
    }
    if (FindTagForm(templ, "_TESTSSCORES", form, param, hasParam)) {
        std::vector<std::string> entries;
        for (const HitEntry& hit : HitEntries(record))
            entries.push_back(hit.Name + '=' + hit.ScoreText);
        if (extra > 0) entries.push_back(std::string("OTHER=") += FormatFloatDecimals(1, extra));
        tags.emplace_back(form, JoinList(entries, hasParam ? std::string_view(param) : ","));
    }

    // One pass over the template: what a tag puts in is not read again.
    std::string out;
    out.reserve(templ.size());
    for (std::size_t i = 0; i < templ.size();) {
        bool replaced = false;
        if (templ[i] == '_') {
            for (const auto& [tag, value] : tags) {
                if (templ.compare(i, tag.size(), tag) != 0) continue;
                out += value;
                // The whole tag is passed over, with its last '_'. In _YESNO_HITS_ the first tag
                // takes the shared '_', and HITS_ stays as text.
                i += tag.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += templ[i++];
    }

    if (!forReport) {
        if (st.FoldHeaders)
            FoldLongLine(out, '\t', kFoldWidth);
        else if (out.size() > static_cast<std::size_t>(kLongValueWidth))
            FoldLongLine(out, ' ', kLongValueWidth);
    }
    return out;
}

bool BuildSpamReportMessage(const TSAMessageRecord& record, double score,
                            std::string_view targetName) {
    const std::string& fileName = record.FileName;
    if (!FileExists(fileName)) return false;
    std::string original = LoadFileToString(fileName);
    if (original.empty() && GetFileSizeEx(fileName) != 0) return false;

    // A file that still holds the line "." that ends a transfer: the line
    // is put back after the wrapper. A stuffed line ".." is no such line.
    const bool terminated = original.ends_with(".\r\n") &&
                            (original.size() == 3 || original[original.size() - 4] == '\n');
    // Just the dot and its CR LF go; the line end before them stays part of the message, so
    // "last\r\n.\r\n" leaves "last\r\n".
    if (terminated) original.resize(original.size() - 3);

    const std::shared_ptr<const TSARuleSet> set =
        record.RuleSet ? record.RuleSet : CurrentRuleSet();
    const TSARuleSettings& st = set->Settings;

    const auto seconds = static_cast<std::int64_t>(std::floor((Now() - UnixDateDelta) * 86400.0));
    const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
    std::string boundary = "--=_";
    boundary += IntToHexEven(t);
    boundary += '.';
    boundary += IntToHexEven(t ^ 0x12345678);
    // The time-made boundary can be guessed; a message that holds it would
    // split its own attachment, so the boundary then gets a random tail.
    while (original.find(boundary) != std::string::npos)
        boundary += '.' + BytesToHex(SecureRandomBytes(4), true);

    std::string head;
    // The fields are read from the file, not from original, so the file must still hold the
    // message here. The same string serves as lookup key and as the start of the written line.
    for (const std::string_view field : {"From: ", "To: ", "Subject: ", "Date: ", "Message-Id: "}) {
        std::string line = OneLine(std::string(field) + GetFileHeaderField(fileName, field));
        FoldLongLine(line, ' ', kFoldWidth);
        head += line + "\r\n";
    }
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: text/plain\r\n";
    head += "Content-Disposition: inline\r\n";
    head += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    head += ExpandReportTemplate(record, score, st.ReportTemplate, true) + "\r\n";
    const std::string_view partType = st.ReportSafe == 1   ? "message/rfc822"
                                      : st.ReportSafe == 2 ? "text/plain"
                                                           : "";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: ";
    head += partType;
    head += "; x-spam-type=original\r\n";
    head += "Content-Disposition: inline\r\n";
    head += "Content-Transfer-Encoding: 7bit\r\n\r\n";

    // The composed text goes into the stored form (CR LF, stuffed); the
    // original is in it already and is copied as it is.
    std::string out;
    TStoredFormWriter writer;
    writer.Start(false);
    writer.Feed(head, out);
    writer.Flush(out);
    // head ends with an empty line, so the original starts at the beginning of a line and its own
    // dot stuffing stays valid.
    out += original;
    // In MIME the CR LF before a boundary belongs to the boundary, so this one adds nothing to the
    // attached message.
    out += "\r\n--" + boundary + "--\r\n";
    if (terminated) out += "\r\n.\r\n";
    // The target is touched here for the first time, which is why it may be the very file that was
    // read.
    return ReplaceFileAtomic(targetName, out);
}

bool WriteSpamHeaders(TSAMessageRecord& record, double score) {
    const std::string fileName = record.FileName;
    try {
        const std::shared_ptr<const TSARuleSet> set =
            record.RuleSet ? record.RuleSet : CurrentRuleSet();
        const TSARuleSettings& st = set->Settings;
        const bool spam = IsSpamTotal(score, record.Params.ExtraScore, st.RequiredHits);
        bool ok = true;

        // The values are expanded before the first write, so an exception in a template leaves the
        // file untouched.
        std::vector<std::pair<std::string, std::string>> fields;
        for (const TSAAddHeader& h : st.AddHeaders) {
            if (h.Removed || (h.Kind == shtSpam && !spam) || (h.Kind == shtHam && spam)) continue;
            fields.emplace_back("X-Spam-" + h.Name + ": ",
                                ExpandReportTemplate(record, score, h.Template, false));
        }

        // Wrapping comes before the fields are added: the wrapper copies five fields of the
        // message, and X-Spam fields added earlier would end up inside the attachment. If it
        // fails, the later steps still run on the unwrapped message.
        if (spam && st.ReportSafe > 0 && !BuildSpamReportMessage(record, score, fileName)) {
            LogLine("Rules: cannot write the spam report of " + fileName);
            ok = false;
        }

        std::string written;
        if (!fields.empty() && !AddHeaderFieldsToMessageFile(fileName, fields, fileName, written)) {
            LogLine("Rules: cannot add the X-Spam fields to " + fileName);
            ok = false;
        }

        // After a wrap this reads and replaces the Subject of the wrapper, so the attached message
        // keeps its own.
        if (spam && st.RewriteSubject) {
            const std::string subject =
                Trim(DecodeMimeWords(GetFileHeaderField(fileName, "Subject: ")));
            std::string value = Trim(st.SubjectTag) + ' ' + subject;
            // Decoding can bring out line breaks that were encoded; left in, they would end the
            // field early.
            for (char& c : value)
                if (c == '\r' || c == '\n' || c == '\t') c = ' ';
            if (!RemoveHeaderFieldEx(fileName, "Subject: ", EncodeHeaderWordsFolded(Trim(value)),
                                     true, fileName, false, false, written)) {
                LogLine("Rules: cannot tag the subject of " + fileName);
                ok = false;
            }
        }
        return ok;
    } catch (const std::exception& e) {
        LogLine("Rules: writing the result into " + fileName + " failed: " + e.what());
    } catch (...) {
        LogLine("Rules: writing the result into " + fileName + " failed");
    }
    return false;
}

void InstallSpamReportHooks() {
    // The hook discards the result, so a failure shows in the log alone.
    SpamWriteHeadersHook().Set(
        [](TSAMessageRecord& record, double score) { WriteSpamHeaders(record, score); });
}

}  // namespace corvane
