#include "cli/BatchFiles.h"

#include <cstdint>

#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "platform/rtl/SystemFiles.h"

namespace corvane {

namespace {

// How many batch files may be open inside each other; a file that runs
// itself stops here instead of exhausting the stack.
constexpr std::int32_t kMaxBatchDepth = 16;

// Batch files being run on this thread, the outermost first.
thread_local std::int32_t batchDepth = 0;

class TBatchLevel {
  public:
    TBatchLevel() { ++batchDepth; }
    ~TBatchLevel() { --batchDepth; }
    TBatchLevel(const TBatchLevel&) = delete;
    TBatchLevel& operator=(const TBatchLevel&) = delete;
};

bool IsSeparator(char ch) {
    return static_cast<unsigned char>(ch) < '!';
}

// The assignment form: the first '=' becomes ' "' and a '"' closes the
// line, so that the rest of the line is one value; the dots of the
// variable name (the word before that '=') become '_'. False when the '='
// is the last character, so that no value follows.
bool RewriteAssignment(std::string& text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return true;
    const std::size_t quote = text.find('"');
    if (quote != std::string::npos && quote < eq) return true;
    if (eq + 1 == text.size()) return false;
    std::size_t end = eq;
    while (end > 0 && IsSeparator(text[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !IsSeparator(text[start - 1])) --start;
    for (std::size_t i = start; i < end; ++i)
        if (text[i] == '.') text[i] = '_';
    text.replace(eq, 1, " \"");
    text += '"';
    return true;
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
    std::string text(line);
    if (!RewriteAssignment(text)) return false;
    TParameters args{program.ArgStr(0)};
    std::size_t pos = 0;
    for (std::string token = NextToken(text, pos); !token.empty(); token = NextToken(text, pos)) {
        if (token.size() > kMaxArgLength) token.resize(kMaxArgLength);
        args.push_back(std::move(token));
    }
    if (args.size() < 2) return false;
    program.SetArgs(std::move(args));
    return true;
}

void RunBatchFile(TMailAdm& program, const std::string& fileName, const std::string& prefix) {
    if (batchDepth >= kMaxBatchDepth) {
        program.WriteResult("Batch failed. File " + fileName + " is nested too deeply.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    const TBatchLevel level;
    TTextFile file;
    file.Assign(fileName);
    bool readable = !fileName.empty() && file.Reset();
    if (readable) {
        std::string line;
        while (file.ReadLine(line)) {
            if (line.empty() || line[0] == '[' || line[0] == ';') continue;
            if (ParseBatchLine(program, prefix + line)) program.DispatchCommand();
        }
        // The end of the file, or a read that failed (a folder, an I/O
        // error): the lines after it are not run.
        readable = file.LastError() == 0;
        file.Close();
    }
    if (readable) return;
    program.WriteResult("Batch failed. Can not open file " + fileName + ".", false);
    program.ExitCode = kExitFailed;
}

void BatchCommand(TMailAdm& program, const std::string& fileName, const std::string& prefix) {
    RunBatchFile(program, fileName, prefix);
}

}  // namespace corvane
