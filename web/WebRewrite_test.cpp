/*
 * Runs the flag parser, the variable lookup and the rule engine over tables of cases. The fixture
 * gives the global web settings one empty site; a test puts its rules in that site's list, then
 * calls ApplyRewriteRules with index 0 and checks the rewritten URL, the redirect text, the
 * forbidden flag and the request head. The rules are global state, as are the matcher's limits, so
 * both are reset after each test.
 */
#include "web/WebRewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/WebSettings.h"
#include "net/pcre/PCREBinding.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {
namespace {

// Holds no data of its own: the rules live in the global settings, where ApplyRewriteRules finds
// them by site index.
class WebRewriteTest : public ::testing::Test {
  protected:
    // A failed LoadPCRE ends the set-up at once and GoogleTest then skips the test body. The site
    // is added after the clearing, which would remove it again.
    void SetUp() override {
        ASSERT_TRUE(LoadPCRE());
        ClearWebSettings(false);
        WebSettings().Sites.emplace_back();
    }
    // Runs after a failed test too, so neither its rules nor a match limit it set reaches the next
    // test.
    void TearDown() override {
        ClearWebSettings(false);
        SetPCREMatchLimits(0, 0);
    }
    // Replaces the whole list of site 0, so a test may call it repeatedly without rules piling up.
    void SetRules(const std::vector<TWebRewrite>& rules) {
        WebSettings().Sites[0].REDIRECT = rules;
    }
};

TEST_F(WebRewriteTest, FlagWords) {
    struct Case {
        const char* to;
        const char* normalised;
        bool redirect, last, forbidden, chain;
        std::int32_t status;
        const char* variable;
    };
    // In the r=abc row the second word "[r=abc,F]" loses its brackets, is lower-cased and becomes
    // ",r=abc,f,". The redirect flag is still set although "abc" is no number, and the status
    // stays 0.
    const Case cases[] = {
        {"/x [R=301,L]", ",r=301,l,", true, true, false, false, 301, ""},
        {"/webmail/ [R]", ",r,", true, false, false, false, 0, ""},
        {"/x", "", false, true, false, false, 0, ""},  // no flag word: last
        {"/x   [r=abc,F]", ",r=abc,f,", true, false, true, false, 0, ""},
        {"- [C,V=http_user_agent]", ",c,v=http_user_agent,", false, false, false, true, 0,
         "http_user_agent"},
    };
    for (const Case& c : cases) {
        const TRewriteFlags f = ParseRewriteFlags(c.to);
        EXPECT_EQ(f.Normalised, c.normalised) << c.to;
        EXPECT_EQ(f.Redirect, c.redirect) << c.to;
        EXPECT_EQ(f.Last, c.last) << c.to;
        EXPECT_EQ(f.Forbidden, c.forbidden) << c.to;
        EXPECT_EQ(f.Chain, c.chain) << c.to;
        EXPECT_EQ(f.Status, c.status) << c.to;
        EXPECT_EQ(f.VariableName, c.variable) << c.to;
    }
}

TEST_F(WebRewriteTest, RequestVariables) {
    // The two blanks before curl/8 and the one after it are there to show that a header value
    // comes back trimmed.
    const std::string head =
        "GET /a?b HTTP/1.1\r\nHost: example.com:8080\r\nUser-Agent:  curl/8 \r\n"
        "Referer: http://ref/\r\n\r\n";
    const TRewriteRequest r{"example.com:8080", "10.1.2.3", false};
    // The port is cut from http_host, and the upper-case HTTP_HOST yields nothing because names
    // are compared with their case.
    const std::pair<const char*, const char*> cases[] = {
        {"http_user_agent", "curl/8"},
        {"http_referer", "http://ref/"},
        {"http_host", "example.com"},
        {"the_request", "GET /a?b HTTP/1.1"},
        {"remote_ip", "10.1.2.3"},
        {"http_method", "GET"},
        {"HTTP_HOST", ""},
        {"other", ""},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(GetRewriteVariable(name, head, r), value) << name;
}

// The worked examples, one rule list per case.
TEST_F(WebRewriteTest, RuleListsOnARequest) {
    struct Case {
        const char* what;
        std::vector<TWebRewrite> rules;
        const char* url;
        bool ssl;
        bool matched;
        const char* newURL;
        const char* redirect;
        bool forbidden;
    };
    const Case cases[] = {
        {"the default rule redirects / and is not last",
         {{"^/$", "/webmail/ [R]", true}, {"^/$", "/later/ [R]", true}},
         "/",
         false,
         true,
         "/",
         "/later/",
         false},
        {"a rule without a flag word is final",
         {{"^/a$", "/b", true}, {"^/b$", "/c", true}},
         "/a",
         false,
         true,
         "/b",
         "",
         false},
        {"'-' with F forbids without changing the URL",
         {{"^/secret", "- [F]", true}},
         "/secret/x",
         false,
         true,
         "/secret/x",
         "",
         true},
        {"a non-matching forbidden rule leaves the request alone",
         {{"^/secret", "- [F]", true}},
         "/public",
         false,
         false,
         "/public",
         "",
         false},
        {"r=301 puts the status after a line feed",
         {{"^/old$", "/new [R=301,L]", true}, {"^/old$", "/never [R]", true}},
         "/old",
         false,
         true,
         "/old",
         "/new\n301",
         false},
        {"a failed chained rule skips the next chained one",
         {{"^/x", "/r1 [C]", true}, {"^/y", "/r2 [C]", true}, {"^/y", "/r3 [L]", true}},
         "/y",
         false,
         true,
         "/r3",
         "",
         false},
        {"groups of the match fill the target",
         {{"^/user/([a-z]+)/(.*)$", "/u.php?name=$1&p=$2 [L]", true}},
         "/user/bob/a/b",
         false,
         true,
         "/u.php?name=bob&p=a/b",
         "",
         false},
        {"plain /old/* to /new/*",
         {{"/old/*", "/new/*", false}},
         "/old/a/b",
         false,
         true,
         "/old/a/b",
         "http://example.com:8080/new/a/b",
         false},
        {"plain /old/* to /new* puts a '/' between",
         {{"/old/*", "/new*", false}},
         "/old/a/b",
         false,
         true,
         "/old/a/b",
         "http://example.com:8080/new/a/b",
         false},
        {"plain /old/* to /new drops the tail",
         {{"/old/*", "/new", false}},
         "/old/a/b",
         true,
         true,
         "/old/a/b",
         "https://example.com:8080/new",
         false},
        {"the first matching plain rule ends the list",
         {{"/a", "http://one/", false}, {"/a", "http://two/", false}},
         "/a/b",
         false,
         true,
         "/a/b",
         "http://one/",
         false},
        {"a host pattern with a port in HostPort",
         {{"example.com*", "http://other.test*", false}},
         "/p/q",
         false,
         true,
         "/p/q",
         "http://other.test/p/q",
         false},
        {"an https pattern never matches plain http",
         {{"https://example.com*", "/x", false}},
         "/p",
         false,
         false,
         "/p",
         "",
         false},
        {"an https pattern matches over TLS",
         {{"https://example.com*", "/x", false}},
         "/p",
         true,
         true,
         "/p",
         "https://example.com:8080/x",
         false},
        {"an invalid pattern never matches",
         {{"(", "/x", true}, {"^/p", "/y", true}},
         "/p",
         false,
         true,
         "/y",
         "",
         false},
    };
    const TRewriteRequest request{"example.com:8080", "127.0.0.1", false};
    for (const Case& c : cases) {
        SetRules(c.rules);
        TRewriteRequest r = request;
        r.IsSSL = c.ssl;
        // The stale redirect text and the true forbidden flag below prove that the call resets
        // both, even when no rule matches.
        std::string url = c.url, redirect = "stale";
        std::string head = "GET " + url + " HTTP/1.1\r\nHost: example.com:8080\r\n\r\n";
        bool forbidden = true;
        EXPECT_EQ(ApplyRewriteRules(0, r, head, url, redirect, forbidden), c.matched) << c.what;
        EXPECT_EQ(url, c.newURL) << c.what;
        EXPECT_EQ(redirect, c.redirect) << c.what;
        EXPECT_EQ(forbidden, c.forbidden) << c.what;
        // The request line follows a rewritten URL.
        EXPECT_EQ(head.rfind("GET " + url + " HTTP/1.1\r\n", 0), 0u) << c.what << head;
    }
}

// A variable rule's groups come from its match against the variable: the
// URL is never compiled, so a URL full of pattern characters is harmless.
TEST_F(WebRewriteTest, VariableRuleGroupsComeFromTheVariable) {
    // On Mozilla/5.0 the digits stop at the dot, so $1 is "5" and $0 is "Mozilla/5". The target
    // /ua$1$0 becomes /ua5Mozilla/5.
    SetRules({{"^Mozilla/(\\d+)", "/ua$1$0 [V=http_user_agent,L]", true}});
    const TRewriteRequest r{"h", "127.0.0.1", false};
    // All three URLs must give the same result. The last has groups of its own, (a) and (b), which
    // must not end up in $1.
    for (const char* url : {"/x", "/((((", "/(a)(b)"}) {
        std::string u = url, redirect;
        std::string head =
            std::string("GET ") + url + " HTTP/1.1\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
        bool forbidden = false;
        EXPECT_TRUE(ApplyRewriteRules(0, r, head, u, redirect, forbidden)) << url;
        EXPECT_EQ(u, "/ua5Mozilla/5") << url;
    }
    // Another agent: no match, nothing changes.
    std::string u = "/x", redirect;
    std::string head = "GET /x HTTP/1.1\r\nUser-Agent: curl\r\n\r\n";
    bool forbidden = false;
    EXPECT_FALSE(ApplyRewriteRules(0, r, head, u, redirect, forbidden));
    EXPECT_EQ(u, "/x");
}

// A subject that makes a nested pattern backtrack without end is stopped by
// the match limit: the rule does not match and the next one is tried.
TEST_F(WebRewriteTest, PathologicalSubjectStopsAtTheMatchLimit) {
    // The limit has to be set before the rules are applied; TearDown takes it back.
    SetPCREMatchLimits(100000, 0);
    SetRules({{"^/(a+)+$", "/evil [L]", true}, {"^/a", "/ok [L]", true}});
    const TRewriteRequest r{"h", "127.0.0.1", false};
    // The nested pattern can split 64 letters in 2^63 ways, and the final '!' makes its '$' fail
    // for each of them. The second rule needs just the leading /a, so it still matches this URL.
    std::string url = "/" + std::string(64, 'a') + "!", redirect;
    std::string head = "GET " + url + " HTTP/1.1\r\n\r\n";
    bool forbidden = false;
    EXPECT_TRUE(ApplyRewriteRules(0, r, head, url, redirect, forbidden));
    EXPECT_EQ(url, "/ok");
}

// Changed rules take effect at once: the compiled patterns follow the list.
TEST_F(WebRewriteTest, ChangedRulesAreCompiledAgain) {
    const TRewriteRequest r{"h", "127.0.0.1", false};
    // Both rounds use the same site and the same pattern and differ in the target alone. A
    // compiled list kept from the first round would give /one again in the second.
    for (const char* target : {"/one", "/two"}) {
        SetRules({{"^/p$", target, true}});
        std::string url = "/p", redirect, head = "GET /p HTTP/1.1\r\n\r\n";
        bool forbidden = false;
        EXPECT_TRUE(ApplyRewriteRules(0, r, head, url, redirect, forbidden));
        EXPECT_EQ(url, target);
    }
    // The set-up made one site, so index 7 is out of range and counts as a site without rules, not
    // as an error.
    std::string url = "/p", redirect, head;
    bool forbidden = false;
    EXPECT_FALSE(ApplyRewriteRules(7, r, head, url, redirect, forbidden)) << "no such site";
}

}  // namespace
}  // namespace corvane
