#include "core/LogReader.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr std::size_t kLineBuffer = 65536;
constexpr std::int64_t kWindow = 512;
const std::string kIndent(35, ' ');

bool IsContinuationStart(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// The blank-separated words of Line (runs of blanks count as one).
std::vector<std::string_view> Words(std::string_view line, std::size_t max) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '\n')
            ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
        if (i < line.size() && (line[i] == '\r' || line[i] == '\n')) break;
    }
    return out;
}

std::int32_t ToNumber(std::string_view s) {
    return StrToNum(s);
}

std::int32_t TimeTextMinutes(std::string_view text) {
    const std::size_t c1 = text.find(':');
    if (c1 == std::string_view::npos) return ToNumber(text) * 60;
    const std::size_t c2 = text.find(':', c1 + 1);
    const std::string_view h = text.substr(0, c1);
    const std::string_view m =
        text.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
    return ToNumber(h) * 60 + ToNumber(m);
}

std::int32_t ParseHHNN(std::string_view text) {
    const std::string t = Trim(text);
    return TimeTextMinutes(t);
}

// The state of one ReadLogRecords call.
struct Reader {
    TLogType kind = ltNone;
    std::int32_t from = 0, to = 1439;
    bool window = false;
    std::int32_t skip = 0;
    std::string term1, term2, term3;
    bool filtered = false, sessionMode = false;
    enum { sNone, sInside, sFinished } session = sNone;
    std::int32_t counted = 0;
    std::int32_t resultLines = 0;
    std::string result;

    bool MatchFilter(std::string_view first) {
        const auto w = Words(first, 2);
        const std::string_view w1 = w.size() > 0 ? w[0] : std::string_view();
        const std::string_view w2 = w.size() > 1 ? w[1] : std::string_view();
        if (sessionMode) {
            if (w2 != term2) return false;
            if (session == sNone) {
                std::int32_t minutes = 0;
                if (GetLogLineTime(kind, first, minutes) == term3 && w1 == term1) {
                    session = sInside;
                    if (first.find("Disconnected") != std::string_view::npos) session = sFinished;
                    return true;
                }
                return false;
            }
            if (session == sInside) {
                if (first.find("Disconnected") != std::string_view::npos) session = sFinished;
                return true;
            }
            return false;
        }
        if (!term2.empty() && w2 != term2) return false;
        if (!term1.empty() && w1 != term1 && w1 != "SYSTEM") return false;
        return true;
    }

    // Whether to go on.
    bool ProcessEntry(const std::vector<std::string>& entry) {
        if (entry.empty()) return true;
        std::int32_t minutes = 0;
        GetLogLineTime(kind, entry[0], minutes);
        if (window && minutes > to) return false;
        if (filtered && !MatchFilter(entry[0])) return true;
        for (const std::string& line : entry) {
            ++counted;
            if (skip <= 0 || counted > skip) {
                result += line;
                result += "\r\n";
                ++resultLines;
            }
        }
        return true;
    }
};

// Reads the file through a 512-byte window centred on the asked position.
class WindowReader {
  public:
    WindowReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    std::int64_t Size() const { return size_; }
    // The byte at Pos; throws std::runtime_error when it cannot be read.
    char At(std::int64_t pos) {
        if (pos < start_ || pos >= start_ + static_cast<std::int64_t>(data_.size())) Load(pos);
        return data_[static_cast<std::size_t>(pos - start_)];
    }

  private:
    void Load(std::int64_t pos) {
        std::int64_t start = pos - kWindow / 2;
        if (start + kWindow > size_) start = size_ - kWindow;
        if (start < 0) start = 0;
        data_.resize(static_cast<std::size_t>(std::min(kWindow, size_ - start)));
        const ssize_t n = ::pread(fd_, data_.data(), data_.size(), start);
        if (n != static_cast<ssize_t>(data_.size()) || data_.empty())
            throw std::runtime_error("log read");
        start_ = start;
    }
    int fd_;
    std::int64_t size_;
    std::int64_t start_ = 0;
    std::string data_;
};

struct Located {
    std::int64_t start = 0, end = 0;
    std::int32_t minutes = 0;
    std::string timeText;
};

bool IsEntryStartAt(WindowReader& r, std::int64_t pos) {
    return pos == 0 || (r.At(pos - 1) == '\n' && !IsContinuationStart(r.At(pos)));
}

Located LocateLogEntry(WindowReader& r, TLogType kind, std::int64_t pos) {
    Located e;
    std::int64_t s = pos;
    while (s > 0 && !IsEntryStartAt(r, s)) --s;
    e.start = s;
    std::int64_t end = s;
    const std::int64_t last = r.Size() - 1;
    std::string first;
    bool inFirst = true;
    while (end < last) {
        const char c = r.At(end);
        if (inFirst) {
            if (c == '\n')
                inFirst = false;
            else if (first.size() < 4096)
                first += c;
        }
        if (c == '\n' && !IsContinuationStart(r.At(end + 1))) break;
        ++end;
    }
    if (end >= last && inFirst && r.At(last) != '\n' && first.size() < 4096 && last > s)
        first += r.At(last);
    e.end = end;
    e.timeText = GetLogLineTime(kind, first, e.minutes);
    return e;
}

bool LooksLikeTime(std::string_view t) {
    auto d = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() >= 5 && d(t[0]) && d(t[1]) && d(t[3]) && d(t[4]);
}

std::int64_t SeekLogTime(int fd, std::int64_t size, TLogType kind, std::int32_t from) {
    if (size <= 0) return 0;
    try {
        WindowReader r(fd, size);
        Located lower = LocateLogEntry(r, kind, 0);
        Located upper = LocateLogEntry(r, kind, size - 1);
        if (!LooksLikeTime(upper.timeText) && upper.start != 0)
            upper = LocateLogEntry(r, kind, upper.start - 1);
        if (lower.minutes >= from) return 0;
        if (upper.minutes < from) return size;
        for (int guard = 0; guard < 256 && upper.start > lower.end + 1; ++guard) {
            const std::int64_t mid = lower.end + (upper.start - lower.end) / 2;
            Located e = LocateLogEntry(r, kind, mid);
            if (e.minutes < from)
                lower = e;
            else
                upper = e;
        }
        return upper.start;
    } catch (...) {
        return 0;
    }
}

// How reading one file ended.
enum ReadEnd { reNotRead, reDone, reCapped };

// Reads (or deletes) one file.
ReadEnd ReadLogFile(Reader& rd, const std::string& name, bool deleteFiles) {
    std::error_code ec;
    if (deleteFiles) {
        const bool exists = std::filesystem::is_regular_file(name, ec);
        if (exists) std::filesystem::remove(name, ec);
        return exists ? reDone : reNotRead;
    }
    TBinaryFile f;
    AssignFileName(f, name);
    if (!f.Reset(1, fmOpenRead)) return reNotRead;
    const std::int64_t size = f.FileSize();
    std::int64_t pos = 0;
    if (rd.window) pos = SeekLogTime(f.Handle(), size, rd.kind, rd.from);
    if (pos > 0 && !f.Seek(pos)) pos = 0;
    TBufferedLineReader lines(f, kLineBuffer);
    std::string line;
    bool piece = false, previousPiece = false;
    std::vector<std::string> entry;
    while (lines.ReadLine(line, false, &piece)) {
        // The rest of a line too long for the buffer continues its entry.
        if (previousPiece) line.insert(line.begin(), ' ');
        previousPiece = piece;
        const bool first = !line.empty() && !IsContinuationStart(line[0]);
        if (first) {
            if (!rd.ProcessEntry(entry)) return reDone;
            entry.clear();
            entry.push_back(line);
            if (rd.resultLines >= kMaxLogReaderLines) return reCapped;
        } else {
            entry.push_back(kIndent + line);
        }
    }
    rd.ProcessEntry(entry);
    return reDone;
}

}  // namespace

std::string GetLogLineTime(TLogType kind, std::string_view line, std::int32_t& minutes) {
    std::string text;
    if (kind == ltIMArchive || kind == ltIMPresence) {
        const auto w = Words(line, 1);
        if (!w.empty() && w[0].size() >= 2) text = std::string(w[0].substr(1, w[0].size() - 2));
    } else {
        const auto w = Words(line, 7);
        if (w.size() > 2 && w[2].find(':') != std::string_view::npos)
            text = std::string(w[2]);
        else if (w.size() > 3 && w.size() > 2 && w[2].find('-') != std::string_view::npos)
            text = std::string(w[3]);
        else if (w.size() > 6)
            text = std::string(w[6]);
    }
    minutes = TimeTextMinutes(text);
    return text;
}

std::string ReadLogRecords(TLogType kind, std::string_view fromTime, std::string_view toTime,
                           TDateTime date, std::int32_t skip, std::string_view filter,
                           bool deleteFiles) {
    Reader rd;
    rd.kind = kind;
    rd.skip = skip;
    std::string filterText(filter), fromText(fromTime), toText(toTime);
    switch (kind) {
        case ltIMArchive:
        case ltSIP:
        case ltSpamReport:
        case ltSyncML:
        case ltIMPresence:
        case ltCalDAV:
        case ltLDAP:
        case ltPHPError:
        case ltActiveSync:
        case ltSIPCalls:
            filterText.clear();
            fromText.clear();
            toText.clear();
            break;
        default:
            break;
    }
    std::vector<std::string> terms;
    {
        std::size_t start = 0;
        while (terms.size() < 3 && start <= filterText.size()) {
            std::size_t end = filterText.find(';', start);
            if (end == std::string::npos) end = filterText.size();
            terms.push_back(filterText.substr(start, std::min<std::size_t>(end - start, 127)));
            start = end + 1;
        }
        terms.resize(3);
    }
    rd.term1 = terms[0];
    rd.term2 = terms[1];
    rd.term3 = terms[2];
    rd.sessionMode = !rd.term1.empty() && !rd.term2.empty() && !rd.term3.empty();
    rd.filtered = !rd.term1.empty() || !rd.term2.empty();
    rd.from = ParseHHNN(fromText);
    rd.to = ParseHHNN(toText.empty() ? std::string_view("23:59") : std::string_view(toText));
    rd.window = rd.from != 0 || (rd.to != 1439 && rd.to != 0);

    const TMailServer& s = MailServer();
    std::string name;
    if (kind == ltLDAP) {
        name = InstallFolder() + "ldap/slapd.log";
    } else if (kind == ltPHPError) {
        name = std::string(s.C_System_Storage_Dir_LogPath.view()) + "phperror.log";
    } else if (kind == ltSIPCalls) {
        const std::string file =
            ExpandDateFormats(s.C_System_Services_SIP_CallsFile.view(), '"', date);
        name = Trim(file).empty() ? std::string() : ResolvePath(file, InstallFolder(), false);
    } else {
        GetLogFileName(kind, name, 1, false, false);
        if (!LogKindFilePart(kind).empty())
            name += FormatDateTime("yyyymmdd", date) + ".log";
        else
            name.clear();
    }
    if (Trim(name).empty()) return {};
    if (s.C_System_Logging_General_LogRotation == 0 || kind == ltLDAP || kind == ltPHPError ||
        kind == ltSIPCalls) {
        ReadLogFile(rd, name, deleteFiles);
    } else {
        ReadEnd end = reDone;
        std::int32_t part = 0;
        for (; part < 10000; ++part) {
            end = ReadLogFile(rd, MakeNumberedLogName(name, part), deleteFiles);
            if (end != reDone) break;
        }
        if (part == 0 && end == reNotRead) ReadLogFile(rd, name, deleteFiles);
    }
    if (deleteFiles) return {};
    return rd.result;
}

std::string FormatSenderForLog(std::string_view address) {
    std::string a(address.substr(0, 255));
    if (!a.empty() && a.back() == ';') a.pop_back();
    if (a.empty()) return "<>";
    return a;
}

}  // namespace corvane
