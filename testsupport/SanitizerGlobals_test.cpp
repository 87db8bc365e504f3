// The sanitizer build registers with AddressSanitizer only the globals that
// code can reach (cmake/sanitizer_globals.cpp). These cases make sure that
// it still stops a program that reads past a global of each kind, and that
// the checks whose records it leaves out still report their faults.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)

namespace corvane::testing {

// Globals of the kinds the compiler describes to the sanitizer: one that
// other files could name, one of this file's own, and a function's static.
extern char sanitizerGlobalsPublicArray[24];
char sanitizerGlobalsPublicArray[24] = "a global of the program";

namespace {

char fileArray[24] = "a global of this file";

char* FunctionArray() {
    static char array[24] = "a function's static";
    return array;
}

// Read through a volatile index, so the compiler cannot tell.
int ReadPast(const char* array, int size) {
    volatile int index = size;
    return array[index];
}

int AddOne(int value) {
    volatile int one = 1;
    return value + one;
}

TEST(SanitizerGlobalsTest, FaultsAtGlobalsAndTheChecksWithoutRegisteredRecordsStillStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::function<int()> fault;
        std::string report;
    };
    const Case cases[] = {
        {"past a global of this file", [] { return ReadPast(fileArray, sizeof fileArray); },
         "global-buffer-overflow"},
        {"past a global of the program",
         [] { return ReadPast(sanitizerGlobalsPublicArray, sizeof sanitizerGlobalsPublicArray); },
         "global-buffer-overflow"},
        {"past a function's static", [] { return ReadPast(FunctionArray(), 24); },
         "global-buffer-overflow"},
        {"past a string literal", [] { return ReadPast("a literal", sizeof "a literal"); },
         "global-buffer-overflow"},
        // UndefinedBehaviorSanitizer's report reads the check's record.
        {"a signed overflow", [] { return AddOne(INT_MAX); },
         "SanitizerGlobals_test.cpp:[0-9]+:[0-9]+: runtime error: signed integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.fault(), c.report);
    }
}

}  // namespace
}  // namespace corvane::testing

#endif
