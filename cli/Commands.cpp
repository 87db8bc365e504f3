#include "cli/Commands.h"

#include <exception>

#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "platform/rtl/SystemFiles.h"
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

// Runs Set on one pair; an exception writes its message and sets exit
// code 3. False when Set refused the pair.
bool SetGuarded(TMailAdm& program,
                const std::function<bool(const std::string& name, const std::string& value)>& set,
                const std::string& name, const std::string& value) {
    try {
        return set(name, value);
    } catch (const std::exception& e) {
        program.WriteResult(ExceptionMessage(e), false);
    } catch (...) {
        program.WriteResult("Unknown error.", false);
    }
    program.ExitCode = kExitFailed;
    return true;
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
        // A database id that is no whole number is -1, which the tables
        // handler reports.
        return TablesCommand(program, verb, DecimalNumber(program.ArgStr(l + 3)),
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
        if (!SetGuarded(program, set, name, value)) accepted = false;
    }
    return accepted;
}

std::int32_t DecimalNumber(std::string_view word) {
    if (word.empty() || word.size() > 9 ||
        word.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return StrToNum(word);
}

bool MatchesNameMask(std::string_view text, std::string_view mask) {
    return MatchWildcard(LowerCase(text), LowerCase(mask));
}

bool IsObjectVerb(TProcessItem verb) {
    switch (verb) {
        case piCreate:
        case piImport:
        case piModify:
        case piDisplay:
        case piExport:
        case piDelete:
            return true;
        default:
            return false;
    }
}

void WriteSaveOutcome(TMailAdm& program, bool saved, std::string_view subject,
                      std::string_view done) {
    if (saved) {
        program.WriteResult(std::string(subject) + " " + std::string(done) + ".", false);
        return;
    }
    program.WriteResult(std::string(subject) + " save problem.", false);
    program.ExitCode = kExitFailed;
}

void ObjectVerbBlock(TMailAdm& program, TProcessItem verb, std::string_view noun,
                     std::string_view name, std::int32_t firstParam, const TObjectAccess& object) {
    const std::string subject = std::string(noun) + " " + std::string(name);
    switch (verb) {
        case piModify:
            SetParameters(program, firstParam, object.Set, false);
            WriteSaveOutcome(program, object.Save(), subject, "updated");
            break;
        case piDisplay:
            WriteDisplayBlock(program, name, firstParam, object.Reader);
            break;
        case piExport:
            program.WriteResult(ExportLine(program, name, firstParam, object.Reader), true);
            break;
        default:
            break;
    }
}

bool ReadImportFile(TMailAdm& program, const std::string& fileName, TImportLines& lines) {
    lines.clear();
    TTextFile file;
    bool readable = false;
    if (!fileName.empty()) {
        file.Assign(fileName);
        if (file.Reset()) {
            std::string line;
            while (file.ReadLine(line)) {
                if (line.empty()) continue;
                lines.push_back(SplitImportFields(line));
            }
            // The end of the file, not a read that failed (a folder, an
            // unreadable file).
            readable = file.LastError() == 0;
            file.Close();
        }
    }
    if (readable) return true;
    lines.clear();
    program.WriteResult("Import failed. Can not open file " + fileName + ".", false);
    program.ExitCode = kExitFailed;
    return false;
}

std::string ImportField(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string();
}

void SetImportFields(
    TMailAdm& program, std::int32_t firstParam, const std::vector<std::string>& fields,
    const std::function<bool(const std::string& name, const std::string& value)>& set) {
    std::string name, unused;
    std::size_t field = 1;
    while (program.NextParam(firstParam, name, unused, true))
        SetGuarded(program, set, name, ImportField(fields, field++));
}

void CommandNotAvailable(TMailAdm& program, std::string_view objectWord) {
    program.WriteResult("The " + LowerCase(objectWord) + " command is not available in this build.",
                        false);
    program.ExitCode = kExitFailed;
}

}  // namespace corvane
