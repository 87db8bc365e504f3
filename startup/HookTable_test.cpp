#include "startup/HookTable.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The scanner of hook accessors. Its rule, as HookTable.h states it: in a
// header, a function declared as `Type& Name(...)` (then `;` or a body,
// `const` or `noexcept` between) is a hook accessor when Type is THook or
// THookList, a name declared with `using Name = THook<...>` (or
// THookList<...>), or a struct with a member of one of those types.
// Comments and literals do not count.

// Text with comments removed and string and character literals emptied.
std::string StripCommentsAndLiterals(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            out += c;
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
            out += c;
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Words (identifiers and numbers) and single punctuation characters; "::"
// stays one token.
std::vector<std::string> Tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (isWord(c)) {
            const std::size_t start = i;
            while (i < text.size() && isWord(text[i])) ++i;
            tokens.emplace_back(text.substr(start, i - start));
        } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            tokens.emplace_back("::");
            i += 2;
        } else {
            tokens.emplace_back(1, c);
            ++i;
        }
    }
    return tokens;
}

bool IsIdentifier(const std::string& token) {
    return !token.empty() &&
           (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
}

// The index after the bracket that closes the one at Open ('<' with '>',
// '(' with ')', '{' with '}'); tokens.size() when it is not closed.
std::size_t AfterClosing(const std::vector<std::string>& tokens, std::size_t open) {
    const std::string opening = tokens[open];
    const std::string closing = opening == "<" ? ">" : opening == "(" ? ")" : "}";
    std::int32_t depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i] == opening) ++depth;
        if (tokens[i] == closing && --depth == 0) return i + 1;
    }
    return tokens.size();
}

struct TScannedHeader {
    std::string Path;  // from the source root, '/'-separated
    std::vector<std::string> Tokens;
};

TScannedHeader ScanText(std::string path, std::string_view text) {
    return {std::move(path), Tokenize(StripCommentsAndLiterals(text))};
}

// The hook types the headers declare: THook, THookList, their `using`
// names and the structs holding any of them.
std::set<std::string> HookTypes(const std::vector<TScannedHeader>& headers) {
    std::set<std::string> types = {"THook", "THookList"};
    for (const TScannedHeader& h : headers) {
        const auto& t = h.Tokens;
        for (std::size_t i = 0; i + 4 < t.size(); ++i)
            if (t[i] == "using" && IsIdentifier(t[i + 1]) && t[i + 2] == "=" &&
                (t[i + 3] == "THook" || t[i + 3] == "THookList") && t[i + 4] == "<")
                types.insert(t[i + 1]);
    }
    // A struct may hold another struct of hooks: repeat until nothing is new.
    for (bool added = true; added;) {
        added = false;
        for (const TScannedHeader& h : headers) {
            const auto& t = h.Tokens;
            for (std::size_t i = 0; i + 2 < t.size(); ++i) {
                if (t[i] != "struct" || !IsIdentifier(t[i + 1]) || t[i + 2] != "{") continue;
                if (types.count(t[i + 1])) continue;
                const std::size_t end = AfterClosing(t, i + 2);
                for (std::size_t k = i + 3; k < end; ++k) {
                    if (types.count(t[k])) {
                        types.insert(t[i + 1]);
                        added = true;
                        break;
                    }
                }
            }
        }
    }
    return types;
}

// The accessors of one header, by the rule above.
std::set<std::string> AccessorsOf(const TScannedHeader& h, const std::set<std::string>& types) {
    std::set<std::string> names;
    const auto& t = h.Tokens;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!types.count(t[i])) continue;
        if (i > 0 && (t[i - 1] == "::" || t[i - 1] == "." || t[i - 1] == "struct" ||
                      t[i - 1] == "class" || t[i - 1] == "using"))
            continue;
        std::size_t k = i + 1;
        if (k < t.size() && t[k] == "<") k = AfterClosing(t, k);
        if (k + 2 >= t.size() || t[k] != "&" || !IsIdentifier(t[k + 1]) || t[k + 2] != "(")
            continue;
        if (t[k + 1] == "operator") continue;
        std::size_t after = AfterClosing(t, k + 2);
        while (after < t.size() && (t[after] == "const" || t[after] == "noexcept")) ++after;
        if (after < t.size() && (t[after] == ";" || t[after] == "{")) names.insert(t[k + 1]);
    }
    return names;
}

// Every header below Root, skipping hidden folders, build trees (a folder
// holding CMakeCache.txt) and test data.
std::vector<TScannedHeader> ReadSourceHeaders(const fs::path& root) {
    std::vector<TScannedHeader> headers;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        if (it->is_directory()) {
            const std::string name = p.filename().string();
            if (name.starts_with(".") || name == "testdata" || fs::exists(p / "CMakeCache.txt"))
                it.disable_recursion_pending();
            continue;
        }
        if (p.extension() != ".h") continue;
        std::ifstream in(p, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        headers.push_back(ScanText(fs::relative(p, root).generic_string(), text.str()));
    }
    return headers;
}

// (accessor, header) of every accessor of the headers.
std::set<std::pair<std::string, std::string>> DeclaredAccessors(
    const std::vector<TScannedHeader>& headers) {
    const std::set<std::string> types = HookTypes(headers);
    std::set<std::pair<std::string, std::string>> found;
    for (const TScannedHeader& h : headers)
        for (const std::string& name : AccessorsOf(h, types)) found.emplace(name, h.Path);
    return found;
}

// ---------------------------------------------------------------------------

TEST(HookScannerTest, FindsTheAccessorsTheRuleNames) {
    const char* const lib = R"(
        // using TInComment = THook<void()>; TInComment& CommentHook();
        using TPlainHook = THook<bool(std::string_view text)>;
        using TSplitHook =
            THook<void(std::int32_t a,
                       std::int32_t b)>;
        using TListHook = THookList<void(int)>;
        struct TOps {
            THook<int(int)> Read;
        };
        struct TNested {
            TOps Inner;
        };
        struct TPlain {
            int Value;
        };
        TPlainHook& PlainHook();
        TSplitHook& SplitHook() noexcept;
        TListHook& ListHook(TPoint point);
        TOps& Ops();
        TNested& Nested();
        THook<void()>& DirectHook();
        inline TPlainHook& InlineHook() { static TPlainHook h; return h; }
        TPlain& NotAHook();
        void TakesAHook(TPlainHook& hook);
        const char* text = "TPlainHook& InString();";
    )";
    const std::vector<TScannedHeader> headers = {ScanText("x/Lib.h", lib)};
    const auto found = DeclaredAccessors(headers);
    std::set<std::string> names;
    for (const auto& [name, header] : found) {
        EXPECT_EQ(header, "x/Lib.h");
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"PlainHook", "SplitHook", "ListHook", "Ops", "Nested",
                                            "DirectHook", "InlineHook"}));
}

TEST(HookScannerTest, TypesDeclaredInOneHeaderCountInAnother) {
    const std::vector<TScannedHeader> headers = {
        ScanText("a/Types.h", "using TAHook = THook<void()>;"),
        ScanText("b/Use.h", "TAHook& AHook();\nstruct TB { TAHook One; };\nTB& BHooks();"),
    };
    EXPECT_EQ(DeclaredAccessors(headers), (std::set<std::pair<std::string, std::string>>{
                                              {"AHook", "b/Use.h"}, {"BHooks", "b/Use.h"}}));
}

// Every accessor declared in the source tree has a row, and every row names
// an accessor that its header declares.
TEST(HookTableTest, EveryDeclaredHookHasARowAndEveryRowAHook) {
    const auto declared = DeclaredAccessors(ReadSourceHeaders(CORVANE_SOURCE_DIR));
    ASSERT_GT(declared.size(), 50u) << "the scan found too few accessors to be looking at the tree";

    std::set<std::pair<std::string, std::string>> rows;
    for (const THookEntry& e : HookTable()) rows.emplace(e.Name, e.Header);
    for (const auto& [name, header] : declared)
        EXPECT_TRUE(rows.count({name, header}))
            << name << "() of " << header << " has no row in startup/HookTable.cpp";
    for (const auto& [name, header] : rows)
        EXPECT_TRUE(declared.count({name, header}))
            << "the row " << name << " names " << header << ", which declares no such hook";
}

TEST(HookTableTest, RowsAreWellFormed) {
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::map<std::string_view, std::int32_t> wholeRows;
    for (const THookEntry& e : HookTable()) {
        SCOPED_TRACE(std::string(e.Name) + " " + std::string(e.Part));
        EXPECT_TRUE(seen.emplace(e.Name, e.Part).second) << "a second row for the same part";
        EXPECT_FALSE(e.Owner.empty()) << HookStateName(e.State) << " names nobody";
        EXPECT_NE(e.IsSet, nullptr);
        if (e.Part.empty()) ++wholeRows[e.Name];
    }
    // A row for the whole accessor leaves no room for rows of its parts.
    for (const auto& [name, count] : wholeRows) {
        std::int32_t rowsOfName = 0;
        for (const THookEntry& e : HookTable()) rowsOfName += e.Name == name ? 1 : 0;
        EXPECT_EQ(rowsOfName, count) << name;
    }
}

}  // namespace
}  // namespace corvane
