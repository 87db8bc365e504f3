/*
 * Tests the binding against the libpcre installed on the machine, covering loading, option bits,
 * matching, replacing and the run limits. Names, limits and the loaded library are process-wide,
 * so tests that change them hold a guard that restores the defaults. Match and replace results are
 * compared with those of a Python script fed the same table of cases. The limit tests use patterns
 * that would otherwise run very long or recurse very deep.
 */
#include "net/pcre/PCREBinding.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Works from the destructor so that the defaults return even when an ASSERT leaves the test early.
// Setting the names also releases the library, so the next test starts with no load tried.
struct NamesGuard {
    ~NamesGuard() {
        SetPCRELibraryNames({});
        SetPCREMatchLimits(0, 0);
    }
};

// Lets arbitrary bytes travel in a text line split at blanks: "a$" becomes "6124". An empty string
// becomes "-", since an empty field would vanish in the split.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that a byte such as 0xc3 indexes digits with 12 and 3 and not with a negative
    // number.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The judge: python3's re module answers, per case, whether the pattern is
// found and what the replacement gives under the binding's "$n" rule.
constexpr const char* kJudge = R"PY(
import re, sys
def unhex(t): return b'' if t == '-' else bytes.fromhex(t)
for line in open(sys.argv[1]):
    p, s, r, o = line.split()
    p, s, r, o = unhex(p), unhex(s), unhex(r), int(o)
    flags = (re.I if o & 1 else 0) | (re.M if o & 2 else 0) | (re.S if o & 4 else 0) | (re.X if o & 8 else 0)
    m = re.compile(p, flags).search(s)
    if m is None:
        out = s
    elif b'$' in r:
        out = r
        last = m.lastindex or 0
        # groups up to the last one that took part
        count = max([0] + [i for i in range(1, len(m.groups()) + 1) if m.span(i) != (-1, -1)]) + 1
        for i in range(count):
            g = m.group(i) or b''
            out = out.replace(b'$' + str(i).encode(), g, 1)
    else:
        out = s[:m.start()] + r + s[m.end():]
    print(1 if m else 0, out.hex() or '-')
)PY";

TEST(PCREBindingTest, LoadsTheInstalledLibrary) {
    NamesGuard guard;
    LogCapture log;
    ASSERT_TRUE(LoadPCRE(""));
    EXPECT_TRUE(PCRELoaded());
    EXPECT_NE(PCREEntryPoints().pcre_compile, nullptr);
    EXPECT_NE(PCREEntryPoints().pcre_exec, nullptr);
    EXPECT_NE(PCREEntryPoints().pcre_free, nullptr);
    // The name cannot be loaded, yet the answer is true because a usable library ends the call
    // before any name is tried.
    EXPECT_TRUE(LoadPCRE("libcorvane-test-missing.so"));  // already loaded
    EXPECT_TRUE(log.Messages().empty());
}

TEST(PCREBindingTest, MissingLibraryIsReportedAndEveryMatchFails) {
    NamesGuard guard;
    // Also resets the load state, so the calls below really search even if an earlier test loaded
    // the library.
    SetPCRELibraryNames({"libcorvane-test-missing.so", "libcorvane-test-missing.so.8",
                         "libcorvane-test-missing.so.9"});
    {
        // A given name replaces the first built-in one.
        LogCapture log;
        EXPECT_FALSE(LoadPCRE("libcorvane-test-first.so"));
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"Cannot load one of libraries: libcorvane-test-first.so/"
                                           "libcorvane-test-missing.so.8/"
                                           "libcorvane-test-missing.so.9"});
    }
    {
        LogCapture log;
        // An explicit call searches again after a failure. The message starts with the configured
        // first name, which shows that the name given before was not kept.
        EXPECT_FALSE(LoadPCRE(""));
        EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                      "Cannot load one of libraries: libcorvane-test-missing.so/"
                                      "libcorvane-test-missing.so.8/"
                                      "libcorvane-test-missing.so.9"});
        // The match routines do not try again by themselves.
        EXPECT_EQ(PCRECompile("a", 0), nullptr);
        EXPECT_EQ(PCREExec(nullptr, "a"), 0);
        EXPECT_FALSE(RegExMatch("a", "a", 0));
        EXPECT_EQ(RegExReplace("a", "abc", "x", 0), "abc");
        // Still the one message from LoadPCRE: the four calls above saw the failed state and did
        // not search.
        EXPECT_EQ(log.Messages().size(), 1u);
    }
    // The built-in names: a name that does not load is followed by the
    // numbered names, among which the Debian library is.
    SetPCRELibraryNames({});
    // Passes only where one of the numbered libpcre names is installed.
    EXPECT_TRUE(LoadPCRE("libcorvane-test-first.so"));
}

TEST(PCREBindingTest, OptionBitsMapToThePCREFlags) {
    EXPECT_EQ(PCREOptions(1), PCRE_CASELESS);
    EXPECT_EQ(PCREOptions(2), PCRE_MULTILINE);
    EXPECT_EQ(PCREOptions(4), PCRE_DOTALL);
    EXPECT_EQ(PCREOptions(8), PCRE_EXTENDED);
    EXPECT_EQ(PCREOptions(16), PCRE_UTF8);
    // 15 | 16 sets all five known bits; 0x100 is unknown and must leave no trace.
    EXPECT_EQ(PCREOptions(15 | 16 | 0x100),
              PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL | PCRE_EXTENDED | PCRE_UTF8);
}

TEST(PCREBindingTest, CountedSubjectsAndUTF8Patterns) {
    ASSERT_TRUE(LoadPCRE());
    pcre* afterNul = PCRECompile("b$", 0);
    ASSERT_NE(afterNul, nullptr);
    // The explicit length 3 keeps the NUL and the "b" after it in the subject.
    EXPECT_EQ(PCREExecText(afterNul, std::string_view("a\0b", 3)), 1);
    EXPECT_LT(PCREExec(afterNul, "a\0b"), 1);  // a C string ends at its NUL
    // An empty view has a null data pointer, so this also covers the replacement pointer handed to
    // pcre_exec.
    EXPECT_LT(PCREExecText(afterNul, {}), 1);
    PCREFree(afterNul);

    // A character beyond one byte needs the UTF-8 bit; a subject that is no
    // UTF-8 then never matches.
    EXPECT_EQ(PCRECompile("\\x{0456}", 0), nullptr);
    pcre* cyrillic = PCRECompile("\\x{0456}", 16);
    ASSERT_NE(cyrillic, nullptr);
    // The bytes d1 96 encode U+0456: 0x11 shifted left by six, plus 0x16.
    EXPECT_EQ(PCREExecText(cyrillic, "\xd1\x96"), 1);
    // The byte ff occurs in no valid UTF-8, so the whole subject is refused although the wanted
    // character follows.
    EXPECT_LT(PCREExecText(cyrillic, "\xff\xd1\x96"), 1);
    PCREFree(cyrillic);
}

// The last case has eleven groups, more than the ten pairs RegExReplace has room for, so it takes
// the path where the run returns 0. "$9$1$0" on the digits 12345678901 becomes "$9$112345678901",
// then "$9112345678901", then "9112345678901".
TEST(PCREBindingTest, MatchAndReplaceAgreeWithPython) {
    struct Case {
        std::string pattern, subject, replacement;
        int options;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"abc", "xxabcxx", "Y", 0},
        {"ABC", "xxabcxx", "Y", 0},
        {"ABC", "xxabcxx", "Y", 1},
        {"^b", "a\nb", "-", 0},
        {"^b", "a\nb", "-", 2},
        {"a$", "a\nb", "-", 2},
        {"a.b", "a\nb", "-", 0},
        {"a.b", "a\nb", "-", 4},
        {"a.b", "a\nb", "-", 2},
        {"a b # comment", "xxabyy", "Q", 8},
        {"a b", "xxabyy", "Q", 0},
        {"(\\w+)@(\\w+)\\.com", "mail to john@example.com now", "$2/$1/$0", 0},
        {"(\\w+)-(\\d+)", "id abc-42 end", "$1-$0", 0},
        {"(\\w+)-(\\d+)", "id abc-42 end", "<$1><$1><$2>", 0},
        {"(a)|(b)", "xbx", "[$0][$1][$2]", 0},
        {"(a)(x)?", "ab", "[$1][$2]", 0},
        {"b+", "abbbcbb", "X", 0},
        {"", "abc", "X", 0},
        {"", "abc", "$0!", 0},
        {"x*", "abc", "Z", 0},
        {"[0-9]{3}-[0-9]{4}", "call 555-1234 today", "###", 0},
        {"(?i)viagra", "Buy VIAGRA now", "spam", 0},
        {"\\bcat\\b", "concat cat", "dog", 0},
        {"colou?r", "what colour is it", "$0s", 0},
        {"^Subject: (.*)$", "From: a\nSubject: hello there\nTo: b", "$1", 2},
        {"no match here", "something else", "X", 0},
        {"(a+)(b+)(c+)", "xaabbbcx", "$3$2$1", 0},
        {"caf\xc3\xa9", "un caf\xc3\xa9 noir", "tea", 0},
        {"\\d+", "a1b22c333", "#", 0},
        {"(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)(\\d)", "x12345678901y", "$9$1$0", 0},
    };
    // clang-format on
    TempDir dir;
    // One line per case with pattern, subject, replacement and options, in the order the script
    // unpacks them.
    std::string table;
    for (const Case& c : cases)
        table += Hex(c.pattern) + " " + Hex(c.subject) + " " + Hex(c.replacement) + " " +
                 std::to_string(c.options) + "\n";
    const std::string tablePath = testing::WriteTestFile(dir, "cases.txt", table);
    int rc = -1;
    const std::vector<std::string> lines =
        testing::OutputLines(testing::RunPython(dir, kJudge, {tablePath}, &rc));
    ASSERT_EQ(rc, 0);
    // The script prints one line per case, so equal counts let lines[i] be read as the answer to
    // cases[i].
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("pattern " + c.pattern + " subject " + c.subject);
        // An answer line is the flag, a blank and the hex result, so the result starts at index 2.
        const bool expectMatch = lines[i].substr(0, 1) == "1";
        EXPECT_EQ(RegExMatch(c.pattern.c_str(), c.subject.c_str(), c.options), expectMatch);
        // Compared as hex, which keeps line breaks and non-ASCII bytes readable in a failure
        // message.
        EXPECT_EQ(Hex(RegExReplace(c.pattern, c.subject, c.replacement, c.options)),
                  lines[i].substr(2));
    }
}

TEST(PCREBindingTest, InvalidPatternMatchesNothing) {
    EXPECT_EQ(PCRECompile("(unclosed", 0), nullptr);
    EXPECT_FALSE(RegExMatch("(unclosed", "(unclosed", 0));
    // The range runs backwards, so the pattern does not compile and the subject comes back
    // untouched.
    EXPECT_EQ(RegExReplace("[z-a]", "abc", "x", 0), "abc");
    EXPECT_TRUE(RegExMatch(nullptr, "anything", 0));  // the empty pattern
}

TEST(PCREBindingTest, ExecWithAndWithoutVector) {
    pcre* regex = PCRECompile("(b)(c)?", 0);
    ASSERT_NE(regex, nullptr);
    // The plain 1 stands for any match without a vector, even though this pattern has groups.
    EXPECT_EQ(PCREExec(regex, "abd"), 1);
    EXPECT_LT(PCREExec(regex, "xyz"), 0);
    std::vector<std::int32_t> vector;
    // The match "bc" spans 1 to 3, group 1 spans 1 to 2 and group 2 spans 2 to 3, which makes
    // three pairs. Group 2 is stored in vector[4] and vector[5].
    EXPECT_EQ(PCREExecVector(regex, "abcd", 30, vector), 3);
    ASSERT_EQ(vector.size(), 30u);
    EXPECT_EQ(vector[0], 1);
    EXPECT_EQ(vector[1], 3);
    EXPECT_EQ(vector[4], 2);
    EXPECT_EQ(vector[5], 3);
    // Three integers hold a single pair, and the match needs three. The vector keeps its 30
    // elements, as it is never shrunk.
    EXPECT_EQ(PCREExecVector(regex, "abcd", 3, vector), 0);  // too small for all pairs
    PCREFree(regex);
}

// A pattern with exponential backtracking stops at the step limit.
TEST(PCREBindingTest, CatastrophicPatternStopsAtTheLimit) {
    NamesGuard guard;
    // The "!" makes "$" fail after the run of 40 letters, which the nested repeats can split in
    // 2^39 ways, far beyond the default of 1,000,000 steps.
    const std::string subject = std::string(40, 'a') + "!";
    pcre* regex = PCRECompile("^(a+)+$", 0);
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(PCREExec(regex, subject.c_str()), PCRE_ERROR_MATCHLIMIT);
    PCREFree(regex);
    EXPECT_FALSE(RegExMatch("^(a+)+$", subject.c_str(), 0));
    // A limit error is negative, so the replacement is skipped and the subject returned.
    EXPECT_EQ(RegExReplace("^(a+)+$", subject, "x", 0), subject);
    // A pattern cannot raise the limit itself.
    const std::string raised = "(*LIMIT_MATCH=100000000)^(a+)+$";
    // PCRE lets a pattern lower the caller's match limit but not raise it, so the result must be
    // the same as before.
    regex = PCRECompile(raised.c_str(), 0);
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(PCREExec(regex, subject.c_str()), PCRE_ERROR_MATCHLIMIT);
    PCREFree(regex);
    // A lower limit set by the server stops plain work early.
    SetPCREMatchLimits(10, 0);
    // Fails only because of the ten steps: the same call succeeds below once the defaults are
    // back.
    EXPECT_FALSE(RegExMatch("(a|b)*c", "ababababababababababc", 0));
    SetPCREMatchLimits(0, 0);
    EXPECT_TRUE(RegExMatch("(a|b)*c", "ababababababababababc", 0));
}

// Deep recursion over a long subject in a thread with a small stack (as the
// connection threads have) ends with the recursion limit, not a crash.
TEST(PCREBindingTest, DeepRecursionOnASmallStackStopsAtTheLimit) {
    NamesGuard guard;
    // The step limit out of the way: only the depth bound can stop the run.
    SetPCREMatchLimits(100000000, 0);
    // Carries the input into the thread and the results out, so that the checks run in the test's
    // own thread after the join.
    struct Run {
        // There is no "c" to find, and the repeated group recurses for the letters it takes, so
        // the wanted depth grows with the 200,000 characters.
        std::string subject = std::string(200000, 'a');
        // Starts at 0, which is not the expected error, so a pattern that failed to compile cannot
        // pass the test.
        int result = 0;
        bool matchedShort = false;
    } run;
    // The lambda captures nothing, which is what lets it convert to the function pointer
    // pthread_create takes.
    auto body = [](void* arg) -> void* {
        auto* r = static_cast<Run*>(arg);
        pcre* regex = PCRECompile("^(a|b)*c", 0);
        if (regex != nullptr) {
            r->result = PCREExec(regex, r->subject.c_str());
            // Run on the same small stack, to show that the fitted limit still leaves enough depth
            // for an ordinary match.
            r->matchedShort = PCREExec(regex, "ababc") > 0;
            PCREFree(regex);
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB. After the 64 KiB reserve, less than 196,608 bytes remain for levels; with a frame
    // of 400 bytes, counted as 600, that is under 328 levels.
    pthread_attr_setstacksize(&attr, 262144);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    // The join must come before the checks: it makes the thread's writes visible and keeps run
    // alive while the thread uses it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.result, PCRE_ERROR_RECURSIONLIMIT);
    EXPECT_TRUE(run.matchedShort);
}

}  // namespace
}  // namespace corvane
