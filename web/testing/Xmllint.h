// For the tests of the web routines' XML files: xmllint as the independent
// reader.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "testsupport/ToolOutput.h"

namespace corvane::testing {

// What xmllint's XPath expression Expr gives for File (without the final
// line feed); a failure of xmllint fails the test.
inline std::string XmllintXPath(const std::string& file, const std::string& expr) {
    int code = -1;
    const std::string out =
        ToolOutput("xmllint --xpath " + ShellQuote(expr) + " " + ShellQuote(file) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << expr << ": " << out;
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

// Fails the test unless xmllint reads File as well-formed XML.
inline void ExpectXmllintWellFormed(const std::string& file) {
    int code = -1;
    const std::string out = ToolOutput("xmllint --noout " + ShellQuote(file) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << file << ": " << out;
}

}  // namespace corvane::testing
