/*
 * Rewrites message files on disk and composes new ones. The rewrites share a pattern: the source
 * is opened, CreateTemp supplies a fresh file, and the caller gets the new name once writing and
 * closing have succeeded. Texts are inserted by TPartWalker, which descends recursively through
 * the MIME parts; LoadTagsFile has to fill the settings before TagsApplyToRecipient tests them and
 * ApplyTags hands them on. Routing and domain conversion scan rule lines from ConfigLines and stop
 * at the first match. Posting decisions reduce the sender to a bare lower-case address and then
 * consult a member file or an account record. Other modules reach several of these functions
 * through the hooks set at the end.
 */
#include "mail/messages/MessageTransforms.h"

#include <exception>
#include <optional>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/lists/MailingLists.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/senderauth/SRSAddress.h"
#include "platform/codec/Base64.h"
#include "platform/codec/Charset.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineServices.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// Needed for text gathered in memory for a base64 part; lines written to a TTextFile get their
// ending from WriteLine.
constexpr std::string_view kCRLF = "\r\n";

// Creates the new temporary file Name, making its folder when the first
// attempt fails.
bool CreateTemp(TTextFile& f, std::string& name) {
    name = GetUniqueTempFileName(".tmp", false);
    AssignTextFileName(f, name);
    if (f.Rewrite()) return true;
    // The second attempt uses the same name, so the caller's name and the opened file agree
    // whichever attempt succeeds.
    ForceDirectories(FolderOf(name));
    return f.Rewrite();
}

bool OpenRead(TTextFile& f, std::string_view name) {
    AssignTextFileName(f, name);
    return f.Reset();
}

// The lines of a configuration file with comments stripped and trimmed
// (empty ones dropped); false when it cannot be read.
bool ConfigLines(std::string_view fileName, std::vector<std::string>& lines) {
    TTextFile f;
    if (!OpenRead(f, fileName)) return false;
    std::string line;
    while (f.ReadLine(line)) {
        // The comment goes before the trimming, so a line of blanks and a comment becomes empty
        // and is dropped. Line positions are lost that way, which is why LoadTagsFile, whose lines
        // count by number, does not use this function.
        std::string clean = Trim(StripComment(line));
        if (!clean.empty()) lines.push_back(std::move(clean));
    }
    f.Close();
    return true;
}

// ---------------------------------------------------------------------------
// Header and footer texts

TMIMEEncoding EncodingOf(std::string_view transferEncoding) {
    // The comparison is exact. Any other value, and a missing one, gives me7bit, which WriteText
    // treats as text that needs no transfer encoding.
    if (transferEncoding == "base64") return meBase64;
    if (transferEncoding == "quoted-printable") return meQuoted;
    return me7bit;
}

// The file of Value for a part: HTML parts take the first field whose
// name is an HTML file (Wrap false) or, without one, the first other field
// (Wrap true); plain parts the first field that is no HTML file.
std::string ChooseFile(std::string_view value, bool html, bool& wrap) {
    wrap = false;
    std::string htmlFile, plainFile;
    // Two fields are looked at; a third is ignored. Their order does not matter, since each is
    // classified by its file name.
    for (std::int32_t i = 0; i < 2; ++i) {
        const std::string field = Trim(GetField(value, i, ';'));
        if (field.empty()) continue;
        if (IsHTMLFileName(field)) {
            if (htmlFile.empty()) htmlFile = field;
        } else if (plainFile.empty()) {
            plainFile = field;
        }
    }
    // With "a.htm;b.txt" an HTML part takes a.htm and a plain part b.txt. With "b.txt" alone the
    // HTML part takes b.txt and wrap becomes true. With "a.htm" alone a plain part gets an empty
    // name, and Insert then adds nothing.
    std::string chosen = html && !htmlFile.empty() ? htmlFile : plainFile;
    wrap = html && htmlFile.empty() && !plainFile.empty();
    return chosen.empty() ? chosen : ResolvePath(chosen, ConfigFolder(), false);
}

// Copies one message from in_ to out_ and inserts the texts on the way. Two marks steer the
// insertion: inserted belongs to one multipart level, done_ spans the levels and closes the rest
// of the message. An object serves for one Run, because done_, ok_ and pending_ are not reset.
class TPartWalker {
  public:
    TPartWalker(TTextFile& in, TTextFile& out, std::string_view header, std::string_view footer,
                TSMTPConnection* conn)
        : in_(in), out_(out), header_(header), footer_(footer), conn_(conn) {}

    bool Run() {
        Walk(std::string(), false, true, false);
        return ok_;
    }

  private:
    // Gives back a line that Part read too far before reading on. ReadMimePartHeader reads in_
    // directly and would miss such a line, so pending_ has to be empty when Part starts; Walk
    // ensures this by fetching the boundary line through Next first.
    bool Next(std::string& line) {
        if (pending_) {
            line = std::move(*pending_);
            // A moved-from string still leaves the optional engaged, so without the reset the next
            // call would return a stale line instead of reading.
            pending_.reset();
            return true;
        }
        return in_.ReadLine(line);
    }
    void Put(std::string_view s) {
        // A failed write is remembered, not acted on at once: the walk goes on, and Run reports
        // the failure at the end.
        if (!out_.Write(s)) ok_ = false;
    }
    void PutLine(std::string_view s) {
        if (!out_.WriteLine(s)) ok_ = false;
    }

    // One multipart level (Boundary empty: the message itself).
    void Walk(const std::string& boundary, bool alternativeArg, bool top, bool alternativeLevel) {
        // Inside an alternative each nested level starts open again. In alternative{plain,
        // related{html, image}} the plain part has already been served when related begins, yet
        // the html part must get the texts too.
        if (alternativeArg) done_ = false;
        const std::string mark = boundary.empty() ? std::string() : "--" + boundary;
        bool inserted = false;
        if (top) {
            Part(mark, alternativeArg, alternativeLevel, inserted);
        } else {
            std::string line;
            while (Next(line)) {
                PutLine(line);
                // A multipart that names no boundary has an empty mark, so its lines are copied
                // without looking for parts.
                if (mark.empty() || !line.starts_with(mark)) continue;
                // The closing mark also starts with the opening one, so it has to be tested before
                // Part is called. Blanks after it are tolerated.
                if (TrimRight(line) == mark + "--") break;
                Part(mark, alternativeArg, alternativeLevel, inserted);
            }
        }
        // Turns the level's own mark into the message-wide one, so parts that follow at outer
        // levels stay as they are.
        if (inserted) done_ = true;
        // Whatever Part left unread at the top, such as the text after a closing boundary, still
        // has to reach the copy.
        if (top) {
            std::string line;
            while (Next(line)) PutLine(line);
        }
    }

    void Part(const std::string& mark, bool alternativeArg, bool alternativeLevel, bool& inserted) {
        std::string type, charset, boundary, name, encoding;
        TMIMEHeaderParams params;
        const std::string header =
            ReadMimePartHeader(in_, type, charset, boundary, name, encoding, &params, {}, false);
        Put(header);
        if (type == "message/rfc822") {
            // Closes the message to further insertion. The attached message's own header is copied
            // next without acting on its type, so its parts are not walked; its body lines are
            // copied by the calling Walk.
            done_ = true;
            Put(ReadMimePartHeader(in_, type, charset, boundary, name, encoding, nullptr, {},
                                   false));
            return;
        }
        if (type.starts_with("multipart/")) {
            // In mixed{plain, alternative{plain, html}} the first plain part has the texts
            // already. Setting done_ before the descent keeps the alternative from being reopened
            // and getting them a second time.
            if (inserted) done_ = true;
            Walk(boundary, alternativeArg || (!done_ && type == "multipart/alternative"), false,
                 type == "multipart/alternative");
            // Undoes the done_ that the nested level set, so that the remaining alternatives of
            // the enclosing part still get their texts.
            if (alternativeArg) done_ = false;
            return;
        }
        const bool named =
            !name.empty() || !GetHeaderParam("filename", params.Disposition, ';', true).empty();
        const bool textType = type.empty() || type == "text/plain" || type == "text/html";
        // Returning here leaves the body unread, and the calling Walk copies it line by line. A
        // second text part on the same level is passed over unless the level is an alternative,
        // where each version needs the texts.
        if (done_ || named || !textType || (inserted && !alternativeLevel)) return;
        const bool html = type == "text/html";
        const TMIMEEncoding enc = EncodingOf(encoding);
        // A base64 body is decoded and written again with the texts around
        // it, so that the padding at its end cannot cut off the footer.
        std::string decoded, encodedBody;
        std::string* collect = enc == meBase64 ? &decoded : nullptr;
        Insert(header_, html, enc, charset, collect);
        std::string line;
        while (Next(line)) {
            // The boundary line belongs to the enclosing Walk, which must decide whether it opens
            // another part or closes the level, so it is handed back through pending_. At the top
            // the mark is empty and the body runs to the end of the file.
            if (!mark.empty() && line.starts_with(mark)) {
                pending_ = std::move(line);
                break;
            }
            if (collect != nullptr)
                encodedBody.append(line);
            else
                PutLine(line);
        }
        // Appended, not assigned: Insert has already put the header text into decoded. The footer
        // text follows, and the whole is encoded in one piece.
        if (collect != nullptr) decoded += Base64Decode(encodedBody);
        Insert(footer_, html, enc, charset, collect);
        if (collect != nullptr) Put(Base64EncodeLines(decoded));
        // The part counts as served even when ChooseFile found no file for its type; a later part
        // on a level that is no alternative is not tried in its place.
        inserted = true;
    }

    // One inserted line, in the part's charset and transfer encoding; for
    // a base64 part appended to Collect instead.
    void WriteText(std::string line, TMIMEEncoding enc, std::string_view charset,
                   std::string* collect) {
        const std::string lowerCharset = LowerCase(charset);
        // The inserted files are taken as UTF-8. Only a line with bytes above 127 needs
        // converting, since plain ASCII is left as it stands.
        if (!lowerCharset.empty() && lowerCharset != "utf-8" && lowerCharset != "us-ascii") {
            bool high = false;
            // Where char is signed, such bytes are negative, so without the cast the comparison
            // would never be true.
            for (const char c : line) high |= static_cast<unsigned char>(c) >= 128;
            if (high) line = ConvertCharset("utf-8", charset, line);
        }
        // Neither quoted-printable nor dot doubling applies here, because these bytes are encoded
        // as base64 together with the body.
        if (collect != nullptr) {
            collect->append(line).append(kCRLF);
            return;
        }
        if (enc == meQuoted) line = EncodeMimeText(meQuoted, line);
        // Message files hold a leading dot doubled, so ".sig" is written as "..sig". This comes
        // after the encoding because the encoded line is the one that stands in the file.
        if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
        PutLine(line);
    }

    void Insert(std::string_view value, bool html, TMIMEEncoding enc, std::string_view charset,
                std::string* collect) {
        if (value.empty()) return;
        bool wrap = false;
        const std::string file = ChooseFile(value, html, wrap);
        if (file.empty()) return;
        TTextFile f;
        if (!OpenRead(f, file)) return;
        if (wrap) WriteText("<HTML><BODY><PRE>", enc, charset, collect);
        std::string line;
        while (f.ReadLine(line)) {
            // Placeholders are replaced before WriteText, so their values get the same charset
            // conversion and encoding as the text around them.
            if (conn_ != nullptr) line = ExpandMessageVariables(*conn_, line, false, false);
            WriteText(line, enc, charset, collect);
        }
        f.Close();
        if (wrap) WriteText("</PRE></BODY></HTML>", enc, charset, collect);
    }

    TTextFile& in_;
    TTextFile& out_;
    // Views into strings of the caller, which must outlive the walker; AddMessageHeaderFooter
    // holds them as head and foot.
    std::string_view header_;
    std::string_view footer_;
    TSMTPConnection* conn_;
    std::optional<std::string> pending_;
    // While set, Part inserts nothing; entering or leaving a level inside an alternative clears
    // it.
    bool done_ = false;
    bool ok_ = true;
};

std::string DropLeadingSemicolon(std::string_view value) {
    // ";b.txt" becomes "b.txt", and a lone ";" becomes empty, so it counts as no text in the
    // caller's test.
    if (!value.empty() && value[0] == ';') value.remove_prefix(1);
    return std::string(value);
}

// The routing rule's target as an address for Address.
std::string RouteTarget(std::string target, const std::string& mailbox, const std::string& domain) {
    // Tested on the rule's own text before the mailbox is added, so "%%" that comes only from the
    // address starts no replacement.
    const bool placeholders = target.find("%%") != std::string::npos;
    if (!placeholders && !target.empty() && target[0] == '@') target.erase(0, 1);
    if (target.find('@') == std::string::npos) target = LowerCase(mailbox) + "@" + target;
    target = Trim(target);
    if (placeholders) {
        StrReplaceInPlace(target, "%%alias%%", mailbox, false, true);
        StrReplaceInPlace(target, "%%domain%%", domain, false, true);
    }
    return target;
}

// The member-file test for the sender Sender.
bool MemberFileAdmits(std::string_view fileName, const TUserSetting& list,
                      const std::string& sender) {
    // The sender has to arrive bare and in lower case: the lines are lower-cased before they are
    // compared, the sender is not.
    if (fileName.empty() || sender.empty()) return false;
    TTextFile f;
    if (!OpenRead(f, fileName)) return false;
    std::string line;
    bool admitted = false;
    while (f.ReadLine(line)) {
        std::string rights;
        std::string address = line;
        SplitMemberLine(address, rights, false);
        address = Trim(address);
        if (address.empty()) continue;
        bool match;
        // An entry in square brackets names a group and matches through its members; other entries
        // are addresses, exact or with '*'.
        if (address.front() == '[' && address.back() == ']')
            match = IsGroupMember(sender, address.substr(1, address.size() - 2), true);
        else {
            address = LowerCase(ExtractAddress(address, true));
            match = address.find('*') == std::string::npos ? address == sender
                                                           : MatchWildcard(sender, address);
        }
        if (!match) continue;
        // The first matching line decides, even when its rights refuse the sender, so a later,
        // wider pattern cannot overrule it. For a group the match alone is enough.
        admitted =
            list.Kind == aaGroup || HasMemberRight(rights, 2, list.Variant.List.DefaultRights);
        break;
    }
    f.Close();
    return admitted;
}

// The sender as list decisions take it: an SRS address this server signed
// gives the address it stands for, a BATV tag is removed.
std::string DecisionSender(std::string_view sender) {
    const std::string key = MailServer().C_Mail_SMTP_Other_SPFSRSKey.str();
    // At most one form is undone: an address recovered from SRS is not examined for a BATV tag
    // afterwards.
    if (IsSRSAddress(sender)) {
        return DecodeTrustedSRSSender(key, sender);
    }
    if (IsBATVAddress(sender)) return RemoveBATVTag(sender);
    return std::string(sender);
}

}  // namespace

void AddMessageHeaderFooter(std::string_view fileName, std::string_view header,
                            std::string_view footer, TSMTPConnection* conn, bool deleteSource,
                            std::string& resultFile) {
    // Set first, so that each early return below leaves the caller with the original name.
    resultFile.assign(fileName);
    const std::string head = DropLeadingSemicolon(header);
    const std::string foot = DropLeadingSemicolon(footer);
    if (head.empty() && foot.empty()) return;
    TTextFile in, out;
    if (!OpenRead(in, fileName)) return;
    std::string temp;
    if (!CreateTemp(out, temp)) {
        in.Close();
        return;
    }
    TPartWalker walker(in, out, head, foot, conn);
    bool ok = false;
    try {
        ok = walker.Run();
    } catch (const std::exception&) {
        // An exception is treated like a failed write, so both files are still closed and the
        // partial copy is removed.
        ok = false;
    }
    in.Close();
    // Closing can be the moment buffered data reaches the disk, so its failure makes the copy
    // incomplete too.
    if (!out.Close()) ok = false;
    if (!ok) {
        RemoveFile(temp);
        return;
    }
    // The source goes only after the copy is closed and complete. The result name is set last
    // because a caller may pass one string for both, and fileName would then change under this
    // call.
    if (deleteSource) RemoveFile(fileName);
    resultFile = temp;
}

void LoadTagsFile(TSMTPConnection& conn, TTagsConfig& tags) {
    // Clears earlier settings, so an unreadable or empty file leaves no texts and
    // TagsApplyToRecipient answers false.
    tags = TTagsConfig();
    // The address of the loaded sender account takes precedence over the envelope sender.
    std::string domain = conn.SenderAccountLoaded && !conn.SenderAccountAddress.empty()
                             ? GetAddressDomain(conn.SenderAccountAddress.view())
                             : GetAddressDomain(ExtractAddress(conn.MailFrom.view(), true));
    if (domain.empty()) domain = GetDomainName(0);
    tags.SenderLocal = IsLocalDomain(domain, false);
    std::string file = ConfigFolder() + domain + "/tags.dat";
    // The domain can come from the envelope and becomes part of a path, so one that would climb
    // out of the folder gets the global file, as does one without a file of its own.
    if (domain.empty() || PathClimbsOut(domain) || !FileExists(file))
        file = ConfigFolder() + "tags.dat";
    const std::string text = LoadFileToString(file);
    if (text.empty()) return;
    // Fields are counted on the raw text before comments are stripped, so blank and comment lines
    // keep their numbers. Trimming also removes the CR left by the split at LF.
    auto line = [&](std::int32_t index) {
        return Trim(StripComment(TrimRight(GetField(text, index, '\n'))));
    };
    tags.Header = line(0);
    tags.Footer = line(1);
    tags.Directions = StrToNum(line(4));
}

bool TagsApplyToRecipient(TSMTPConnection& conn, std::int32_t index, const TTagsConfig& tags) {
    if ((tags.Header.empty() && tags.Footer.empty()) || tags.Directions == 0) return false;
    const bool recipientLocal = IsRecipientLocal(conn, index);
    // From a local sender the bit is 1 to a local and 2 to a remote recipient; from a remote
    // sender it is 4 and 8. Directions 6 therefore covers local to remote and remote to local, but
    // not mail that stays on one side.
    const std::int32_t bit = tags.SenderLocal ? (recipientLocal ? 1 : 2) : (recipientLocal ? 4 : 8);
    return (tags.Directions & bit) != 0;
}

std::string ApplyTags(TSMTPConnection& conn, const TTagsConfig& tags, std::string_view fileName) {
    std::string result;
    // The source is kept, so when the returned name differs there are two files for the caller to
    // manage.
    AddMessageHeaderFooter(fileName, tags.Header, tags.Footer, &conn, false, result);
    return result;
}

void ConvertSenderDomain(TSMTPConnection& conn) {
    std::vector<std::string> lines;
    if (!ConfigLines(ConfigFolder() + "headerconvert.dat", lines)) return;
    std::string mailbox, domain;
    SplitAddress(ExtractAddress(conn.MailFrom.view(), true), mailbox, domain, false);
    if (domain.empty()) return;
    // Including the '=' makes the whole domain match: "old.com=" does not fit a line for
    // "old.com.au". An empty domain has to return earlier, or the prefix would be "=" alone.
    const std::string prefix = LowerCase(domain) + "=";
    for (const std::string& line : lines) {
        if (!LowerCase(line).starts_with(prefix)) continue;
        const std::string newDomain = Trim(line.substr(line.find('=') + 1));
        // These characters would break the address or the header field they are put into. Such a
        // line ends the search with nothing changed.
        if (newDomain.empty() || newDomain.find_first_of("\r\n<>@ ") != std::string::npos) return;
        if (!mailbox.empty()) conn.MailFrom = "<" + LowerCase(mailbox) + "@" + newDomain + ">";
        const std::string from = GetFileHeaderField(conn.FileName.view(), "From:");
        const std::size_t at = LowerCase(from).find(LowerCase(domain));
        if (at != std::string::npos) {
            std::string changed = from;
            changed.replace(at, domain.size(), newDomain);
            std::string fileName = conn.FileName.str();
            // Works on a local copy of the name, so conn.FileName changes only when the rewrite
            // succeeded.
            if (RemoveMessageHeader(fileName, "From: ", changed, false, true))
                conn.FileName = fileName;
        }
        return;
    }
}

bool NormalizeMessageLines(std::string& fileName) {
    TBinaryFile in;
    AssignFileName(in, fileName);
    if (!in.Reset(1)) return false;
    TTextFile out;
    std::string temp;
    if (!CreateTemp(out, temp)) {
        in.Close();
        return false;
    }
    // Lines end at LF only: a CR anywhere is dropped, never read as a break.
    bool ok = true;
    bool haveLine = false;
    std::string line, pendingLine;
    // Holds one line back, because a lone dot may only be doubled once another line is known to
    // follow. The lines "a", ".", "b", "." come out as "a", "..", "b", ".", the last one written
    // after the loop unchanged.
    auto emit = [&](std::string& text) {
        if (haveLine) {
            if (pendingLine == ".") pendingLine = "..";
            ok = out.WriteLine(pendingLine) && ok;
        }
        pendingLine.swap(text);
        text.clear();
        haveLine = true;
    };
    char buffer[65536];
    for (;;) {
        std::int32_t got = 0;
        if (!in.BlockRead(buffer, sizeof buffer, got)) {
            ok = false;
            break;
        }
        if (got <= 0) break;
        for (std::int32_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n')
                emit(line);
            else if (c != '\r')
                line += c;
        }
    }
    // A last line without LF still counts. After a final LF the buffer is empty and no extra line
    // is added.
    if (!line.empty()) emit(line);
    if (haveLine) ok = out.WriteLine(pendingLine) && ok;
    in.Close();
    if (!out.Close()) ok = false;
    if (!ok) {
        RemoveFile(temp);
        return false;
    }
    RemoveFile(fileName);
    fileName = temp;
    return true;
}

bool CheckRFC822Format(std::string_view fileName, std::int32_t checks) {
    TBinaryFile f;
    AssignFileName(f, fileName);
    if (!f.Reset(1)) return false;
    std::int64_t cr = 0, lf = 0;
    // The last four bytes of the previous block, for sequences across
    // blocks.
    std::string tail;
    char buffer[2048];
    bool fault = false;
    for (;;) {
        std::int32_t got = 0;
        if (!f.BlockRead(buffer, sizeof buffer, got) || got <= 0) break;
        const std::string_view block(buffer, static_cast<std::size_t>(got));
        for (const char c : block) {
            if (c == '\r') ++cr;
            if (c == '\n') ++lf;
            if ((checks & 4) && c == 0x1A) fault = true;
            if ((checks & 8) && c == '\0') fault = true;
        }
        const bool more = !f.Eof();
        if (checks & 2) {
            const std::string joined = tail + std::string(block);
            // The sequence has five bytes and the tail four, so one split across blocks is found
            // while one already seen in full is not found again.
            std::size_t pos = joined.find("\r\n.\r\n");
            while (pos != std::string::npos) {
                // The sequence is allowed only as the last five bytes of the file, which needs
                // both the last block and the matching position.
                const bool atEnd = !more && pos + 5 == joined.size();
                if (!atEnd) {
                    fault = true;
                    break;
                }
                pos = joined.find("\r\n.\r\n", pos + 1);
            }
            tail = joined.size() > 4 ? joined.substr(joined.size() - 4) : joined;
        }
        // A block ending in CR may have its LF in the next one, leaving cr one ahead of lf for the
        // moment. The counts run on over the file, so the test is simply put off to the next
        // block.
        if ((checks & 1) && cr != lf && !(more && block.back() == '\r')) fault = true;
        if (fault) break;
    }
    f.Close();
    return fault;
}

bool RouteAddressByFile(std::string& address, std::string_view routeFile, bool& flag,
                        bool allowConditional) {
    if (routeFile.empty()) return false;
    std::vector<std::string> lines;
    if (!ConfigLines(routeFile, lines)) return false;
    const std::string bare = LowerCase(ExtractAddress(address, true));
    const std::string mailbox = GetAddressMailbox(bare);
    const std::string domain = GetAddressDomain(bare);
    // Remembers the account lookup, which is made at most once and only when a matching rule asks
    // for it.
    std::optional<bool> isAccount;
    for (const std::string& line : lines) {
        const std::string rule = GetField(line, 0, ';');
        if (rule.find('=') == std::string::npos) continue;
        const std::int32_t flags = StrToNum(Trim(GetField(line, 1, ';')));
        const std::string relay = Trim(GetField(line, 2, ';'));
        std::string pattern = Trim(GetField(rule, 0, '='));
        const std::string target = Trim(GetField(rule, 1, '=', true));
        if (!pattern.empty() && pattern[0] == '@') pattern.erase(0, 1);
        // A pattern without '@', after a leading one is dropped, is compared with the domain;
        // otherwise with the whole address. So "@old.com" covers the domain and "bob@*" one
        // mailbox everywhere.
        const std::string subject = pattern.find('@') == std::string::npos ? domain : bare;
        if (!MatchWildcard(LowerCase(subject), LowerCase(pattern))) continue;
        if ((flags & 4) && !allowConditional) continue;
        if (flags & 1) {
            if (!isAccount) {
                TUserSetting account;
                isAccount = FindAccount(bare, account);
            }
            if (!*isAccount) continue;
        }
        // Only ever set here, so the caller has to initialise it.
        if (flags & 2) flag = true;
        std::string result = RouteTarget(target, mailbox, domain);
        if (!relay.empty()) {
            std::string hop = relay;
            for (char& c : hop)
                if (c == ':') c = '#';
            result = "@" + hop + ":" + result;
        }
        address = ExtractAddress(result, false);
        return true;
    }
    return false;
}

bool SendGeneratedMessage(TSMTPConnection* sourceConn, std::string_view from, std::string_view to,
                          std::string_view subject, std::string_view body, bool bodyIsFile,
                          std::uint8_t mode, bool nullSender, std::string_view extraHeaderLines) {
    if (mode > 2) return false;
    std::string fromText(from), toText(to), subjectText(subject);
    if (sourceConn != nullptr) {
        fromText = ExpandMessageVariables(*sourceConn, fromText, false, false);
        toText = ExpandMessageVariables(*sourceConn, toText, false, false);
        subjectText = ExpandMessageVariables(*sourceConn, subjectText, false, false);
    }
    // Cut after the expansion, since a placeholder's value may bring a line break, and what
    // follows it would become a header line of its own.
    const std::size_t lf = subjectText.find('\n');
    if (lf != std::string::npos) subjectText = TrimRight(subjectText.substr(0, lf));

    TTextFile out;
    std::string temp;
    if (!CreateTemp(out, temp)) return false;
    TSMTPConnection conn;
    conn.FileName = temp;
    conn.MailFrom = nullSender ? std::string("<>") : ExtractAddress(fromText, false);
    // A message made on behalf of another keeps its identifier and nesting level; without an
    // identifier to take over, a new one is made.
    if (sourceConn != nullptr && !sourceConn->MessageID.empty()) {
        conn.MessageID = sourceConn->MessageID;
        conn.NestingLevel = sourceConn->NestingLevel;
    } else {
        conn.MessageID = MakeMessageFileName();
        if (sourceConn != nullptr) conn.NestingLevel = sourceConn->NestingLevel;
    }
    // Used only when body is a file name, which is cut at 255 characters; a body given as text is
    // not shortened.
    const std::string bodyTemplate(body.substr(0, std::min<std::size_t>(body.size(), 255)));
    WriteTemplateMessageHeader(conn, bodyIsFile ? std::string_view(bodyTemplate) : body, sourceConn,
                               out, fromText, toText, subjectText, nullptr, false, false);
    for (std::size_t start = 0; start < extraHeaderLines.size();) {
        std::size_t end = extraHeaderLines.find('\n', start);
        if (end == std::string_view::npos) end = extraHeaderLines.size();
        const std::string line = TrimRight(extraHeaderLines.substr(start, end - start));
        // Blank lines are skipped because the first one would end the header and push the
        // remaining fields into the body.
        if (!line.empty()) out.WriteLine(line);
        start = end + 1;
    }
    out.WriteLine();
    TSMTPConnection& placeholders = sourceConn != nullptr ? *sourceConn : conn;
    auto writeBodyLine = [&](std::string_view line) {
        bool writeLine = true;
        std::string expanded =
            ExpandMessageVariablesEx(placeholders, line, writeLine, &out, false, false);
        // The dot is doubled after the expansion, as a placeholder's value may put one at the
        // start. The expansion can also clear writeLine, and the line is then left out.
        if (!expanded.empty() && expanded[0] == '.') expanded.insert(0, 1, '.');
        if (writeLine) out.WriteLine(expanded);
    };
    if (bodyIsFile) {
        TTextFile f;
        if (OpenRead(f, bodyTemplate)) {
            std::string line;
            while (f.ReadLine(line)) writeBodyLine(line);
            f.Close();
        }
    } else {
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t end = body.find('\n', pos);
            if (end == std::string_view::npos) end = body.size();
            // Trimming removes the CR along with leading blanks, so text bodies lose their
            // indentation while lines from a file keep theirs.
            writeBodyLine(Trim(body.substr(pos, end - pos)));
            pos = end + 1;
        }
    }
    out.WriteLine();
    // Closed before either delivery, which is given the file by name and needs it complete.
    const bool written = out.Close();
    bool sent = written;
    if (written && (mode == 1 || mode == 2))
        sent = SendMessageAsIMHook().CallOr(false, temp, toText, fromText, false) && sent;
    // The call stands before "&& sent", so with mode 2 the e-mail is tried even when the instant
    // message failed; the result is true only if both succeeded.
    if (written && (mode == 0 || mode == 2))
        sent = DeliverMessageFileHook().CallOr(false, conn, toText, false, false, false) && sent;
    RemoveFile(temp);
    ResetSMTPConnection(conn, false);
    return sent;
}

void ParseListDBSource(std::string_view source, std::string& connection, std::string& sql) {
    const std::string a = GetField(source, 0, ';');
    const std::string c = GetField(source, 1, ';');
    // For "h,u,p,SELECT a,b FROM t;x,y,z" the statement is "SELECT a,b FROM t" and the connection
    // "h;u;p;x;y;z". The source is split at ';' first, so the statement cannot contain one.
    sql = GetField(a, 3, ',', true);
    std::vector<std::string> items;
    for (const std::string* part : {&a, &c})
        for (std::int32_t i = 0; i < 3; ++i) items.push_back(GetField(*part, i, ','));
    connection.clear();
    // Missing items stay as empty places, so positions do not shift: "h,u,p,SELECT 1" gives
    // "h;u;p;;;".
    for (std::size_t i = 0; i < items.size(); ++i) connection += (i ? ";" : "") + items[i];
}

bool IsSenderListMember(TSMTPConnection& conn, const TUserSetting& list,
                        std::string_view listAddress) {
    const TMailingListAccount& m = list.Variant.List;
    const std::string listFile = m.ListFile.str();
    std::string sender = conn.MailFrom.str();
    // A local sender is represented by the first alias of the account, whichever alias the
    // envelope used, so the member list has to carry that one.
    if (conn.SenderIsLocal)
        sender = GetField(conn.SenderAccount.Aliases.view(), 0, ';') + "@" +
                 GetAddressDomain(ExtractAddress(conn.MailFrom.view(), true));
    sender = LowerCase(ExtractAddress(DecisionSender(sender), true));

    switch (m.SendAllLists) {
        case alListFile:
            return MemberFileAdmits(ResolvePath(GetField(listFile, 0, ';'), ConfigFolder(), false),
                                    list, sender);
        case alODBC: {
            std::string temp;
            ExportSQLMembers(list, temp);
            const bool result = MemberFileAdmits(temp, list, sender);
            // The exported member list is a temporary file of this call and is removed whatever
            // the answer.
            RemoveFile(temp);
            return result;
        }
        case alDomain:
        case alAll:
        case alDomainAdmins:
        case alAdmins: {
            TUserSetting account;
            const std::string envelope = ExtractAddress(conn.MailFrom.view(), true);
            std::string found = envelope;
            if (!FindAccount(envelope, account)) {
                // The envelope address is tried as it stands first. Only when no account has it is
                // the SRS or BATV form undone, and an address that does not change by this is not
                // looked up twice.
                found = ExtractAddress(DecisionSender(envelope), true);
                if (found == envelope || !FindAccount(found, account)) return false;
            }
            switch (m.SendAllLists) {
                case alDomain:
                    // Compares the domain of the address under which the account was found, which
                    // may be the decoded one, with that of the list.
                    return GetAddressDomain(found) ==
                           GetAddressDomain(ExtractAddress(listAddress, true));
                case alAll:
                    return true;
                case alDomainAdmins:
                    return account.Variant.User.DomainAdmin != 0;
                default:
                    return account.Variant.User.Admin != 0;
            }
        }
        default:
            return false;
    }
}

void InstallMessageTransformHooks() {
    ConvertSenderDomainHook().Set(&ConvertSenderDomain);
    LoadTagsFileHook().Set(&LoadTagsFile);
    TagsApplyToRecipientHook().Set(&TagsApplyToRecipient);
    ApplyTagsHook().Set(&ApplyTags);
    // The hook takes four arguments, so the rest are fixed here: no source connection, a text
    // body, e-mail only and the empty envelope sender.
    SendGeneratedMessageHook().Set([](std::string_view from, std::string_view to,
                                      std::string_view subject, std::string_view body) {
        return SendGeneratedMessage(nullptr, from, to, subject, body, false, 0, true);
    });
}

}  // namespace corvane
