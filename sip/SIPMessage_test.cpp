// The SIP text routines on small messages: lookups, insertion, removal and
// replacement of header lines, comma splitting, parameters, URIs, the
// start line, the branch and the Contact rewrite. Header routines act on
// the header block alone: a body that looks like headers stays untouched.
#include "sip/SIPMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// A request with the given header lines and body.
std::string Request(const std::string& headers, const std::string& body = "") {
    // Each line passed in must bring its own CR LF, since only the empty line that ends the header
    // block is added here. With no header lines the empty line follows the start line directly,
    // which is the form expected after the last header has been removed.
    return "OPTIONS sip:h SIP/2.0\r\n" + headers + "\r\n" + body;
}

TEST(SIPMessageTest, HeaderLookup) {
    struct TCase {
        const char* Name;
        std::string Msg;
        const char* Header;
        // SplitCommas only matters together with FirstOnly: "Via: a, b" then gives "a". Without
        // FirstOnly the lookup returns the value of every line.
        bool FirstOnly;
        bool SplitCommas;
        // With FirstOnly the value comes bare, as in "a". Without it every value is followed by CR
        // LF, even a single one, so such a row expects "a\r\n", and an absent header gives an
        // empty text either way.
        std::string Expected;
    };
    // The folded row joins "<sip:a@h>", ";tag=1" and "x" by one blank each, whatever blanks or tab
    // began the continuation lines. In the row with a CR LF body the header block ends at the LF
    // LF; a search for CR LF CR LF would run on into the body and return its To line as a second
    // value.
    const TCase cases[] = {
        {"other letter case", Request("vIA: a\r\n"), "Via: ", true, false, "a"},
        // One header, however it is spelled.
        {"compact form", Request("v: a\r\n"), "Via: ", true, false, "a"},
        {"compact form in capitals", Request("F: <sip:a@h>\r\n"), "From: ", true, false,
         "<sip:a@h>"},
        {"compact and full forms in order", Request("i: 1\r\nCall-ID: 2\r\n"), "Call-ID: ", false,
         false, "1\r\n2\r\n"},
        {"blanks before the colon", Request("From \t : <sip:a@h>\r\n"), "From: ", true, false,
         "<sip:a@h>"},
        {"folded line", Request("From: <sip:a@h>\r\n  ;tag=1\r\n\tx\r\nTo: t\r\n"), "From: ", true,
         false, "<sip:a@h> ;tag=1 x"},
        {"folded line ending with a bare LF", Request("To:\n <sip:b@h>\n"), "To: ", true, false,
         "<sip:b@h>"},
        {"a compact name is one letter only", Request("vv: a\r\n"), "Via: ", true, false, ""},
        {"bare LF lines", "OPTIONS sip:h SIP/2.0\nl: 3\nTo: t\n\nabc", "Content-Length: ", true,
         false, "3"},
        {"bare LF block end before a CR LF body",
         "OPTIONS sip:h SIP/2.0\nTo: t\n\nTo: body\r\n\r\n", "To: ", false, false, "t\r\n"},
        {"start line is no header", "Via: a\r\nTo: b\r\n\r\n", "Via: ", true, false, ""},
        {"two lines, all", Request("Via: a\r\nVia: b\r\n"), "Via: ", false, false, "a\r\nb\r\n"},
        {"two lines, first", Request("Via: a\r\nVia: b\r\n"), "Via: ", true, false, "a"},
        {"first item of one line", Request("Via: a, b\r\n"), "Via: ", true, true, "a"},
        {"value trimmed", Request("To:   <sip:x>  \r\n"), "To: ", true, false, "<sip:x>"},
        {"name without blank", Request("To:<sip:x>\r\n"), "To: ", true, false, "<sip:x>"},
        {"longer name does not match", Request("Via-X: a\r\n"), "Via: ", true, false, ""},
        {"line without end", "OPTIONS sip:h SIP/2.0\r\nContact: x", "Contact: ", true, false, "x"},
        // The body is not searched.
        {"body line", Request("To: t\r\n", "Contact: body\r\n"), "Contact: ", false, false, ""},
        {"body Via", Request("Via: a\r\n", "Via: evil\r\n"), "Via: ", false, false, "a\r\n"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GetSIPHeader(c.Msg, c.Header, c.FirstOnly, c.SplitCommas), c.Expected) << c.Name;
}

TEST(SIPMessageTest, CommaSplittingHonoursOnlyQuotes) {
    struct TCase {
        std::string Msg;
        const char* Name;
        // An empty list also stands for a false result of the call, so a row needs no separate
        // flag.
        std::vector<std::string> Items;
    };
    // The text ",, a," splits into four pieces, of which three are empty and dropped, leaving "a".
    // Items of several lines form one list in message order, so "a" and "b ,c" on two lines give
    // a, b, c.
    const TCase cases[] = {
        {Request("Via: a, b\r\n"), "Via: ", {"a", "b"}},
        {Request("Via: a\r\nVia: b ,c\r\n"), "Via: ", {"a", "b", "c"}},
        {Request("Contact: \"Doe, John\" <sip:j@h>, <sip:k@h>\r\n"),
         "Contact: ",
         {"\"Doe, John\" <sip:j@h>", "<sip:k@h>"}},
        // Angle brackets do not protect a comma.
        {Request("Contact: <sip:j@h;x=a,b>\r\n"), "Contact: ", {"<sip:j@h;x=a", "b>"}},
        {Request("Via: ,, a,\r\n"), "Via: ", {"a"}},
        {Request("To: t\r\n"), "Via: ", {}},
    };
    for (const TCase& c : cases) {
        // The leftover item proves that the call replaces the contents of the vector instead of
        // appending, also when the header is absent and the list must end up empty.
        std::vector<std::string> items{"stale"};
        EXPECT_EQ(GetSIPHeaderValues(c.Msg, c.Name, items), !c.Items.empty()) << c.Msg;
        EXPECT_EQ(items, c.Items) << c.Msg;
    }
}

TEST(SIPMessageTest, AddRemoveAndSet) {
    // Both body lines look like headers that the rows below edit, so an edit that strayed past the
    // empty line would show up as a difference in the expected text.
    const std::string body = "Via: in body\r\nContact: in body";
    struct TCase {
        const char* Name;
        std::string Msg;
        std::function<bool(std::string&)> Edit;
        // False does not mean that the message stayed as it was: dropping the first
        // comma-separated item returns false although the text changes.
        bool Result;
        std::string Expected;
    };
    // Removing the top Via value from "Via: a, b", To, "Via: c" takes all Via lines out and writes
    // b and c behind To, one per line and still in order. Setting at top works in two steps: the
    // first Via goes, then the new line is put in front of the Via that is now first. With a, To,
    // b the new line therefore lands behind To, not where a stood. In the bare LF rows only the
    // inserted line ends with CR LF; the other line ends stay as they came.
    const TCase cases[] = {
        {"add at top in front of the first same-name line",
         Request("To: t\r\nVia: a\r\nVia: b\r\n"),
         [](std::string& m) { return AddSIPHeader(m, "Via: ", " n ", true); }, true,
         Request("To: t\r\nVia: n\r\nVia: a\r\nVia: b\r\n")},
        {"add at top without one: behind the start line", Request("To: t\r\n"),
         [](std::string& m) { return AddSIPHeader(m, "Via: ", "n", true); }, true,
         Request("Via: n\r\nTo: t\r\n")},
        {"add at the end of the header block", Request("To: t\r\n", body),
         [](std::string& m) { return AddSIPHeader(m, "Allow: ", "X", false); }, true,
         Request("To: t\r\nAllow: X\r\n", body)},
        {"add to a text without an empty line", "OPTIONS sip:h SIP/2.0\r\nTo: t\r\n",
         [](std::string& m) { return AddSIPHeader(m, "X: ", "1", false); }, true,
         "OPTIONS sip:h SIP/2.0\r\nTo: t\r\nX: 1\r\n"},
        {"add at top to a text without a line end", "X",
         [](std::string& m) { return AddSIPHeader(m, "Y: ", "1", true); }, true, "Y: 1\r\nX"},
        // A header is always a line of its own.
        {"add behind a last line without a line end", "X: 1",
         [](std::string& m) { return AddSIPHeader(m, "Y: ", "2", false); }, true,
         "X: 1\r\nY: 2\r\n"},
        {"add at the end of a bare LF header block", "OPTIONS sip:h SIP/2.0\nTo: t\n\nbody",
         [](std::string& m) { return AddSIPHeader(m, "X: ", "1", false); }, true,
         "OPTIONS sip:h SIP/2.0\nTo: t\nX: 1\r\n\nbody"},
        {"remove a folded line whole", Request("From: a\r\n ;tag=1\r\nTo: t\r\n"),
         [](std::string& m) { return RemoveSIPHeader(m, "From: ", false, false); }, true,
         Request("To: t\r\n")},
        {"remove every spelling", Request("f: a\r\nTo: t\r\nFROM : b\r\n"),
         [](std::string& m) { return RemoveSIPHeader(m, "From: ", false, false); }, true,
         Request("To: t\r\n")},
        // Lines end at a bare LF, and so does the header block: the body's
        // CR LF CR LF is not its end.
        {"keep the tag in a bare LF message",
         "INVITE sip:h SIP/2.0\nFrom: <sip:a@h>;tag=1\nTo: t\n\nv=0\r\n\r\nx",
         [](std::string& m) { return SetSIPHeaderKeepParams(m, "From: ", "<sip:b@h>"); }, true,
         "INVITE sip:h SIP/2.0\nTo: t\nFrom: <sip:b@h>;tag=1\r\n\nv=0\r\n\r\nx"},
        {"remove all lines", Request("Via: a\r\nTo: t\r\nvia: b\r\n", body),
         [](std::string& m) { return RemoveSIPHeader(m, "Via: ", false, false); }, true,
         Request("To: t\r\n", body)},
        {"remove the first line", Request("Via: a\r\nVia: b\r\n"),
         [](std::string& m) { return RemoveSIPHeader(m, "Via: ", true, false); }, true,
         Request("Via: b\r\n")},
        {"remove nothing", Request("To: t\r\n", body),
         [](std::string& m) { return RemoveSIPHeader(m, "Contact: ", false, false); }, false,
         Request("To: t\r\n", body)},
        {"remove the top Via value", Request("Via: a, b\r\nTo: t\r\nVia: c\r\n", body),
         [](std::string& m) { return RemoveSIPHeader(m, "Via: ", true, true); }, false,
         Request("To: t\r\nVia: b\r\nVia: c\r\n", body)},
        {"remove a last line without line end", "OPTIONS sip:h SIP/2.0\r\nTo: t\r\nContact: x",
         [](std::string& m) { return RemoveSIPHeader(m, "Contact: ", false, false); }, true,
         "OPTIONS sip:h SIP/2.0\r\nTo: t\r\n"},
        {"set with an empty value removes every line", Request("Contact: a\r\nContact: b\r\n"),
         [](std::string& m) { return SetSIPHeader(m, "Contact: ", "", false, false); }, true,
         Request("")},
        {"set at top replaces the first", Request("Via: a\r\nTo: t\r\nVia: b\r\n"),
         [](std::string& m) { return SetSIPHeader(m, "Via: ", "n", true, false); }, true,
         Request("To: t\r\nVia: n\r\nVia: b\r\n")},
        {"set replaces all at the end", Request("Via: a\r\nTo: t\r\nVia: b\r\n", body),
         [](std::string& m) { return SetSIPHeader(m, "Via: ", "n", false, false); }, true,
         Request("To: t\r\nVia: n\r\n", body)},
        {"set keeping the tag", Request("To: <sip:a@h>;tag=77\r\nX: 1\r\n"),
         [](std::string& m) { return SetSIPHeaderKeepParams(m, "To: ", "<sip:b@h>"); }, true,
         Request("X: 1\r\nTo: <sip:b@h>;tag=77\r\n")},
        {"first line", Request("To: t\r\n"),
         [](std::string& m) { return SetSIPFirstLine(m, " SIP/2.0 200 OK "); }, true,
         "SIP/2.0 200 OK\r\nTo: t\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        // The edit works in place and the table is const, so each row gets a copy.
        std::string msg = c.Msg;
        // This check runs the edit, so it has to come before the comparison of the text.
        EXPECT_EQ(c.Edit(msg), c.Result) << c.Name;
        EXPECT_EQ(msg, c.Expected) << c.Name;
    }
}

TEST(SIPMessageTest, ParamsAndURIs) {
    struct TParamCase {
        std::string Text;
        const char* Name;
        const char* Removed;
    };
    // Removal runs from the name through the ';' behind the value, so "a;b=1;c=2" loses "b=1;" and
    // becomes "a;c=2". A last parameter has no ';' behind it and the one in front stays, which is
    // why "a;lr=1" becomes "a;".
    const TParamCase removals[] = {
        {"user=phone;lr", "user", "lr"},
        {"a;lr=1", "lr", "a;"},
        {"a;b=1;c=2", "b", "a;c=2"},
        {"a;B=1", "b", "a;B=1"},
    };
    for (const TParamCase& c : removals) {
        std::string s = c.Text;
        RemoveSIPParam(s, c.Name);
        EXPECT_EQ(s, c.Removed) << c.Text;
    }
    // Reading a parameter ignores letter case, while the removal above leaves "B=1" alone when
    // asked for "b".
    EXPECT_EQ(GetSIPParam("SIP/2.0/UDP h;branch=z9hG4bK1;Received=1.2.3.4", "received"), "1.2.3.4");
    // The whole name must match: "xtag" comes first but is passed over, and the quotes around the
    // value are dropped.
    EXPECT_EQ(GetSIPParam("<sip:a@h>;xtag=1;tag=\"q\"", "tag"), "q");
    EXPECT_EQ(GetSIPParam("<sip:a@h>;xtag=1", "tag"), "");

    struct TURICase {
        const char* S;
        bool Strip;
        bool KeepPort;
        const char* Expected;
    };
    // With the scheme stripped, "sip:bob@h:5070" becomes "bob@h:5070", and without KeepPort the
    // text is then cut at the next ':' to give "bob@h". When the scheme stays, KeepPort has no
    // effect and the port remains in both rows. Text without angle brackets keeps its parameters,
    // and brackets in the wrong order give an empty result.
    const TURICase uris[] = {
        {"Bob <sip:bob@h:5070>;tag=1", true, false, "bob@h"},
        {"Bob <sip:bob@h:5070>;tag=1", true, true, "bob@h:5070"},
        {"Bob <sip:bob@h:5070>;tag=1", false, false, "sip:bob@h:5070"},
        {"Bob <sip:bob@h:5070>;tag=1", false, true, "sip:bob@h:5070"},
        {"sip:a@h;x=1", false, false, "sip:a@h;x=1"},
        {"a@h", true, false, "a@h"},
        {"x>y<", false, false, ""},
    };
    for (const TURICase& c : uris)
        EXPECT_EQ(ExtractSIPURI(c.S, c.Strip, c.KeepPort), c.Expected) << c.S;
    // The scheme is added because the text has no ':'; "tel:123" below has one and keeps its own
    // scheme.
    EXPECT_EQ(MakeSIPURI("bob@h", true), "<sip:bob@h>");
    EXPECT_EQ(MakeSIPURI("tel:123", false), "tel:123");
    EXPECT_EQ(MakeSIPURI("<sip:a@h>", true), "<sip:a@h>");
}

TEST(SIPMessageTest, RequestURIKeepsOrDropsParams) {
    struct TCase {
        const char* NewURI;
        bool Keep;
        const char* Line;
        const char* User;
    };
    // The old parameter ";user=phone" is carried over only when the new URI has none, so "x=1"
    // displaces it entirely. The port 5080 goes into the request line but not into RequestUser.
    const TCase cases[] = {
        {"sip:b@g", true, "INVITE sip:b@g;user=phone SIP/2.0", "b@g"},
        {"sip:b@g;x=1", true, "INVITE sip:b@g;x=1 SIP/2.0", "b@g"},
        {"sip:b@g:5080", false, "INVITE sip:b@g:5080 SIP/2.0", "b@g"},
    };
    for (const TCase& c : cases) {
        // The extra blanks around the old URI must shrink to single ones in the rewritten line,
        // while the header lines and the body stay as they are.
        std::string msg = "INVITE  sip:a@h;user=phone   SIP/2.0\r\nTo: t\r\n\r\nbody";
        TSIPInfo info;
        SetSIPRequestURI(msg, c.NewURI, c.Keep, &info);
        EXPECT_EQ(msg, std::string(c.Line) + "\r\nTo: t\r\n\r\nbody") << c.NewURI;
        EXPECT_EQ(info.RequestUser, c.User);
    }
}

TEST(SIPMessageTest, BranchFromViaOrComputed) {
    // Only the topmost Via value counts, here the first item of a comma-separated line.
    EXPECT_EQ(GetSIPBranch(Request("Via: SIP/2.0/UDP h;branch=z9hG4bKabc, SIP/2.0/UDP g\r\n")),
              "z9hG4bKabc");
    const std::string a = Request("Via: SIP/2.0/UDP h\r\nCall-ID: 1\r\n");
    const std::string branch = GetSIPBranch(a);
    ASSERT_TRUE(branch.starts_with("z9hG4bK")) << branch;
    // The prefix "z9hG4bK" is 7 characters long; the rest is the decimal sum.
    const std::string number = branch.substr(7);
    EXPECT_FALSE(number.empty());
    EXPECT_LE(number.size(), 4u);
    // An MD5 digest has 16 bytes of at most 255 each, so the sum cannot exceed 16 * 255 = 4080 and
    // never needs more than four digits.
    EXPECT_LE(std::stoi(number), 4080);
    EXPECT_EQ(GetSIPBranch(a), branch);
    // Runs of blanks count as one; the first word does not count.
    std::string spaced = a;
    // The 7 characters of "OPTIONS" are replaced, and the blank behind them stays, so four blanks
    // now follow the method.
    spaced.replace(0, 7, "INVITE   ");
    EXPECT_EQ(GetSIPBranch(spaced), branch);
    // Different texts can share a sum, as there are only 4081 possible values. The inequality
    // holds for this pair of texts; after changing them it may need another Call-ID.
    EXPECT_NE(GetSIPBranch(Request("Via: SIP/2.0/UDP h\r\nCall-ID: 2\r\n")), branch);
}

TEST(SIPMessageTest, ContactRewriteAndRequestHost) {
    struct TCase {
        bool IsResponse;
        std::string Msg;
        const char* Value;
        std::string Expected;
    };
    // The From address carries a port and a URI parameter, so the first row shows that the port
    // goes into the new Contact and ";user=phone" does not.
    const std::string head = "From: A <sip:a@x:5070;user=phone>;tag=1\r\nTo: <sip:b@y>\r\n";
    // The new Contact goes to the end of the header block, behind "X: 1", rather than to the place
    // of the old one. Two Contact lines collapse into one, and a Contact in the body alone counts
    // as none, so that message stays unchanged.
    const TCase cases[] = {
        {false, Request(head + "Contact: <sip:a@1.2.3.4>\r\nX: 1\r\n"), "",
         Request(head + "X: 1\r\nContact: <sip:a@x:5070>\r\n")},
        {true, Request(head + "Contact: <sip:b@5.6.7.8>\r\n"), "",
         Request(head + "Contact: <sip:b@y>\r\n")},
        {false, Request(head + "Contact: a\r\nContact: b\r\n"), "<sip:z@h>",
         Request(head + "Contact: <sip:z@h>\r\n")},
        {false, Request(head, "Contact: body\r\n"), "", Request(head, "Contact: body\r\n")},
    };
    for (const TCase& c : cases) {
        TSIPInfo info;
        // This flag chooses between To and From, not the start line: every message here begins
        // with OPTIONS, including the one treated as a response.
        info.IsResponse = c.IsResponse;
        info.Msg = c.Msg;
        RewriteSIPContact(&info, c.Value);
        EXPECT_EQ(info.Msg, c.Expected);
    }
    TSIPInfo info;
    info.RequestUser = "bob@example.test";
    UpdateRequestHost(&info);
    EXPECT_EQ(info.RequestHost, "example.test");
    info.RequestUser = "example.test";
    UpdateRequestHost(&info);
    EXPECT_EQ(info.RequestHost, "example.test");
}

// A header of 100,000 comma-separated Via values and as many Via lines are
// split and edited in one pass each, not once per value.
TEST(SIPMessageTest, HugeViaListsStayLinear) {
    std::string values;
    std::string lines;
    for (int i = 0; i < 100000; ++i) {
        // The comma stands in front of every value but the first, so the list has no empty items
        // and the count below is exact.
        values += (i ? "," : "") + std::string("SIP/2.0/UDP h") + std::to_string(i);
        lines += "Via: v" + std::to_string(i) + "\r\n";
    }
    std::string one = Request("Via: " + values + "\r\n", "body");
    std::vector<std::string> items;
    ASSERT_TRUE(GetSIPHeaderValues(one, "Via: ", items));
    EXPECT_EQ(items.size(), 100000u);
    // The remaining 99,999 values are written back as one line each, so h1 becomes the first Via
    // and h99999 the last line before the empty line and the body.
    RemoveSIPHeader(one, "Via: ", true, true);
    EXPECT_EQ(GetSIPHeader(one, "Via: ", true, false), "SIP/2.0/UDP h1");
    EXPECT_TRUE(one.ends_with("Via: SIP/2.0/UDP h99999\r\n\r\nbody"));
    std::string many = Request(lines);
    EXPECT_TRUE(RemoveSIPHeader(many, "Via: ", false, false));
    EXPECT_EQ(many, Request(""));
}

}  // namespace
}  // namespace corvane
