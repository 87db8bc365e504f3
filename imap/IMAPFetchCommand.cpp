#include "imap/IMAPFetchCommand.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConstants.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/BodyStructure.h"
#include "mail/imap/Envelope.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/StructureTexts.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/ReadOnlyFile.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A literal goes out in blocks of this size, through one buffer per session.
constexpr std::size_t kLiteralBlock = 65536;
// Responses are collected up to this many characters before they are sent.
constexpr std::size_t kResponseBatch = 2048;
// The most bytes of a part's header read for its HEADER.FIELDS.
constexpr std::int64_t kMaxPartHeader = 1 << 20;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The fetch items one by one: a token ends at a blank outside brackets
// and parentheses, so "BODY[HEADER.FIELDS (FROM TO)]<0.100>" is one token.
// Quotes are part of the token.
class TItemTokens {
  public:
    explicit TItemTokens(std::string_view text) : text_(text) {}
    bool Next(std::string& token) {
        while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
        if (pos_ >= text_.size()) return false;
        const std::size_t start = pos_;
        int brackets = 0;
        int parens = 0;
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '(') {
                ++parens;
            } else if (c == ')') {
                if (parens > 0) --parens;
            } else if (static_cast<unsigned char>(c) <= ' ' && brackets == 0 && parens == 0) {
                break;
            }
        }
        token.assign(text_.substr(start, pos_ - start));
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The field names of HEADER.FIELDS as " NAME NAME ": blanks between the
// names, quotes removed, upper-cased.
std::string FieldNameList(std::string_view names) {
    std::string out = " ";
    std::size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() && static_cast<unsigned char>(names[i]) <= ' ') ++i;
        const std::size_t start = i;
        while (i < names.size() && static_cast<unsigned char>(names[i]) > ' ') ++i;
        if (i == start) break;
        std::string name(names.substr(start, i - start));
        std::erase(name, '"');
        if (name.empty()) continue;
        out += UpperCase(name);
        out += ' ';
    }
    return out;
}

// The section of BODY[...] in T (upper-cased, ".PEEK" removed) into E.
void ParseSection(std::string_view t, TParameter& e) {
    const std::size_t open = t.find('[');
    const std::size_t close = t.find(']', open);
    std::string_view s = t.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    if (!s.empty() && IsDigit(s[0])) {
        std::size_t run = 0;
        while (run < s.size() && (IsDigit(s[run]) || s[run] == '.')) ++run;
        std::string_view number = s.substr(0, run);
        s.remove_prefix(run);
        if (number.ends_with('.')) number.remove_suffix(1);
        e.Section = std::string(number);
        if (s.empty()) {
            e.WantPart = true;
            return;
        }
    }
    if (StartsWith(s, "HEADER.FIELDS")) {
        e.WantHeaderFields = true;
        e.FieldsNot = s.find("HEADER.FIELDS.NOT") != std::string_view::npos;
        std::string_view names;
        const std::size_t paren = s.find('(');
        if (paren != std::string_view::npos) {
            const std::size_t end = s.find(')', paren);
            names = s.substr(paren + 1, end == std::string_view::npos ? std::string_view::npos
                                                                      : end - paren - 1);
        } else {
            const std::size_t blank = s.find(' ');
            if (blank != std::string_view::npos) names = s.substr(blank + 1);
        }
        e.FieldList = FieldNameList(names);
    } else if (StartsWith(s, "HEADER")) {
        e.WantHeader = true;
    } else if (StartsWith(s, "MIME")) {
        // MIME names a part's header: BODY[MIME] has no part.
        if (!e.Section.empty()) e.WantMime = true;
    } else if (StartsWith(s, "TEXT")) {
        e.WantText = true;
    } else if (s.empty() && e.Section.empty()) {
        e.WantWhole = true;
    }
    // Anything else names no section: the item adds nothing.
}

// One token into a new item.
TParameter ParseOneItem(std::string_view token, bool sequenceMode) {
    TParameter e;
    std::string t = UpperCase(token);
    std::string name(token);
    const std::size_t peek = t.find(".PEEK");
    if (peek != std::string::npos) {
        e.Peek = true;
        t.erase(peek, 5);
        name.erase(peek, 5);
    }
    if (t == "FAST") {
        e.WantFlags = e.WantInternalDate = e.WantSize = true;
    } else if (t == "ALL") {
        e.WantFlags = e.WantInternalDate = e.WantSize = e.WantEnvelope = true;
    } else if (t == "FULL") {
        e.WantFlags = e.WantInternalDate = e.WantSize = e.WantEnvelope = e.WantBody = true;
    } else if (t == "BODY") {
        e.WantBody = true;
    } else if (t == "BODYSTRUCTURE") {
        e.WantBody = e.WantBodyStructure = true;
    } else if (t == "UID") {
        e.WantUID = sequenceMode;
    } else if (t == "ENVELOPE") {
        e.WantEnvelope = true;
    } else if (t == "FLAGS") {
        e.WantFlags = true;
    } else if (t == "INTERNALDATE") {
        e.WantInternalDate = true;
    } else if (t == "RFC822.SIZE") {
        e.WantSize = true;
    } else if (StartsWith(t, "BODY[]")) {
        e.WantWhole = true;
        e.ItemName = "BODY[]";
    } else if (t == "RFC822") {
        e.WantWhole = true;
        e.ItemName = "RFC822";
    } else if (t == "RFC822.TEXT") {
        e.WantText = true;
        e.ItemName = "RFC822.TEXT";
    } else if (t == "RFC822.HEADER") {
        e.WantHeader = e.Peek = true;
        e.ItemName = "RFC822.HEADER";
    } else if (StartsWith(t, "BODY[")) {
        e.ItemName = name.substr(0, name.find('<'));
        ParseSection(t, e);
    }
    const std::size_t lt = t.find('<');
    const std::size_t gt = lt == std::string::npos ? lt : t.find('>', lt);
    if (gt != std::string::npos) {
        e.Partial = true;
        const std::string_view range = std::string_view(t).substr(lt + 1, gt - lt - 1);
        const std::size_t dot = range.find('.');
        e.Origin = StrToNum(range.substr(0, dot));
        e.Count = dot == std::string_view::npos ? 0 : StrToNum(range.substr(dot + 1));
        if (!e.ItemName.empty()) {
            e.ItemName += '<';
            e.ItemName += std::to_string(e.Origin);
            e.ItemName += '>';
        }
    }
    return e;
}

// The offset where the header of the file ends: after the first line that
// is empty once trimmed (its line end included), or the file size when no
// such line comes.
std::int64_t MeasureHeader(const TReadOnlyFile& file, std::int64_t size, std::string& buffer) {
    buffer.resize(kLiteralBlock);
    bool blankSoFar = true;
    std::int64_t offset = 0;
    while (offset < size) {
        const std::int64_t got = file.ReadAt(buffer.data(), buffer.size(), offset);
        if (got <= 0) break;
        for (std::int64_t i = 0; i < got; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
            if (c == '\n') {
                if (blankSoFar) return offset + i + 1;
                blankSoFar = true;
            } else if (c > ' ') {
                blankSoFar = false;
            }
        }
        offset += got;
    }
    return size;
}

std::string InternalDateText(std::int32_t fileTime) {
    const std::time_t when =
        fileTime == 0 ? std::time(nullptr) : static_cast<std::time_t>(fileTime);
    std::tm tm{};
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (::localtime_r(&when, &tm)) {
        day = tm.tm_mday;
        month = tm.tm_mon;
        year = tm.tm_year + 1900;
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
    }
    char text[96];
    std::snprintf(text, sizeof text, "INTERNALDATE \"%.2d-%s-%d %.2d:%.2d:%.2d %s\"", day,
                  std::string(RFC822MonthNames[static_cast<std::size_t>(month + 1)]).c_str(), year,
                  hour, minute, second, LocalZoneText().c_str());
    return text;
}

// Leaves the store's lock on every way out.
class TStoreLock {
  public:
    explicit TStoreLock(TMessageStoreObject& store) : store_(store) { store_.Lock(false); }
    ~TStoreLock() { Release(); }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    void Release() {
        if (held_) store_.Unlock();
        held_ = false;
    }

  private:
    TMessageStoreObject& store_;
    bool held_ = true;
};

// One FETCH command.
class TFetchRun {
  public:
    TFetchRun(TIMAPServerThread& session, const TFetchItems& items, bool sequenceMode)
        : s_(session),
          f_(session.Frame()),
          c_(f_.Conn),
          store_(*c_.Store),
          items_(items),
          sequenceMode_(sequenceMode) {
        if (!f_.PartsCache) f_.PartsCache = std::make_unique<TPartsCache>();
        for (const TParameter& e : items_)
            if (!e.Section.empty()) usesParts_ = true;
    }

    ~TFetchRun() { RemoveGroupwareFile(); }
    TFetchRun(const TFetchRun&) = delete;
    TFetchRun& operator=(const TFetchRun&) = delete;

    void Run(const TMessageSet& set, bool& failed) {
        const std::int32_t count = store_.Count();
        canStore_ =
            CheckMailboxRight(c_, raStore, c_.SelectedMailbox, kFlagSeen, f_.MigrationPending);
        TStoreLock lock(store_);
        try {
            // The messages the client knows of: the lock may have brought in
            // more, which it hears of afterwards.
            const std::int32_t known = std::min(count, store_.Count());
            for (const std::int32_t n :
                 MessagesInSet(set, sequenceMode_, known, [&](std::int32_t at) {
                     return static_cast<std::int32_t>(store_.Item(at).UID);
                 })) {
                if (n > store_.Count()) break;
                TMessageStoreItem& item = store_.Item(n);
                response_ += "* ";
                response_ += std::to_string(n);
                response_ += " FETCH (";
                messageOpen_ = true;
                FetchOneMessage(n, item);
                if (!s_.Connected()) break;
            }
        } catch (const std::exception& e) {
            s_.Log(std::string("FETCH error: ") + e.what());
            failed = true;
        } catch (...) {
            s_.Log("FETCH error");
            failed = true;
        }
        // The items added before the failure are whole: the response of
        // the message they belong to is closed, so the stream stays sound.
        if (failed && messageOpen_) response_ += ")\r\n";
        if (flagsChanged_) {
            store_.LoadFlags();
            MarkFlagsChecked(c_);
            store_.SaveAll();
        }
        lock.Release();
        Flush(true);
        if (flagsChanged_ && !c_.Silent && !f_.ResponseList.empty() && s_.Connected()) {
            std::string text;
            for (const std::string& line : f_.ResponseList) text += line + "\r\n";
            f_.ResponseList.clear();
            s_.SendBuffer(text);
        }
        // A file gone under the session: the next change check looks at
        // the folder again and reports the message as expunged.
        if (vanished_) RequestMailboxCheck(c_);
    }

    bool Vanished() const { return vanished_; }

  private:
    void AddItem(std::string_view text) {
        if (firstItem_) response_ += ' ';
        firstItem_ = true;
        response_ += text;
    }

    void Flush(bool logIt) {
        if (response_.empty()) return;
        // Message bytes are never logged.
        s_.SendBuffer(response_, logIt && !literalQueued_ && response_ != ")\r\n");
        response_.clear();
        literalQueued_ = false;
    }

    // The message file's path ('' for none: a groupware item, or a file
    // that is gone); a file renamed meanwhile is found by its key.
    const std::string& MessagePath(TMessageStoreItem& item) {
        if (!pathKnown_) {
            messagePath_ =
                store_.IsGroupware ? GroupwareMessageFile(item) : store_.MessageFilePath(item);
            pathKnown_ = true;
            identityKnown_ = false;
            if (messagePath_.empty() && !store_.IsGroupware) vanished_ = true;
        }
        return messagePath_;
    }

    // The identity of the message file (taken once per message), null when
    // it cannot be had.
    const TMessageFileIdentity* FileIdentity(TMessageStoreItem& item) {
        const std::string& path = MessagePath(item);
        if (!identityKnown_) {
            identityKnown_ = true;
            // A groupware item's message is a temporary file: nothing about
            // it is kept for the process.
            identityOk_ =
                !path.empty() && !store_.IsGroupware && GetMessageFileIdentity(path, identity_);
        }
        return identityOk_ ? &identity_ : nullptr;
    }

    // The raw header of the message file (read once per message).
    const std::string& MessageHeader(TMessageStoreItem& item) {
        if (!headerLoaded_) {
            const std::string& path = MessagePath(item);
            header_ = path.empty() ? std::string() : LoadMessageHeader(path);
            headerLoaded_ = true;
        }
        return header_;
    }

    // A groupware item's message, written by the session's link into a
    // temporary file that lives until the item's response is built; ''
    // when it cannot be had.
    std::string GroupwareMessageFile(const TMessageStoreItem& item) {
        RemoveGroupwareFile();
        // The names of these messages come again for other items: nothing
        // the parts cache holds may be taken for the new message.
        f_.PartsCache->Clear();
        f_.PartsCache->CurrentKey.clear();
        auto* link = dynamic_cast<TIMAPGWLink*>(c_.GroupwareLink.get());
        if (!link) return {};
        const char fileType = GWConstant("EVENTCLASSFILE").c_str()[0];
        if (c_.SelectedMailbox.Specific.GroupwareType != fileType) {
            // A typed item's message is small: it is kept in an anonymous
            // in-memory file that only this process can name.
            std::string message;
            if (!link->GetGWItemMessage(c_.SelectedMailbox, item.FileName, message, gwParams_))
                return {};
            const int fd = ::memfd_create("corvane-gwitem", MFD_CLOEXEC);
            if (fd >= 0) {
                if (WriteAllToFd(fd, message.data(), message.size())) {
                    gwFd_ = fd;
                    return "/proc/self/fd/" + std::to_string(fd);
                }
                ::close(fd);
            }
        }
        // A file item (encoded from its file block by block), or a message
        // no in-memory file took: a temporary file.
        std::string file;
        if (!link->ExportGWItemAsMessage(c_.SelectedMailbox, item.FileName, file, true, &gwParams_))
            return {};
        gwFile_ = file;
        return file;
    }
    // The size of the message: a groupware item's as its message is written.
    std::uint64_t MessageSize(TMessageStoreItem& item) {
        if (!store_.IsGroupware) return item.FileSize;
        const std::string& path = MessagePath(item);
        std::error_code ec;
        const std::uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
        return ec ? 0 : size;
    }
    void RemoveGroupwareFile() {
        if (gwFd_ >= 0) ::close(std::exchange(gwFd_, -1));
        if (gwFile_.empty()) return;
        std::error_code ec;
        std::filesystem::remove(gwFile_, ec);
        gwFile_.clear();
    }

    void FetchOneMessage(std::int32_t n, TMessageStoreItem& item) {
        struct TRemoveGroupwareFile {
            TFetchRun& run;
            ~TRemoveGroupwareFile() { run.RemoveGroupwareFile(); }
        } removeAfter{*this};
        firstItem_ = false;
        seenNow_ = false;
        seenLineAdded_ = false;
        pathKnown_ = false;
        headerLoaded_ = false;
        bool uidSent = false;
        const bool uidAlways = !sequenceMode_;
        for (const TParameter& e : items_) {
            if ((e.WantUID || uidAlways) && !uidSent) {
                AddItem("UID " + std::to_string(item.UID));
                uidSent = true;
            }
            if (e.WantFlags) AddItem("FLAGS (" + FlagsToText(item.Flags) + ")");
            if (e.WantSize) AddItem("RFC822.SIZE " + std::to_string(MessageSize(item)));
            if (e.WantEnvelope && !MessagePath(item).empty()) AddEnvelope(item);
            if (e.WantInternalDate) AddItem(InternalDateText(item.FileTime));
            if (e.WantBody) AddBodyStructure(item, e.WantBodyStructure);
            if (e.WantHeaderFields) {
                MarkSeen(n, item, e);
                AddHeaderFields(item, e);
            }
            if (e.WantWhole || e.WantText || e.WantPart || e.WantMime || e.WantHeader) {
                MarkSeen(n, item, e);
                SendSection(item, e);
            }
            if (!s_.Connected()) return;
        }
        response_ += ")\r\n";
        messageOpen_ = false;
        if (response_.size() > kResponseBatch) Flush(true);
    }

    // The texts are kept for the process by the file's identity, so a
    // folder described again costs no walk.
    void AddEnvelope(TMessageStoreItem& item) {
        const TMessageFileIdentity* identity = FileIdentity(item);
        std::string text;
        if (identity && FindStructureText(*identity, stEnvelope, text)) {
            AddItem(text);
            return;
        }
        const std::string& header = MessageHeader(item);
        text = BuildEnvelopeFromHeader(header, false);
        if (identity && !header.empty()) KeepStructureText(*identity, stEnvelope, text);
        AddItem(text);
    }

    void AddBodyStructure(TMessageStoreItem& item, bool extended) {
        const std::string path = MessagePath(item);
        if (path.empty()) return;
        // A groupware item's structure is the one its link wrote.
        if (store_.IsGroupware && extended) {
            AddItem("BODYSTRUCTURE " + BuildGWItemBodyStructure(gwParams_));
            return;
        }
        const TMessageFileIdentity* identity = FileIdentity(item);
        const TStructureText kind = extended ? stBodyStructure : stBody;
        std::string text;
        TPartsCache& cache = *f_.PartsCache;
        if (usesParts_) {
            // The walk that describes the message also records where its
            // parts lie, for the sections asked for beside it.
            if (cache.CheckMessage(path) == tNoCache) {
                cache.Clear();
                cache.CurrentKey = path;
            }
            text = WalkMessageStructure(path, cache, extended, {}, false, {}, false, tRangeScan);
        } else if (!identity || !FindStructureText(*identity, kind, text)) {
            text = WalkMessageStructure(path, cache, extended, {}, false, {}, false, tNoScan);
            if (identity && !text.empty() && text.back() != ' ')
                KeepStructureText(*identity, kind, text);
        }
        // A file that could not be read gives the keyword alone.
        if (text.empty() || text.back() == ' ') return;
        AddItem(text);
    }

    void MarkSeen(std::int32_t n, TMessageStoreItem& item, const TParameter& e) {
        if (!e.Peek && !(item.Flags & kFlagSeen) && canStore_ && !c_.ReadOnly) {
            item.SetFlags(item.Flags | kFlagSeen);
            flagsChanged_ = true;
            seenNow_ = true;
            // In file-name flags mode the file has a new name now.
            if (MailServer().C_System_Services_IMAP_FileNameFlags) pathKnown_ = false;
        }
        if (seenNow_ && !seenLineAdded_) {
            f_.ResponseList.push_back(FlagsFetchLine(sequenceMode_, n, item));
            seenLineAdded_ = true;
        }
    }

    // Where the part E.Section lies in the message file; false when the
    // message has no such part.
    bool PartRange(TMessageStoreItem& item, const TParameter& e, TMimePartRange& range) {
        const std::string& path = MessagePath(item);
        if (path.empty()) return false;
        return GetMessagePartRange(*f_.PartsCache, path, e.Section, range);
    }

    // Opens the message file; a file renamed since its path was taken is
    // looked up again by its key.
    bool OpenMessage(TMessageStoreItem& item, TReadOnlyFile& file) {
        const std::string path = MessagePath(item);
        if (path.empty()) return false;
        if (file.Open(path)) return true;
        pathKnown_ = false;
        const std::string again = MessagePath(item);
        if (again.empty() || again == path) {
            vanished_ = true;
            return false;
        }
        headerLoaded_ = false;
        return file.Open(again);
    }

    void AddHeaderFields(TMessageStoreItem& item, const TParameter& e) {
        std::string header;
        if (e.Section.empty()) {
            header = MessageHeader(item);
        } else {
            TMimePartRange range;
            if (!PartRange(item, e, range)) return;
            TReadOnlyFile file;
            if (!OpenMessage(item, file)) return;
            // A message part gives the embedded message's header, any other
            // part its MIME header.
            const std::int64_t first = range.IsMessage ? range.BodyStart : range.HeaderStart;
            const std::int64_t last = range.IsMessage ? range.TextStart : range.BodyStart;
            const std::int64_t length =
                std::min(std::max<std::int64_t>(last - first, 0), kMaxPartHeader);
            header.resize(static_cast<std::size_t>(length));
            std::int64_t done = 0;
            while (done < length) {
                const std::int64_t got = file.ReadAt(
                    header.data() + done, static_cast<std::size_t>(length - done), first + done);
                if (got <= 0) break;
                done += got;
            }
            header.resize(static_cast<std::size_t>(done));
        }
        const std::string out = SelectHeaderFields(e, header);
        AddItem(e.ItemName + " {" + std::to_string(out.size()) + "}\r\n" + out);
    }

    // The bytes of E's section in the open message file of Size bytes;
    // false when the message has no such part.
    bool SectionBytes(TMessageStoreItem& item, const TParameter& e, const TReadOnlyFile& file,
                      std::int64_t size, TSectionBytes& bytes) {
        const auto span = [&](std::int64_t first, std::int64_t end) {
            first = std::clamp<std::int64_t>(first, 0, size);
            end = std::clamp<std::int64_t>(end, first, size);
            bytes.First = first;
            bytes.Length = end - first;
        };
        if (e.Section.empty()) {
            if (e.WantWhole) {
                span(0, size);
                return true;
            }
            const std::int64_t headerEnd = MeasureHeader(file, size, f_.LiteralBuffer);
            if (e.WantHeader || e.WantMime)
                span(0, headerEnd);
            else
                span(headerEnd, size);
            return true;
        }
        TMimePartRange r;
        if (!PartRange(item, e, r)) return false;
        if (e.WantMime)
            span(r.HeaderStart, r.BodyStart);
        else if (e.WantHeader)
            span(r.BodyStart, r.IsMessage ? r.TextStart : r.BodyStart);
        else if (e.WantText)
            span(r.IsMessage ? r.TextStart : r.BodyStart, r.BodyEnd);
        else
            span(r.BodyStart, r.BodyEnd);
        return true;
    }

    void SendSection(TMessageStoreItem& item, const TParameter& e) {
        TReadOnlyFile file;
        if (!OpenMessage(item, file)) return;
        const std::int64_t size = file.Size();
        if (size < 0) return;
        TSectionBytes bytes;
        if (!SectionBytes(item, e, file, size, bytes)) return;
        bytes = ApplyPartialRange(e, bytes);
        ++f_.FetchCount;
        std::int64_t sent = 0;
        if (bytes.Length <= static_cast<std::int64_t>(kLiteralBlock)) {
            // A small literal goes out with the responses around it, in
            // one write with them.
            AddItem(e.ItemName + " {" + std::to_string(bytes.Length) + "}\r\n");
            const std::size_t at = response_.size();
            response_.resize(at + static_cast<std::size_t>(bytes.Length));
            bool shortRead = false;
            ReadLiteralBlock(file, bytes.First, response_.data() + at,
                             static_cast<std::size_t>(bytes.Length), shortRead);
            literalQueued_ = true;
            sent = bytes.Length;
        } else {
            // Nothing may fail between the literal's announcement and its end.
            f_.LiteralBuffer.resize(kLiteralBlock);
            AddItem(e.ItemName + " {" + std::to_string(bytes.Length) + "}\r\n");
            Flush(false);
            sent = SendLiteral(file, bytes);
        }
        const std::int64_t total = static_cast<std::int64_t>(f_.FetchBytes) + sent;
        f_.FetchBytes = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
    }

    // Reads Want bytes at Offset into Buf. A file cut short still gives
    // Want bytes: the client was promised them, so blanks stand in for the
    // missing ones (and ShortRead is set, the file logged once).
    void ReadLiteralBlock(const TReadOnlyFile& file, std::int64_t offset, char* buf,
                          std::size_t want, bool& shortRead) {
        std::size_t done = 0;
        while (!shortRead && done < want) {
            const std::int64_t got =
                file.ReadAt(buf + done, want - done, offset + static_cast<std::int64_t>(done));
            if (got <= 0) {
                WriteLog(0, ltError, "SYSTEM",
                         "IMAP: " + c_.SelectedPath + " message file cut short during FETCH", 1);
                shortRead = true;
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        std::fill(buf + done, buf + want, ' ');
    }

    // Sends the literal's bytes; exactly Bytes.Length of them unless the
    // connection closes.
    std::int64_t SendLiteral(const TReadOnlyFile& file, const TSectionBytes& bytes) {
        std::string& buffer = f_.LiteralBuffer;
        std::int64_t sent = 0;
        bool shortRead = false;
        while (sent < bytes.Length) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(bytes.Length - sent, kLiteralBlock));
            ReadLiteralBlock(file, bytes.First + sent, buffer.data(), want, shortRead);
            if (!s_.SendBuffer(std::string_view(buffer.data(), want), false)) break;
            sent += static_cast<std::int64_t>(want);
        }
        return sent;
    }

    TIMAPServerThread& s_;
    TIMAPSessionFrame& f_;
    TIMAPConnection& c_;
    TMessageStoreObject& store_;
    const TFetchItems& items_;
    const bool sequenceMode_;
    bool usesParts_ = false;
    bool canStore_ = false;
    bool flagsChanged_ = false;
    bool vanished_ = false;
    std::string response_;
    bool messageOpen_ = false;    // a message's response is begun, not closed
    bool literalQueued_ = false;  // response_ holds a literal's bytes
    // Per message.
    bool firstItem_ = false;
    bool seenNow_ = false;
    bool seenLineAdded_ = false;
    bool pathKnown_ = false;
    std::string messagePath_;
    bool identityKnown_ = false;
    bool identityOk_ = false;
    TMessageFileIdentity identity_;
    bool headerLoaded_ = false;
    std::string header_;
    int gwFd_ = -1;             // the in-memory message of a groupware item
    std::string gwFile_;        // the temporary message file of a groupware item
    TIMAPFileParams gwParams_;  // and what it holds
};

void HandleFetch(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (!f.SequenceMode && f.Cmd.rfind("UID ", 0) != 0) f.Cmd = "UID " + f.Cmd;
    if (c.State != istSelect || !c.Store) {
        f.Reply = s.TaggedReply(" BAD", " Invalid state");
        return;
    }
    TMessageSet set;
    ParseMessageSet(Trim(s.GetArgument(c.Line, 2, false, nullptr)), set);
    if (set.empty() || FetchItemsText(c.Line).empty()) {
        f.Reply = s.TaggedReply(" BAD", " Arguments invalid");
        return;
    }
    FetchMessages(s, set, f.SequenceMode);
}

}  // namespace

std::string FetchItemsText(std::string_view line) {
    std::size_t pos = 0;
    for (int word = 0; word < 3; ++word) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        while (pos < line.size() && line[pos] != ' ') ++pos;
    }
    std::string text = Trim(line.substr(std::min(pos, line.size())));
    if (!text.empty() && text.front() == '(') {
        text.erase(0, 1);
        if (!text.empty() && text.back() == ')') text.pop_back();
        text = Trim(text);
    }
    return text;
}

TFetchItems ParseFetchItems(std::string_view itemsText, bool sequenceMode, bool readOnly) {
    TFetchItems items;
    TItemTokens tokens(itemsText);
    std::string token;
    while (tokens.Next(token)) {
        items.push_back(ParseOneItem(token, sequenceMode));
        if (readOnly) items.back().Peek = true;
    }
    return items;
}

bool FetchItemsReadSections(const TFetchItems& items) {
    for (const TParameter& e : items)
        if (e.WantHeaderFields || e.WantWhole || e.WantText || e.WantPart || e.WantMime ||
            e.WantHeader)
            return true;
    return false;
}

TSectionBytes ApplyPartialRange(const TParameter& item, TSectionBytes bytes) {
    if (!item.Partial || item.Origin < 0 || item.Count < 0) return bytes;
    std::int64_t count = item.Count;
    if (item.Origin < bytes.Length) {
        bytes.First += item.Origin;
        bytes.Length -= item.Origin;
    } else {
        count = 0;
    }
    if (count < bytes.Length) bytes.Length = count;
    return bytes;
}

std::string SelectHeaderFields(const TParameter& item, std::string_view headerText) {
    // Every chosen line goes out as it is stored (folding, blanks and tabs
    // kept); only a last line without its end gets CR LF.
    std::string out;
    std::size_t pos = 0;
    bool chosen = false;
    while (pos < headerText.size()) {
        const std::size_t lf = headerText.find('\n', pos);
        const std::size_t next = lf == std::string_view::npos ? headerText.size() : lf + 1;
        const std::string_view stored = headerText.substr(pos, next - pos);
        pos = next;
        std::string_view line = stored;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) break;
        if (line[0] != ' ' && line[0] != '\t') {
            // A new field; a continuation goes with the field it continues.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                chosen = false;
                continue;
            }
            std::string name = " ";
            name += UpperCase(Trim(line.substr(0, colon)));
            name += ' ';
            const bool listed = item.FieldList.find(name) != std::string::npos;
            chosen = listed != item.FieldsNot;
        }
        if (!chosen) continue;
        out += stored;
        if (stored.back() != '\n') out += "\r\n";
    }
    out += "\r\n";
    return out;
}

void FetchMessages(TIMAPServerThread& session, const TMessageSet& set, bool sequenceMode) {
    TIMAPSessionFrame& f = session.Frame();
    TIMAPConnection& c = f.Conn;
    const TFetchItems items = ParseFetchItems(FetchItemsText(c.Line), sequenceMode, c.ReadOnly);
    bool failed = false;
    TFetchRun run(session, items, sequenceMode);
    run.Run(set, failed);
    if (failed)
        f.Reply = session.TaggedReply(" NO", " Fetch Error");
    else if (run.Vanished())
        f.Reply =
            session.EchoedTag() + " NO [EXPUNGEISSUED] " + f.Cmd + " Some messages no longer exist";
    else
        f.Reply = session.TaggedReply(" OK", " Completed");
}

void InstallIMAPFetchCommand() {
    IMAPCommandHandlers().Fetch.Set(HandleFetch);
}

}  // namespace corvane
