#include "cli/BatchFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// How many batch files may be open inside each other.
constexpr std::int32_t kMaxBatchDepth = 16;

// One batch file being run: its name, the line being run and the file's
// identity, so that a file that runs itself is recognised.
struct TBatchFrame {
    std::string FileName;
    std::int64_t LineNo = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// The batch run on this thread: the files open inside each other, the
// outermost first, the commands run so far by all of them, and whether
// the run was stopped at its command limit.
struct TBatchRun {
    std::vector<TBatchFrame> Frames;
    std::int64_t Commands = 0;
    bool Stopped = false;
};

thread_local TBatchRun batchRun;

// Enters one batch file; leaving the outermost ends the run.
class TBatchLevel {
  public:
    explicit TBatchLevel(TBatchFrame frame) { batchRun.Frames.push_back(std::move(frame)); }
    ~TBatchLevel() {
        batchRun.Frames.pop_back();
        if (batchRun.Frames.empty()) batchRun = TBatchRun();
    }
    TBatchLevel(const TBatchLevel&) = delete;
    TBatchLevel& operator=(const TBatchLevel&) = delete;
};

bool IsSeparator(char ch) {
    return static_cast<unsigned char>(ch) < '!';
}

void BatchFailed(TMailAdm& program, const std::string& message) {
    program.WriteResult("Batch failed. " + message, false);
    program.ExitCode = kExitFailed;
}

// "Line <n> of <file>" for the line being run by the innermost file.
std::string CurrentLine() {
    const TBatchFrame& frame = batchRun.Frames.back();
    return "Line " + IntToStr(frame.LineNo) + " of " + frame.FileName;
}

// The first '=' of Line that ends a variable name: one with no '"' before
// it; npos when the line has none.
std::size_t AssignmentSign(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return eq;
    const std::size_t quote = line.find('"');
    if (quote != std::string_view::npos && quote < eq) return std::string_view::npos;
    return eq;
}

}  // namespace

std::string NextToken(std::string_view line, std::size_t& pos) {
    const std::size_t n = line.size();
    for (;;) {
        while (pos < n && IsSeparator(line[pos])) ++pos;
        if (pos + 1 < n && line[pos] == '"' && line[pos + 1] == '"') {
            pos += 2;
            continue;
        }
        break;
    }
    std::string token;
    bool quoted = false;
    while (pos < n) {
        const char ch = line[pos];
        if (ch == '"') {
            quoted = !quoted;
            ++pos;
            continue;
        }
        if (!quoted && IsSeparator(ch)) break;
        token += ch;
        ++pos;
    }
    return token;
}

bool ParseBatchLine(TMailAdm& program, std::string_view line) {
    if (line.empty()) return false;
    std::string head(line);
    std::string value;
    const std::size_t eq = AssignmentSign(line);
    const bool assignment = eq != std::string_view::npos;
    if (assignment) {
        // Nothing after the '=': no value to set.
        if (eq + 1 == line.size()) return false;
        head = std::string(line.substr(0, eq));
        value = std::string(line.substr(eq + 1));
        // The variable name is the word just before the '='.
        std::size_t end = head.size();
        while (end > 0 && IsSeparator(head[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && !IsSeparator(head[start - 1])) --start;
        for (std::size_t i = start; i < end; ++i)
            if (head[i] == '.') head[i] = '_';
    }
    TParameters args{program.ArgStr(0)};
    std::vector<std::size_t> lengths{args[0].size()};
    const auto add = [&args, &lengths](std::string word) {
        lengths.push_back(word.size());
        if (word.size() > kMaxArgLength) word.resize(kMaxArgLength);
        args.push_back(std::move(word));
    };
    std::size_t pos = 0;
    for (std::string token = NextToken(head, pos); !token.empty(); token = NextToken(head, pos))
        add(std::move(token));
    // The value as written, quotes and blanks included.
    if (assignment) add(std::move(value));
    if (args.size() < 2) return false;
    program.SetArgs(std::move(args), std::move(lengths));
    return true;
}

void RunBatchFile(TMailAdm& program, const std::string& fileName, const std::string& prefix) {
    if (batchRun.Stopped) return;
    if (static_cast<std::int32_t>(batchRun.Frames.size()) >= kMaxBatchDepth) {
        BatchFailed(program, "File " + fileName + " is nested too deeply.");
        return;
    }
    TBatchFrame frame;
    frame.FileName = fileName;
    struct stat info {};
    if (!fileName.empty() && ::stat(fileName.c_str(), &info) == 0) {
        frame.Device = info.st_dev;
        frame.Inode = info.st_ino;
        for (const TBatchFrame& open : batchRun.Frames) {
            if (open.Inode == 0 || open.Device != info.st_dev || open.Inode != info.st_ino)
                continue;
            // It would run itself again and again.
            BatchFailed(program,
                        CurrentLine() + " runs " + fileName + ", which is already running.");
            return;
        }
    }
    const TBatchLevel level(frame);
    TTextFile file;
    file.Assign(fileName);
    bool readable = !fileName.empty() && file.Reset();
    if (readable) {
        std::string line;
        for (;;) {
            const TTextFile::TLineRead read = file.ReadBoundedLine(line, kMaxBatchLineLength, true);
            if (read == TTextFile::TLineRead::End || read == TTextFile::TLineRead::Failed) break;
            ++batchRun.Frames.back().LineNo;
            if (read == TTextFile::TLineRead::TooLong) {
                BatchFailed(program, CurrentLine() + " is longer than " +
                                         IntToStr(static_cast<std::int64_t>(kMaxBatchLineLength)) +
                                         " characters.");
                break;
            }
            if (line.empty() || line[0] == '[' || line[0] == ';') continue;
            if (line.find('\0') != std::string::npos) {
                BatchFailed(program, CurrentLine() + " holds a NUL character.");
                continue;
            }
            if (!ParseBatchLine(program, prefix + line)) continue;
            if (++batchRun.Commands > program.BatchCommandLimit) {
                BatchFailed(program, CurrentLine() + " goes past " +
                                         IntToStr(program.BatchCommandLimit) +
                                         " commands in one run.");
                batchRun.Stopped = true;
            }
            if (batchRun.Stopped) break;
            program.DispatchCommand();
            if (batchRun.Stopped) break;
        }
        // The end of the file, or a read that failed (a folder, an I/O
        // error): the lines after it are not run.
        readable = file.LastError() == 0;
        file.Close();
    }
    if (readable) return;
    BatchFailed(program, "Can not open file " + fileName + ".");
}

void BatchCommand(TMailAdm& program, const std::string& fileName, const std::string& prefix) {
    RunBatchFile(program, fileName, prefix);
}

}  // namespace corvane
