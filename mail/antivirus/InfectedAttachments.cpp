/*
 * Takes infected parts out of stored messages, or renames them, by copying each message into a new
 * file beside it and moving that over the original. RemoveInfectedAttachments collects the source
 * files from the list and has RewriteMessageFile handle each one with a fresh TRewrite. That
 * object walks the MIME structure recursively and looks up named parts and uuencoded blocks with
 * FindInfectedAttachment. A source is replaced only when the whole copy worked and every removable
 * item of that message was met; otherwise the new file is deleted and the message stays as it was.
 */
#include "mail/antivirus/InfectedAttachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "core/MessageTexts.h"
#include "mail/antivirus/internal/MimeWalk.h"
#include "mail/delivery/StoredMessage.h"
#include "platform/codec/Base64.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Every occurrence of From in Text replaced by To in one pass, so a new
// name that holds the old one is not replaced again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty search text would match at every position without moving forward, and the loop
    // would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The header text without its Content-* fields (and their continuation
// lines) and without its ending empty line.
std::string HeaderWithoutContentFields(std::string_view header) {
    std::string out;
    bool skipping = false;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t lf = header.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? header.size() : lf + 1;
        const std::string_view line = header.substr(pos, end - pos);
        pos = end;
        const std::string bare = TrimRight(line);
        // The empty line ends the header and is left out, so callers must add it or write more
        // fields first.
        if (bare.empty()) break;
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        // Continuation lines keep the state of the field they belong to: after "Content-Type: x;"
        // a following line of tab and name="a" is dropped too.
        if (!continuation) skipping = StartsText(line, "Content-");
        if (!skipping) out.append(line);
    }
    return out;
}

// One rewrite of one message file.
class TRewrite {
  public:
    // The list is held by reference and its items are remembered by address, so it must stay alive
    // and unchanged for the whole run.
    TRewrite(const TAttachmentList& list, std::string_view sourceFile, bool renameMode,
             bool removeAll, std::string_view nameMask)
        : list_(list),
          source_(sourceFile),
          renameMode_(renameMode),
          removeAll_(removeAll),
          mask_(nameMask) {}

    // Copies the message into Target; false when anything failed.
    bool Run(TTextFile& in, TTextFile& out) {
        in_ = &in;
        out_ = &out;
        std::string boundary;
        RewriteMimeParts(boundary, true, 0);
        return ok_;
    }

    // Whether every removable item of this message was taken out.
    bool AllHandled() const {
        // Items of other messages or with another action don't count here; one list can cover
        // several files.
        for (const auto& item : list_) {
            if (item->Action != aaRemovable || !SameText(item->SourceFile.str(), source_)) continue;
            if (!handled_.count(item.get())) return false;
        }
        return true;
    }

  private:
    // False means the end of the file or a read error; only ok_ tells the two apart.
    bool ReadLine(std::string& line) {
        bool failed = false;
        const bool read = ReadWholeMimeLine(*in_, line, &failed);
        if (failed) ok_ = false;
        return read;
    }

    // A failed write is remembered, not thrown: the walk stops at its next check of ok_ and Run
    // reports the failure.
    void Write(std::string_view text) {
        if (!out_->Write(text)) ok_ = false;
    }
    void WriteLine(std::string_view line) {
        if (!out_->WriteLine(line)) ok_ = false;
    }

    // Text this code composes goes out in the stored form.
    void WriteComposed(std::string_view text) { Write(StuffMessageText(text)); }

    // The replacement of an infected part: its header block and body.
    void WriteReplacement(const std::string& name, const TAttachmentObject* item,
                          std::string_view virusName) {
        // With a repaired copy the part keeps its name and gets the repaired content; without one
        // a text notice takes its place.
        if (item && item->HasCleanCopy) {
            std::string encoded;
            if (!Base64EncodeFile(nullptr, item->CleanFile.str(), &encoded, false)) {
                CallLoggingProc("Antivirus: cannot read the repaired copy " +
                                item->CleanFile.str());
                ok_ = false;
                return;
            }
            WriteComposed("Content-Type: application/octet-stream; name=\"" + name + "\"\r\n");
            Write("Content-Transfer-Encoding: base64\r\n\r\n");
            // Base64 text has no '.', so it can go out without the stuffing that composed text
            // gets.
            Write(encoded);
            WriteLine("");
            return;
        }
        std::string removed = stVirusRemoved.Get();
        const std::size_t s = removed.find("%s");
        // Only the first "%s" is filled, and the inserted name is not searched again, so a name
        // that holds "%s" stays as it is.
        if (s != std::string::npos) removed.replace(s, 2, name);
        std::string text =
            "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
            "8bit\r\n\r\n";
        text += stVirusAlert.Get() + "\r\n" + removed + "\r\n";
        if (!virusName.empty()) text += stVirusName.Get() + std::string(virusName) + "\r\n";
        WriteComposed(text + "\r\n");
    }

    // One level of the MIME structure between lines that start with
    // Boundary ('' at the top, where the message header starts the file).
    // Returns after the closing boundary line was written, or at the end.
    void RewriteMimeParts(std::string& boundary, bool top, int depth) {
        // The file starts with the message header, so the top level reads a header before it has
        // seen any boundary line.
        bool headerNow = top;
        bool firstHeader = top;
        bool skipping = false;  // the body of a replaced or dropped part
        bool uuDropping = false;
        // A boundary line waits in pendingBoundary until the fate of its part is known, so a
        // dropped part takes its boundary line with it. pendingFirstLine holds a header line that
        // was already read while looking for a boundary.
        std::string line, remembered, pendingFirstLine, pendingBoundary;
        while (ok_) {
            bool startPart = false;
            if (headerNow) {
                headerNow = false;
                startPart = true;
            } else {
                if (!ReadLine(line)) break;
                if (noMimeHeader_ && top) {
                    // A boundary that no header announced: "--word" and then
                    // a "Content-" line. The remembered line is written
                    // already, as a body line.
                    if (TakeUnannouncedBoundary(line, remembered, boundary)) {
                        noMimeHeader_ = false;
                        pendingFirstLine = line;
                        // The boundary line has already been copied as a body line, so nothing is
                        // left to write for it.
                        pendingBoundary.clear();
                        startPart = true;
                        skipping = false;
                    }
                }
                if (!startPart) {
                    // The boundary text includes its leading "--": for "b1" the line "--b1" opens
                    // a part and "--b1--" closes the level.
                    if (boundary.empty() || !line.starts_with(boundary)) {
                        if (skipping) continue;
                        if (uuDropping) {
                            // A dropped block ends at the first empty line, which is still written
                            // so that the text around it stays separated.
                            if (line.empty()) {
                                uuDropping = false;
                                WriteLine(line);
                            }
                            continue;
                        }
                        std::string_view body = line;
                        // The stored form's leading dot is removed only for this test; the line
                        // itself is copied unchanged.
                        if (body.starts_with('.')) body.remove_prefix(1);
                        std::string uuName;
                        if (ParseUUBeginLine(body, uuName) && UUBlockTaken(uuName)) {
                            if (!mask_.empty()) {
                                const std::string renamed = ApplyNameMask(uuName, mask_);
                                // The name comes last on the line, so the search runs from the
                                // end: in "begin 644 644" the file name is changed, not the mode.
                                const std::size_t at = line.rfind(uuName);
                                std::string out = line;
                                if (at != std::string::npos)
                                    out.replace(at, uuName.size(), renamed);
                                WriteLine(out);
                            } else {
                                uuDropping = true;
                            }
                            continue;
                        }
                        WriteLine(line);
                        continue;
                    }
                    // A boundary line of this level.
                    skipping = false;
                    uuDropping = false;
                    if (TrimRight(line) == boundary + "--") {
                        WriteLine(line);
                        // At the top the boundary was found in the body, not
                        // announced by a header: what follows its closing
                        // line is still the message's, and is copied.
                        if (!top) return;
                        boundary.clear();
                        continue;
                    }
                    pendingBoundary = line;
                    startPart = true;
                }
            }
            std::string contentType, charset, innerBoundary, name, transfer;
            std::string header = ReadMimePartHeader(*in_, contentType, charset, innerBoundary, name,
                                                    transfer, nullptr, pendingFirstLine, false);
            pendingFirstLine.clear();
            // Only the message's own header decides this. Without a content type and a boundary,
            // the body is searched for a boundary that no header announced.
            if (firstHeader) {
                firstHeader = false;
                if (contentType.empty() && innerBoundary.empty()) noMimeHeader_ = true;
            }
            // The header of the enclosed message follows directly; both are joined into one text
            // so that they are kept or replaced together.
            if (contentType == "message/rfc822") {
                header += ReadMimePartHeader(*in_, contentType, charset, innerBoundary, name,
                                             transfer, nullptr, {}, false);
            }
            // The first charset seen at any depth is kept for the whole message and handed to the
            // decoder of later part names.
            if (rememberedCharset_.empty() && !charset.empty()) rememberedCharset_ = charset;
            if (!innerBoundary.empty()) {
                WritePending(pendingBoundary);
                Write(header);
                // Beyond the nesting limit there is no further descent, and the lines that follow
                // are treated as body lines of this level.
                if (depth < kMaxMimeNesting) {
                    std::string inner = "--" + innerBoundary;
                    RewriteMimeParts(inner, false, depth + 1);
                }
                continue;
            }
            // Each part that is not a multipart container gets a number, with or without a name: a
            // text part followed by two files gives 1, 2 and 3. FindInfectedAttachment compares it
            // with PartNumber, so the counting must agree with the numbers in the list.
            const std::int32_t partNumber = ++leaves_;
            // The list is searched by the decoded and cleaned name, not by the raw header text.
            const std::string shown =
                StripInvalidFileNameChars(DecodeMimeWords(name, dmUTF8, true, rememberedCharset_));
            std::string virusName;
            const TAttachmentObject* item =
                shown.empty()
                    ? nullptr
                    : FindInfectedAttachment(list_, source_, shown, partNumber, virusName);
            // A part without a name is copied even when all attachments are to be removed, which
            // keeps ordinary message text.
            if (shown.empty() || (!item && !removeAll_)) {
                WritePending(pendingBoundary);
                Write(header);
                continue;
            }
            if (item) handled_.insert(item);
            if (renameMode_ && !mask_.empty()) {
                WritePending(pendingBoundary);
                const std::string renamed = ApplyNameMask(shown, mask_);
                // Replacing in the whole header changes each place that spells the name. When the
                // decoded name isn't found there, for instance because it was sent as an encoded
                // word, the raw name is tried. The body is then copied as it is.
                std::string changed = ReplaceAll(header, shown, renamed);
                if (changed == header && name != shown)
                    changed = ReplaceAll(header, name, ApplyNameMask(name, mask_));
                Write(changed);
                continue;
            }
            // Rename mode with an empty mask means that the part is dropped without a notice.
            if (renameMode_) {
                // Dropped: its boundary line, header and body go. The
                // message's own header always stays.
                if (top && boundary.empty()) {
                    Write(HeaderWithoutContentFields(header));
                    WriteLine("");
                }
                pendingBoundary.clear();
                skipping = true;
                continue;
            }
            WritePending(pendingBoundary);
            // No empty line is written here: the replacement's own Content-* fields follow
            // directly and complete the message header.
            if (top && boundary.empty()) Write(HeaderWithoutContentFields(header));
            WriteReplacement(shown, item, virusName);
            // The old body is passed over until the next boundary line of this level, or to the
            // end of the file if there is none.
            skipping = true;
        }
    }

    void WritePending(std::string& pending) {
        if (pending.empty()) return;
        WriteLine(pending);
        pending.clear();
    }

    // Whether a uuencoded block of that name is taken out.
    bool UUBlockTaken(std::string_view uuName) {
        if (removeAll_) return true;
        std::string virusName;
        // A uuencoded block has no part number, so 0 makes the lookup go by name alone.
        const TAttachmentObject* item =
            FindInfectedAttachment(list_, source_, uuName, 0, virusName);
        if (item) handled_.insert(item);
        return item != nullptr;
    }

    const TAttachmentList& list_;
    std::string source_;
    bool renameMode_;
    bool removeAll_;
    std::string mask_;
    TTextFile* in_ = nullptr;
    TTextFile* out_ = nullptr;
    bool ok_ = true;
    bool noMimeHeader_ = false;
    std::int32_t leaves_ = 0;
    std::string rememberedCharset_;
    std::set<const TAttachmentObject*> handled_;
};

// Rewrites one message file; false when it could not be done completely.
bool RewriteMessageFile(const TAttachmentList& list, const std::string& source, bool renameMode,
                        bool removeAll, std::string_view nameMask, std::string* keptCopy) {
    TTextFile in;
    in.Assign(source);
    if (!in.Reset()) {
        CallLoggingProc("Antivirus: cannot open " + source + " to remove infected parts");
        return false;
    }
    const std::string folder = SetTrailingSlash(fs::path(source).parent_path().string());
    // The new file is made in the message's own folder, since rename can only replace a file
    // within one file system.
    const std::string target = GetUniqueFileName(folder, ".tmp", true);
    TTextFile out;
    out.Assign(target);
    if (!out.Rewrite()) {
        CallLoggingProc("Antivirus: cannot create " + target + " to remove infected parts");
        RemoveFile(target);
        return false;
    }
    TRewrite rewrite(list, source, renameMode, removeAll, nameMask);
    bool ok = false;
    // Exceptions are caught here so that the cleanup below still closes both files and deletes the
    // unfinished one.
    try {
        ok = rewrite.Run(in, out);
    } catch (const std::exception& e) {
        CallLoggingProc("Antivirus: the rewrite of " + source + " failed: " + e.what());
        ok = false;
    }
    in.Close();
    // Closing can be the first moment a failed write shows, so its result counts as much as the
    // copy's.
    if (!out.Close()) ok = false;
    // A listed item that the walk never met would still be in the new file, so the rewrite counts
    // as failed.
    if (ok && !rewrite.AllHandled()) {
        CallLoggingProc("Antivirus: an infected part of " + source + " was not found to remove");
        ok = false;
    }
    if (ok) {
        // The data must be on disk before the rename; otherwise a crash could leave the message's
        // name on a file with missing content.
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) ok = false;
        if (fd >= 0) ::close(fd);
    }
    if (!ok) {
        RemoveFile(target);
        return false;
    }
    if (keptCopy) {
        // The untouched message stays under a second name; the message's
        // own name then moves to the new file in one step.
        const std::string kept = source + ".tmp";
        // A leftover from an earlier run would make link fail, because it does not replace an
        // existing name.
        RemoveFile(kept);
        // A hard link needs no copying and keeps the old content, since the later rename only
        // moves the name. A real copy is the way out where linking fails.
        if (::link(source.c_str(), kept.c_str()) != 0 &&
            !CopyFileSafe(source, kept, false, false, false)) {
            CallLoggingProc("Antivirus: cannot keep a copy of " + source + " as " + kept);
            RemoveFile(target);
            return false;
        }
        *keptCopy = kept;
    }
    if (::rename(target.c_str(), source.c_str()) != 0) {
        CallLoggingProc("Antivirus: cannot replace " + source + " by " + target);
        RemoveFile(target);
        // The message still has its own name, so the second one is removed and the caller is not
        // left with a path to nothing.
        if (keptCopy) {
            RemoveFile(*keptCopy);
            keptCopy->clear();
        }
        return false;
    }
    return true;
}

}  // namespace

// The first '*' becomes the name: "*.txt" turns "a.exe" into "a.exe.txt". A mask without '*'
// replaces the name entirely, and an empty mask gives an empty name, so callers test for that
// first.
std::string ApplyNameMask(std::string_view name, std::string_view mask) {
    std::string out(mask);
    const std::size_t star = out.find('*');
    if (star != std::string::npos) out.replace(star, 1, name);
    return out;
}

// An entry with the same file, name and part number decides at once, even after a match by name
// was noted. The result points into the list, and virusName is set only when something is found.
const TAttachmentObject* FindInfectedAttachment(const TAttachmentList& list,
                                                std::string_view sourceFile, std::string_view name,
                                                std::int32_t partNumber, std::string& virusName) {
    const TAttachmentObject* first = nullptr;
    for (const auto& item : list) {
        if (!SameText(item->SourceFile.str(), sourceFile) || !SameText(item->Name, name)) continue;
        if (partNumber > 0 && item->PartNumber == partNumber) {
            // The list knows this very part: its verdict decides.
            if (item->Action != aaRemovable) return nullptr;
            virusName = item->VirusName;
            return item.get();
        }
        // Name alone is enough only when one side has no part number. An entry for part 2 doesn't
        // match part 3 of the same name, so a harmless namesake stays in the message.
        if (!first && item->Action == aaRemovable && (partNumber == 0 || item->PartNumber == 0))
            first = item.get();
    }
    if (first) virusName = first->VirusName;
    return first;
}

bool RemoveInfectedAttachments(TAttachmentList& list, bool renameMode, bool removeAll,
                               std::string* keptCopy, std::string_view nameMask) {
    if (keptCopy) keptCopy->clear();
    bool refuse = false, removable = false;
    std::vector<std::string> sources;
    for (const auto& item : list) {
        if (item->Action == aaRefuse) refuse = true;
        if (item->Action == aaRemovable) removable = true;
        const std::string source = item->SourceFile.str();
        bool seen = false;
        // Several entries can name the same message. It must be rewritten only once, as a second
        // pass would not find the parts already taken out and would report a failure.
        for (const std::string& s : sources) seen = seen || SameText(s, source);
        if (!seen && !source.empty()) sources.push_back(source);
    }
    // One item marked for refusal anywhere in the list stops the work on all messages. False here
    // means that no file was touched.
    if (!removable || refuse) return false;
    bool all = true;
    for (const std::string& source : sources) {
        std::string kept;
        // A failure does not stop the other messages, so a false result can still mean that some
        // of them were rewritten.
        if (!RewriteMessageFile(list, source, renameMode, removeAll, nameMask,
                                keptCopy ? &kept : nullptr))
            all = false;
        else if (keptCopy && !kept.empty())
            *keptCopy = kept;
    }
    return all;
}

}  // namespace corvane
