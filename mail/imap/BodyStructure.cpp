#include "mail/imap/BodyStructure.h"

#include <cstddef>
#include <memory>
#include <vector>

#include "core/LogUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/imap/Envelope.h"
#include "mail/imap/IMAPSyntax.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// IMAP files hold the message in its plain form, so the walk reads their
// lines, and a range gives their bytes, exactly as a client is to see them.
static_assert(kIMAPFileForm == TMessageFileForm::Unstuffed);

// How much of a line the walk looks at; the rest of a longer line is still
// counted and copied, never held.
constexpr std::size_t kKeptLineChars = 65536;
constexpr std::size_t kLineChunk = 65536;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// A part file being written while its lines are read: CR LF goes between
// the lines, none after the last.
struct TPartSink {
    TTextFile File;
    std::string Name;
    bool First = true;
};

// The lines of a message file with their byte offsets. Reading stops (as
// at the end of the file) at a line that begins with one of the limits,
// which stays unread for the reader outside: an embedded message ends at
// the boundary of the multipart that holds it. Every line read goes to the
// part files open at the time.
class TMimeLines {
  public:
    bool Open(std::string_view path) {
        AssignTextFileName(file_, path);
        return file_.Reset();
    }
    void Close() {
        if (file_.IsOpen()) file_.Close();
    }

    // The next line (its first kKeptLineChars characters); false at the end
    // of the file or at a limit.
    bool Next(std::string& line) {
        if (!havePending_) {
            if (atEnd_) {
                lastAtEnd_ = true;
                return false;
            }
            pendingStart_ = file_.ReadPosition();
            const auto got = file_.ReadBoundedLine(pending_, kKeptLineChars, true);
            if (got == TTextFile::TLineRead::End || got == TTextFile::TLineRead::Failed) {
                if (got == TTextFile::TLineRead::Failed)
                    WriteLog(0, ltError, "SYSTEM", "IMAP: Error reading " + file_.Name(), 1);
                atEnd_ = true;
                lastAtEnd_ = true;
                return false;
            }
            pendingWhole_ = got == TTextFile::TLineRead::Line;
            havePending_ = true;
        }
        for (const std::string& limit : limits_) {
            if (StartsWith(pending_, limit)) {
                lastAtEnd_ = false;
                return false;
            }
        }
        havePending_ = false;
        std::int64_t length = static_cast<std::int64_t>(pending_.size());
        Copy(pending_, true);
        if (!pendingWhole_) {
            std::string rest;
            for (;;) {
                const auto got = file_.ReadBoundedLine(rest, kLineChunk, true);
                if (got == TTextFile::TLineRead::Failed || got == TTextFile::TLineRead::End) {
                    atEnd_ = true;
                    break;
                }
                Copy(rest, false);
                length += static_cast<std::int64_t>(rest.size());
                if (got == TTextFile::TLineRead::Line) break;
            }
        }
        lastContentEnd_ = pendingStart_ + length;
        ++lines_;
        lastAtEnd_ = false;
        // Swapped, not moved: both strings keep their room for the next lines.
        line.swap(pending_);
        return true;
    }

    // The offset of the next byte to be read.
    std::int64_t Position() const { return havePending_ ? pendingStart_ : file_.ReadPosition(); }
    // Where the content read so far ends: past the last line end when the
    // file ended, else at the end of the last line's text (its line end
    // belongs to the boundary line that follows).
    std::int64_t ContentEnd() const { return lastAtEnd_ ? Position() : lastContentEnd_; }
    std::int64_t Lines() const { return lines_; }
    // Where the text of the last line read ends (before its line end).
    std::int64_t LastLineTextEnd() const { return lastContentEnd_; }

    void PushLimit(std::string limit) { limits_.push_back(std::move(limit)); }
    void PopLimit() { limits_.pop_back(); }
    void AddSink(TPartSink* sink) { sinks_.push_back(sink); }
    void RemoveSink(TPartSink* sink) { std::erase(sinks_, sink); }

  private:
    void Copy(std::string_view text, bool lineStart) {
        for (TPartSink* sink : sinks_) {
            if (lineStart && !sink->First) sink->File.Write("\r\n");
            sink->First = false;
            sink->File.Write(text);
        }
    }

    TTextFile file_;
    std::vector<std::string> limits_;
    std::vector<TPartSink*> sinks_;
    std::string pending_;
    std::int64_t pendingStart_ = 0;
    bool pendingWhole_ = false;
    bool havePending_ = false;
    bool atEnd_ = false;
    bool lastAtEnd_ = false;
    std::int64_t lastContentEnd_ = 0;
    std::int64_t lines_ = 0;
};

// Opens a new part file holding Header and a line end, or null.
std::unique_ptr<TPartSink> NewPartFile(const std::string& header) {
    auto sink = std::make_unique<TPartSink>();
    sink->Name = GetUniqueTempFileName(".imap", false);
    AssignTextFileName(sink->File, sink->Name);
    if (!sink->File.Rewrite()) {
        WriteLog(0, ltError, "SYSTEM", "IMAP: Error writing part file " + sink->Name, 1);
        return nullptr;
    }
    sink->File.Write(header);
    sink->File.Write("\r\n");
    return sink;
}

void ClosePartFile(TMimeLines& lines, std::unique_ptr<TPartSink>& sink) {
    if (!sink) return;
    lines.RemoveSink(sink.get());
    if (!sink->File.Close())
        WriteLog(0, ltError, "SYSTEM", "IMAP: Error writing part file " + sink->Name, 1);
    sink.reset();
}

bool IsClosingLine(std::string_view line, std::string_view closing) {
    if (!StartsWith(line, closing)) return false;
    for (const char c : line.substr(closing.size()))
        if (c != ' ' && c != '\t') return false;
    return true;
}

// One walk over a message file and the messages embedded in it.
class TStructureWalk {
  public:
    TStructureWalk(TPartsCache& cache, std::string wanted, bool noOutput, TScanType scanType)
        : cache_(cache), wanted_(std::move(wanted)), noOutput_(noOutput), scanType_(scanType) {}

    bool Open(std::string_view path) { return lines_.Open(path); }
    void Close() { lines_.Close(); }

    // The state of the walk of one message: its own header comes first.
    struct TMessageFrame {
        bool HeaderStarted = false;
        std::string Header;           // the message's own header text
        std::int64_t HeaderEnd = -1;  // where its body starts
    };

    std::string WalkMessage(const std::string& prefix, int depth, TMessageFrame& frame) {
        return WalkMimeLevel("", prefix, depth, frame);
    }

  private:
    std::string WalkMimeLevel(std::string_view boundary, const std::string& prefix, int depth,
                              TMessageFrame& frame);

    // Whether every part's range is recorded, and its MIME header kept.
    bool KeepsRanges() const { return scanType_ != tNoScan; }
    bool KeepsHeaders() const { return scanType_ == tHeaderScan || scanType_ == tFullScan; }

    TPartsCache& cache_;
    const std::string wanted_;
    const bool noOutput_;
    const TScanType scanType_;
    TMimeLines lines_;
    int parts_ = 0;
};

std::string TStructureWalk::WalkMimeLevel(std::string_view boundary, const std::string& prefix,
                                          int depth, TMessageFrame& frame) {
    std::string out;
    const std::string delim = boundary.empty() ? std::string() : "--" + std::string(boundary);
    const std::string closing = delim.empty() ? std::string() : delim + "--";
    auto readLine = [this](std::string& l) { return lines_.Next(l); };
    int counter = 0;
    int described = 0;
    bool skipRead = !frame.HeaderStarted;
    std::string line;
    for (;;) {
        if (!skipRead && !lines_.Next(line)) break;
        skipRead = false;
        const bool isDelim = !delim.empty() && StartsWith(line, delim);
        // Preamble, epilogue and the lines between parts.
        if (frame.HeaderStarted && !isDelim) continue;
        const bool isFirst = !frame.HeaderStarted;
        frame.HeaderStarted = true;
        ++counter;
        if (!closing.empty() && IsClosingLine(line, closing)) break;
        if (!isFirst && parts_ >= kMaxMimeParts) continue;

        const std::int64_t headerStart = lines_.Position();
        std::string contentType, charset, partBoundary, name, encoding;
        TMIMEHeaderParams params;
        std::string header = ReadMimePartHeader(readLine, contentType, charset, partBoundary, name,
                                                encoding, &params, {}, false);
        if (header.size() >= 2) header.resize(header.size() - 2);
        const std::int64_t bodyStart = lines_.Position();
        if (isFirst) {
            frame.Header = header;
            frame.HeaderEnd = bodyStart;
        }
        bool isMessage = contentType == "message/rfc822";
        const std::size_t slash = contentType.find('/');
        std::string type = Trim(std::string_view(contentType).substr(0, slash));
        std::string subtype =
            slash == std::string::npos ? std::string() : Trim(contentType.substr(slash + 1));
        bool isMultipart = type == "multipart" && !partBoundary.empty();
        if (depth >= kMaxMimeDepth) {
            isMultipart = false;
            if (isMessage) {
                isMessage = false;
                type = "application";
                subtype = "octet-stream";
            }
        }
        std::string partNo = prefix;
        if (!(isFirst && isMultipart)) partNo = prefix + "." + std::to_string(counter);
        ++parts_;
        ++described;

        TMimePartRange range;
        range.HeaderStart = headerStart;
        range.BodyStart = bodyStart;
        range.TextStart = bodyStart;

        if (!isMultipart) {
            std::unique_ptr<TPartSink> sink;
            const bool written = IsWantedPart(partNo, wanted_) || scanType_ == tFullScan;
            range.IsMessage = isMessage;
            if (written) {
                sink = NewPartFile(header);
                if (sink) {
                    cache_.AddPartFile(partNo, sink->Name, isMessage);
                    lines_.AddSink(sink.get());
                }
                if (scanType_ != tFullScan) isMessage = false;
            } else if (KeepsHeaders()) {
                cache_.StorePart(partNo, header + "\r\n", isMessage, true);
            }
            const std::int64_t lines0 = lines_.Lines();
            if (!delim.empty()) lines_.PushLimit(delim);
            std::string embedded;
            TMessageFrame inner;
            if (isMessage) {
                embedded = WalkMessage(partNo, depth + 1, inner);
                if (inner.HeaderEnd >= 0) range.TextStart = inner.HeaderEnd;
            } else {
                std::string bodyLine;
                while (lines_.Next(bodyLine)) {
                }
            }
            if (!delim.empty()) lines_.PopLimit();
            ClosePartFile(lines_, sink);
            const std::int64_t linesRead = lines_.Lines() - lines0;
            range.BodyEnd = linesRead == 0 ? bodyStart : lines_.ContentEnd();
            // Size and lines are those of the bytes BODY[n] returns: the
            // line ends in them, the last one only when it is not the one
            // before the boundary (or missing at the end of the file).
            const std::int64_t size = range.BodyEnd - bodyStart;
            const std::int64_t lineCount =
                linesRead == 0 ? 0 : linesRead - (range.BodyEnd > lines_.LastLineTextEnd() ? 0 : 1);
            if (KeepsRanges()) cache_.SetPartRange(partNo, range);

            if (!noOutput_) {
                if (encoding.empty()) encoding = "7bit";
                if (type.empty()) {
                    type = "text";
                    subtype = "plain";
                }
                out += '(';
                out += QuoteIMAPString(type);
                out += ' ';
                out += QuoteIMAPString(subtype);
                out += ' ';
                out += FormatBodyParams(params.ContentTypeLine, type == "text");
                out += ' ';
                out += params.ContentID.empty() ? "NIL" : QuoteIMAPString(params.ContentID);
                out += " NIL ";
                out += QuoteIMAPString(encoding);
                out += ' ';
                out += std::to_string(size);
                if (type == "text") out += ' ' + std::to_string(lineCount);
                if (isMessage) {
                    out += ' ';
                    out += BuildEnvelopeFromHeader(inner.Header, true);
                    out += ' ';
                    out += embedded;
                    out += ' ';
                    out += std::to_string(lineCount);
                }
                if (!params.Disposition.empty()) {
                    out += " NIL (";
                    out += QuoteIMAPString(Trim(GetField(params.Disposition, 0, ';')));
                    out += ' ';
                    out += FormatBodyParams(params.Disposition, false);
                    out += ") NIL)";
                } else {
                    out += " NIL NIL NIL)";
                }
            }
            // The line that ended the body is read again by this level.
            continue;
        }

        // A multipart.
        range.IsMultipart = true;
        if (!noOutput_) out += '(';
        if (IsWantedPart(partNo, wanted_)) {
            // The whole part up to its closing boundary line; its parts are
            // not walked.
            std::unique_ptr<TPartSink> sink = NewPartFile(header);
            if (sink) {
                cache_.AddPartFile(partNo, sink->Name, false);
                lines_.AddSink(sink.get());
            }
            const std::string partClosing = "--" + partBoundary + "--";
            std::string copied;
            while (lines_.Next(copied))
                if (StartsWith(copied, partClosing)) break;
            ClosePartFile(lines_, sink);
        } else {
            if (KeepsHeaders() && !partNo.empty())
                cache_.StorePart(partNo, header + "\r\n", false, !isFirst);
            const std::string inner = WalkMimeLevel(partBoundary, partNo, depth + 1, frame);
            if (!noOutput_) out += inner;
        }
        range.BodyEnd = lines_.ContentEnd();
        if (KeepsRanges() && !isFirst) cache_.SetPartRange(partNo, range);
        if (!noOutput_) {
            out += ' ';
            out += QuoteIMAPString(LowerCase(subtype));
            out += " (\"boundary\" ";
            out += QuoteIMAPString(partBoundary);
            out += ") NIL NIL)";
        }
    }
    // A multipart without parts.
    if (!delim.empty() && described == 0 && !noOutput_) out += kDefaultMimePart;
    return out;
}

bool IsUnquotedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool IsWantedPart(std::string_view partNo, std::string_view wanted) {
    return !wanted.empty() && partNo == wanted;
}

std::string FormatBodyParams(std::string_view value, bool isText) {
    std::string out;
    bool charsetGiven = false;
    const std::size_t semi = value.find(';');
    if (semi != std::string_view::npos) {
        const std::string_view s = value.substr(semi + 1);
        std::size_t pos = 0;
        while (pos < s.size()) {
            const std::size_t eq = s.find('=', pos);
            if (eq == std::string_view::npos) break;
            std::string name = Trim(s.substr(pos, eq - pos));
            // A name is what follows the last ';' before the '=': text
            // without '=' between two ';' is no parameter.
            const std::size_t stray = name.rfind(';');
            if (stray != std::string::npos) name = Trim(std::string_view(name).substr(stray + 1));
            // The value: a quoted string (its '\' pairs resolved) or the
            // text up to the next ';', without quotes.
            std::size_t i = eq + 1;
            while (i < s.size() && IsUnquotedSpace(s[i])) ++i;
            std::string v;
            if (i < s.size() && s[i] == '"') {
                for (++i; i < s.size() && s[i] != '"'; ++i) {
                    if (s[i] == '\\' && i + 1 < s.size()) ++i;
                    v += s[i];
                }
                const std::size_t next = s.find(';', i);
                pos = next == std::string_view::npos ? s.size() : next + 1;
            } else {
                const std::size_t next = s.find(';', i);
                const std::size_t end = next == std::string_view::npos ? s.size() : next;
                v = Trim(s.substr(i, end - i));
                std::erase(v, '"');
                pos = next == std::string_view::npos ? s.size() : next + 1;
            }
            if (name.empty()) continue;
            if (isText && LowerCase(name) == "charset") charsetGiven = true;
            if (!out.empty()) out += ' ';
            out += QuoteIMAPString(name);
            out += ' ';
            out += QuoteIMAPString(v);
        }
    }
    if (isText && !charsetGiven) {
        if (!out.empty()) out += ' ';
        out += "\"charset\" \"us-ascii\"";
    }
    if (out.empty()) return "NIL";
    return "(" + out + ")";
}

std::string WalkMessageStructure(std::string_view path, TPartsCache& cache, bool extended,
                                 std::string_view wanted, bool noOutput, std::string_view prefix,
                                 bool nested, TScanType scanType) {
    std::string out;
    if (!noOutput && !nested) out = extended ? "BODYSTRUCTURE " : "BODY ";
    std::string wantedKey(wanted);
    if (!wantedKey.empty() && wantedKey[0] != '.') wantedKey.insert(0, 1, '.');
    // BODY and BODYSTRUCTURE differ only in their keyword.
    TStructureWalk walk(cache, wantedKey, noOutput, scanType);
    if (!walk.Open(path)) return out;
    TStructureWalk::TMessageFrame frame;
    out += walk.WalkMessage(std::string(prefix), 0, frame);
    walk.Close();
    return out;
}

std::string GetMessagePart(TPartsCache& cache, std::string_view path, bool headerOnly,
                           std::string_view partNumber, bool& isMessagePart, bool extended,
                           bool structureMode) {
    isMessagePart = false;
    const TCacheType state = cache.CheckMessage(path);
    if (state == tNoCache) {
        cache.Clear();
        cache.CurrentKey = std::string(path);
    }
    if (structureMode) {
        cache.HeadersKept = true;
        return WalkMessageStructure(path, cache, extended, {}, false, {}, false, tHeaderScan);
    }
    if (state != tFullCache && !headerOnly) {
        WalkMessageStructure(path, cache, false, {}, true, {}, false, tFullScan);
        cache.Complete = true;
        cache.HeadersKept = true;
    } else if (headerOnly && !cache.HeadersKept) {
        // Also after a walk that recorded the ranges alone.
        WalkMessageStructure(path, cache, false, {}, true, {}, false, tHeaderScan);
        cache.Complete = false;
        cache.HeadersKept = true;
    }
    std::string file;
    bool flag = false;
    if (cache.LookupPart(partNumber, file, flag, headerOnly)) {
        isMessagePart = flag;
        return file;
    }
    WalkMessageStructure(path, cache, false, partNumber, true, {}, false, tNoScan);
    if (cache.LookupPart(partNumber, file, flag, headerOnly)) {
        isMessagePart = flag;
        return file;
    }
    return {};
}

bool GetMessagePartRange(TPartsCache& cache, std::string_view path, std::string_view partNumber,
                         TMimePartRange& range) {
    if (cache.CheckMessage(path) == tNoCache) {
        cache.Clear();
        cache.CurrentKey = std::string(path);
        WalkMessageStructure(path, cache, false, {}, true, {}, false, tRangeScan);
    }
    return cache.LookupPartRange(partNumber, range);
}

}  // namespace corvane
