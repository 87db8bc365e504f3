/*
 * Turns the text of a search request into a tree of keys and tests messages against that tree.
 * TSearchCriteria::Parse runs TParser over the tokens of a TCriteriaReader; a group in parentheses
 * arrives as one token and is parsed again by a nested ParseList. Matches walks the tree with
 * Evaluate, over a TMessageView that reads the message file only when a key needs it. SearchFolder
 * does this for the items of a store while holding its lock. One error string is handed down
 * through the whole search: once it is set, the search stops and its result is dropped.
 */
#include "mail/imap/SearchKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SearchText.h"
#include "platform/codec/Charset.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/TimeZone.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Bounds the recursion of the parser, and with it that of Evaluate, which goes as deep as the
// tree. Each group, OR and NOT adds one level; level 64 is still accepted, 65 fails.
constexpr int kMaxDepth = 64;

// Control characters below the space, CR and LF among them, count as blanks. Without the cast,
// bytes from 0x80 up could compare as negative and be taken for blanks in UTF-8 text.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The days since 1970-01-01 of a valid civil date.
bool CivilDay(int year, int month, int day, std::int32_t& out) {
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d)) return false;
    out = static_cast<std::int32_t>(std::floor(d)) - static_cast<std::int32_t>(UnixDateDelta);
    return true;
}

// Reads the tokens of a criteria text one by one.
class TCriteriaReader {
  public:
    // Only a view is kept, so the text must outlive the reader.
    explicit TCriteriaReader(std::string_view text) : text_(text) {}

    // The next token; false at the end. Quoted strings and literals give
    // their content (Quoted set), a group its whole text with the
    // parentheses, an atom the text up to the next blank.
    bool Next(std::string& token, bool& quoted) {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return false;
        token.clear();
        quoted = false;
        const char first = text_[pos_];
        if (first == '"') {
            quoted = true;
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                // A backslash takes the next character as it is, so an escaped quote does not end
                // the string. A string without its closing quote runs to the end of the text.
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
                token += text_[pos_++];
            }
            if (pos_ < text_.size()) ++pos_;
            return true;
        }
        if (first == '(') {
            // The matching ')', parentheses inside quoted strings not
            // counted.
            int depth = 0;
            bool inQuote = false;
            std::size_t p = pos_;
            for (; p < text_.size(); ++p) {
                const char c = text_[p];
                if (inQuote) {
                    if (c == '\\' && p + 1 < text_.size())
                        ++p;
                    else if (c == '"')
                        inQuote = false;
                } else if (c == '"') {
                    inQuote = true;
                } else if (c == '(') {
                    // The scan starts on the opening parenthesis itself, so depth is 1 after the
                    // first step and returns to 0 at its partner: "(A (B) C) D" gives "(A (B) C)".
                    ++depth;
                } else if (c == ')' && --depth == 0) {
                    break;
                }
            }
            if (p >= text_.size()) {
                // Recorded here and not reported at once, since Next returns false only for the
                // end of the text; ParseList asks for it after its last key.
                unbalanced_ = true;
                token = std::string(text_.substr(pos_));
                pos_ = text_.size();
            } else {
                token = std::string(text_.substr(pos_, p + 1 - pos_));
                pos_ = p + 1;
            }
            return true;
        }
        if (first == '{') {
            // A literal is a byte count in braces, with an optional '+', and its content starts
            // after the next line feed: "{5}", a line end and "hello" give "hello". Whatever does
            // not fit this form falls through to the atom below.
            std::size_t p = pos_ + 1;
            std::uint64_t n = 0;
            bool digits = false;
            // The bound on n ends the loop long before the number could overflow. If digits are
            // left over, the '}' test fails and the text is read as an atom.
            while (p < text_.size() && IsAsciiDigit(text_[p]) && n < (1ULL << 40)) {
                n = n * 10 + static_cast<unsigned>(text_[p] - '0');
                digits = true;
                ++p;
            }
            if (p < text_.size() && text_[p] == '+') ++p;
            if (digits && p < text_.size() && text_[p] == '}') {
                const std::size_t lf = text_.find('\n', p);
                if (lf != std::string_view::npos) {
                    quoted = true;
                    const std::size_t start = lf + 1;
                    // A count beyond the end of the text is cut to what is there: 10 announced
                    // with 4 bytes left gives 4. start is at most the text's size, so the
                    // subtraction cannot wrap.
                    const std::size_t len =
                        static_cast<std::size_t>(std::min<std::uint64_t>(n, text_.size() - start));
                    token = std::string(text_.substr(start, len));
                    pos_ = start + len;
                    return true;
                }
            }
        }
        // Only a blank ends an atom; quotes and parentheses inside it are ordinary characters.
        std::size_t end = pos_;
        while (end < text_.size() && !IsBlank(text_[end])) ++end;
        token = std::string(text_.substr(pos_, end - pos_));
        pos_ = end;
        return true;
    }

    bool Unbalanced() const noexcept { return unbalanced_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool unbalanced_ = false;
};

// A recursive descent parser: ParseList fills a group through ParseKey, which calls ParseList for
// parentheses and itself for the operands of OR and NOT. Each false result starts in Fail, so a
// failed parse comes with a text in Error.
struct TParser {
    std::string& Error;
    bool BadCharset = false;  // a CHARSET named a charset that cannot be converted

    bool Fail(std::string text) {
        // The first message is kept, as it is the one closest to the cause.
        if (Error.empty()) Error = std::move(text);
        return false;
    }

    // The string argument of Key, converted from Charset and lower-cased.
    bool ReadString(TCriteriaReader& r, std::string_view key, std::string_view charset,
                    std::string& out) {
        std::string token;
        bool quoted = false;
        if (!r.Next(token, quoted)) return Fail("Missing argument of " + std::string(key));
        if (!charset.empty()) {
            const std::string cs = LowerCase(charset);
            // US-ASCII text is already valid UTF-8, so these names need no conversion.
            if (cs != "utf-8" && cs != "utf8" && cs != "us-ascii")
                token = ConvertCharset(charset, "utf-8", token);
        }
        // Lower-cased (every letter, not only A-Z) after the conversion, so
        // multi-byte charsets whose bytes fall in the ASCII range are
        // converted intact.
        out = LowerCaseUTF8(token);
        return true;
    }

    // Whether the token was quoted is dropped, so a date or number may be given with or without
    // quotes.
    bool ReadAtom(TCriteriaReader& r, std::string_view key, std::string& out) {
        bool quoted = false;
        if (!r.Next(out, quoted)) return Fail("Missing argument of " + std::string(key));
        return true;
    }

    // The keys of Text into Group (a skAnd node) until the text ends.
    bool ParseList(std::string_view text, TSearchKey& group, std::string charset, int depth) {
        if (depth > kMaxDepth) return Fail("Search keys nested too deeply");
        TCriteriaReader r(text);
        TSearchKey key;
        while (true) {
            // Each round needs a fresh key: the last one was moved away, and ParseKey sets only
            // the fields its kind uses.
            key = TSearchKey{};
            bool end = false;
            // charset is this list's own copy, handed on by reference: a CHARSET key changes it
            // for the keys that follow in this list, but not for the list around it.
            if (!ParseKey(r, key, charset, depth, end)) return false;
            if (end) break;
            group.Operands.push_back(std::move(key));
        }
        // This catches what ParseKey's look at the last character lets through. In ("x) the
        // parenthesis belongs to the open string, yet the token does end with one.
        if (r.Unbalanced()) return Fail("Unbalanced parentheses in search keys");
        return true;
    }

    // One key with its arguments; End when the text has no more keys.
    bool ParseKey(TCriteriaReader& r, TSearchKey& key, std::string& charset, int depth, bool& end) {
        if (depth > kMaxDepth) return Fail("Search keys nested too deeply");
        std::string token;
        bool quoted = false;
        end = false;
        if (!r.Next(token, quoted)) {
            end = true;
            return true;
        }
        // A quoted string that begins with a parenthesis is text, not a group.
        if (!quoted && !token.empty() && token[0] == '(') {
            if (token.size() < 2 || token.back() != ')')
                return Fail("Unbalanced parentheses in search keys");
            key.Kind = skAnd;
            // The nested reader looks into token, which stays alive in this call until ParseList
            // returns. An empty group "()" gives a node without operands, which matches every
            // message.
            return ParseList(std::string_view(token).substr(1, token.size() - 2), key, charset,
                             depth + 1);
        }
        // Key words are compared without regard to case. Quoting only keeps a token from being
        // read as a group or a message set.
        const std::string word = UpperCase(token);
        if (!quoted && !word.empty() && (IsAsciiDigit(word[0]) || word[0] == '*')) {
            key.Kind = skSequence;
            ParseMessageSet(word, key.Set);
            return true;
        }
        // The UN... words use the same bit as their counterparts and differ only in the kind:
        // UNSEEN is kFlagSeen with skNoFlag.
        struct FlagKey {
            std::string_view Word;
            TSearchKeyKind Kind;
            std::uint32_t Flag;
        };
        static constexpr FlagKey flagKeys[] = {
            {"ANSWERED", skFlag, kFlagAnswered},     {"DELETED", skFlag, kFlagDeleted},
            {"DRAFT", skFlag, kFlagDraft},           {"FLAGGED", skFlag, kFlagFlagged},
            {"RECENT", skFlag, kFlagRecent},         {"SEEN", skFlag, kFlagSeen},
            {"UNANSWERED", skNoFlag, kFlagAnswered}, {"UNDELETED", skNoFlag, kFlagDeleted},
            {"UNDRAFT", skNoFlag, kFlagDraft},       {"UNFLAGGED", skNoFlag, kFlagFlagged},
            {"UNSEEN", skNoFlag, kFlagSeen},
        };
        for (const FlagKey& f : flagKeys) {
            if (word == f.Word) {
                key.Kind = f.Kind;
                key.Flag = f.Flag;
                return true;
            }
        }
        // Field holds the lower-case name with a colon and a space, the form in which FieldValue
        // passes it to GetHeaderFieldFromLines. The HEADER key below builds the same form.
        struct FieldKey {
            std::string_view Word;
            std::string_view Field;
        };
        static constexpr FieldKey fieldKeys[] = {
            {"BCC", "bcc: "}, {"CC", "cc: "},           {"FROM", "from: "},
            {"TO", "to: "},   {"SUBJECT", "subject: "},
        };
        for (const FieldKey& f : fieldKeys) {
            if (word == f.Word) {
                key.Kind = skHeaderValue;
                key.Field = std::string(f.Field);
                return ReadString(r, word, charset, key.Needle);
            }
        }
        struct DateKey {
            std::string_view Word;
            TSearchKeyKind Kind;
        };
        static constexpr DateKey dateKeys[] = {
            {"BEFORE", skBefore},         {"ON", skOn},         {"SINCE", skSince},
            {"SENTBEFORE", skSentBefore}, {"SENTON", skSentOn}, {"SENTSINCE", skSentSince},
        };
        for (const DateKey& d : dateKeys) {
            if (word == d.Word) {
                key.Kind = d.Kind;
                std::string arg;
                if (!ReadAtom(r, word, arg)) return false;
                // An invalid date does not fail the parse. CompareDay makes such a key match no
                // message, so NOT before it matches every one.
                key.ValidDate = ParseSearchDate(arg, key.Day);
                return true;
            }
        }
        if (word == "OR" || word == "NOT") {
            const int count = word == "OR" ? 2 : 1;
            key.Kind = word == "OR" ? skOr : skNot;
            for (int i = 0; i < count; ++i) {
                TSearchKey operand;
                bool noMore = false;
                // The operand sees the charset; a CHARSET operand does not
                // change it for the keys after the OR or NOT.
                std::string operandCharset = charset;
                if (!ParseKey(r, operand, operandCharset, depth + 1, noMore)) return false;
                // ParseKey does not treat the end of the text as an error, so it is checked here.
                // Evaluate relies on this: it reads two operands of an OR and one of a NOT without
                // looking at their number.
                if (noMore) return Fail("Missing argument of " + word);
                key.Operands.push_back(std::move(operand));
            }
            return true;
        }
        if (word == "ALL") {
            key.Kind = skAll;
            return true;
        }
        if (word == "NEW" || word == "OLD") {
            key.Kind = word == "NEW" ? skNew : skOld;
            return true;
        }
        if (word == "UID") {
            key.Kind = skUID;
            std::string arg;
            if (!ReadAtom(r, word, arg)) return false;
            ParseMessageSet(arg, key.Set);
            return true;
        }
        if (word == "LARGER" || word == "SMALLER") {
            key.Kind = word == "LARGER" ? skLarger : skSmaller;
            std::string arg;
            if (!ReadAtom(r, word, arg)) return false;
            key.Number = StrToNum(arg);
            return true;
        }
        if (word == "CHARSET") {
            // CHARSET is not a condition. As skAll it is true for every message and so leaves the
            // AND of its list unchanged.
            key.Kind = skAll;
            if (!ReadAtom(r, word, charset)) return false;
            if (!CanConvertCharset(charset)) {
                // Kept apart from the error text, so that Parse can pass on this cause of failure
                // separately.
                BadCharset = true;
                return Fail("Unknown charset " + charset);
            }
            return true;
        }
        if (word == "KEYWORD" || word == "UNKEYWORD") {
            key.Kind = skNever;
            // The argument has to be taken from the reader even though nothing uses it, or it
            // would be read as the next key.
            std::string arg;
            return ReadAtom(r, word, arg);
        }
        if (word == "HEADER") {
            key.Kind = skHeaderValue;
            std::string name;
            if (!ReadAtom(r, word, name)) return false;
            // The name is brought into the form of the field table: "Message-ID", " message-id "
            // and "Message-ID:" all become "message-id: ".
            name = LowerCase(name);
            while (!name.empty() && IsBlank(name.back())) name.pop_back();
            std::size_t lead = 0;
            while (lead < name.size() && IsBlank(name[lead])) ++lead;
            name.erase(0, lead);
            // A name of blanks alone stays empty, and FieldValue then gives an empty value without
            // reading the file.
            if (!name.empty()) {
                if (name.back() != ':') name += ':';
                name += ' ';
            }
            key.Field = std::move(name);
            return ReadString(r, word, charset, key.Needle);
        }
        if (word == "BODY" || word == "TEXT") {
            key.Kind = word == "BODY" ? skBody : skText;
            return ReadString(r, word, charset, key.Needle);
        }
        // An unknown key is no error but matches nothing. As the keys of a list are joined by AND,
        // the whole list then finds nothing, unless the key stands under an OR or NOT.
        key.Kind = skNever;
        return true;
    }
};

// One message under test: what the keys read from its file, loaded on
// first use.
class TMessageView {
  public:
    // Both are held by reference and must outlive the view. A view serves one message, so what it
    // has loaded never needs resetting.
    TMessageView(const TSearchMessage& m, std::string& error) : m_(m), error_(error) {}

    const TSearchMessage& Message() const noexcept { return m_; }

    const std::vector<std::string>& HeaderLines() {
        if (!headerRead_) {
            // The flag, not an empty list, marks the read as done, so a file that is missing or
            // has no header is not read again for each key.
            headerRead_ = true;
            ReadSearchHeaderLines(m_.File, headerLines_, error_);
        }
        return headerLines_;
    }

    std::string FieldValue(std::string_view field) {
        if (field.empty()) return {};
        // Decoding comes before lower-casing, because base64 in an encoded word depends on case
        // and would be spoiled. The needle was lower-cased by the same function, so a plain find
        // ignores case.
        return LowerCaseUTF8(DecodeMimeWords(GetHeaderFieldFromLines(HeaderLines(), field)));
    }

    const std::string& HeaderText() {
        if (!headerTextBuilt_) {
            headerTextBuilt_ = true;
            for (const std::string& line : HeaderLines()) {
                headerText_ += LowerCaseUTF8(line);
                // The line end keeps the end of one line and the start of the next from running
                // together into a false match.
                headerText_ += "\r\n";
            }
        }
        return headerText_;
    }

    const std::string& BodyText() {
        if (!bodyRead_) {
            bodyRead_ = true;
            // When the file is missing or is no regular file, the text stays empty and the keys
            // search an empty string; the check has then set the error if there is one to report.
            if (CheckReadable())
                bodyText_ = LowerCaseUTF8(MessageSearchText(LoadFileToString(m_.File)));
        }
        return bodyText_;
    }

    // The Date header's day; false when there is none or it is invalid.
    bool SentDay(std::int32_t& day) {
        if (!sentRead_) {
            sentRead_ = true;
            sentValid_ = ParseSentDate(GetHeaderFieldFromLines(HeaderLines(), "date: "), sentDay_);
        }
        // day is set in either case and means something only when the result is true.
        day = sentDay_;
        return sentValid_;
    }

    // Kept after the first use, as a range such as SINCE with BEFORE asks for the same day twice.
    std::int32_t ArrivalDay() {
        if (!arrivalRead_) {
            arrivalRead_ = true;
            arrivalDay_ = LocalDayOfUnixTime(m_.ArrivalTime);
        }
        return arrivalDay_;
    }

  private:
    bool CheckReadable() { return SearchFileReadable(m_.File, error_); }

    const TSearchMessage& m_;
    std::string& error_;
    bool headerRead_ = false;
    bool headerTextBuilt_ = false;
    bool bodyRead_ = false;
    bool sentRead_ = false;
    bool sentValid_ = false;
    bool arrivalRead_ = false;
    std::int32_t sentDay_ = 0;
    std::int32_t arrivalDay_ = 0;
    std::vector<std::string> headerLines_;
    std::string headerText_;
    std::string bodyText_;
};

// Serves both the arrival and the sent keys; the default branch is SINCE and SENTSINCE, which
// include the day itself. With both days at 100, BEFORE is false while ON and SINCE are true.
bool CompareDay(const TSearchKey& key, bool have, std::int32_t day) {
    if (!key.ValidDate || !have) return false;
    switch (key.Kind) {
        case skBefore:
        case skSentBefore:
            return day < key.Day;
        case skOn:
        case skSentOn:
            return day == key.Day;
        default:
            return day >= key.Day;
    }
}

// Operands are tested from left to right and testing stops once the result is known. A flag or
// size key in front of BODY can therefore save loading the message file.
bool Evaluate(const TSearchKey& key, TMessageView& v) {
    const TSearchMessage& m = v.Message();
    switch (key.Kind) {
        case skAll:
            return true;
        case skNever:
            return false;
        case skAnd:
            for (const TSearchKey& k : key.Operands)
                if (!Evaluate(k, v)) return false;
            return true;
        case skOr:
            return Evaluate(key.Operands[0], v) || Evaluate(key.Operands[1], v);
        case skNot:
            return !Evaluate(key.Operands[0], v);
        case skSequence:
        case skUID: {
            bool matched = false;
            // One call serves both kinds: the flag tells whether the set holds sequence numbers or
            // UIDs. matched is required by the call but not used.
            return MessageInSet(key.Set, m.SeqNo, static_cast<std::int32_t>(m.UID), matched,
                                key.Kind == skSequence, m.MessageCount);
        }
        case skFlag:
            return (m.Flags & key.Flag) != 0;
        case skNoFlag:
            return (m.Flags & key.Flag) == 0;
        case skNew:
            return (m.Flags & kFlagRecent) != 0 && (m.Flags & kFlagSeen) == 0;
        case skOld:
            return (m.Flags & kFlagRecent) == 0;
        case skHeaderValue:
            return v.FieldValue(key.Field).find(key.Needle) != std::string::npos;
        case skBody:
            return v.BodyText().find(key.Needle) != std::string::npos;
        case skText:
            // The body is loaded only when the header does not contain the needle.
            return v.HeaderText().find(key.Needle) != std::string::npos ||
                   v.BodyText().find(key.Needle) != std::string::npos;
        case skBefore:
        case skOn:
        case skSince:
            return CompareDay(key, true, v.ArrivalDay());
        case skSentBefore:
        case skSentOn:
        case skSentSince: {
            std::int32_t day = 0;
            const bool have = v.SentDay(day);
            return CompareDay(key, have, day);
        }
        case skLarger:
            // Both size tests are strict, so a message of exactly the given size is neither LARGER
            // nor SMALLER.
            return m.Size > key.Number;
        case skSmaller:
            return m.Size < key.Number;
    }
    // Reached only by a Kind without a case. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return false;
}

}  // namespace

// False has two meanings, told apart by error. An empty name or a missing file leaves error as it
// was, and the message merely has no text to search; any other failure sets it, which ends the
// search. Only existence and file type are tested here, not the right to read.
bool SearchFileReadable(const std::string& file, std::string& error) {
    if (file.empty()) return false;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && error.empty())
            error = "Cannot read message file " + file;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error.empty()) error = "Cannot read message file " + file;
        return false;
    }
    return true;
}

bool ReadSearchHeaderLines(const std::string& file, std::vector<std::string>& lines,
                           std::string& error) {
    lines.clear();
    // A missing file counts as success with no lines; false is returned only when an error is
    // recorded.
    if (!SearchFileReadable(file, error)) return error.empty();
    bool opened = false;
    lines = ReadHeaderFileLines(file, opened);
    if (!opened) {
        // Gone between the check and the open: an expunged message.
        if (::access(file.c_str(), F_OK) != 0) return true;
        if (error.empty()) error = "Cannot read message file " + file;
        return false;
    }
    return true;
}

// Reads day, month and year separated by '-', with or without quotes: "1-Feb-2024" gives 19754,
// the days since 1970-01-01.
bool ParseSearchDate(std::string_view text, std::int32_t& day) {
    std::string t;
    for (char c : text)
        if (c != '"') t += AsciiLower(c);
    std::string fields[3];
    int n = 0;
    for (char c : t) {
        if (c == '-') {
            // A third '-' ends the reading; without this, n would index past the three fields.
            if (++n > 2) break;
        } else {
            fields[n] += c;
        }
    }
    const int d = StrToNum(fields[0]);
    int month = StrToNum(fields[1]);
    // The month may be a number or a name: "1-2-2024" and "1-Feb-2024" give the same day.
    if (month == 0) month = MonthAbbrevToNumber(fields[1]);
    const int year = StrToNum(fields[2]);
    return CivilDay(year, month, d, day);
}

// Takes the day as written by the sender and ignores time and zone: "Thu, 1 Feb 2024 23:30:00
// -0800" is 1 February, whatever day that is here.
bool ParseSentDate(std::string_view dateField, std::int32_t& day) {
    std::string_view s = dateField;
    const std::size_t comma = s.find(',');
    if (comma != std::string_view::npos) s.remove_prefix(comma + 1);
    std::string fields[3];
    int n = 0;
    std::size_t p = 0;
    while (n < 3) {
        while (p < s.size() && IsBlank(s[p])) ++p;
        if (p >= s.size()) break;
        const std::size_t start = p;
        while (p < s.size() && !IsBlank(s[p])) ++p;
        // After a weekday n stays 0, so the day number that follows overwrites it in fields[0].
        fields[n] = std::string(s.substr(start, p - start));
        // A weekday written without its comma is passed over.
        if (n > 0 || fields[0].empty() || !IsAsciiLetter(fields[0][0])) ++n;
    }
    if (n < 3) return false;
    std::int32_t d = 0;
    std::int32_t year = 0;
    if (!TryStrToNum(fields[0], d) || !TryStrToNum(fields[2], year)) return false;
    // The month must be a real name here: an unknown one is no date.
    const std::string month = LowerCase(fields[1]).substr(0, 3);
    static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    int m = 0;
    for (int i = 0; i < 12; ++i)
        if (month == names[i]) m = i + 1;
    if (m == 0) return false;
    // Years of one or two digits are completed: 49 becomes 2049, 50 becomes 1950. The length of
    // the text decides, not the value.
    if (fields[2].size() <= 2) year += year < 50 ? 2000 : 1900;
    return CivilDay(year, m, d, day);
}

// The offset is in minutes and is the one in force at that moment, so a message from summer is
// placed by summer time even when searched in winter.
std::int32_t LocalDayOfUnixTime(std::int64_t seconds) {
    const std::int64_t local =
        seconds + static_cast<std::int64_t>(GetUnixTimeUTCOffset(seconds)) * 60;
    // Integer division rounds toward zero, which would put the last day of 1969 into day 0. The
    // shift rounds down instead: -1 gives -86400 / 86400 = -1.
    return static_cast<std::int32_t>(local >= 0 ? local / 86400 : (local - 86399) / 86400);
}

bool TSearchCriteria::Parse(std::string_view criteria, std::string& error) {
    error.clear();
    // Starting from an empty tree lets one object parse several texts in turn.
    root_ = TSearchKey{};
    root_.Kind = skAnd;
    TParser parser{error};
    const bool parsed = parser.ParseList(criteria, root_, {}, 0);
    // Taken over before the test below, since it is set just when the parse fails.
    badCharset_ = parser.BadCharset;
    if (!parsed) {
        // A half-built tree could match too much, so after a failure the criteria match nothing.
        root_ = TSearchKey{};
        root_.Kind = skNever;
        return false;
    }
    return true;
}

bool TSearchCriteria::Matches(const TSearchMessage& message, std::string& error) const {
    TMessageView view(message, error);
    const bool r = Evaluate(root_, view);
    // An unreadable file makes a text key false, which NOT would turn into a match; a recorded
    // error therefore voids the result. error is not cleared here, so the caller must pass it in
    // empty.
    return r && error.empty();
}

bool SearchFolder(TMessageStoreObject& store, const TSearchCriteria& criteria, bool bySequence,
                  std::vector<std::uint32_t>& result, std::string& error) {
    result.clear();
    error.clear();
    store.Lock(false);
    // No exception may leave this block, because the Unlock after it is what releases the store.
    try {
        const std::int32_t count = store.Count();
        // One record serves all messages; each round sets every field except MessageCount, which
        // is the same for all.
        TSearchMessage m;
        m.MessageCount = count;
        for (std::int32_t seq = 1; seq <= count; ++seq) {
            TMessageStoreItem& item = store.Item(seq);
            m.SeqNo = seq;
            m.UID = item.UID;
            m.Flags = item.Flags;
            m.ArrivalTime = item.FileTime;
            m.Size = item.FileSize;
            // Without a file name, text keys and sent dates see an empty message and no error
            // arises, while flags, numbers, size and arrival day still work.
            m.File = store.IsGroupware ? std::string() : store.MessageFilePath(item);
            if (criteria.Matches(m, error)) result.push_back(bySequence ? seq : item.UID);
            if (!error.empty()) break;
        }
    } catch (const std::exception& e) {
        error = std::string("Search failed: ") + e.what();
    } catch (...) {
        error = "Search failed";
    }
    store.Unlock();
    if (!error.empty()) {
        // Matches found before the error are dropped, so a partial result is never taken for a
        // complete one.
        result.clear();
        return false;
    }
    return true;
}

std::string FormatNumberList(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    // Room for a space and five digits per number; longer numbers only make the string grow.
    out.reserve(numbers.size() * 6);
    for (std::uint32_t n : numbers) {
        // The space goes before each number, so the list can directly follow a word and an empty
        // list adds nothing.
        out += ' ';
        out += std::to_string(n);
    }
    return out;
}

// The numbers 3 and 17 give "* SEARCH 3 17"; without matches the line is "* SEARCH" alone, each
// with its line end.
std::string FormatSearchLine(const std::vector<std::uint32_t>& numbers) {
    return "* SEARCH" + FormatNumberList(numbers) + "\r\n";
}

}  // namespace corvane
