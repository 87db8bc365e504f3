#include "cli/Commands.h"

#include <exception>

#include "admin/MailUnit.h"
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

// The run of backslashes at Pos of Text (before End), as CsvQuote wrote it:
// before a '"' each pair stands for one backslash and an odd one left over
// makes that '"' part of the value; elsewhere the backslashes stand as
// they are. Appends the value's characters to Out and returns the position
// of the last character taken (the '"' when it was taken).
std::size_t DecodeBackslashes(std::string_view text, std::size_t pos, std::size_t end,
                              std::string& out) {
    std::size_t run = 0;
    while (pos + run < end && text[pos + run] == '\\') ++run;
    const bool quoteFollows = pos + run < end && text[pos + run] == '"';
    out.append(quoteFollows ? run / 2 : run, '\\');
    if (quoteFollows && run % 2 == 1) {
        out += '"';
        return pos + run;
    }
    return pos + run - 1;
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
    const bool enclosed = value.find(',') != std::string_view::npos;
    std::string out;
    out.reserve(value.size() + 2);
    if (enclosed) out += '"';
    // The backslashes just before the current character: doubled when a
    // quote follows them, so that they do not escape it.
    std::size_t backslashes = 0;
    for (const char ch : value) {
        if (ch == '"') {
            out.append(backslashes, '\\');
            out += "\\\"";
            backslashes = 0;
            continue;
        }
        backslashes = ch == '\\' ? backslashes + 1 : 0;
        out += ch;
    }
    if (enclosed) {
        out.append(backslashes, '\\');
        out += '"';
    }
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

bool ExportLine(TMailAdm& program, std::string_view name, std::int32_t index,
                const TPropertyReader& reader, std::string& line) {
    line = std::string(name) + ",";
    bool exportable = true;
    std::string var, value;
    while (program.NextParam(index, var, value, true)) {
        bool failed = false;
        const std::string shown = ReadGuarded(
            program, [&] { return PropertyDisplayValue(reader, var); }, failed);
        // A line end or a NUL would end or cut the line on import; the
        // listing of a '*' name is no value to import.
        if (var.find('*') == std::string::npos && HasLineBreak(shown)) {
            program.WriteResult("Export failed. " + var + " of " + std::string(name) +
                                    " holds a CR, LF or NUL character.",
                                false);
            program.ExitCode = kExitFailed;
            exportable = false;
        }
        line += CsvQuote(shown);
        line += ',';
    }
    if (!exportable) line.clear();
    return exportable;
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
        // An enclosed field runs to its closing quote, which may stand
        // after ',' of the value.
        std::size_t i = pos;
        bool closed = false;
        if (pos < line.size() && line[pos] == '"') {
            std::string value;
            for (i = pos + 1; i < line.size(); ++i) {
                if (line[i] == '"') {
                    closed = true;
                    break;
                }
                if (line[i] != '\\') {
                    value += line[i];
                    continue;
                }
                i = DecodeBackslashes(line, i, line.size(), value);
            }
            if (closed) {
                field = std::move(value);
                end = line.find(',', i);
                if (end == std::string_view::npos) end = line.size();
                // Anything between the closing quote and the next ',' is
                // kept.
                field.append(line.substr(i + 1, end - i - 1));
            }
        }
        if (!closed) {
            // As it stands up to the next ',', with '\"' for '"' (and the
            // backslashes before it halved).
            for (i = pos; i < end; ++i) {
                if (line[i] != '\\') {
                    field += line[i];
                    continue;
                }
                i = DecodeBackslashes(line, i, end, field);
            }
        }
        fields.push_back(std::move(field));
        if (end >= line.size()) break;
        pos = end + 1;
    }
    return fields;
}

namespace {

// A value the variable Name refused: its message, and exit code 3.
void WriteRefusedProperty(TMailAdm& program, std::string_view name) {
    program.WriteResult("Property " + std::string(name) + " could not be set.", false);
    program.ExitCode = kExitFailed;
}

}  // namespace

bool SetParameters(
    TMailAdm& program, std::int32_t index,
    const std::function<bool(const std::string& name, const std::string& value)>& set,
    bool stopAtRefusal) {
    bool accepted = true;
    std::string name, value;
    while (program.NextParam(index, name, value, false)) {
        if (stopAtRefusal && !accepted) continue;
        // What an export could not write and an import could not read back
        // is not stored either.
        if (HasLineBreak(value)) {
            program.WriteResult("Property " + name + " holds a CR, LF or NUL character.", false);
            program.ExitCode = kExitFailed;
            accepted = false;
            continue;
        }
        if (SetGuarded(program, set, name, value)) continue;
        WriteRefusedProperty(program, name);
        accepted = false;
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
            // A refused value: nothing of the command is saved.
            WriteSaveOutcome(program,
                             SetParameters(program, firstParam, object.Set, false) && object.Save(),
                             subject, "updated");
            break;
        case piDisplay:
            WriteDisplayBlock(program, name, firstParam, object.Reader);
            break;
        case piExport: {
            std::string line;
            if (ExportLine(program, name, firstParam, object.Reader, line))
                program.WriteResult(line, true);
            break;
        }
        default:
            break;
    }
}

bool ReadImportFile(TMailAdm& program, const std::string& fileName, TImportLines& lines) {
    lines.clear();
    TTextFile file;
    bool readable = false;
    std::string problem;
    if (!fileName.empty()) {
        file.Assign(fileName);
        if (file.Reset()) {
            std::string text;
            std::int64_t lineNo = 0;
            for (;;) {
                const TTextFile::TLineRead read =
                    file.ReadBoundedLine(text, kMaxImportLineLength, false);
                if (read == TTextFile::TLineRead::End || read == TTextFile::TLineRead::Failed)
                    break;
                ++lineNo;
                if (read == TTextFile::TLineRead::TooLong) {
                    problem = "Line " + IntToStr(lineNo) + " of " + fileName + " is longer than " +
                              IntToStr(static_cast<std::int64_t>(kMaxImportLineLength)) +
                              " characters.";
                    break;
                }
                if (text.empty()) continue;
                TImportLine line;
                line.LineNo = lineNo;
                // A CR alone is no line end here: it stands inside a value,
                // and so does a NUL; neither can be stored as read.
                if (text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
                    line.Problem = "Line " + IntToStr(lineNo) + " of " + fileName +
                                   " holds a CR or NUL character.";
                else
                    line.Fields = SplitImportFields(text);
                lines.push_back(std::move(line));
            }
            // The end of the file, not a read that failed (a folder, an
            // unreadable file).
            readable = file.LastError() == 0;
            file.Close();
        }
    }
    if (readable && problem.empty()) return true;
    lines.clear();
    if (problem.empty()) problem = "Can not open file " + fileName + ".";
    program.WriteResult("Import failed. " + problem, false);
    program.ExitCode = kExitFailed;
    return false;
}

bool TemplateApplied(TMailAdm& program, bool applied) {
    if (applied || program.TemplateName.empty()) return true;
    program.WriteResult("Template " + program.TemplateName + " not found.", false);
    program.ExitCode = kExitFailed;
    return false;
}

bool ImportLineAccepted(TMailAdm& program, const TImportLine& line) {
    if (line.Problem.empty()) return true;
    program.WriteResult("Import failed. " + line.Problem, false);
    program.ExitCode = kExitFailed;
    return false;
}

std::string ImportField(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string();
}

bool SetImportFields(
    TMailAdm& program, std::int32_t firstParam, const std::vector<std::string>& fields,
    const std::function<bool(const std::string& name, const std::string& value)>& set) {
    bool accepted = true;
    std::string name, unused;
    std::size_t field = 1;
    while (program.NextParam(firstParam, name, unused, true)) {
        if (SetGuarded(program, set, name, ImportField(fields, field++))) continue;
        WriteRefusedProperty(program, name);
        accepted = false;
    }
    return accepted;
}

void CommandNotAvailable(TMailAdm& program, std::string_view objectWord) {
    program.WriteResult("The " + LowerCase(objectWord) + " command is not available in this build.",
                        false);
    program.ExitCode = kExitFailed;
}

}  // namespace corvane
