#include "mail/antivirus/AttachmentExtraction.h"

#include <fcntl.h>
#include <unistd.h>

#include "mail/antivirus/internal/MimeWalk.h"
#include "platform/codec/Base64.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The piece in which a long line is read; the pieces are joined.
constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

bool ReadWholeMimeLine(TTextFile& file, std::string& line, bool* failed) {
    line.clear();
    std::string piece;
    for (;;) {
        const auto r = file.ReadBoundedLine(piece, kReadPiece, false);
        if (r == TTextFile::TLineRead::Line) {
            line += piece;
            return true;
        }
        if (r == TTextFile::TLineRead::TooLong) {
            line += piece;
            continue;
        }
        if (r == TTextFile::TLineRead::Failed && failed) *failed = true;
        return !line.empty();
    }
}

bool TakeUnannouncedBoundary(const std::string& line, std::string& remembered,
                             std::string& boundary) {
    if (!remembered.empty() && !line.empty() && StartsText(line, "Content-")) {
        boundary = Trim(remembered);
        remembered.clear();
        return true;
    }
    remembered.clear();
    const std::string trimmed = Trim(line);
    if (line.starts_with("--") && trimmed.size() > 2 && trimmed.find(' ') == std::string::npos)
        remembered = line;
    return false;
}

namespace {

// Part files are written in blocks of this size.
constexpr std::size_t kWriteBlock = 64 * 1024;

// The extension of a shown name that may go onto a generated file name: a
// dot and one to ten letters or digits; '' otherwise.
std::string SafeExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 11)
        return {};
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) return {};
    }
    return std::string(name.substr(dot));
}

// A generated shown name for a nameless part, made as unique names are;
// nothing is created.
std::string GeneratedName(std::string_view ext) {
    return UniqueNameStamp() + std::string(ext);
}

// One extraction: the open message, the open part file and the counters.
class TExtraction {
  public:
    TExtraction(std::string_view messageFile, std::string_view tempFolder, TAttachmentList& list,
                bool namesOnly, bool noHtmlName, std::uint8_t mode)
        : messageFile_(messageFile),
          tempFolder_(tempFolder.empty() ? std::string()
                                         : SetTrailingSlash(AbsolutePath(tempFolder))),
          list_(list),
          write_(!namesOnly && !tempFolder.empty()),
          noHtmlName_(noHtmlName),
          mode_(mode) {}
    ~TExtraction() { ClosePart(); }

    bool Run() {
        AssignTextFileName(file_, messageFile_);
        if (!file_.Reset()) return false;
        std::string boundary;
        WalkLevel(boundary, true, 0);
        ClosePart();
        file_.Close();
        if (sawUUBegin_) UUPass();
        return true;
    }

    std::int32_t WriteFailures() const { return writeFailures_; }

  private:
    // Ends the current part: its file closed and its size recorded. Also
    // after a failed write, which closed the file already.
    void ClosePart() {
        Flush();
        if (fd_ >= 0 && ::close(fd_) != 0) MarkIncomplete();
        fd_ = -1;
        if (current_)
            current_->Size =
                static_cast<std::int32_t>(std::min<std::int64_t>(written_, 0x7FFFFFFF));
        current_ = nullptr;
        base64Carry_.clear();
    }

    void MarkIncomplete() {
        if (current_ && !current_->Incomplete) {
            current_->Incomplete = true;
            ++writeFailures_;
            CallLoggingProc("Attachment extraction: cannot write " + current_->FileName);
        }
    }

    // Writes what is buffered for the open part file.
    void Flush() {
        if (fd_ < 0 || pending_.empty()) return;
        if (!WriteAllToFd(fd_, pending_.data(), pending_.size())) {
            MarkIncomplete();
            ::close(fd_);
            fd_ = -1;
        } else {
            written_ += static_cast<std::int64_t>(pending_.size());
        }
        pending_.clear();
    }

    // Buffers Bytes for the open part file, writing in large blocks.
    void Append(std::string_view bytes) {
        if (fd_ < 0 || bytes.empty()) return;
        pending_ += bytes;
        if (pending_.size() >= kWriteBlock) Flush();
    }

    // Decodes one body line of the open part by its encoding. Base64 is
    // decoded in whole groups of four characters, the rest carried on to the
    // next line, so lines of any length split anywhere decode right.
    void BodyLine(std::string_view line) {
        if (fd_ < 0) return;
        if (line.starts_with('.')) line.remove_prefix(1);
        if (encoding_ == meBase64) {
            for (char c : line) {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
                    base64Carry_ += c;
            }
            const bool padded = base64Carry_.find('=') != std::string::npos;
            const std::size_t whole =
                padded ? base64Carry_.size() : base64Carry_.size() & ~std::size_t{3};
            if (whole == 0) return;
            Append(Base64Decode(std::string_view(base64Carry_).substr(0, whole)));
            base64Carry_.erase(0, whole);
            return;
        }
        Append(DecodeMimeContent(encoding_, line));
    }

    // Creates the item's part file; false when it cannot be created.
    bool OpenPartFile(std::string_view shownName, std::string& path) {
        path = GetUniqueFileName(
            tempFolder_,
            SafeExtension(shownName).empty() ? std::string(".tmp") : SafeExtension(shownName),
            false);
        // GetUniqueFileName made the file exclusively; open it without
        // following a link, in case the name was handed back unreserved.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            ++writeFailures_;
            CallLoggingProc("Attachment extraction: cannot create " + path);
            return false;
        }
        written_ = 0;
        pending_.clear();
        return true;
    }

    TAttachmentObject* AddItem(std::string_view path, std::string_view name,
                               std::string_view header, bool isBody, bool ownsFile) {
        auto item = std::make_unique<TAttachmentObject>();
        item->FileName = AbsolutePath(path);
        item->Name = std::string(name);
        if (!header.empty()) {
            item->ContentType = GetHeaderFieldFromText(header, "Content-Type: ");
            item->ContentID = GetHeaderFieldFromText(header, "Content-ID: ");
        }
        item->SourceFile = messageFile_;
        item->IsBody = isBody;
        item->OwnsFile = ownsFile;
        list_.push_back(std::move(item));
        ++items_;
        return list_.back().get();
    }

    // A part header was read: a nested level, or a leaf that becomes an item.
    void StartPart(std::string& header, std::string& contentType, std::string& charset,
                   std::string& innerBoundary, std::string& name, std::string& transfer,
                   const std::string& levelBoundary, int depth) {
        if (contentType == "message/rfc822") {
            header = ReadMimePartHeader(file_, contentType, charset, innerBoundary, name, transfer,
                                        nullptr, {}, false);
        }
        if (rememberedCharset_.empty() && !charset.empty()) rememberedCharset_ = charset;
        if (!innerBoundary.empty()) {
            if (depth < kMaxMimeNesting) {
                std::string inner = "--" + innerBoundary;
                WalkLevel(inner, false, depth + 1);
            }
            return;
        }
        const std::int32_t partNumber = ++leaves_;
        std::string shown =
            StripInvalidFileNameChars(DecodeMimeWords(name, dmUTF8, true, rememberedCharset_));
        bool isBody = levelBoundary.empty();
        if (shown.empty() && contentType == "text/html" && !noHtmlName_) {
            shown = GeneratedName(".html");
            isBody = true;
        }
        if (items_ >= kMaxAttachmentItems) return;
        if (shown.empty()) {
            if (mode_ != 1 || noMimeHeader_) return;
            shown = GeneratedName(".tmp");
            isBody = true;
        }
        if (transfer == "base64")
            encoding_ = meBase64;
        else if (transfer == "x-uuencode" || transfer == "uuencode")
            encoding_ = meUuencode;
        else if (transfer == "quoted-printable")
            encoding_ = meQuoted;
        else
            encoding_ = me7bit;

        std::string path;
        bool owns = false;
        if (write_) {
            if (!OpenPartFile(shown, path)) return;
            owns = true;
        } else {
            path = std::string(tempFolder_) + shown;
        }
        TAttachmentObject* item = AddItem(path, shown, header, isBody, owns);
        item->PartNumber = partNumber;
        if (owns) current_ = item;
    }

    // One level of the walk: the parts between the lines that start with
    // Boundary ('' at the top, where the message header starts the file).
    void WalkLevel(std::string& boundary, bool top, int depth) {
        bool headerNow = top;
        bool firstHeader = top;
        std::string line, remembered, pendingFirstLine;
        std::string header, contentType, charset, innerBoundary, name, transfer;
        for (;;) {
            bool startPart = false;
            if (headerNow) {
                headerNow = false;
                startPart = true;
            } else {
                if (!ReadWholeMimeLine(file_, line)) break;
                if (noMimeHeader_ && top) {
                    // A boundary that no header announced: a line "--word"
                    // followed by a "Content-" line.
                    if (TakeUnannouncedBoundary(line, remembered, boundary)) {
                        noMimeHeader_ = false;
                        pendingFirstLine = line;
                        startPart = true;
                    }
                }
                if (!startPart) {
                    if (boundary.empty() || !line.starts_with(boundary)) {
                        std::string uuName;
                        if (!sawUUBegin_ && ParseUUBeginLine(line, uuName)) sawUUBegin_ = true;
                        BodyLine(line);
                        continue;
                    }
                    ClosePart();
                    if (TrimRight(line) == boundary + "--") return;
                    startPart = true;
                }
            }
            ClosePart();
            header = ReadMimePartHeader(file_, contentType, charset, innerBoundary, name, transfer,
                                        nullptr, pendingFirstLine, false);
            pendingFirstLine.clear();
            if (firstHeader) {
                firstHeader = false;
                if (contentType.empty() && innerBoundary.empty()) noMimeHeader_ = true;
            }
            StartPart(header, contentType, charset, innerBoundary, name, transfer, boundary, depth);
        }
    }

    // The second reading: every uuencoded block becomes an item of its own.
    void UUPass() {
        TTextFile f;
        AssignTextFileName(f, messageFile_);
        if (!f.Reset()) return;
        std::string line, uuName;
        bool inBlock = false;
        while (ReadWholeMimeLine(f, line)) {
            std::string_view body = line;
            if (body.starts_with('.')) body.remove_prefix(1);
            if (ParseUUBeginLine(body, uuName)) {
                ClosePart();
                inBlock = false;
                if (items_ >= kMaxAttachmentItems) continue;
                // The block's own name is never a path: only its cleaned
                // extension reaches the generated file name.
                const std::string cleaned = StripInvalidFileNameChars(uuName);
                std::string path;
                if (write_) {
                    if (!OpenPartFile(cleaned, path)) continue;
                    current_ = AddItem(path, "", "", true, true);
                } else {
                    AddItem(std::string(tempFolder_) + cleaned, "", "", true, false);
                }
                encoding_ = meUuencode;
                inBlock = true;
                continue;
            }
            if (!inBlock) continue;
            if (LowerCase(TrimRight(body)) == "end") {
                ClosePart();
                inBlock = false;
                continue;
            }
            Append(DecodeMimeContent(meUuencode, body));
        }
        ClosePart();
    }

    std::string messageFile_;
    std::string tempFolder_;
    TAttachmentList& list_;
    bool write_;
    bool noHtmlName_;
    std::uint8_t mode_;

    TTextFile file_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    std::string pending_;
    TAttachmentObject* current_ = nullptr;
    TMIMEEncoding encoding_ = me7bit;
    std::string base64Carry_;
    std::string rememberedCharset_;
    std::int32_t items_ = 0;
    std::int32_t leaves_ = 0;
    std::int32_t writeFailures_ = 0;
    bool noMimeHeader_ = false;
    bool sawUUBegin_ = false;
};

}  // namespace

std::string StripInvalidFileNameChars(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        switch (c) {
            case '"':
            case '\'':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                continue;
            default:
                out += c;
        }
    }
    return out;
}

void ExtractMessageAttachments(std::string_view messageFile, std::string_view tempFolder,
                               TAttachmentList& list, bool /*shareFlag*/, bool namesOnly,
                               bool /*keepNames*/, bool noHtmlName, std::uint8_t mode,
                               std::int32_t* writeFailures) {
    list.clear();
    if (writeFailures) *writeFailures = 0;
    if (mode < 2) {
        TExtraction extraction(messageFile, tempFolder, list, namesOnly, noHtmlName, mode);
        const bool opened = extraction.Run();
        if (writeFailures) *writeFailures = extraction.WriteFailures();
        if (!opened) return;
    }
    if (mode >= 1) {
        auto item = std::make_unique<TAttachmentObject>();
        item->FileName = AbsolutePath(messageFile);
        item->Name = FileNameOf(messageFile);
        item->SourceFile = messageFile;
        item->IsBody = true;
        const std::int64_t size = GetFileSizeEx(messageFile);
        item->Size = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, 0x7FFFFFFF));
        list.push_back(std::move(item));
    }
}

std::string GetAttachmentNames(std::string_view messageFile) {
    TAttachmentList list;
    ExtractMessageAttachments(messageFile, "", list, false, true, false, false, 0);
    std::string names;
    for (const auto& item : list) {
        if (item->Name.empty()) continue;
        if (!names.empty()) names += ", ";
        names += item->Name;
    }
    return names;
}

}  // namespace corvane
