/*
 * Turns a text of constant declarations into a table of names, ids and value kinds, and answers
 * lookups on it. One process-wide state holds the base folder, the chosen text and the parsed
 * table. Lookups by name or id reach it through APIVariables, which loads on first use, while the
 * routines that return text call LoadAPIConstants themselves. The built-in text and its own table
 * live in separate statics that a reset leaves alone. The base folder has to be set before the
 * first load, because a loaded table is not searched for again until ResetAPIConstants.
 */
#include "config/APIConstants.h"

#include <cstddef>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

#include "config/ApiConstText.inc"

constexpr std::size_t kCapacityStep = 200;
constexpr std::size_t kMaxNameLength = 127;

struct TAPIConstantsState {
    // Set as the last step of a load, so a load that throws leaves it false and the next call
    // starts over.
    bool Loaded = false;
    // The spans and pointers handed out by the lookups point into this vector; a reset ends them.
    std::vector<TAPIVariable> Table;
    std::string Text;
    std::string Base;
};

TAPIConstantsState& State() {
    static TAPIConstantsState state;
    return state;
}

// The lines of Text split at line feeds; a carriage return stays with its
// line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": a final line feed adds no empty line. The views point into
    // the given text, which must outlive them.
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// The entry of one declaration line; false when the line is none.
bool ParseDeclaration(std::string_view raw, TAPIVariable& entry) {
    if (raw.find('=') == std::string_view::npos || raw.find("//") == std::string_view::npos)
        return false;
    // Lower-casing the whole line lets the kind words match in any case and stores the name in the
    // form FindAPIVariable compares with.
    const std::string line = LowerCase(raw);
    if (line.find("// string") != std::string::npos)
        entry.VarType = ctString;
    else if (line.find("// date") != std::string::npos)
        entry.VarType = ctDate;
    else
        entry.VarType = ctNumber;
    const std::size_t eq = line.find('=');
    entry.Name = Trim(std::string_view(line).substr(0, eq));
    if (entry.Name.size() > kMaxNameLength) entry.Name.resize(kMaxNameLength);
    std::string_view rest = std::string_view(line).substr(eq + 1);
    // A second '=' may stand in the comment: for "x = $0a; // int 1=on" the rest is cut to "$0a;
    // // int 1", and the ';' below leaves "$0a".
    const std::size_t eq2 = rest.find('=');
    if (eq2 != std::string_view::npos) rest = rest.substr(0, eq2);
    std::string value = Trim(rest);
    const std::size_t semi = value.find(';');
    if (semi != std::string::npos) value = Trim(std::string_view(value).substr(0, semi));
    // A '$' anywhere in the value selects hexadecimal, so "$0a" gives 10 and "12" gives 12. The
    // comment has to be cut off before this test, or a '$' in it would decide.
    if (value.find('$') != std::string::npos)
        entry.ID = static_cast<std::int32_t>(HexToInt(value));
    else
        entry.ID = StrToNum(value);
    return true;
}

std::string ChooseConstantsFile(const std::string& base) {
    for (const char* candidate :
         {"api/delphi/apiconst.pas", "apiconst.pas", "../api/apiconst.pas"}) {
        // Joined without a separator: "inst/" gives "inst/apiconst.pas".
        const std::string path = base + candidate;
        if (PathExists(path)) return path;
    }
    return {};
}

}  // namespace

namespace {

// The built-in declarations, unpacked once per process: every program
// reads them at its start, and a sanitizer build's unpacking and parsing
// take a tenth of a short mailadm run.
const std::string& BuiltInText() {
    static const std::string text = ZDecompressStr(Base64Decode(kBuiltInAPIConstants), true);
    return text;
}

}  // namespace

std::string BuiltInAPIConstantsText() {
    return BuiltInText();
}

std::span<const TAPIVariable> BuiltInAPIVariables() {
    // Filled once on the first call and never changed, so this span stays valid across a reset,
    // unlike the one from APIVariables.
    static const std::vector<TAPIVariable> table = [] {
        std::vector<TAPIVariable> entries;
        for (std::string_view line : SplitLines(BuiltInText())) {
            TAPIVariable entry;
            if (ParseDeclaration(line, entry)) entries.push_back(std::move(entry));
        }
        return entries;
    }();
    return table;
}

void LoadAPIConstants() {
    TAPIConstantsState& s = State();
    if (s.Loaded) return;
    const std::string file = ChooseConstantsFile(s.Base);
    // A load that threw may have left entries here; without the clearing they would appear twice.
    s.Table.clear();
    s.Table.reserve(kCapacityStep);
    s.Text.clear();
    if (!file.empty()) s.Text = LoadFileToString(file);
    if (s.Text.empty()) {
        // The built-in text parses to the built-in table.
        s.Text = BuiltInText();
        const std::span<const TAPIVariable> builtIn = BuiltInAPIVariables();
        s.Table.assign(builtIn.begin(), builtIn.end());
        s.Loaded = true;
        return;
    }
    for (std::string_view line : SplitLines(s.Text)) {
        TAPIVariable entry;
        if (!ParseDeclaration(line, entry)) continue;
        if (s.Table.size() == s.Table.capacity()) s.Table.reserve(s.Table.size() + kCapacityStep);
        s.Table.push_back(std::move(entry));
    }
    s.Loaded = true;
}

std::span<const TAPIVariable> APIVariables() {
    // A file without any declaration leaves the table empty but Loaded set, so the call then
    // returns at once and the span is empty.
    if (State().Table.empty()) LoadAPIConstants();
    return State().Table;
}

void SetAPIConstantsBase(std::string_view folder) {
    State().Base = std::string(folder);
}

std::int32_t FindAPIVariable(std::string_view name) {
    const std::span<const TAPIVariable> table = APIVariables();
    const std::string_view given = name.substr(0, std::min<std::size_t>(name.size(), 255));
    if (!given.empty()) {
        // The first character alone decides: "12" is sought as an id, "-1" and "$0a" as names.
        if (given[0] >= '0' && given[0] <= '9') {
            const std::int32_t id = StrToNum(given);
            // Ids repeat between families, so the order of the text decides which entry a number
            // finds.
            for (std::size_t i = 0; i < table.size(); ++i)
                if (table[i].ID == id) return static_cast<std::int32_t>(i);
        } else {
            const std::string lower = LowerCase(given);
            for (std::size_t i = 0; i < table.size(); ++i)
                if (table[i].Name == lower) return static_cast<std::int32_t>(i);
        }
        throw EAPIPropertyNotFound("Property " + std::string(name) + " not found");
    }
    return -1;
}

const TAPIVariable* FindAPIVariableById(std::int32_t id) {
    for (const TAPIVariable& v : APIVariables())
        if (v.ID == id) return &v;
    return nullptr;
}

std::int32_t ResolveAPIVariable(const TAPIName& name, std::int32_t& id, TCommandType& kind,
                                std::optional<TCommandType> valueKind) {
    std::string text;
    // A number takes the same path as its decimal text: 33 becomes "33".
    if (const auto* number = std::get_if<std::int32_t>(&name))
        text = std::to_string(*number);
    else if (const auto* str = std::get_if<std::string>(&name))
        text = *str;
    const std::int32_t index = FindAPIVariable(text);
    if (index >= 0) {
        const TAPIVariable& v = APIVariables()[static_cast<std::size_t>(index)];
        id = v.ID;
        kind = v.VarType;
        return index;
    }
    // Only an unassigned name converts to a number here (0); an empty text
    // does not, and leaves Id and Kind as they are.
    if (std::holds_alternative<std::monostate>(name)) {
        id = 0;
        kind = valueKind.value_or(ctString);
    }
    return index;
}

std::string FindAPIConstantLines(std::string_view mask) {
    LoadAPIConstants();
    // The stars make it a search for Mask anywhere in the line.
    const std::string pattern = '*' + LowerCase(mask) + '*';
    std::string result;
    for (std::string_view line : SplitLines(State().Text)) {
        if (MatchWildcard(LowerCase(line), pattern)) {
            result.append(line);
            result.append("\r\n");
        }
    }
    return result;
}

bool IsRemoteOnlyVariable(std::int32_t id, TCommandSource source) {
    // The same number can belong to several families, so the source picks the list: 8 counts for
    // csAccount but not for csDomain.
    switch (source) {
        case csAccount:
            return id == 8 || id == 224 || id == 259 || id == 260;
        case csDomain:
            return id == 37 || id == 38;
        case csGlobal:
            return (id >= 326 && id <= 331) || (id >= 479 && id <= 482) || id == 4099;
    }
    return false;
}

std::string APIConstantsText() {
    LoadAPIConstants();
    return State().Text;
}

void ResetAPIConstants() {
    TAPIConstantsState& s = State();
    s.Loaded = false;
    s.Table.clear();
    s.Table.shrink_to_fit();
    s.Text.clear();
    // The base goes too, so a caller must set it again before the next load.
    s.Base.clear();
}

}  // namespace corvane
