// The target list and ENUM: the forms of a target, the rule markers, the
// fork set a call keeps across its requests, the ENUM names and answers,
// and the lookup itself against dnsmasq serving NAPTR records on loopback
// (skipped when dnsmasq is not installed).
#include "sip/SIPTargets.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "mail/rules/DNSChecks.h"
#include "net/dns/DNSQueryCache.h"
#include "net/dns/DNSQueryUnit.h"
#include "sip/SIPCalls.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// Builds small INVITE requests, runs the target, ENUM and call-list functions on them, and
// compares the targets they collect or the request line they leave behind. RequestInfo makes each
// request: the user part is cut at the first semicolon, and UpdateRequestHost fills the host from
// the finished message, so Msg has to be set before it runs. The Call-ID argument matters only
// where the fork set is looked up by call; the other tests keep the default. Some tests also work
// on state outside the request, namely the call list, the server settings and the DNS query
// properties, and those set it up before the first request that depends on it.
TSIPInfo RequestInfo(const std::string& uri, const std::string& callID = "t-1") {
    TSIPInfo info;
    info.Scheme = "sip:";
    info.Msg = "INVITE " + uri + " SIP/2.0\r\nCall-ID: " + callID + "\r\nCSeq: 1 INVITE\r\n\r\n";
    std::string user = ExtractSIPURI(uri, true, false);
    info.RequestUser = user.substr(0, user.find(';'));
    UpdateRequestHost(&info);
    return info;
}

std::string RequestLine(const TSIPInfo& info) {
    return info.Msg.substr(0, info.Msg.find("\r\n"));
}

// The scheme is put in front only when the target has none, so tel: and sip: targets keep their
// text, parameters included. An empty target stays empty and still counts as one entry.
TEST(SIPTargetsTest, TargetForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"bob", "sip:bob"},
        {"bob@sip.test", "sip:bob@sip.test"},
        {"bob@127.0.0.1:5070", "sip:bob@127.0.0.1:5070"},
        {"tel:123", "tel:123"},
        {"sip:bob@sip.test;user=phone", "sip:bob@sip.test;user=phone"},
        {"", ""},
    };
    for (const auto& [target, added] : cases) {
        // AddSIPTarget adds to Targets, so each case needs a fresh request for the size check to
        // hold.
        TSIPInfo info = RequestInfo("sip:x@sip.test");
        AddSIPTarget(info, target);
        ASSERT_EQ(info.Targets.size(), 1u) << target;
        EXPECT_EQ(info.Targets[0], added) << target;
    }
}

TEST(SIPTargetsTest, RuleMarkers) {
    struct TCase {
        const char* Target;
        const char* Pattern;
        const char* Result;
        bool Rewrote;
        const char* Line;  // the request line afterwards
    };
    const TCase cases[] = {
        {"$1@gw%=", "^(.*)@.*$", "0123@gw", true, "INVITE sip:0123@gw;user=phone SIP/2.0"},
        {"%=desk@pbx", "", "desk@pbx", true, "INVITE sip:desk@pbx;user=phone SIP/2.0"},
        {"$1@gw", "^(.*)@.*$", "0123@gw", false, "INVITE sip:0123@sip.test;user=phone SIP/2.0"},
        // A captured user@host in front of a further @domain keeps the
        // user and the last domain.
        {"$0@gw", "^.*$", "0123@gw", false, "INVITE sip:0123@sip.test;user=phone SIP/2.0"},
        {"$1@gw", "", "$1@gw", false, "INVITE sip:0123@sip.test;user=phone SIP/2.0"},
        {"plain", "^(.*)$", "plain", false, "INVITE sip:0123@sip.test;user=phone SIP/2.0"},
    };
    for (const TCase& c : cases) {
        TSIPInfo info = RequestInfo("sip:0123@sip.test;user=phone");
        // A start value that is no valid result shows that the function sets the flags itself, to
        // 0 as well when nothing was rewritten.
        std::uint32_t flags = 99;
        EXPECT_EQ(ApplySIPTarget(info, c.Target, c.Pattern, flags), c.Result) << c.Target;
        EXPECT_EQ(flags, c.Rewrote ? kSIPTargetRewroteURI : 0u) << c.Target;
        EXPECT_EQ(RequestLine(info), c.Line) << c.Target;
        if (c.Rewrote) {
            // After a rewrite RequestUser holds the whole user@host, and RequestHost the part
            // behind the @.
            EXPECT_EQ(info.RequestUser, c.Result);
            EXPECT_EQ(info.RequestHost,
                      std::string(c.Result).substr(std::string(c.Result).find('@') + 1));
        }
    }
    // Only the first marker goes, so "a%=b%=" becomes "ab%=", and the result tells whether one was
    // found.
    std::string s = "a%=b%=";
    EXPECT_TRUE(RemoveMarker(s, "%="));
    EXPECT_EQ(s, "ab%=");
    EXPECT_FALSE(RemoveMarker(s, "$"));
    // Patterns are regular expressions, so the plus of a number has to be escaped, and ^44 fails
    // because the number starts with the plus.
    EXPECT_TRUE(MatchesPattern("+4420", "^\\+44"));
    EXPECT_FALSE(MatchesPattern("+4420", "^44"));
    // A pattern that does not compile counts as no match and does not throw.
    EXPECT_FALSE(MatchesPattern("x", "(unclosed"));
}

// A forked call keeps its fork set: the first request stores it, a later
// one of the same call goes to the same devices, and after the answer
// only to the one that answered.
TEST(SIPTargetsTest, ForkSetFollowsTheCall) {
    TSIPCallsObject& calls = SIPCallList();
    const std::string invite =
        "INVITE sip:grp@sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-fs\r\n"
        "From: <sip:c@client.test>;tag=1\r\nTo: <sip:grp@sip.test>\r\nCall-ID: fork-set\r\n"
        "CSeq: 1 INVITE\r\n\r\n";
    // The call must be in the list before targets are added, since the fork set is stored on the
    // call with the request's Call-ID.
    calls.TrackSIPMessage(invite, nullptr);
    TSIPInfo first = RequestInfo("sip:grp@sip.test", "fork-set");
    // Semicolons separate the members, so the q=1 behind the second address is a piece of its own
    // and adds no target. The angle brackets are dropped as well.
    AddSIPTargetsForCall(first, "a@one.test; <b@two.test>;q=1");
    EXPECT_EQ(first.Targets, (std::vector<std::string>{"sip:a@one.test", "sip:b@two.test"}));
    {
        // The pointer from FindCall is used only while this lock is held; the block ends before
        // the next request is handled, and later code looks the call up again.
        TGlobalLockGuard lock(tlStandard);
        const TSIPCall* call = calls.FindCall("fork-set");
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->Targets.size(), 2u);
        // The stored URI is the bare address; the sip: prefix appears only in the request's
        // Targets.
        EXPECT_EQ(call->Targets[0].URI, "a@one.test");
        EXPECT_EQ(call->Targets[1].URI, "b@two.test");
    }
    TSIPInfo again = RequestInfo("sip:grp@sip.test", "fork-set");
    AddSIPTargetsForCall(again, "a@one.test;b@two.test");
    EXPECT_EQ(again.Targets.size(), 2u);
    {
        TGlobalLockGuard lock(tlStandard);
        TSIPCall* call = calls.FindCall("fork-set");
        call->Status = scsAnswered;
        call->Targets.resize(1);
    }
    TSIPInfo answered = RequestInfo("sip:grp@sip.test", "fork-set");
    // The list still names both devices, but the set stored on the answered call decides.
    AddSIPTargetsForCall(answered, "a@one.test;b@two.test");
    EXPECT_EQ(answered.Targets, std::vector<std::string>{"sip:a@one.test"});
    calls.FinishCall("fork-set", "", true, 0, scsNone);
    // A single target, or an unknown call, simply adds; an empty list
    // adds one empty target.
    TSIPInfo single = RequestInfo("sip:x@sip.test", "no-such-call");
    AddSIPTargetsForCall(single, "a@one.test;b@two.test");
    EXPECT_EQ(single.Targets.size(), 2u);
    TSIPInfo empty = RequestInfo("sip:x@sip.test", "no-such-call");
    AddSIPTargetsForCall(empty, " ; ");
    EXPECT_EQ(empty.Targets, std::vector<std::string>{""});
}

// A bracketed group adds its members (their bare addresses, in the order
// of the member file), also among other members of a rule's target text.
TEST(SIPTargetsTest, GroupMembers) {
    MailServer().C_GW_General_Disable = 1;
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "sip.test", testing::MakeDomainConfig());
    TUserSetting sales = testing::MakeAccount(aaGroup, "sales");
    // The member file is the first name in ListFile; the test writes that one below.
    sales.Variant.List.ListFile = "lists/sales.txt;allow.txt";
    testing::WriteAccounts("sip.test", {testing::MakeUser("ann"), sales});
    std::filesystem::create_directories(inst.Root() + "lists");
    // The two lines cover both member forms: a display name with a bracketed address and trailing
    // text, and a plain address.
    testing::WriteRaw(inst.Root() + "lists/sales.txt",
                      "Ann Lee <ann@sip.test>;desk\r\nbob@sip.test\r\n");
    TSIPInfo info = RequestInfo("sip:sales@sip.test");
    AddSIPTarget(info, "[sales@sip.test]");
    EXPECT_EQ(info.Targets, (std::vector<std::string>{"sip:ann@sip.test", "sip:bob@sip.test"}));
    TSIPInfo call = RequestInfo("sip:sales@sip.test", "no-such-call");
    AddSIPTargetsForCall(call, "[sales@sip.test];carol@far.test");
    EXPECT_EQ(call.Targets, (std::vector<std::string>{"sip:ann@sip.test", "sip:bob@sip.test",
                                                      "sip:carol@far.test"}));
}

TEST(SIPENUMTest, NamesAndAnswers) {
    // The digits are reversed and joined with dots in front of the suffix, so +4420 gives 0.2.4.4.
    // A leading 00 counts like the plus. A number without either prefix, with other characters
    // than digits, or as short as +44 gives no name, and so no query.
    const std::pair<const char*, const char*> names[] = {
        {"+4420", "0.2.4.4.e164.arpa"},
        {"004420", "0.2.4.4.e164.arpa"},
        {"+44", ""},
        {"4420", ""},
        {"+44a0", ""},
        {"+1.2.3", ""},
    };
    for (const auto& [number, name] : names)
        EXPECT_EQ(SIPENUMName(number, kSIPENUMSuffix1), name) << number;
    struct TCase {
        const char* Answer;
        const char* Number;
        const char* URI;
    };
    const TCase cases[] = {
        {"100 10 u E2U+sip !^.*$!sip:desk@pbx.test! \r\n", "+4420", "desk@pbx.test"},
        {"100 10 u E2U+mailto !^.*$!mailto:a@b! \r\n100 10 u E2U+SIP "
         "!^\\+44(.*)$!sip:\\1@uk.test;x=1! \r\n",
         "+4420", "20@uk.test;x=1"},
        {"100 10 u   E2U+sip   #^.*$#sip:hash@pbx.test:5070# \r\n", "+4420", "hash@pbx.test"},
        {"100 10 u E2U+sip !^\\+99!sip:no@x! \r\n", "+4420", ""},
        {"100 10 u E2U+mailto !^.*$!mailto:a@b! \r\n", "+4420", ""},
        {"100 10 u E2U+sip \r\n", "+4420", ""},
        {"100 10 u E2U+sip !!sip:x@y! \r\n", "+4420", ""},
        {"", "+4420", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(ApplyENUMAnswer(c.Answer, c.Number), c.URI) << c.Answer;
}

// The lookup against dnsmasq: the first tree, the second tree when the
// first has nothing, a back-reference, and the cases that change nothing.
TEST(SIPENUMTest, LookupThroughDnsmasq) {
    if (testing::ToolOutput("command -v dnsmasq || ls /usr/sbin/dnsmasq 2>/dev/null").empty())
        GTEST_SKIP() << "dnsmasq is not installed";
    const int port = testing::FreeLoopbackPort();
    const std::vector<std::string> records = {
        "0.2.4.4.e164.arpa,100,10,u,E2U+sip,!^.*$!sip:desk@pbx.test!",
        "1.2.4.4.e164.arpa,100,10,u,E2U+sip,!^\\+44(.*)$!sip:\\1@uk.test!",
        "2.2.4.4.e164.arpa,100,10,u,E2U+mailto,!^.*$!mailto:x@y.test!",
        "3.2.4.4.e164.org,100,10,u,E2U+sip,!^.*$!sip:org@tree2.test!",
        "4.2.4.4.e164.arpa,100,10,u,E2U+sip,!^\\+99!sip:no@x.test!",
    };
    // With -k the server stays in the foreground as the child process that is signalled at the
    // end. No configuration, hosts file or upstream server is used, so the records given here are
    // all it can answer with.
    std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                     "-k",
                                     "-C",
                                     "/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--bind-interfaces",
                                     "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port),
                                     "--user=root",
                                     "--pid-file=",
                                     "--log-facility=-"};
    for (const std::string& r : records) argv.push_back("--naptr-record=" + r);
    testing::PeerProcess dnsmasq(argv);
    TDNSQueryProperties& props = CreateDnsQueryProperties();
    FillDnsQueryProperties(props, "127.0.0.1:" + std::to_string(port), 5, 1, props.Cache, false);
    // Waiting for the port matters because a query sent too early would get no answer, and the
    // cases that expect no change would then pass for the wrong reason.
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(port); }, 10000))
        << "dnsmasq does not listen";
    struct TCase {
        const char* URI;
        bool Matched;
        const char* Line;
    };
    // The unchanged cases fail for different reasons: +4422 has only a mailto record, the
    // expression for +4424 does not match, +4429 has no record, and +44 and 4420 give no ENUM name
    // at all. On a match the user and host are replaced, while parameters such as user=phone stay.
    const TCase cases[] = {
        {"sip:+4420@sip.test;user=phone", true, "INVITE sip:desk@pbx.test;user=phone SIP/2.0"},
        {"sip:004420@sip.test", true, "INVITE sip:desk@pbx.test SIP/2.0"},
        {"sip:+4421@sip.test", true, "INVITE sip:21@uk.test SIP/2.0"},
        {"sip:+4423@sip.test", true, "INVITE sip:org@tree2.test SIP/2.0"},
        {"sip:+4422@sip.test", false, "INVITE sip:+4422@sip.test SIP/2.0"},
        {"sip:+4424@sip.test", false, "INVITE sip:+4424@sip.test SIP/2.0"},
        {"sip:+4429@sip.test", false, "INVITE sip:+4429@sip.test SIP/2.0"},
        {"sip:+44@sip.test", false, "INVITE sip:+44@sip.test SIP/2.0"},
        {"sip:4420@sip.test", false, "INVITE sip:4420@sip.test SIP/2.0"},
    };
    for (const TCase& c : cases) {
        TSIPInfo info = RequestInfo(c.URI);
        EXPECT_EQ(LookupENUM(info), c.Matched) << c.URI;
        EXPECT_EQ(RequestLine(info), c.Line) << c.URI;
    }
    dnsmasq.Signal(SIGTERM);
    dnsmasq.Wait(5000);
}

}  // namespace
}  // namespace corvane
