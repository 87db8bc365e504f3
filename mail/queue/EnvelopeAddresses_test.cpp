#include "mail/queue/EnvelopeAddresses.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(EnvelopeAddresses, RecipientAt) {
    struct Case {
        const char* list;
        std::int32_t index;
        const char* address;
    };
    const Case cases[] = {
        {"a;b;", 0, "a"},     {"a;b;", 1, "b"}, {"a;b;", 2, ""},
        {" a ; b ;", 1, "b"}, {"a;;c;", 1, ""}, {"a;;c;", 2, "c"},
        {"", 0, ""},          {"a;b;", -1, ""}, {"<x@y> NOTIFY=NEVER;", 0, "<x@y> NOTIFY=NEVER"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetRecipientAt(c.list, c.index), c.address) << c.list << " " << c.index;
}

TEST(EnvelopeAddresses, SourceRoutes) {
    struct Case {
        const char* address;
        bool route;
        const char* rest;
        const char* host;
    };
    const Case cases[] = {
        {"<@hop1,@hop2:user@example.org>", true, "<@hop2:user@example.org>", "hop1"},
        {"<@hop2:user@example.org>", true, "<user@example.org>", "hop2"},
        {"@relay.example.net:user@example.org", true, "<user@example.org>", "relay.example.net"},
        {"<@[192.0.2.1]:user@example.org> NOTIFY=NEVER", true, "<user@example.org>", "192.0.2.1"},
        {"<@relay#2525:u@d>", true, "<u@d>", "relay:2525"},
        {"<@ relay :u@d>", true, "<u@d>", "relay"},
        // A blank before the first ',' makes ':' the separator.
        {"<@a b,c:u@d>", true, "<u@d>", "a b,c"},
        {"<user@example.org>", false, "<user@example.org>", "keep"},
        {"<@hop.example.org>", false, "<@hop.example.org>", "keep"},
        {"<@hop> x:y", false, "<@hop> x:y", "keep"},
        {"", false, "", "keep"},
        {"<", false, "<", "keep"},
    };
    for (const Case& c : cases) {
        std::string address = c.address;
        std::string host = "keep";
        EXPECT_EQ(ExtractSourceRoute(address, host), c.route) << c.address;
        EXPECT_EQ(address, c.rest) << c.address;
        EXPECT_EQ(host, c.host) << c.address;
    }
}

TEST(EnvelopeAddresses, CommandArguments) {
    struct Case {
        const char* line;
        bool recipient;
        const char* address;
    };
    const Case cases[] = {
        {"MAIL FROM:<john@example.com> SIZE=100", false, "<john@example.com>"},
        {"mail from: <john@example.com>", false, "<john@example.com>"},
        {"MAIL FROM:<>", false, "<>"},
        {"RCPT TO:<jane@example.org> NOTIFY=SUCCESS,FAILURE", true, "<jane@example.org>"},
        {"RCPT TO:Jane Doe <jane@example.org>", true, "<jane@example.org>"},
        {"RCPT TO:jane@example.org", true, "jane@example.org"},
        {"RCPT TO:<@relay:jane@example.org>", true, "<@relay:jane@example.org>"},
        {"RCPT TO:<jane@example.org>", false, ""},
        {"NOOP", true, ""},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseEnvelopeArgument(c.line, c.recipient), c.address) << c.line;
    const std::string longLine = "RCPT TO:<" + std::string(400, 'a') + "@example.org>";
    EXPECT_EQ(ParseEnvelopeArgument(longLine, true).size(), 255u);
}

}  // namespace
}  // namespace corvane
