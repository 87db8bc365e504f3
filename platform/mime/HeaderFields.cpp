#include "platform/mime/HeaderFields.h"

#include <utility>
#include <vector>

#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kShortStringMax = 255;
const std::string kCrLf = "\r\n";

std::string_view CutShort(std::string_view s) {
    return s.substr(0, std::min(s.size(), kShortStringMax));
}

// Whether S begins with the lower-case Prefix, ignoring ASCII case in S.
bool StartsWithLower(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (LowerCaseChar(s[i]) != lowerPrefix[i]) return false;
    return true;
}

// The lines of a header, from text in memory, from lines read before, or
// from a text file.
class HeaderLines {
  public:
    // Lines of Text when it is not empty; else of the file opened later.
    explicit HeaderLines(std::string_view text) : text_(text), fromText_(!text.empty()) {}
    // The lines Lines, each taken as it stands.
    explicit HeaderLines(const std::vector<std::string>& lines) : lines_(&lines) {}

    bool OpenFile(std::string_view fileName) {
        AssignTextFileName(file_, fileName);
        return file_.Reset();
    }

    bool Exhausted() {
        if (lines_) return pos_ >= lines_->size();
        return fromText_ ? pos_ >= text_.size() : file_.Eof();
    }

    // A line of text runs through its LF and loses trailing blanks, TABs,
    // CRs and LFs; a file line is taken as the text file reads it.
    bool Next(std::string& line) {
        if (lines_) {
            if (pos_ >= lines_->size()) return false;
            line = (*lines_)[pos_++];
            return true;
        }
        if (!fromText_) return file_.ReadLine(line);
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        end = end == std::string_view::npos ? text_.size() : end + 1;
        line = TrimTrailingWhitespace(text_.substr(pos_, end - pos_));
        pos_ = end;
        return true;
    }

  private:
    std::string_view text_;
    const std::vector<std::string>* lines_ = nullptr;
    std::size_t pos_ = 0;
    bool fromText_ = false;
    TTextFile file_;
};

bool IsContinuation(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// GetHeaderFieldEx over the lines of Source, opened.
std::string FindHeaderField(HeaderLines& source, std::string_view fieldName, bool& found,
                            TFileHeaderString mode, std::string_view startAfter) {
    std::string result;
    const std::string marker = LowerCase(Trim(CutShort(startAfter)));
    const std::string name = LowerCase(Trim(CutShort(fieldName)));
    bool matching = marker.empty();

    std::int64_t lineCount = 0;
    std::int64_t charCount = 0;
    auto overLimit = [&] { return charCount > MaxHeaderChars || lineCount > MaxHeaderLines; };
    auto read = [&](std::string& line) {
        if (!source.Next(line)) return false;
        ++lineCount;
        charCount += static_cast<std::int64_t>(line.size());
        return true;
    };

    std::int32_t count = 0;
    std::string pending;
    bool havePending = false;
    std::string line;
    // A line kept back after a field's continuation lines is examined even
    // when it was the last line of the source.
    while (havePending || !source.Exhausted()) {
        if (havePending) {
            line = std::move(pending);
            havePending = false;
        } else if (!read(line)) {
            break;
        }
        if (overLimit() || line.empty()) break;

        if (matching && StartsWithLower(line, name)) {
            std::string nameText;
            if (mode == fhsAll) nameText = line.substr(0, name.size());
            found = true;
            std::string value;
            if (mode == fhsAll) {
                value = line.substr(name.size());
                value += kCrLf;
            } else {
                value = TrimWhitespace(std::string_view(line).substr(name.size()));
            }
            // Continuation lines are bounded by the same limits as the rest.
            std::string next;
            while (!overLimit() && !source.Exhausted() && read(next)) {
                if (!IsContinuation(next)) {
                    pending = std::move(next);
                    havePending = true;
                    break;
                }
                if (mode == fhsAll) {
                    value += next;
                    value += kCrLf;
                } else {
                    value += ' ';
                    value.append(next, 1, std::string::npos);
                }
            }
            switch (mode) {
                case fhsNormal:
                    return value;
                case fhsLast:
                    result = std::move(value);
                    break;
                case fhsAll:
                    result += nameText;
                    result += value;
                    result += '\xFF';
                    break;
                case fhsCount:
                    ++count;
                    break;
            }
            continue;
        }
        if (!matching && StartsWithLower(line, marker)) matching = true;
    }
    if (mode == fhsCount) return IntToStr(count);
    return result;
}

}  // namespace

std::string GetHeaderFieldEx(std::string_view fileName, std::string_view fieldName, bool& found,
                             TFileHeaderString mode, std::string_view startAfter,
                             std::string_view headerText) {
    found = false;
    HeaderLines source(headerText);
    if (headerText.empty() && (fileName.empty() || !source.OpenFile(fileName))) return {};
    return FindHeaderField(source, fieldName, found, mode, startAfter);
}

std::vector<std::string> ReadHeaderFileLines(std::string_view fileName, bool& opened) {
    std::vector<std::string> lines;
    HeaderLines source(std::string_view{});
    opened = !fileName.empty() && source.OpenFile(fileName);
    if (!opened) return lines;
    // The same counts and stops as FindHeaderField, which never reads past
    // an empty line or the line that passes a limit.
    std::int64_t charCount = 0;
    std::string line;
    while (!source.Exhausted() && source.Next(line)) {
        charCount += static_cast<std::int64_t>(line.size());
        const bool last = line.empty() || charCount > MaxHeaderChars ||
                          static_cast<std::int64_t>(lines.size()) + 1 > MaxHeaderLines;
        lines.push_back(std::move(line));
        if (last) break;
    }
    return lines;
}

std::string GetHeaderFieldFromLines(const std::vector<std::string>& lines,
                                    std::string_view fieldName) {
    bool found = false;
    HeaderLines source(lines);
    return FindHeaderField(source, fieldName, found, fhsNormal, {});
}

std::string GetHeaderField(std::string_view fileName, std::string_view fieldName,
                           TFileHeaderString mode, std::string_view startAfter,
                           std::string_view headerText) {
    bool found = false;
    return GetHeaderFieldEx(fileName, fieldName, found, mode, startAfter, headerText);
}

std::string GetFileHeaderField(std::string_view fileName, std::string_view fieldName) {
    return GetHeaderField(fileName, fieldName, fhsNormal, {}, {});
}

std::string GetHeaderFieldFromText(std::string_view headerText, std::string_view fieldName) {
    return GetHeaderField({}, fieldName, fhsNormal, {}, headerText);
}

std::string GetHeaderValue(std::string_view header, std::string_view fieldName) {
    const std::string name = LowerCase(CutShort(fieldName));
    if (name.empty() || header.size() < name.size()) return {};
    for (std::size_t p = 0; p + name.size() <= header.size(); ++p) {
        // Only a name that starts a line counts: "Content-Length: " must not
        // match inside "X-Original-Content-Length: ".
        if (p > 0 && header[p - 1] != '\n') {
            const std::size_t lf = header.find('\n', p);
            if (lf == std::string_view::npos) return {};
            p = lf;  // the loop's ++p moves to the next line start
            continue;
        }
        if (!StartsWithLower(header.substr(p), name)) continue;
        const std::size_t lf = header.find('\n', p);
        if (lf == std::string_view::npos) return {};
        const std::size_t from = p + name.size() - 1;
        if (lf < from) return {};
        return Trim(header.substr(from, lf - from + 1));
    }
    return {};
}

std::string GetHeaderParam(std::string_view name, std::string_view text, char delim,
                           bool wholeName) {
    if (name.empty()) return {};  // no parameter has an empty name
    const std::string lowerText = LowerCase(text);
    const std::string key = LowerCase(name) + "=";
    std::size_t from = 0;
    std::size_t p = std::string::npos;
    for (;;) {
        p = lowerText.find(key, from);
        if (p == std::string::npos) return {};
        if (!wholeName || p == 0) break;
        const char before = text[p - 1];
        if (before == '\n' || before == ' ' || before == ',' || before == ':' || before == ';')
            break;
        from = p + 1;
    }
    const std::string v = Trim(text.substr(p + key.size()));
    if (!v.empty() && v[0] == '"') return GetField(v, 1, '"');
    const std::size_t d = v.find(delim);
    std::string result = Trim(std::string_view(v).substr(0, d));
    std::erase(result, '"');
    return result;
}

std::string ReadMimePartHeader(const std::function<bool(std::string& line)>& readLine,
                               std::string& contentType, std::string& charset,
                               std::string& boundary, std::string& name,
                               std::string& transferEncoding, TMIMEHeaderParams* params,
                               std::string_view firstLine, bool skipFirstBlankLine) {
    contentType.clear();
    charset.clear();
    boundary.clear();
    name.clear();
    transferEncoding.clear();
    if (params) *params = TMIMEHeaderParams();

    std::string header;
    std::int64_t lineCount = 0;
    std::string pending;
    bool havePending = false;
    if (!firstLine.empty()) {
        pending = CutShort(firstLine);
        havePending = true;
        header = pending + kCrLf;
    }
    auto overLimit = [&] {
        return header.size() > static_cast<std::size_t>(MaxHeaderChars) ||
               lineCount > MaxHeaderLines;
    };
    auto read = [&](std::string& line) {
        if (!readLine(line)) return false;
        header += line;
        header += kCrLf;
        ++lineCount;
        return true;
    };

    std::string line;
    for (;;) {
        // A line kept back is a field even when no line follows it.
        if (havePending) {
            line = std::move(pending);
            havePending = false;
        } else if (!read(line)) {
            break;
        }
        if (overLimit()) break;
        if (line.empty()) {
            if (!skipFirstBlankLine) break;
            skipFirstBlankLine = false;
            header.clear();
            continue;
        }
        std::string next;
        while (!overLimit() && read(next)) {
            if (!IsContinuation(next)) {
                pending = std::move(next);
                havePending = true;
                break;
            }
            line += ' ';
            line.append(next, 1, std::string::npos);
        }

        auto valueAfter = [&](std::size_t nameLen) {
            return std::string_view(line).substr(nameLen);
        };
        if (StartsWithLower(line, "content-transfer-encoding:")) {
            transferEncoding = CutShort(LowerCase(Trim(valueAfter(26))));
        } else if (StartsWithLower(line, "content-type:")) {
            contentType = CutShort(LowerCase(GetField(valueAfter(13), 0, ';')));
            name = GetHeaderParam("name", line, ';', false);
            boundary = CutShort(GetHeaderParam("boundary", line, ';', false));
            charset = CutShort(GetHeaderParam("charset", line, ';', false));
            if (params) params->ContentTypeLine = line;
        } else if (StartsWithLower(line, "content-disposition:")) {
            if (name.empty()) name = GetHeaderParam("filename", line, ';', false);
            if (params) params->Disposition = Trim(valueAfter(20));
        } else if (StartsWithLower(line, "content-id:")) {
            if (params) params->ContentID = Trim(valueAfter(11));
        }
    }
    return header;
}

std::string ReadMimePartHeader(TTextFile& f, std::string& contentType, std::string& charset,
                               std::string& boundary, std::string& name,
                               std::string& transferEncoding, TMIMEHeaderParams* params,
                               std::string_view firstLine, bool skipFirstBlankLine) {
    return ReadMimePartHeader([&f](std::string& line) { return !f.Eof() && f.ReadLine(line); },
                              contentType, charset, boundary, name, transferEncoding, params,
                              firstLine, skipFirstBlankLine);
}

std::string LoadMessageHeader(std::string_view fileName, bool skipFirstBlankLine) {
    TTextFile f;
    AssignTextFileName(f, fileName);
    if (!f.Reset()) return {};
    std::string contentType, charset, boundary, name, transferEncoding;
    std::string header = ReadMimePartHeader(f, contentType, charset, boundary, name,
                                            transferEncoding, nullptr, {}, skipFirstBlankLine);
    f.Close();
    return header;
}

void FoldLongLine(std::string& line, char foldChar, std::int32_t maxLen) {
    if (maxLen < 1 || line.size() <= static_cast<std::size_t>(maxLen)) return;
    // The folded text is built front to back: Out holds the finished part,
    // Src[R..] the part not yet looked at. C is a 1-based position in their
    // concatenation. The search for a blank never looks back into Out, so a
    // blank used as the fold character is not folded again.
    const std::string src = std::move(line);
    // A fold whose continuation holds blanks alone would read as the empty
    // line that ends the header once trailing blanks are dropped, so no
    // fold is made after the last character that is not a blank.
    const std::size_t lastText = src.find_last_not_of(" \t\r\n");
    std::string out;
    out.reserve(src.size() + src.size() / static_cast<std::size_t>(maxLen) * 2 + 3);
    std::size_t r = 0;
    std::size_t c = 0;
    for (;;) {
        c += static_cast<std::size_t>(maxLen);
        if (c >= out.size() + (src.size() - r)) break;
        const std::size_t idx = c - 1;
        const std::size_t srcStart = idx > out.size() ? r + (idx - out.size()) : r;
        const std::size_t q = src.find(' ', srcStart);
        // Later rounds would only advance C.
        if (q == std::string::npos || lastText == std::string::npos || q > lastText) break;
        out.append(src, r, q - r);
        c = out.size() + 1;  // the position of the CR
        out += kCrLf;
        out += foldChar;
        r = q + 1;
    }
    out.append(src, r, std::string::npos);
    line = std::move(out);
}

}  // namespace corvane
