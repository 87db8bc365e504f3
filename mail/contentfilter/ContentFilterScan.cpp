// The body keys and the one scan of a message's body and attachments.
#include <memory>
#include <string>
#include <vector>

#include "mail/antispam/BayesTokenizer.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/contentfilter/internal/ConditionCompare.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Charset.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlEntities.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

using contentfilter::TCompareText;
using contentfilter::TPreparedCompare;

namespace {

// Written as a char so that it compares equal to the bytes of a key whether char is signed or not.
constexpr char kKeyEnd = static_cast<char>(0xFF);
// The longest line the scan reads at once; the rest of a longer line is
// read as the next line.
constexpr std::size_t kMaxScanLine = 65536;
// The deepest nesting of multipart levels the scan follows.
constexpr std::size_t kMaxScanDepth = 32;
// The body word limit of the anti-spam tokenizer.
constexpr std::size_t kMaxBodyWords = 1024;

// Gives the result a key has before anything is compared. An all-items key and a negative type
// start true and are lowered by a failed comparison, so a message with nothing to compare leaves
// them true. The any-item flag is tested first and wins over both; Update and Open test the flags
// in the same order and must keep doing so.
bool StartsNegative(TContainType type, std::uint8_t flags) {
    if (flags & cfAnyItem) return false;
    return (flags & cfAllItems) != 0 || IsNegativeContainType(type);
}

// These kinds are compared with attachment names and are left out of the body comparison.
bool IsNameKind(THeaderType t) {
    return t == htAttachment || t == htHasAttachment || t == htStripAttachment ||
           t == htRenameAttachment;
}

// One key of Record.Keys with its prepared comparison.
struct TScanKey {
    // Index in Record.Keys of the byte that holds this key's running result. Update writes through
    // it, so Record.Keys must not grow, shrink or be reordered while a scan runs.
    std::size_t resultPos = 0;
    THeaderType headerType = htBody;
    TContainType containType = ctIs;
    std::uint8_t flags = 0;
    // The text as it stands in the key, with its variables not expanded.
    std::string value;
    // Null for the strip, rename and has-attachment kinds, so the kind has to be checked before
    // this is used.
    std::unique_ptr<TPreparedCompare> compare;
};

// The keys of a Keys text, in order.
std::vector<TScanKey> ParseKeys(const std::string& keys) {
    // Byte 0 is the result, bytes 2, 4 and 6 are header type, contain type and flags, with
    // semicolons between them, and the value starts at byte 8. A first key with the value "abc"
    // has its terminator at byte 11, so the value length is 11 - 0 - 8 = 3 and the next key starts
    // at byte 12.
    std::vector<TScanKey> out;
    std::size_t pos = 0;
    while (pos + 8 <= keys.size()) {
        const std::size_t end = keys.find(kKeyEnd, pos);
        // A last key without its terminator is dropped.
        if (end == std::string::npos) break;
        // A key that does not have this layout is passed over, and reading goes on behind its
        // terminator.
        if (end >= pos + 8 && keys[pos + 1] == ';' && keys[pos + 3] == ';' &&
            keys[pos + 5] == ';' && keys[pos + 7] == ';') {
            TScanKey k;
            k.resultPos = pos;
            k.headerType = static_cast<THeaderType>(static_cast<std::uint8_t>(keys[pos + 2]));
            k.containType = static_cast<TContainType>(static_cast<std::uint8_t>(keys[pos + 4]));
            k.flags = static_cast<std::uint8_t>(keys[pos + 6]);
            k.value = keys.substr(pos + 8, end - pos - 8);
            out.push_back(std::move(k));
        }
        pos = end + 1;
    }
    return out;
}

// Reads the message file once and brings the result bytes of all keys up to date on the way. Run
// takes header words first, then Walk splits the file into parts, StartPart sets the state of a
// part, and ContentLine passes its lines to the body keys and the tokenizer. Names for the strip
// and rename keys are collected and handled last. The results are left in Record.Keys, where
// EvaluateMessageCondition looks them up.
class TBodyScan {
  public:
    // The need flags are worked out from the parsed keys as well as in AddConditionKeys, because a
    // caller may hand over ready Keys that never went through that function.
    TBodyScan(TSMTPConnection& conn, TContentFilterRecord& record)
        : conn_(conn), record_(record), keys_(ParseKeys(record.Keys)) {
        for (TScanKey& k : keys_) {
            if (IsNameKind(k.headerType)) record_.NeedAttachments = true;
            if (k.headerType == htBody || k.headerType == htBodyA) record_.NeedBody = true;
            if (k.headerType == htSpamProcess) record_.NeedSpamTokens = true;
            // The value of a key is expanded once for the whole scan.
            std::string value = k.value;
            // Only the prepared comparison gets the expanded text. Record.Keys keeps the raw one,
            // since a later lookup builds its key from the raw value and has to find the same
            // bytes.
            if (value.find("%%") != std::string::npos)
                value = ExpandMessageVariables(conn_, value, true, false);
            // Has-attachment accepts any name, and the strip and rename kinds are compared later
            // by MatchHeaderCondition, so none of the three needs a prepared comparison.
            if (k.headerType != htStripAttachment && k.headerType != htRenameAttachment &&
                k.headerType != htHasAttachment)
                k.compare = std::make_unique<TPreparedCompare>(k.containType, value, k.flags, true);
        }
    }

    void Run() {
        if (record_.NeedSpamTokens) {
            if (!record_.WordList) record_.WordList = std::make_unique<TWordList>();
            for (const std::string& field : record_.WordList->HeaderFields) {
                const std::string value =
                    DecodeMimeWords(GetFileHeaderField(conn_.FileName.view(), field), dmUTF8);
                if (!value.empty()) TokenizeBayesLine(*record_.WordList, value);
            }
        }
        // Counted after the header fields, so TokensAdded reports words from the body alone. With
        // 40 words here and still 40 after Walk it is not set; with 41 it is.
        const std::size_t headerWords = record_.WordList ? record_.WordList->Words.size() : 0;
        Walk();
        if (record_.WordList && record_.WordList->Words.size() > headerWords)
            record_.TokensAdded = true;
        // Has to come after Walk, which collects the names and closes the file.
        MatchDeferredNames();
    }

  private:
    // State of the part being read; StartPart replaces it as a whole, so nothing is inherited from
    // the part before.
    struct TPart {
        std::string type, charset, name;
        TMIMEEncoding encoding = me7bit;
        // True when the content lines need no transfer decoding, which includes encodings
        // StartPart does not list.
        bool plain = true;
        bool html = false;
        bool text = true;
        bool attachment = false;
    };
    struct TLevel {
        std::string boundary;
        bool started = false;
    };

    // When nothing is needed the content lines are skipped, but Walk still follows the boundaries
    // so that the text and HTML parts are counted.
    bool Needed() const {
        return record_.NeedAttachments || record_.NeedBody || record_.NeedSpamTokens;
    }

    void Walk() {
        TTextFile f;
        AssignTextFileName(f, conn_.FileName.view());
        if (!f.Reset()) return;
        std::vector<TLevel> levels;
        // The message's own header is handled like that of a part, so a message without multipart
        // levels goes straight on to its content lines.
        bool inContent = StartPart(f, levels);
        std::string line;
        while (f.ReadLine(line, kMaxScanLine)) {
            if (line.size() > 2 && line[0] == '-' && line[1] == '-' && !levels.empty()) {
                bool handled = false;
                // Searched from the innermost level outwards. A boundary of an outer level also
                // ends the inner ones that had no closing line: with levels 0 and 1 open, a match
                // on level 0 leaves only level 0.
                for (std::size_t k = levels.size(); k-- > 0;) {
                    const std::string& b = levels[k].boundary;
                    if (line.compare(2, b.size(), b) != 0) continue;
                    const std::string_view rest = std::string_view(line).substr(2 + b.size());
                    // The closing form of a boundary removes its level. The lines behind it belong
                    // to no part and are ignored until an outer boundary starts the next one;
                    // blanks after the dashes do not matter.
                    if (TrimView(rest) == "--") {
                        levels.resize(k);
                        inContent = false;
                    } else {
                        levels.resize(k + 1);
                        levels[k].started = true;
                        inContent = StartPart(f, levels);
                    }
                    handled = true;
                    break;
                }
                // A line with two leading dashes that fits no open boundary is ordinary content
                // and falls through.
                if (handled) continue;
            }
            if (inContent && Needed()) ContentLine(line);
        }
        f.Close();
    }

    // Reads the header of the message or of a part and sets the part state;
    // true when content lines follow, false when a new level begins.
    bool StartPart(TTextFile& f, std::vector<TLevel>& levels) {
        std::string type, charset, boundary, name, encoding;
        ReadMimePartHeader(f, type, charset, boundary, name, encoding, nullptr, {}, false);
        // The content of such a part begins with the header of the enclosed message. It is read
        // here as well, or its lines would be scanned as body text.
        if (type == "message/rfc822")
            ReadMimePartHeader(f, type, charset, boundary, name, encoding, nullptr, {}, false);
        // Text held over from the part before is dropped too, so no match and no word can span two
        // parts, and an open uuencode block ends here.
        part_ = TPart();
        previous_.clear();
        carry_.clear();
        inUU_ = false;
        part_.type = type;
        part_.charset = charset;
        // The flag is not taken back for later parts; it belongs to the word list of the whole
        // message.
        if (record_.NeedSpamTokens && record_.WordList && !charset.empty() &&
            InCharsetList(charset))
            record_.WordList->URLOnly = true;
        part_.html = type == "text/html";
        // Compares what stands before the slash, so "text/html" gives "text". A part without a
        // type counts as text.
        part_.text = type.empty() || type.substr(0, type.find('/')) == "text";
        // A part with a boundary has no content of its own: the lines up to its first boundary are
        // skipped. Beyond the depth limit the level is not recorded, so its inner parts are
        // skipped up to the next boundary of a known level.
        if (!boundary.empty()) {
            if (levels.size() < kMaxScanDepth) levels.push_back({boundary, false});
            return false;
        }
        // Only parts without a name are counted, which keeps attached text and HTML files out of
        // both numbers.
        if (name.empty()) {
            if (part_.html) ++record_.HtmlParts;
            if (type == "text/plain" || type.empty()) ++record_.TextParts;
        }
        if (encoding == "base64") {
            part_.encoding = meBase64;
            part_.plain = false;
        } else if (encoding == "x-uuencode" || encoding == "uuencode") {
            part_.encoding = meUuencode;
            part_.plain = false;
        } else if (encoding == "quoted-printable") {
            part_.encoding = meQuoted;
            part_.plain = false;
        }
        // The name alone makes a part an attachment here. Its content is then kept from the body
        // keys and the tokenizer.
        if (!name.empty()) {
            part_.attachment = true;
            part_.name = DecodeMimeWords(name, dmUTF8);
            if (record_.NeedSpamTokens) record_.AttachmentNames += LowerCase(part_.name) + "\r\n";
            if (record_.NeedAttachments) MatchName(part_.name);
        }
        return true;
    }

    // Ignores case on both sides. The local pointer holds the settings while their list is split.
    bool InCharsetList(std::string_view charset) const {
        const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
        std::vector<std::string> items;
        SplitToArray(settings->SkipIndexingForCharsets, ';', items, true);
        const std::string lower = LowerCase(charset);
        for (const std::string& item : items)
            if (LowerCase(item) == lower) return true;
        return false;
    }

    std::string Decode(std::string_view line) const {
        if (part_.encoding == meQuoted) return DecodeQuotedPrintable(line, false);
        return DecodeMimeContent(part_.encoding, line);
    }

    // Decodes one line, looks for a uuencode block in it, then gives the body keys text converted
    // to UTF-8 and the tokenizer the unconverted text.
    void ContentLine(const std::string& line) {
        if (inUU_) {
            // An empty line ends the uuencode block, and normal handling resumes with the next
            // line.
            if (line.empty()) {
                inUU_ = false;
                return;
            }
            const std::string data = DecodeMimeContent(meUuencode, line);
            if (!part_.attachment) MatchBody(data, false);
            Tokens(data, false);
            return;
        }
        std::string body;
        std::string decoded;
        if (part_.plain) {
            body = line;
        } else {
            // An encoded line can break in the middle of a word, so the decoded text is joined to
            // that of the line before: "inv" followed by "oice" is compared as "invoice". At most
            // 255 characters are held over, which bounds the joined text.
            decoded = Decode(std::string_view(line).substr(0, 255));
            body = previous_ + decoded;
            previous_ = decoded.substr(0, 255);
        }
        // The begin line itself is neither compared nor tokenized.
        if (record_.NeedAttachments && StartsUUBlock(body)) return;
        std::string converted = body;
        if (!part_.charset.empty()) {
            // US-ASCII is a subset of UTF-8, so neither of these two needs a conversion.
            const std::string lower = LowerCase(part_.charset);
            if (lower != "utf-8" && lower != "us-ascii")
                converted = ConvertCharset(part_.charset, "utf-8", body);
        }
        if (!part_.attachment) MatchBody(converted, part_.html);
        if (record_.NeedSpamTokens && part_.text && !part_.attachment) {
            if (part_.plain) {
                Tokens(line, part_.html);
            } else {
                // Built from the newly decoded text and not from the joined body, which would
                // deliver the words of the previous line a second time. The trailing word waits in
                // carry_ because the next line may continue it.
                std::string piece = carry_ + decoded;
                carry_ = SplitTrailingWord(piece);
                if (carry_.size() > 255) carry_.resize(255);
                Tokens(piece, part_.html);
            }
        }
    }

    // A uuencode begin line in Body names an attachment whose lines follow.
    bool StartsUUBlock(const std::string& body) {
        const std::string head = body.substr(0, 255);
        // The shortest begin line that passes has 11 characters, such as "begin 644 a".
        if (head.size() <= 10 || LowerCase(head.substr(0, 6)) != "begin ") return false;
        std::string fileName;
        if (!ParseUUBeginLine(head, fileName) || fileName.empty()) return false;
        MatchName(fileName);
        inUU_ = true;
        return true;
    }

    void Tokens(std::string_view line, bool html) {
        if (!record_.NeedSpamTokens || !record_.WordList) return;
        TWordList& list = *record_.WordList;
        // Words of the header fields are in the same list and count towards the limit. It is
        // tested before a line, not within it.
        if (list.Words.size() >= kMaxBodyWords) return;
        std::string text(line);
        if (html && text.find('<') != std::string::npos)
            text = StripXMLTags(text, false, true, true);
        if (text.empty()) return;
        TokenizeBayesLine(list, text);
        // Has8Bit covers the words of the whole list so far, so this is tested after the line has
        // been added.
        if (part_.charset.empty() && list.Has8Bit && SpamSettings()->MissingCharset)
            list.MissingCharset = true;
    }

    // Updates the running result of Key by one match.
    void Update(const TScanKey& key, bool match) {
        // Changes the byte inside Record.Keys directly. An all-items key that starts at 1 and sees
        // match, no match, match goes 1, 0, 0; an any-item key that starts at 0 goes 1, 1, 1 on
        // the same input.
        char& r = record_.Keys[key.resultPos];
        bool result = r != 0;
        if (key.flags & cfAnyItem)
            result = result || match;
        else if ((key.flags & cfAllItems) || IsNegativeContainType(key.containType))
            result = result && match;
        else
            result = result || match;
        r = result ? 1 : 0;
    }

    // Whether one more match can still change Key's result.
    bool Open(const TScanKey& key) const {
        // A result that is built up by "or" is final once true, one built up by "and" once false.
        // The cases have to mirror those in Update, or a key would be closed too early.
        const bool result = record_.Keys[key.resultPos] != 0;
        if (key.flags & cfAnyItem) return !result;
        if ((key.flags & cfAllItems) || IsNegativeContainType(key.containType)) return result;
        return !result;
    }

    void MatchBody(std::string_view text, bool html) {
        TCompareText t(text);
        for (const TScanKey& key : keys_) {
            if (key.headerType != htBody && key.headerType != htBodyA) continue;
            if (!Open(key)) continue;
            Update(key, key.compare->Match(t, html));
        }
    }

    void MatchName(const std::string& name) {
        TCompareText t(name);
        bool deferred = false;
        for (const TScanKey& key : keys_) {
            if (!IsNameKind(key.headerType)) continue;
            if (key.headerType == htStripAttachment || key.headerType == htRenameAttachment) {
                // Added once per name, however many strip and rename keys there are.
                if (!deferred) deferredNames_ += Trim(name) + ";";
                deferred = true;
                continue;
            }
            if (!Open(key)) continue;
            // The mere presence of a name satisfies a has-attachment key; its compare pointer is
            // null and must not be reached.
            Update(key, key.headerType == htHasAttachment ? true : key.compare->Match(t));
        }
    }

    // Names for the keys that edit the file are tested once the file is
    // closed, because a match changes it.
    void MatchDeferredNames() {
        if (deferredNames_.empty()) return;
        std::vector<std::string> names;
        SplitToArray(deferredNames_, ';', names, true);
        for (const std::string& name : names) {
            for (const TScanKey& key : keys_) {
                if (key.headerType != htStripAttachment && key.headerType != htRenameAttachment)
                    continue;
                // The call works on copies, so the key keeps its own types for Update.
                THeaderType ht = key.headerType;
                TContainType ct = key.containType;
                // Open is deliberately not asked: the call can also edit the file, so it has to
                // run for each name even when the result is already settled.
                Update(key, MatchHeaderCondition(conn_, ht, ct, key.value, name, key.flags));
            }
        }
    }

    TSMTPConnection& conn_;
    TContentFilterRecord& record_;
    std::vector<TScanKey> keys_;
    TPart part_;
    std::string previous_;
    std::string carry_;
    std::string deferredNames_;
    bool inUU_ = false;
};

}  // namespace

// Appends to the keys already there, so the conditions of several filters can share one scan. A
// kind that has no body key adds no text but can still set a need flag, as the spam kind does.
void AddConditionKeys(const TContentFilterConditions& conditions, TContentFilterRecord& record) {
    for (const TContentFilterCondition& c : conditions) {
        record.Keys +=
            MakeBodyConditionKey(c.HeaderType, c.ContainType, c.Contain.view(), c.CaseFlags);
        if (IsNameKind(c.HeaderType)) record.NeedAttachments = true;
        if (c.HeaderType == htBody || c.HeaderType == htBodyA) record.NeedBody = true;
        if (c.HeaderType == htSpamProcess) record.NeedSpamTokens = true;
    }
}

std::string MakeBodyConditionKey(THeaderType headerType, TContainType containType,
                                 std::string_view value, std::uint8_t caseFlags) {
    // An empty key tells the caller that this kind is not answered by the scan.
    if (!IsBodyHeaderType(headerType)) return std::string();
    std::string key;
    // The leading byte is the starting result, which the scan overwrites in place.
    key += static_cast<char>(StartsNegative(containType, caseFlags) ? 1 : 0);
    key += ';';
    key += static_cast<char>(headerType);
    key += ';';
    key += static_cast<char>(containType);
    key += ';';
    key += static_cast<char>(caseFlags);
    key += ';';
    // The terminator byte cannot be part of a value.
    for (char c : value)
        if (c != kKeyEnd) key += c;
    key += kKeyEnd;
    return key;
}

void PrepareContentFilterRecord(TSMTPConnection& conn, TContentFilterRecord& record) {
    if (record.Prepared) return;
    // Set before the work starts, so the scan runs once per record until ClearContentFilterRecord,
    // and a nested call returns at once.
    record.Prepared = true;
    if (!record.KeysGiven) {
        record.Keys.clear();
        // With global filters the conditions of the whole active list are collected together, so
        // one pass over the file serves all of those filters. Without a list no keys are added.
        if (record.UseGlobalFilters) {
            const std::shared_ptr<const TGlobalFilterConditions> global =
                GlobalFilterConditionsHook().CallOr(nullptr);
            if (global)
                for (const TContentFilterConditions& list : *global) AddConditionKeys(list, record);
        } else if (record.Conditions != nullptr) {
            AddConditionKeys(*record.Conditions, record);
        }
    }
    // With no keys and no tokens wanted, the message file is not opened for a scan.
    if (record.Keys.empty() && !record.NeedSpamTokens) return;
    TBodyScan scan(conn, record);
    scan.Run();
}

bool EvaluateMessageCondition(TSMTPConnection& conn, THeaderType& headerType,
                              TContainType& containType, std::uint8_t caseFlags,
                              std::string_view value, TContentFilterRecord& record) {
    // The answer for a condition that has no key in the record.
    const bool start = IsNegativeContainType(containType);
    PrepareContentFilterRecord(conn, record);
    if (headerType == htSpamProcess) return start;
    const std::string key = MakeBodyConditionKey(headerType, containType, value, caseFlags);
    if (key.empty()) return start;
    // The result byte is left out of the comparison, because the scan may have changed it since
    // the key was built. For the 12-byte key of "abc", the remaining 11 bytes, terminator
    // included, must be equal.
    const std::string_view tail = std::string_view(key).substr(1);
    std::size_t pos = 0;
    const std::string& keys = record.Keys;
    while (pos < keys.size()) {
        const std::size_t end = keys.find(kKeyEnd, pos);
        if (end == std::string::npos) break;
        if (std::string_view(keys).substr(pos + 1, end + 1 - pos - 1) == tail)
            return keys[pos] != 0;
        pos = end + 1;
    }
    return start;
}

// Prepares the record for a new scan. The choice of condition source is not touched here, and a
// caller that supplies its own Keys has to set them again, since they are emptied.
void ClearContentFilterRecord(TContentFilterRecord& record) {
    record.WordList.reset();
    record.AttachmentNames.clear();
    record.Keys.clear();
    record.Prepared = false;
    record.TokensAdded = false;
    record.HtmlParts = 0;
    record.TextParts = 0;
    ForgetMessageHeader(record);
}

}  // namespace corvane
