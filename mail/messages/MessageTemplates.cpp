#include "mail/messages/MessageTemplates.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kDirectiveValueChars = 255;

// The text after the last '@' (the last-'@' rule of the domain values).
std::string AfterLastAt(std::string value) {
    const std::size_t at = value.rfind('@');
    if (at != std::string::npos) value.erase(0, at + 1);
    return value;
}

// The display name of an address field: the text before its first '<',
// trimmed, one leading and one trailing double quote removed.
std::string DisplayName(std::string_view field) {
    const std::size_t lt = field.find('<');
    if (lt == std::string_view::npos || lt == 0) return std::string();
    std::string name = Trim(field.substr(0, lt));
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    return name;
}

std::string TwoDecimals(double value) {
    return FormatFloatDecimals(2, value);
}

std::int32_t ClampSpamScore(std::int32_t score) {
    const std::int32_t maximum = SpamSettings()->SpamAssassinMaxScore;
    if (score < 0) return 0;
    return maximum > 0 ? std::min(score, maximum) : score;
}

std::string UniqueId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> dist(0, 4294967294u);
    const std::string stamp = FormatDateTime("yyyy\"/\"mm\"/\"dd hh\":\"nn\":\"ss", Now());
    return GetMD5Digest(stamp + std::to_string(dist(generator)), true);
}

// The header lines of the message file up to its first empty line, each
// followed by CR LF; '' when the file cannot be opened.
std::string HeaderBlock(std::string_view fileName) {
    TTextFile f;
    AssignTextFileName(f, fileName);
    if (!f.Reset()) return std::string();
    std::string out, line;
    while (f.ReadLine(line) && !line.empty()) out.append(line).append(kCRLF);
    f.Close();
    return out;
}

// The words of Text split at runs of blanks.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string FieldName(std::string name) {
    if (name.empty() || name.back() != ':') name += ':';
    return name;
}

// One piece of a directive's argument: template text, or a value inserted
// from the message by a placeholder inside the argument.
struct TArgPart {
    std::string text;
    bool inserted = false;
};

class TExpander {
  public:
    TExpander(TSMTPConnection& conn, bool noExternal, bool urlEncode, TTextFile* outFile,
              std::int32_t depth)
        : conn_(conn),
          noExternal_(noExternal),
          urlEncode_(urlEncode),
          outFile_(outFile),
          depth_(depth) {}

    // The one pass over Text; sets Base64File when an "%%include_base64 "
    // directive was taken out for OutFile.
    std::string Expand(std::string_view text) {
        const std::string lower = LowerCase(text);
        std::string out;
        out.reserve(text.size());
        std::size_t i = 0;
        std::size_t pieceEnd = 0;  // the end of the text already handed out in pieces
        while (i < text.size()) {
            const std::size_t p = text.find("%%", i);
            if (p == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            out.append(text.substr(i, p - i));
            if (p + 2 < text.size() && text[p + 2] == '\\') {
                out += Encode("%%");
                i = p + 3;
                continue;
            }
            std::string value;
            std::size_t end = 0;
            if (SimpleAt(lower, p, value, end) || DirectiveAt(text, lower, p, value, end)) {
                if (pieces != nullptr) {
                    pieces->push_back({out.substr(pieceEnd), false});
                    pieces->push_back({value, true});
                    pieceEnd = out.size() + value.size();
                }
                out += value;
                i = end;
                continue;
            }
            out += "%%";
            i = p + 2;
        }
        if (pieces != nullptr && out.size() > pieceEnd)
            pieces->push_back({out.substr(pieceEnd), false});
        return out;
    }

    // When set, Expand also hands back its result in pieces: the template
    // text between placeholders, and each inserted value on its own.
    std::vector<TExpandedPiece>* pieces = nullptr;

    std::string base64File;
    bool base64Taken = false;

  private:
    std::string Encode(std::string_view value) const {
        return urlEncode_ ? URLEncode(value) : std::string(value);
    }

    // A simple placeholder "%%name%%" at P: Value (encoded) and End (after
    // its closing "%%").
    bool SimpleAt(const std::string& lower, std::size_t p, std::string& value, std::size_t& end) {
        const std::size_t q = lower.find("%%", p + 2);
        if (q == std::string::npos) return false;
        const std::string_view name = std::string_view(lower).substr(p + 2, q - p - 2);
        if (name.empty() || name.find(' ') != std::string_view::npos) return false;
        std::string raw;
        if (!Simple(name, raw)) return false;
        value = Encode(raw);
        end = q + 2;
        return true;
    }

    // The argument of a directive from Start on: its parts (placeholders
    // inside it give inserted parts) and End after the closing "%%". False
    // when no closing "%%" follows.
    bool ReadArgument(std::string_view text, const std::string& lower, std::size_t start,
                      std::vector<TArgPart>& parts, std::size_t& end) {
        std::size_t j = start;
        for (;;) {
            const std::size_t k = text.find('%', j);
            if (k == std::string_view::npos) return false;
            if (k > j) parts.push_back({std::string(text.substr(j, k - j)), false});
            std::string raw;
            const std::size_t q = lower.find("%%", k + 2);
            if (text.substr(k, 2) == "%%" && q != std::string::npos) {
                const std::string_view name = std::string_view(lower).substr(k + 2, q - k - 2);
                if (!name.empty() && name.find(' ') == std::string_view::npos &&
                    Simple(name, raw)) {
                    parts.push_back({raw, true});
                    j = q + 2;
                    continue;
                }
            }
            if (text.substr(k, 2) != "%%") return false;
            end = k + 2;
            return true;
        }
    }

    static std::string Joined(const std::vector<TArgPart>& parts) {
        std::string s;
        for (const TArgPart& part : parts) s += part.text;
        return s;
    }

    // A file name made of Parts; false when an inserted part could steer
    // it elsewhere.
    static bool SafeFileName(const std::vector<TArgPart>& parts, std::string& name) {
        for (const TArgPart& part : parts)
            if (part.inserted && (part.text.find('/') != std::string::npos ||
                                  part.text.find("..") != std::string::npos))
                return false;
        name = Trim(Joined(parts));
        return true;
    }

    bool DirectiveAt(std::string_view text, const std::string& lower, std::size_t p,
                     std::string& value, std::size_t& end) {
        static constexpr std::string_view kPrefixes[] = {
            "body_html ",      "body ",           "header ",  "delete ", "copy ",
            "formatdatetime ", "include_base64 ", "include ", "exec"};
        const std::string_view rest = std::string_view(lower).substr(p + 2);
        for (const std::string_view prefix : kPrefixes) {
            if (!rest.starts_with(prefix)) continue;
            const bool external =
                prefix == "include_base64 " || prefix == "include " || prefix == "exec";
            std::vector<TArgPart> parts;
            if (!ReadArgument(text, lower, p + 2 + prefix.size(), parts, end)) return false;
            if (external && noExternal_) {
                value.assign(text.substr(p, end - p));
                return true;
            }
            value = Encode(Directive(prefix, parts));
            return true;
        }
        return false;
    }

    std::string Directive(std::string_view prefix, const std::vector<TArgPart>& parts) {
        const std::string arg = Joined(parts);
        if (prefix == "body_html " || prefix == "body ") {
            std::int32_t limit = StrToNum(Trim(arg));
            if (limit <= 0 || limit > kMaxBodyPlaceholderChars) limit = kMaxBodyPlaceholderChars;
            return Body(prefix == "body_html " ? "text/html" : "", limit);
        }
        if (prefix == "header ")
            return DecodeMimeWords(GetFileHeaderField(FileName(), FieldName(Trim(arg))), dmNone);
        if (prefix == "delete " || prefix == "copy ") {
            const std::vector<std::string> words = Words(arg);
            if (words.empty()) return std::string();
            std::string field =
                DecodeMimeWords(GetFileHeaderField(FileName(), FieldName(words[0])), dmUTF8);
            const std::int32_t start = words.size() > 1 ? StrToNum(words[1]) : 0;
            const std::int32_t count = words.size() > 2 ? StrToNum(words[2]) : 0;
            if (field.empty() || start < 0) return prefix == "copy " ? std::string() : field;
            const std::size_t s = static_cast<std::size_t>(start);
            const std::size_t c = static_cast<std::size_t>(std::max(count, 0));
            if (prefix == "copy ") return s < field.size() ? field.substr(s, c) : std::string();
            if (s < field.size()) field.erase(s, c);
            return field;
        }
        if (prefix == "formatdatetime ") {
            try {
                return FormatDateTime(arg, Now());
            } catch (const std::exception&) {
                return std::string();
            }
        }
        if (prefix == "include ") {
            std::string name;
            if (!SafeFileName(parts, name)) return std::string();
            return Include(name);
        }
        if (prefix == "include_base64 ") {
            std::string name;
            if (outFile_ == nullptr || base64Taken || !SafeFileName(parts, name))
                return std::string();
            base64Taken = true;
            base64File = name;
            return std::string();
        }
        return Exec(parts);
    }

    std::string Include(const std::string& name) {
        if (depth_ >= kMaxIncludeDepth) return name;
        TTextFile f;
        AssignTextFileName(f, name);
        if (!f.Reset()) return name;
        std::string out, line;
        while (f.ReadLine(line)) {
            TExpander nested(conn_, false, false, nullptr, depth_ + 1);
            std::string expanded = nested.Expand(line);
            if (!expanded.empty() && expanded[0] == '.') expanded.insert(0, 1, '.');
            out.append(expanded).append(kCRLF);
        }
        f.Close();
        return out;
    }

    // The administrator's command text with every inserted value as a
    // positional parameter of /bin/sh, never as shell text.
    static std::string Exec(const std::vector<TArgPart>& parts) {
        std::string command;
        std::vector<std::string> argv = {"/bin/sh", "-c", "", "sh"};
        for (const TArgPart& part : parts) {
            if (!part.inserted) {
                command += part.text;
                continue;
            }
            argv.push_back(part.text);
            command += "\"$" + std::to_string(argv.size() - 4) + "\"";
        }
        argv[2] = command;
        std::int32_t exitCode = 0;
        return RunArgvOutput(argv, exitCode);
    }

    std::string FileName() const { return conn_.FileName.str(); }

    const std::string& Field(std::optional<std::string>& cache, std::string_view name) {
        if (!cache) cache = DecodeMimeWords(GetFileHeaderField(FileName(), name), dmUTF8);
        return *cache;
    }
    const std::string& From() { return Field(from_, "From:"); }
    const std::string& To() { return Field(to_, "To:"); }
    std::string FirstRecipient() const {
        return ExtractAddress(GetRecipientAt(conn_.Recipients, 0), true);
    }
    std::string CurrentRecipient() const {
        return ExtractAddress(GetRecipientAt(conn_.Recipients, conn_.RecipientIndex), true);
    }

    std::string Body(std::string_view typeMask, std::int32_t limit) {
        std::string text;
        std::int32_t lines = 0;
        ExtractMessageText(FileName(), text, limit, lines, typeMask);
        if (text.size() > static_cast<std::size_t>(limit))
            text.resize(static_cast<std::size_t>(limit));
        return text;
    }

    std::string Extension(bool withSeparator) const {
        std::string mailbox = GetAddressMailbox(CurrentRecipient());
        std::string extension;
        if (!SplitMailboxExtension(mailbox, &extension, false)) return std::string();
        if (!withSeparator) return extension;
        const char sep = MailServer().C_Mail_SMTP_Other_MailboxSeparator;
        return std::string(1, sep) + extension;
    }

    // Value of the simple placeholder Name (lower case); false for a name
    // that is none, and for "virusdbdate" without a date.
    bool Simple(std::string_view name, std::string& v) {
        using F = std::function<std::string(TExpander&)>;
        static const std::map<std::string_view, F> table = {
            {"from", [](TExpander& e) { return e.From(); }},
            {"to", [](TExpander& e) { return e.To(); }},
            {"sender", [](TExpander& e) { return e.conn_.MailFrom.str(); }},
            {"recipient", [](TExpander& e) { return e.conn_.Recipients; }},
            {"bcc_recipient", [](TExpander& e) { return GetBccRecipients(e.conn_); }},
            {"current_recipient", [](TExpander& e) { return e.CurrentRecipient(); }},
            {"from_email", [](TExpander& e) { return ExtractAddress(e.From(), true); }},
            {"to_email", [](TExpander& e) { return ExtractAddress(e.To(), true); }},
            {"sender_email",
             [](TExpander& e) { return ExtractAddress(e.conn_.MailFrom.view(), true); }},
            {"recipient_email", [](TExpander& e) { return e.FirstRecipient(); }},
            {"message-id",
             [](TExpander& e) {
                 return DecodeMimeWords(GetFileHeaderField(e.FileName(), "Message-Id:"), dmNone);
             }},
            {"messagefile", [](TExpander& e) { return e.FileName(); }},
            {"virusname", [](TExpander& e) { return e.conn_.VirusName.str(); }},
            {"subject", [](TExpander& e) { return e.Field(e.subject_, "Subject:"); }},
            {"spamprobability",
             [](TExpander& e) { return TwoDecimals(e.conn_.SpamProbability / 10000.0); }},
            {"spampercentage",
             [](TExpander& e) { return TwoDecimals(e.conn_.SpamProbability / 100.0); }},
            {"spamhits",
             [](TExpander& e) { return TwoDecimals(ClampSpamScore(e.conn_.SpamScore) / 100.0); }},
            {"spamscore",
             [](TExpander& e) { return TwoDecimals(ClampSpamScore(e.conn_.SpamScore) / 100.0); }},
            {"spamreason",
             [](TExpander& e) {
                 return FormatReasonTextHook().CallOr(std::string(), GetMessageReason(e.conn_),
                                                      e.conn_, GetMessageBypass(e.conn_), -1);
             }},
            {"from_alias",
             [](TExpander& e) { return GetAddressMailbox(ExtractAddress(e.From(), true)); }},
            {"extension", [](TExpander& e) { return e.Extension(true); }},
            {"extensionnosep", [](TExpander& e) { return e.Extension(false); }},
            {"sender_alias",
             [](TExpander& e) {
                 return GetAddressMailbox(ExtractAddress(e.conn_.MailFrom.view(), true));
             }},
            {"from_domain",
             [](TExpander& e) {
                 return AfterLastAt(GetAddressDomain(ExtractAddress(e.From(), true)));
             }},
            {"sender_domain",
             [](TExpander& e) {
                 return AfterLastAt(
                     GetAddressDomain(ExtractAddress(e.conn_.MailFrom.view(), true)));
             }},
            {"to_alias",
             [](TExpander& e) { return GetAddressMailbox(ExtractAddress(e.To(), true)); }},
            {"recipient_alias", [](TExpander& e) { return GetAddressMailbox(e.FirstRecipient()); }},
            {"to_domain",
             [](TExpander& e) { return GetAddressDomain(ExtractAddress(e.To(), true)); }},
            {"recipient_domain",
             [](TExpander& e) {
                 std::string domain = GetAddressDomain(e.FirstRecipient());
                 if (domain.empty()) domain = GetDomainName(0);
                 return AfterLastAt(domain);
             }},
            {"from_name", [](TExpander& e) { return DisplayName(e.From()); }},
            {"to_name", [](TExpander& e) { return DisplayName(e.To()); }},
            {"date", [](TExpander&) { return DateToStr(Now()); }},
            {"rfc822_date", [](TExpander&) { return GetRFC822DateNow(false, false); }},
            {"time", [](TExpander&) { return TimeToStr(Now()); }},
            {"size", [](TExpander& e) { return TwoDecimals(e.conn_.MessageSize / 1024.0); }},
            {"ip", [](TExpander& e) { return GetConnectionRemoteIP(e.conn_); }},
            {"uniqueid", [](TExpander&) { return UniqueId(); }},
            {"header", [](TExpander& e) { return HeaderBlock(e.FileName()); }},
            {"body", [](TExpander& e) { return e.Body("", kMaxBodyPlaceholderChars); }},
            {"body_html",
             [](TExpander& e) { return e.Body("text/html", kMaxBodyPlaceholderChars); }},
            {"attachmentnames",
             [](TExpander& e) { return GetAttachmentNamesHook().CallOr(std::string(), e.conn_); }},
        };
        if (name == "virusdbdate") {
            std::string date;
            if (!GetVirusDatabaseDateHook().CallOr(false, date)) return false;
            v = date;
            return true;
        }
        const auto it = table.find(name);
        if (it == table.end()) return false;
        v = it->second(*this);
        return true;
    }

    TSMTPConnection& conn_;
    bool noExternal_;
    bool urlEncode_;
    TTextFile* outFile_;
    std::int32_t depth_;
    std::optional<std::string> from_, to_, subject_;
};

// Text with its first "$$set" directive cut out and every other "$$set"
// removed; false (Text unchanged) when it holds none.
bool CutSetDirectives(std::string& text) {
    const std::string lower = LowerCase(text);
    const std::size_t p = lower.find("$$set");
    if (p == std::string::npos) return false;
    const std::size_t close = text.find("$$", p + 5);
    std::string out = text.substr(0, p);
    std::string rest = close == std::string::npos ? std::string() : text.substr(close + 2);
    out += rest;
    StrReplaceInPlace(out, "$$set", "", false, true);
    text = out;
    return true;
}

}  // namespace

std::string ExpandMessageVariablesEx(TSMTPConnection& conn, std::string_view text, bool& writeLine,
                                     TTextFile* outFile, bool noExternal, bool urlEncodeValues) {
    writeLine = true;
    const bool hasPlaceholders = text.find("%%") != std::string_view::npos;
    const bool hasDirectives = text.find("$$") != std::string_view::npos;
    if (!hasPlaceholders && !hasDirectives) return std::string(text);
    std::string work(text);
    if (hasDirectives && CutSetDirectives(work)) writeLine = false;
    if (!hasPlaceholders) return work;
    TExpander expander(conn, noExternal, urlEncodeValues, outFile, 0);
    std::string result = expander.Expand(work);
    if (expander.base64Taken && outFile != nullptr) {
        outFile->Write(result);
        std::string encoded;
        if (Base64EncodeFile(nullptr, expander.base64File, &encoded, true)) outFile->Write(encoded);
        writeLine = false;
    }
    return result;
}

std::string ExpandMessageVariables(TSMTPConnection& conn, std::string_view text, bool noExternal,
                                   bool urlEncodeValues) {
    bool writeLine = true;
    return ExpandMessageVariablesEx(conn, text, writeLine, nullptr, noExternal, urlEncodeValues);
}

std::vector<std::string> SplitExpandedArguments(const std::vector<TExpandedPiece>& pieces) {
    std::vector<std::string> args;
    std::string current;
    bool open = false;
    bool quoted = false;
    for (const TExpandedPiece& piece : pieces) {
        if (piece.Inserted) {
            current += piece.Text;
            open = true;
            continue;
        }
        for (char c : piece.Text) {
            if (c == '"') {
                quoted = !quoted;
                open = true;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                if (open) args.push_back(current);
                current.clear();
                open = false;
            } else {
                current += c;
                open = true;
            }
        }
    }
    if (open) args.push_back(current);
    return args;
}

std::vector<TExpandedPiece> ExpandMessageVariablePieces(TSMTPConnection& conn,
                                                        std::string_view text, bool noExternal) {
    std::vector<TExpandedPiece> pieces;
    if (text.find("%%") == std::string_view::npos) {
        if (!text.empty()) pieces.push_back({std::string(text), false});
        return pieces;
    }
    TExpander expander(conn, noExternal, false, nullptr, 0);
    expander.pieces = &pieces;
    expander.Expand(text);
    return pieces;
}

std::string ExpandAccountVariables(TSMTPConnection& conn, const TUserSetting& account,
                                   std::string_view text) {
    std::string result = ExpandMessageVariables(conn, text, false, false);
    if (result.find("%%") == std::string::npos) return result;
    StrReplaceInPlace(result, "%%mailboxpath%%", account.Variant.User.MailboxPath.view(), false,
                      true);
    StrReplaceInPlace(result, "%%mailbox%%", account.Variant.User.Mailbox.view(), false, true);
    StrReplaceInPlace(result, "%%alias%%", GetField(account.Aliases.view(), 0, ';'), false, true);
    return result;
}

bool ExpandMessageFileVariables(TSMTPConnection& conn, std::string_view backupName) {
    const std::string temp = GetUniqueTempFileName(".tmp", false);
    TTextFile in, out;
    AssignTextFileName(in, conn.FileName.view());
    AssignTextFileName(out, temp);
    if (!in.Reset()) return false;
    if (!out.Rewrite()) {
        in.Close();
        return false;
    }
    bool ok = true;
    try {
        std::string line;
        while (in.ReadLine(line)) {
            bool writeLine = true;
            // Received text: never a file or command directive.
            const std::string expanded =
                ExpandMessageVariablesEx(conn, line, writeLine, &out, true, false);
            if (writeLine && !out.WriteLine(expanded)) {
                ok = false;
                break;
            }
        }
    } catch (const std::exception&) {
        WriteLog(0, ltError, "smtp", "Internal error in processing system variables", 2);
        ok = false;
    }
    in.Close();
    if (!out.Close()) ok = false;
    if (!ok) {
        RemoveFile(temp);
        return false;
    }
    if (!backupName.empty() &&
        !CopyFileSafe(conn.FileName.view(), backupName, false, false, true)) {
        RemoveFile(temp);
        return false;
    }
    if (!MoveFile(temp, conn.FileName.view())) {
        RemoveFile(temp);
        return false;
    }
    return true;
}

bool FindDollarDirective(std::string_view text, TSMTPConnection* sourceConn, std::string_view name,
                         bool all, std::string& value) {
    value.clear();
    const std::string lower = LowerCase(text);
    const std::string key = LowerCase(name);
    bool found = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t p = lower.find(key, from);
        if (p == std::string::npos) break;
        const std::size_t close = text.find("$$", p + 2);
        if (close == std::string::npos || close < p + key.size()) break;
        std::string v(text.substr(std::min(p + key.size() + 1, close),
                                  close - std::min(p + key.size() + 1, close)));
        if (v.size() > kDirectiveValueChars) v.resize(kDirectiveValueChars);
        if (sourceConn != nullptr) v = ExpandMessageVariables(*sourceConn, v, false, false);
        found = true;
        if (!all) {
            value = v;
            return true;
        }
        value.append(v).append(kCRLF);
        from = close + 2;
    }
    return found;
}

void SetHeaderLine(std::string& header, std::string_view name, std::string_view value, bool atTop) {
    const std::string lowerName = LowerCase(name);
    // The first line of the text is never matched.
    std::size_t firstEnd = header.find('\n');
    if (firstEnd == std::string::npos)
        firstEnd = header.size();
    else
        ++firstEnd;
    std::size_t pos = firstEnd;
    while (pos < header.size()) {
        std::size_t end = header.find('\n', pos);
        end = end == std::string::npos ? header.size() : end + 1;
        const std::string_view line = std::string_view(header).substr(pos, end - pos);
        if (line == kCRLF || line == "\n") break;
        if (LowerCase(line.substr(0, std::min(line.size(), lowerName.size()))) == lowerName) {
            // The field with its continuation lines.
            while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) {
                const std::size_t next = header.find('\n', end);
                end = next == std::string::npos ? header.size() : next + 1;
            }
            header.erase(pos, end - pos);
            break;
        }
        pos = end;
    }
    const std::string v = Trim(OneLine(value));
    if (v.empty()) return;
    const std::string line = std::string(name) + v + std::string(kCRLF);
    if (atTop) {
        header.insert(std::min(firstEnd, header.size()), line);
        return;
    }
    const std::size_t blank = header.find("\r\n\r\n");
    if (blank == std::string::npos)
        header += line;
    else
        header.insert(blank + 2, line);
}

void WriteTemplateMessageHeader(TSMTPConnection& newConn, std::string_view templ,
                                TSMTPConnection* sourceConn, TTextFile& outFile, std::string& from,
                                std::string& recipient, std::string& subject,
                                TCustomWinSocket* socket, bool noSubject, bool noExec) {
    std::string text;
    if (!templ.empty()) {
        text = LoadFileToString(templ);
        if (text.empty()) text.assign(templ);
    }
    const bool directives = text.find("$$") != std::string::npos;
    std::string to = recipient;
    std::string extra;
    bool contentHeader = false;
    bool ownMessageId = false;
    if (directives) {
        std::string v;
        if (!noExec && FindDollarDirective(text, nullptr, "$$exec", false, v) && !v.empty()) {
            // The administrator's command; message values only as
            // positional parameters.
            std::int32_t exitCode = 0;
            RunArgvOutput({"/bin/sh", "-c", v}, exitCode);
        }
        if (FindDollarDirective(text, sourceConn, "$$setactualto", false, v)) to = OneLine(v);
        if (FindDollarDirective(text, sourceConn, "$$setactualfrom", false, v)) from = OneLine(v);
        if (FindDollarDirective(text, sourceConn, "$$setsubject", false, v)) subject = OneLine(v);
        if (FindDollarDirective(text, sourceConn, "$$setreplyto", false, v))
            extra += "Reply-To: " + OneLine(v) + std::string(kCRLF);
        if (FindDollarDirective(text, sourceConn, "$$setheader", true, v)) {
            // Each value is one header line; values keep no line breaks.
            std::size_t pos = 0;
            while (pos < v.size()) {
                std::size_t end = v.find(kCRLF, pos);
                if (end == std::string::npos) end = v.size();
                const std::string line = OneLine(v.substr(pos, end - pos));
                if (line.starts_with("Content-Type:") ||
                    line.starts_with("Content-Transfer-Encoding:"))
                    contentHeader = true;
                if (!Trim(line).empty()) extra += line + std::string(kCRLF);
                pos = end + 2;
            }
        }
        if (FindDollarDirective(text, sourceConn, "$$setmessageid", false, v)) {
            extra += "Message-Id: " + OneLine(v) + std::string(kCRLF);
            ownMessageId = true;
        }
        std::string contentType;
        if (FindDollarDirective(text, sourceConn, "$$setcontenttype", false, v)) {
            contentType = "Content-Type: " + OneLine(v);
            contentHeader = true;
        }
        if (FindDollarDirective(text, sourceConn, "$$setpartboundary", false, v)) {
            std::string base = contentType.empty() ? "Content-Type: multipart/mixed" : contentType;
            base = GetField(base, 0, ';');
            std::string boundary = OneLine(v);
            boundary.erase(std::remove(boundary.begin(), boundary.end(), '"'), boundary.end());
            contentType = base + "; boundary=\"" + boundary + "\"";
            contentHeader = true;
        }
        if (!contentType.empty()) extra += contentType + std::string(kCRLF);
    }
    std::string header;
    WriteSystemMessageHeader(header, from, to, subject, socket, noSubject, ownMessageId,
                             !contentHeader);
    if (!extra.empty()) {
        if (contentHeader && !extra.starts_with("MIME-Version: 1.0") &&
            extra.find("\r\nMIME-Version: 1.0") == std::string::npos)
            header += "MIME-Version: 1.0\r\n";
        header += extra;
    }
    outFile.Write(header);
    if (directives) {
        std::string v;
        if (FindDollarDirective(text, sourceConn, "$$setsender", false, v))
            newConn.MailFrom = OneLine(v);
        if (FindDollarDirective(text, sourceConn, "$$setrecipient", false, v))
            recipient = OneLine(v);
    }
}

void ApplyHeaderDirectives(std::string& messageText, TSMTPConnection* conn) {
    const std::size_t blank = messageText.find("\r\n\r\n");
    if (blank == std::string::npos) return;
    std::string header = messageText.substr(0, blank + 4);
    const std::string body = messageText.substr(blank + 4);
    static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
        {"$$setactualto", "To: "},          {"$$setactualfrom", "From: "},
        {"$$setsubject", "Subject: "},      {"$$setreplyto", "Reply-To: "},
        {"$$setmessageid", "Message-Id: "}, {"$$setcontenttype", "Content-Type: "},
    };
    std::string v;
    for (const auto& [directive, field] : kFields)
        if (FindDollarDirective(body, conn, directive, false, v))
            SetHeaderLine(header, field, v, true);
    if (FindDollarDirective(body, conn, "$$setpartboundary", false, v)) {
        std::string type = GetField(GetHeaderFieldFromText(header, "Content-Type:"), 0, ';');
        if (Trim(type).empty()) type = "multipart/mixed";
        std::string boundary = OneLine(v);
        boundary.erase(std::remove(boundary.begin(), boundary.end(), '"'), boundary.end());
        SetHeaderLine(header, "Content-Type: ", Trim(type) + "; boundary=\"" + boundary + "\"",
                      true);
    }
    messageText = header + body;
}

std::string GetBccRecipients(TSMTPConnection& conn) {
    const bool parent = !conn.ParentRecipients.empty();
    const std::string& list = parent ? conn.ParentRecipients : conn.Recipients;
    const std::int32_t count = parent ? conn.ParentRecipientCount : conn.RecipientCount;
    TStringList named;
    for (const char* field : {"To:", "Cc:"}) {
        const std::string value =
            DecodeMimeWords(GetFileHeaderField(conn.FileName.view(), field), dmUTF8);
        if (!value.empty()) ParseAddressList(value, &named, nullptr, true, true);
    }
    std::vector<std::string> lowerNamed;
    for (std::int32_t i = 0; i < named.Count(); ++i) lowerNamed.push_back(LowerCase(named[i]));
    std::string result;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string item = GetRecipientAt(list, i);
        if (item.empty()) continue;
        const std::string angle = "<" + ExtractAddress(item, true) + ">";
        if (std::find(lowerNamed.begin(), lowerNamed.end(), LowerCase(angle)) != lowerNamed.end())
            continue;
        result += angle + ";";
    }
    return result;
}

void InstallMessageTemplateHooks() {
    ExpandMessageVariablesHook().Set(&ExpandMessageVariables);
    ExpandAccountVariablesHook().Set(&ExpandAccountVariables);
}

}  // namespace corvane
