#include "cli/Commands.h"

#include <exception>
#include <fstream>

#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The message of an exception raised by an object's method.
std::string ExceptionMessage(const std::exception& e) {
    return e.what();
}

// Runs Read; an exception writes its message and sets exit code 3, and the
// value is then ''.
std::string ReadGuarded(TMailAdm& program, const std::function<std::string()>& read, bool& failed) {
    failed = false;
    try {
        return read();
    } catch (const std::exception& e) {
        program.WriteResult(ExceptionMessage(e), false);
    } catch (...) {
        program.WriteResult("Unknown error.", false);
    }
    program.ExitCode = kExitFailed;
    failed = true;
    return std::string();
}

// A database id word: its value when it is a whole decimal number, else -1
// (the tables handler reports it).
std::int32_t ReadDatabaseId(std::string_view word) {
    if (word.empty() || word.size() > 9 ||
        word.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return StrToNum(word);
}

}  // namespace

TProcessItem ParseVerb(std::string_view word) {
    const std::string w = UpperCase(word);
    if (w == "MODIFY" || w == "SET") return piModify;
    if (w == "DISPLAY" || w == "LIST" || w == "GET") return piDisplay;
    if (w == "CHECK" || w == "VALIDATE") return piValidate;
    if (w == "DELETE") return piDelete;
    if (w == "CREATE" || w == "NEW" || w == "ADD") return piCreate;
    if (w == "SEARCH") return piSearch;
    if (w == "IMPORT") return piImport;
    if (w == "UPGRADE") return piUpgrade;
    if (w == "FILE") return piFile;
    if (w == "EXPORT") return piExport;
    return piDisplay;
}

void DispatchCommand(TMailAdm& program) {
    const std::int32_t l = program.LastOptionIndex;
    const TProcessItem verb = ParseVerb(program.ArgStr(l + 1));
    std::string objectWord = UpperCase(program.ArgStr(l + 2));
    if (objectWord.size() > kMaxArgLength) objectWord.resize(kMaxArgLength);

    if (verb == piSearch) return SearchCommand(program, objectWord);
    if (verb == piUpgrade) return UpgradeCommand(program, objectWord);

    if (objectWord == "ACCOUNT") return AccountCommand(program, verb, program.ArgStr(l + 3), 4);
    if (objectWord == "REMOTEACCOUNT")
        return RemoteAccountCommand(program, verb, program.ArgStr(l + 3), 4);
    if (objectWord == "DOMAIN") return DomainCommand(program, verb, program.ArgStr(l + 3), 4);
    if (objectWord == "TABLES")
        return TablesCommand(program, verb, ReadDatabaseId(program.ArgStr(l + 3)),
                             program.ArgStr(l + 4));
    if (objectWord == "SYSTEM") return SystemCommand(program, verb, 3);
    if (objectWord == "USERSTATISTICS")
        return UserStatisticsCommand(program, program.ArgStr(l + 3), program.ArgStr(l + 4),
                                     program.ArgStr(l + 5));
    if (objectWord == "SERVICE") return ServiceCommand(program, verb, program.ArgStr(l + 3), 4);
    if (objectWord == "BACKUP") return BackupCommand(program, verb, program.ArgStr(l + 3), 4);
    if (objectWord == "STORAGE") return StorageCommand(program, verb, program.ArgStr(l + 3), 4);
    if (verb == piFile) {
        if (objectWord == "BATCH")
            BatchCommand(program, program.ArgStr(l + 3), program.ArgStr(l + 4));
        return;
    }
    program.WriteResult("Parameters error.", false);
    program.ExitCode = kExitParameters;
}

std::string CsvQuote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (const char ch : value) {
        if (ch == '"') out += '\\';
        out += ch;
    }
    if (value.find(',') != std::string_view::npos) out = '"' + out + '"';
    return out;
}

bool IsWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

std::string PropertyDisplayValue(const TPropertyReader& reader, std::string_view name) {
    if (name.find('*') != std::string_view::npos) return "\r\n" + reader.GetAll(name);
    return reader.Get(name);
}

void WritePropertyLines(TMailAdm& program, std::int32_t index, const TPropertyReader& reader) {
    std::string name, value;
    while (program.NextParam(index, name, value, true)) {
        bool failed = false;
        const std::string shown = ReadGuarded(
            program, [&] { return PropertyDisplayValue(reader, name); }, failed);
        if (!failed) program.WriteResult(name + ": " + shown, true);
    }
}

std::string ExportLine(TMailAdm& program, std::string_view name, std::int32_t index,
                       const TPropertyReader& reader) {
    std::string line = std::string(name) + ",";
    std::string var, value;
    while (program.NextParam(index, var, value, true)) {
        bool failed = false;
        line += CsvQuote(ReadGuarded(
            program, [&] { return PropertyDisplayValue(reader, var); }, failed));
        line += ',';
    }
    return line;
}

void WriteDisplayBlock(TMailAdm& program, std::string_view name, std::int32_t index,
                       const TPropertyReader& reader) {
    program.WriteResult(name, true);
    WritePropertyLines(program, index, reader);
    program.WriteResult("", true);
}

bool ReadImportLines(std::string_view fileName, std::vector<std::string>& lines) {
    lines.clear();
    if (fileName.empty() || !FileExists(fileName)) return false;
    std::ifstream in{std::string(fileName), std::ios::binary};
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return !in.bad();
}

std::vector<std::string> SplitImportFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::string field;
        std::size_t end = line.find(',', pos);
        if (end == std::string_view::npos) end = line.size();
        // An enclosed field: its closing quote is the first '"' that is not
        // part of an escaped '\"'.
        std::size_t close = std::string_view::npos;
        if (pos < line.size() && line[pos] == '"') {
            for (std::size_t i = pos + 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
                    ++i;
                } else if (line[i] == '"') {
                    close = i;
                    break;
                }
            }
        }
        std::size_t from = pos;
        std::size_t to = end;
        if (close != std::string_view::npos) {
            from = pos + 1;
            to = close;
            end = line.find(',', close);
            if (end == std::string_view::npos) end = line.size();
        }
        for (std::size_t i = from; i < to; ++i) {
            if (line[i] == '\\' && i + 1 < to && line[i + 1] == '"') ++i;
            field += line[i];
        }
        // Anything between the closing quote and the next ',' is kept.
        if (close != std::string_view::npos) field.append(line.substr(close + 1, end - close - 1));
        fields.push_back(std::move(field));
        if (end >= line.size()) break;
        pos = end + 1;
    }
    return fields;
}

bool SetParameters(
    TMailAdm& program, std::int32_t index,
    const std::function<bool(const std::string& name, const std::string& value)>& set,
    bool stopAtRefusal) {
    bool accepted = true;
    std::string name, value;
    while (program.NextParam(index, name, value, false)) {
        if (stopAtRefusal && !accepted) continue;
        try {
            if (!set(name, value)) accepted = false;
        } catch (const std::exception& e) {
            program.WriteResult(ExceptionMessage(e), false);
            program.ExitCode = kExitFailed;
        } catch (...) {
            program.WriteResult("Unknown error.", false);
            program.ExitCode = kExitFailed;
        }
    }
    return accepted;
}

void CommandNotAvailable(TMailAdm& program, std::string_view objectWord) {
    program.WriteResult("The " + LowerCase(objectWord) + " command is not available in this build.",
                        false);
    program.ExitCode = kExitFailed;
}

}  // namespace corvane
