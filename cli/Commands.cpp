#include "cli/Commands.h"

#include <exception>

#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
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
