#include "platform/mime/HeaderEditing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/mime/HeaderFields.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kReadBlock = 512;
constexpr std::size_t kCopyBlock = 65535;
const std::string kCrLf = "\r\n";

std::atomic<unsigned> gTempCounter{0};

// The default new name: the source with its extension once more. The
// extension is looked for in the last path component only; without one the
// name gets ".tmp", so the result never equals the source.
std::string DefaultNewFileName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t dot = fileName.rfind('.');
    std::string name(fileName);
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        name += fileName.substr(dot);
    else
        name += ".tmp";
    return name;
}

// Whether the text after a line break at Pos continues the field: it
// begins with a blank or TAB and holds something else before the next line
// break. A continuation of blanks alone would read as the empty line that
// ends the header once a reader drops trailing blanks.
bool FoldFollows(std::string_view s, std::size_t pos) {
    if (pos >= s.size() || (s[pos] != ' ' && s[pos] != '\t')) return false;
    for (std::size_t i = pos; i < s.size() && s[i] != '\r' && s[i] != '\n'; ++i)
        if (s[i] != ' ' && s[i] != '\t') return true;
    return false;
}

// Line breaks in a value: a break followed by a continuation line is a fold
// and is written as CR LF; any other CR, LF or CR LF becomes one blank.
std::string CleanValue(std::string_view value) {
    const std::string trimmed = TrimWhitespace(value);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char ch = trimmed[i];
        if (ch != '\r' && ch != '\n') {
            out += ch;
            continue;
        }
        if (ch == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
        if (FoldFollows(trimmed, i + 1))
            out += kCrLf;
        else
            out += ' ';
    }
    return out;
}

std::string HeaderLine(std::string_view fieldName, std::string_view value) {
    return std::string(fieldName) + CleanValue(value) + kCrLf;
}

// Inserts Line after the last line feed before the header's final
// character: just before the empty line that ends the header.
void InsertBeforeEnd(std::string& header, const std::string& line) {
    std::size_t at = header.size();
    if (header.size() >= 2) {
        const std::size_t lf = header.rfind('\n', header.size() - 2);
        if (lf != std::string::npos) at = lf + 1;
    }
    header.insert(at, line);
}

// Removes the field Name (or replaces it with its new line) in Header.
void EditField(std::string& header, std::string_view name, const std::string& newLine,
               bool removeOnly, bool addIfMissing) {
    std::size_t start = std::string::npos;
    if (Trim(name).empty()) {
        // No name, no field: only a missing-field add applies.
    } else if (header.starts_with(name)) {
        start = 0;
    } else {
        const std::string key = '\n' + LowerCase(Trim(name));
        const std::size_t p = LowerCase(header).find(key);
        if (p != std::string::npos) start = p + 1;
    }
    if (start == std::string::npos) {
        if (addIfMissing) InsertBeforeEnd(header, newLine);
        return;
    }
    std::size_t end = start;
    for (;;) {
        end = header.find('\n', end);
        if (end == std::string::npos) {
            end = header.size() - 1;
            break;
        }
        if (end + 1 < header.size() && (header[end + 1] == ' ' || header[end + 1] == '\t')) {
            ++end;
            continue;
        }
        break;
    }
    header.erase(start, end - start + 1);
    if (!removeOnly) header.insert(start, newLine);
}

// Creates a new, empty file beside Target under a name of its own.
int CreateTempBeside(const std::string& target, std::string& tempName) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = folder + ".edit-" + IntToStr(::getpid()) + "-" +
                   IntToStr(gTempCounter.fetch_add(1)) + ".tmp";
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool EditAndWrite(std::string_view fileName, std::string_view targetName, std::string& newFileName,
                  const auto& edit) {
    newFileName.clear();
    std::string header;
    if (!ReadMessageHeaderBlock(fileName, header)) return false;
    const auto oldLength = static_cast<std::int32_t>(header.size());
    edit(header);
    const std::string target =
        targetName.empty() ? DefaultNewFileName(fileName) : std::string(targetName);
    if (!WriteMessageWithNewHeader(fileName, target, oldLength, header)) return false;
    newFileName = target;
    return true;
}

}  // namespace

bool ReadMessageHeaderBlock(std::string_view fileName, std::string& header) {
    header.clear();
    TBinaryFile f;
    AssignFileName(f, fileName);
    if (!f.Reset(1, fmOpenRead)) return false;

    std::string buf;
    std::size_t have = 0;
    std::size_t lastLf = 0;  // 1-based position of the previous line feed, 0 for none
    std::int32_t lineFeeds = 0;
    std::size_t end = 0;  // 1-based end of the header, 0 while not found
    while (end == 0) {
        buf.resize(have + kReadBlock);
        std::int32_t got = 0;
        if (!f.BlockRead(buf.data() + have, static_cast<std::int32_t>(kReadBlock), got) || got <= 0)
            break;
        const std::size_t stop = have + static_cast<std::size_t>(got);
        for (std::size_t k = have; k < stop; ++k) {
            if (buf[k] != '\n') continue;
            const std::size_t i = k + 1;
            if (lastLf > 0) {
                // An empty line, or a line holding only '.', ends the header.
                const char b1 = buf[lastLf];  // the byte after the previous LF
                if (i == lastLf + 1 || (i == lastLf + 2 && (b1 == '\r' || b1 == '.')) ||
                    (i == lastLf + 3 && b1 == '.' && buf[lastLf + 1] == '\r')) {
                    end = i;
                    break;
                }
            }
            if (++lineFeeds > MaxHeaderLines) {
                end = lastLf;
                break;
            }
            if (i > static_cast<std::size_t>(MaxHeaderChars)) {
                end = MaxHeaderChars;
                break;
            }
            lastLf = i;
        }
        have = stop;
        if (static_cast<std::size_t>(got) < kReadBlock) break;
        // Past the limit without an end: nothing later can end it sooner.
        if (end == 0 && have > static_cast<std::size_t>(MaxHeaderChars)) end = MaxHeaderChars;
    }
    f.Close();
    if (end == 0) end = have;
    end = std::min({end, have, static_cast<std::size_t>(MaxHeaderChars)});
    buf.resize(end);
    header = std::move(buf);
    return true;
}

bool WriteMessageWithNewHeader(std::string_view fileName, std::string_view newFileName,
                               std::int32_t oldHeaderLength, std::string_view newHeader) {
    if (newFileName.empty() || newFileName.size() > MaxFileNameLength) return false;
    TBinaryFile source;
    AssignFileName(source, fileName);
    if (!source.Reset(1, fmOpenRead)) return false;

    const std::string target(newFileName);
    std::string tempName;
    const int fd = CreateTempBeside(target, tempName);
    if (fd < 0) return false;

    bool ok = WriteAllToFd(fd, newHeader.data(), newHeader.size()) &&
              source.Seek(std::max<std::int32_t>(oldHeaderLength, 0));
    std::vector<char> block(kCopyBlock);
    while (ok) {
        std::int32_t got = 0;
        if (!source.BlockRead(block.data(), static_cast<std::int32_t>(block.size()), got)) {
            ok = false;
            break;
        }
        if (got <= 0) break;
        ok = WriteAllToFd(fd, block.data(), static_cast<std::size_t>(got));
    }
    source.Close();
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tempName.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tempName.c_str());
    return ok;
}

bool AddHeaderToMessageFile(std::string_view fileName, std::string_view fieldName,
                            std::string_view value, std::string_view targetName, bool atTop,
                            std::string& newFileName) {
    const std::string line = HeaderLine(fieldName, value);
    return EditAndWrite(fileName, targetName, newFileName, [&](std::string& header) {
        if (atTop)
            header.insert(0, line);
        else
            InsertBeforeEnd(header, line);
    });
}

bool AddHeaderFieldsToMessageFile(std::string_view fileName,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  std::string_view targetName, std::string& newFileName) {
    std::string lines;
    for (const auto& [name, value] : fields) lines += HeaderLine(name, value);
    return EditAndWrite(fileName, targetName, newFileName,
                        [&](std::string& header) { InsertBeforeEnd(header, lines); });
}

bool RemoveHeaderFieldEx(std::string_view fileName, std::string_view fieldName,
                         std::string_view value, bool addIfMissing, std::string_view targetName,
                         bool removeOnly, bool byMask, std::string& newFileName) {
    return EditAndWrite(fileName, targetName, newFileName, [&](std::string& header) {
        if (!byMask) {
            EditField(header, fieldName, HeaderLine(fieldName, value), removeOnly, addIfMissing);
            return;
        }
        const std::string mask = Trim(fieldName);
        TStringArray lines;
        SplitToArray(header, '\n', lines, false);
        for (const std::string& line : lines) {
            if (line.empty() || line[0] == '\t' || line[0] == ' ') continue;
            const std::string name = Trim(std::string_view(line).substr(0, line.find(':'))) + ":";
            if (MatchWildcard(name, mask))
                EditField(header, name, HeaderLine(name, value), removeOnly, addIfMissing);
        }
    });
}

bool RemoveHeaderField(std::string_view fileName, std::string_view fieldName,
                       std::string_view targetName, bool byMask, std::string& newFileName) {
    return RemoveHeaderFieldEx(fileName, fieldName, {}, false, targetName, true, byMask,
                               newFileName);
}

}  // namespace corvane
