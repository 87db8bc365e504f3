/*
 * Runs each host helper over a table of input and expected output. GetUrlHost and GetMainDomain
 * return a new string, while CleanHostName rewrites its argument.
 */
#include "platform/text/HostNames.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Case {
    std::string in, out;
};

TEST(HostNamesTest, GetUrlHost) {
    // Only the first '@' ends the user part, so "a@b@c" leaves "b@c". Text without "//" has no
    // host.
    const Case cases[] = {
        {"http://u:p@h:81/x", "h:81"},
        {"https://example.com", "example.com"},
        {"//a/b", "a"},
        {"http://a@b@c/", "b@c"},
        {"ftp://host/path//more", "host"},
        {"host/path", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetUrlHost(c.in), c.out) << c.in;
}

TEST(HostNamesTest, GetMainDomain) {
    // "co.uk" counts as one suffix, so three labels stay, but "notco.uk" must not match it.
    const Case cases[] = {
        {"x1.y2.z3.co.uk", "z3.co.uk"},
        {"a.b.c.zz", "c.zz"},
        {"HTTP://Mail.Host.Zz:8080/x", "host.zz"},
        {"localhost", "localhost"},
        {"example.com", "example.com"},
        {"x.co.uk", "x.co.uk"},
        {"co.uk", "co.uk"},
        {"www.shop.com.au", "shop.com.au"},
        {"www.notco.uk", "notco.uk"},
        {"user@mail.example.com", "example.com"},
        {"www.example.com.", "example.com"},
        {"www.example.com/?q=1", "example.com"},
        {"a_b.example.com", "example.com"},
        {"mail.example-com", "example.com"},
        {"a..b...c", "b.c"},
        {" http:// www.a.b ", "a.b"},
        {"X", "x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMainDomain(c.in), c.out) << c.in;
}

TEST(HostNamesTest, CleanHostName) {
    // A hyphen survives only before the last dot: "my-host.ex-ample" becomes "my-host.ex.ample".
    const Case cases[] = {
        {"a_b!c.d", "a.b.c.d"},   {"my-host.ex-ample", "my-host.ex.ample"},
        {"my-host", "my.host"},   {"my-host.example", "my-host.example"},
        {"a..b", "a.b"},          {"..a..", ".a."},
        {"h\xC3\xA9.de", "h.de"}, {"", ""},
    };
    for (const auto& c : cases) {
        // CleanHostName edits in place, so it gets a copy of the const case.
        std::string host = c.in;
        CleanHostName(host);
        EXPECT_EQ(host, c.out) << c.in;
    }
}

}  // namespace
}  // namespace corvane
