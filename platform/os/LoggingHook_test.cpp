/*
 * Checks what CallLoggingProc answers with no hook and with hooks that accept, refuse or throw,
 * and where the default hook writes. The hook is process-wide, so the fixture saves the installed
 * one and puts it back after each test.
 */
#include "platform/os/LoggingHook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

std::vector<std::string> gSeen;

bool RecordingHook(const char* msg) {
    gSeen.emplace_back(msg);
    return true;
}

bool RefusingHook(const char*) {
    return false;
}

bool ThrowingHook(const char*) {
    throw 1;
}

class LoggingHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = GetLoggingProc();
        gSeen.clear();
    }
    void TearDown() override { SetLoggingProc(saved_); }
    TLoggingProc saved_ = nullptr;
};

TEST_F(LoggingHookTest, ResultIsTheHooksOrFalseWithoutOne) {
    SetLoggingProc(nullptr);
    EXPECT_FALSE(CallLoggingProc("x"));

    SetLoggingProc(RecordingHook);
    EXPECT_TRUE(CallLoggingProc("x"));
    EXPECT_TRUE(CallLoggingProc(""));
    // The explicit length keeps the NUL inside the string; the hook gets a C string and so sees
    // only "a".
    EXPECT_TRUE(CallLoggingProc(std::string("a\0b", 3)));
    EXPECT_EQ(gSeen, (std::vector<std::string>{"x", "", "a"}));

    SetLoggingProc(RefusingHook);
    EXPECT_FALSE(CallLoggingProc("x"));
    SetLoggingProc(ThrowingHook);
    EXPECT_FALSE(CallLoggingProc("x"));
}

TEST_F(LoggingHookTest, DefaultHookWritesToStandardErrorOnly) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The hook writes straight to the descriptor, which the capture redirects, so its output is
    // caught without passing through stdio.
    SetLoggingProc(DefaultLoggingProc);
    EXPECT_TRUE(CallLoggingProc("library missing"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "library missing\n");
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace corvane
