/*
 * Checks the cached DNS lookups against test servers whose query count tells whether an answer
 * came over the network or from local state. The fixture gives every case a fake clock, an empty
 * hosts file and a fresh cache list, so expiry and the DNS-down window can be stepped through
 * without waiting. Lookups usually run on a new query object, so what carries over between them
 * sits in the cache list, its hosts table or the failure tracker. The last two cases go through
 * the process-wide properties instead, and refill them before use.
 */
#include "net/dns/DNSQueryCache.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/dns/DnsTestServer.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/IPAddressText.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::AnswerRecord;
using testing::AnswerTo;
using testing::AnswerWith;
using testing::AtQuestion;
using testing::DnsTestServer;
using testing::RDataA;
using testing::RDataAAAA;
using testing::RDataMX;
using testing::ServerReply;
using testing::WireName;

// Counts days, as TDateTime does, so one second is 1/86400. SetUp gives it a start value for each
// case.
TDateTime gFakeNow = 0;
TDateTime FakeClock() {
    return gFakeNow;
}
// Near the start value of 45000.25 a double resolves less than a microsecond, so the rounding of
// repeated steps stays far below the one-second margins the cases rely on.
void AdvanceSeconds(double seconds) {
    gFakeNow += seconds / 86400.0;
}

TEST(DnsServerListTest, SplitsTheListIntoSlots) {
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "10.0.1." + std::to_string(i) + ";";
    struct Case {
        std::string list;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"10.0.0.1; 10.0.0.2;;10.0.0.3:5353", {"10.0.0.1", "10.0.0.2", "10.0.0.3:5353"}},
        {"  [2001:db8::53]:53 ;ns.example.net;", {"[2001:db8::53]:53", "ns.example.net"}},
        {" ; ;", {}},
        {"", {}},
        {twenty,
         {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5", "10.0.1.6", "10.0.1.7",
          "10.0.1.8", "10.0.1.9", "10.0.1.10", "10.0.1.11", "10.0.1.12", "10.0.1.13", "10.0.1.14",
          "10.0.1.15", "10.0.1.16"}},
    };
    for (const Case& c : cases) {
        TDNSQueryProperties props;
        // Not zero, so that a reset would show. As the empty lists below leave ServerCount at 0
        // and this at 2, the remembered index can lie at or beyond ServerCount after a refill.
        props.CurrentServer = 2;
        // A refill replaces every slot of the list before.
        FillDnsQueryProperties(props, twenty, 9, 9, nullptr, true);
        // Every setting differs from the first fill (9, 9 and true become 4, 2 and false), and
        // that fill used all 16 slots, so anything left over from it is noticed.
        FillDnsQueryProperties(props, c.list, 4, 2, nullptr, false);
        ASSERT_EQ(props.ServerCount, static_cast<std::int32_t>(c.servers.size())) << c.list;
        for (std::size_t i = 0; i < c.servers.size(); ++i)
            EXPECT_EQ(props.Servers[i], c.servers[i]) << c.list;
        for (std::size_t i = c.servers.size(); i < props.Servers.size(); ++i)
            EXPECT_EQ(props.Servers[i], "") << c.list;
        EXPECT_EQ(props.TimeOut, 4);
        EXPECT_EQ(props.RetryCount, 2);
        EXPECT_FALSE(props.UseCache);
        EXPECT_EQ(props.CurrentServer.load(), 2) << "a refill keeps the remembered server";
    }
}

// Holds the properties and the cache list that the queries of a case share. The clock, failure
// tracker, cache limit and hosts file name are process-wide, so SetUp and TearDown both put them
// into a known state.
class DnsCacheTest : public ::testing::Test {
  protected:
    // The socket layer starts first, since the case body opens its servers after this. The hosts
    // file name is set before any A lookup because a list loads its table once, on the first one;
    // the empty file keeps the machine's own hosts out of the results.
    void SetUp() override {
        InitDnsQueryCacheUnit();
        gFakeNow = 45000.25;
        DnsClockHook().Set(&FakeClock);
        NoteDnsResult(true);
        SetDnsCacheLimit(128);
        hostsFile_ = dir_.File("hosts");
        testing::WriteRaw(hostsFile_, "");
        SetDnsHostsFileName(hostsFile_);
        cache_ = CreateDnsCacheList();
    }
    // The success note drops any failure window opened under the fake clock; left open, its start
    // would be measured against the system clock in a later case.
    void TearDown() override {
        DnsClockHook().Set(nullptr);
        NoteDnsResult(true);
        SetDnsHostsFileName("/etc/hosts");
        SetDnsCacheLimit(128);
        FreeDnsCacheList(cache_);
        DoneDnsQueryCacheUnit();
    }

    // The properties take a raw pointer to the list, so this must be called again whenever cache_
    // is replaced.
    void UseServer(const DnsTestServer& server, bool useCache = true) {
        FillDnsQueryProperties(props_, server.Address(), 1, 1, cache_.get(), useCache);
    }
    // The query gets no cache of its own: Lookup takes the list from the properties. Being new, it
    // holds no earlier answer that could pass for a cached one.
    std::unique_ptr<TDNSQueryCache> NewQuery() {
        auto q = std::make_unique<TDNSQueryCache>();
        q->Properties = &props_;
        return q;
    }

    testing::TempDir dir_;
    std::string hostsFile_;
    // Points at the list cache_ owns. Members are destroyed in reverse order, so the list goes
    // first, and the properties do not touch the pointer after that.
    TDNSQueryProperties props_;
    std::unique_ptr<PDNSQueryCacheObject> cache_;
};

TEST_F(DnsCacheTest, AnswersLastAsLongAsTheirTTL) {
    DnsTestServer server(AnswerWith({{AtQuestion(), 15, 300, RDataMX(10, "mx1.example.test")},
                                     {AtQuestion(), 15, 100, RDataMX(20, "mx2.example.test")}}));
    UseServer(server);
    auto q = NewQuery();
    ASSERT_TRUE(q->LookupMX("example.test"));
    EXPECT_EQ(server.QueryCount(), 1u);
    ASSERT_EQ(cache_->Items.size(), 1u);
    // The entry lives for the 300 seconds of the first record, not the 100 of the second, so the
    // second can be served after its own TTL has run out.
    EXPECT_DOUBLE_EQ(cache_->Items[0]->Lifetime, 300 / 86400.0);

    struct Step {
        double advance;
        std::size_t queries;
        std::uint32_t ttl0, ttl1;
    };
    // The ages are 150, 300 and 301 seconds, then 10 for the renewed entry. An entry expires only
    // when its age exceeds its lifetime, so 300 is still served and 301 is not. At 150 the second
    // TTL would be 100 - 150, which must stop at 0 rather than wrap to a huge unsigned number.
    const Step steps[] = {
        {150, 1, 150, 0},  // from the cache, aged 150 seconds
        {150, 1, 0, 0},    // 300 seconds: still served
        {1, 2, 300, 100},  // expired: asked again
        {10, 2, 290, 90},  // the new answer is cached in the same entry
    };
    for (const Step& s : steps) {
        AdvanceSeconds(s.advance);
        auto again = NewQuery();
        ASSERT_TRUE(again->LookupMX("example.test"));
        EXPECT_EQ(server.QueryCount(), s.queries);
        EXPECT_EQ(again->MXCount, 2);
        EXPECT_EQ(again->GetMXExchange(0), "mx1.example.test");
        EXPECT_EQ(again->GetAnswerTTL(0), s.ttl0);
        EXPECT_EQ(again->GetAnswerTTL(1), s.ttl1);
    }
    EXPECT_EQ(cache_->Items.size(), 1u);
}

// A server's TTL of 2^32 - 1 seconds does not pin the answer for ever: the
// cache keeps it a day at most.
TEST_F(DnsCacheTest, CachedTTLsAreCappedAtADay) {
    DnsTestServer server(
        AnswerWith({{AtQuestion(), 15, 0xFFFFFFFFu, RDataMX(10, "mx1.example.test")}}));
    UseServer(server);
    ASSERT_TRUE(NewQuery()->LookupMX("example.test"));
    ASSERT_EQ(cache_->Items.size(), 1u);
    // Lifetime is in days, so the cap of 86,400 seconds reads as exactly 1.0.
    EXPECT_DOUBLE_EQ(cache_->Items[0]->Lifetime, 1.0);
    // Lands exactly on the limit, which still counts as fresh. Adding 1.0 to 45000.25 has no
    // rounding error, so the comparison at the boundary is exact.
    AdvanceSeconds(86400);
    ASSERT_TRUE(NewQuery()->LookupMX("example.test"));
    EXPECT_EQ(server.QueryCount(), 1u);  // within the day: from the cache
    AdvanceSeconds(2);
    ASSERT_TRUE(NewQuery()->LookupMX("example.test"));
    EXPECT_EQ(server.QueryCount(), 2u);  // after it: asked again
}

TEST_F(DnsCacheTest, KeysIgnoreLetterCaseButNotType) {
    DnsTestServer server([](const std::string& q, bool) {
        // TXT data is a length byte followed by the text: 2, then "hi", three bytes in all.
        const AnswerRecord r = testing::QueryTypeOf(q) == 15
                                   ? AnswerRecord{AtQuestion(), 15, 600, RDataMX(5, "mx.test")}
                                   : AnswerRecord{AtQuestion(), 16, 600, std::string("\2hi", 3)};
        return std::vector<ServerReply>{{AnswerTo(q, {r})}};
    });
    UseServer(server);
    ASSERT_TRUE(NewQuery()->LookupMX("Example.COM"));
    ASSERT_EQ(cache_->Items.size(), 1u);
    EXPECT_EQ(cache_->Items[0]->Name, "example.com");
    auto q = NewQuery();
    ASSERT_TRUE(q->LookupMX("example.com"));
    EXPECT_EQ(q->GetMXExchange(0), "mx.test");
    EXPECT_EQ(server.QueryCount(), 1u);
    // The name is cached already, but only for MX. The type is part of the key, so this goes to
    // the server, and the reused query then holds the TXT answer.
    ASSERT_TRUE(q->LookupTXT("EXAMPLE.com"));
    EXPECT_EQ(q->GetHostname(0), "hi");
    EXPECT_EQ(server.QueryCount(), 2u);
}

TEST_F(DnsCacheTest, FullCacheReusesExpiredEntriesThenTheOldest) {
    // TTL by name: "short..." lives 10 seconds, everything else an hour.
    DnsTestServer server([](const std::string& q, bool) {
        const std::uint32_t ttl = testing::QueryNameOf(q).rfind("short", 0) == 0 ? 10 : 3600;
        return std::vector<ServerReply>{
            {AnswerTo(q, {{AtQuestion(), 1, ttl, RDataA("192.0.2.1")}})}};
    });
    UseServer(server);
    // The entries are stored one second apart, so the first is 128 seconds old when the loop ends.
    // That is far below the hour they live, so nothing has expired and the next new name must push
    // out a live entry.
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(NewQuery()->LookupA("n" + std::to_string(i) + ".test"));
        AdvanceSeconds(1);
    }
    ASSERT_EQ(cache_->Items.size(), 128u);
    ASSERT_TRUE(NewQuery()->LookupA("n128.test"));
    EXPECT_EQ(cache_->Items.size(), 128u);
    EXPECT_EQ(cache_->Items[0]->Name, "n128.test") << "the entry stored longest ago goes";
    const std::size_t before = server.QueryCount();
    // Slot 0 was reused in place and n1 is now the oldest entry. That it is still cached shows
    // that just one entry was given up.
    ASSERT_TRUE(NewQuery()->LookupA("n1.test"));
    EXPECT_EQ(server.QueryCount(), before);

    // An expired entry is taken before the oldest one.
    FreeDnsCacheList(cache_);
    // The properties still point at the freed list here, so UseServer has to run before the next
    // lookup.
    cache_ = CreateDnsCacheList();
    UseServer(server);
    SetDnsCacheLimit(3);
    for (const char* name : {"a.test", "short.test", "c.test"}) {
        ASSERT_TRUE(NewQuery()->LookupA(name));
        AdvanceSeconds(1);
    }
    // The clock now stands 23 seconds after a.test was stored. short.test, stored at second 1, is
    // 22 seconds old with a TTL of 10 and has expired; a.test is older but has most of its hour
    // left. So d.test takes slot 1, not slot 0.
    AdvanceSeconds(20);
    ASSERT_TRUE(NewQuery()->LookupA("d.test"));
    ASSERT_EQ(cache_->Items.size(), 3u);
    EXPECT_EQ(cache_->Items[0]->Name, "a.test");
    EXPECT_EQ(cache_->Items[1]->Name, "d.test");
}

TEST_F(DnsCacheTest, NameErrorsAreCachedForAMinute) {
    DnsTestServer server(AnswerWith({}, 3));
    UseServer(server);
    struct Step {
        double advance;
        std::size_t queries;
    };
    // The answer has no record to take a TTL from, and the entry lasts 60 seconds: at 59 it is
    // served, at 61 the server is asked again.
    const Step steps[] = {{0, 1}, {59, 1}, {2, 2}};
    for (const Step& s : steps) {
        AdvanceSeconds(s.advance);
        auto q = NewQuery();
        // A name error is still a completed lookup and returns true, so callers must look at RCode
        // to tell it from a real answer.
        ASSERT_TRUE(q->LookupMX("nothing.example.test"));
        EXPECT_EQ(q->RCode, 3);
        EXPECT_EQ(q->AnswerCount, 0);
        EXPECT_EQ(server.QueryCount(), s.queries);
    }
}

TEST_F(DnsCacheTest, HostsTableAnswersExactNamesOfARecords) {
    // Only the first name on a line counts, which is why loopback goes to the server. Comment
    // lines, the IPv6 line, the invalid address and the line without a name yield no entry.
    testing::WriteRaw(hostsFile_,
                      "# the hosts of this machine\n"
                      "127.0.0.1 localhost loopback\r\n"
                      "::1 ip6-localhost\n"
                      "  10.9.9.9\tTabbed.Example   # a comment\n"
                      "#10.1.1.1 commented\n"
                      "300.1.1.1 badaddress\n"
                      "lonelyword\n"
                      "10.7.7.7 twice\n"
                      "10.8.8.8 twice\n");
    DnsTestServer server(AnswerWith({{AtQuestion(), 1, 300, RDataA("192.0.2.99")},
                                     {AtQuestion(), 28, 300, RDataAAAA("2001:db8::99")}}));
    UseServer(server);
    struct Case {
        std::string name;
        std::int32_t qtype;
        std::string address;
        bool fromHosts;
    };
    // Unlike cache keys, hosts names match by exact case, so LOCALHOST misses. When twice is
    // listed two times, the earlier line wins.
    const Case cases[] = {
        {"localhost", 1, "127.0.0.1", true},
        {"Tabbed.Example", 1, "10.9.9.9", true},
        {"twice", 1, "10.7.7.7", true},
        {"loopback", 1, "192.0.2.99", false},
        {"LOCALHOST", 1, "192.0.2.99", false},
        {"tabbed.example", 1, "192.0.2.99", false},
        {"ip6-localhost", 1, "192.0.2.99", false},
        {"commented", 1, "192.0.2.99", false},
        {"badaddress", 1, "192.0.2.99", false},
        {"localhost", 28, "192.0.2.99", false},
    };
    for (const Case& c : cases) {
        const std::size_t before = server.QueryCount();
        auto q = NewQuery();
        ASSERT_TRUE(q->Lookup(c.name, c.qtype)) << c.name;
        EXPECT_EQ(q->GetAddressText(0), c.address) << c.name;
        EXPECT_EQ(server.QueryCount(), before + (c.fromHosts ? 0 : 1)) << c.name;
    }
    auto q = NewQuery();
    // The LOCALHOST lookup above left a server answer cached under the key localhost. The single
    // answer with a TTL of 60, instead of two with 300, shows that the hosts table is consulted
    // before the cache.
    ASSERT_TRUE(q->LookupA("localhost"));
    EXPECT_EQ(q->AnswerCount, 1);
    EXPECT_EQ(q->GetAnswerTTL(0), 60u);
    EXPECT_EQ(q->QuestionName, "localhost");
    // localhost, Tabbed.Example and both lines for twice: duplicates are kept in the table.
    EXPECT_EQ(cache_->Hosts.size(), 4u);

    // Loaded once per list: a changed file is not read again.
    testing::WriteRaw(hostsFile_, "10.0.0.5 localhost\n");
    ASSERT_TRUE(q->LookupA("localhost"));
    EXPECT_EQ(q->GetAddressText(0), "127.0.0.1");
}

TEST_F(DnsCacheTest, WithoutCachingOnlyTheHostsTableAnswersLocally) {
    testing::WriteRaw(hostsFile_, "127.0.0.1 localhost\n");
    DnsTestServer server(AnswerWith({{AtQuestion(), 15, 300, RDataMX(1, "mx.test")}}));
    // The list is still attached although caching is off, because the hosts table lives in it.
    UseServer(server, false);
    ASSERT_TRUE(NewQuery()->LookupMX("example.test"));
    ASSERT_TRUE(NewQuery()->LookupMX("example.test"));
    EXPECT_EQ(server.QueryCount(), 2u);
    EXPECT_TRUE(cache_->Items.empty());
    auto q = NewQuery();
    ASSERT_TRUE(q->LookupA("localhost"));
    EXPECT_EQ(q->GetAddressText(0), "127.0.0.1");
    EXPECT_EQ(server.QueryCount(), 2u);

    // A missing hosts file leaves the table empty.
    SetDnsHostsFileName(dir_.File("no-such-hosts"));
    // A new list is needed, since cache_ loaded its hosts table in the lookup above and would not
    // read the new file name.
    auto fresh = CreateDnsCacheList();
    FillDnsQueryProperties(props_, server.Address(), 1, 1, fresh.get(), false);
    auto asked = NewQuery();
    // The result is not checked: the server answers this A question with an MX record, so the
    // address count and the query count are what matter.
    asked->LookupA("localhost");
    EXPECT_EQ(asked->ACount, 0);
    EXPECT_EQ(server.QueryCount(), 3u) << "the name went to the server";
    // The flag is set even though there was no file to read, so this list will not try to load it
    // again.
    EXPECT_TRUE(fresh->HostsLoaded);
    EXPECT_TRUE(fresh->Hosts.empty());
    FreeDnsCacheList(fresh);
}

TEST_F(DnsCacheTest, FailingServersMakeLookupsFailAtOnceForAWhile) {
    testing::WriteRaw(hostsFile_, "127.0.0.1 localhost\n");
    DnsTestServer failing(AnswerWith({}, 2));
    UseServer(failing);
    struct Step {
        double at;  // seconds after the first failure
        std::size_t queries;
        bool up;  // after the lookup
    };
    // The failure at 0 opens the window. At 16 the query is still sent, and its failure, past 15
    // seconds, marks DNS as down. At 26 the lookup is refused first, then noted as a failure past
    // 25 seconds, which clears everything. So 26.5 sends a query again, and its failure opens a
    // new window.
    const Step steps[] = {
        {0, 1, true},    {16, 2, false},  // failing for more than 15 seconds: DNS is down
        {17, 2, false},                   // fails at once, nothing sent
        {26, 2, true},                    // still at once, but the window is over
        {26.5, 3, true},                  // asks again
    };
    const TDateTime start = gFakeNow;
    for (const Step& s : steps) {
        // Each time is computed from the start, not added to the last, so the table reads as
        // absolute seconds.
        gFakeNow = start + s.at / 86400.0;
        EXPECT_FALSE(NewQuery()->LookupMX("down.example.test")) << s.at;
        EXPECT_EQ(failing.QueryCount(), s.queries) << s.at;
        EXPECT_EQ(IsDnsUp(), s.up) << s.at;
    }

    // While DNS is down the hosts table still answers; one success ends the
    // down state.
    gFakeNow = start + 50 / 86400.0;
    EXPECT_FALSE(NewQuery()->LookupMX("down.example.test"));
    ASSERT_FALSE(IsDnsUp());
    EXPECT_TRUE(NewQuery()->LookupA("localhost"));
    EXPECT_FALSE(IsDnsUp()) << "a hosts-table answer says nothing about the servers";
    NoteDnsResult(true);
    EXPECT_TRUE(IsDnsUp());
}

TEST_F(DnsCacheTest, ThreadsShareOneCache) {
    DnsTestServer server([](const std::string& q, bool) {
        return std::vector<ServerReply>{
            {AnswerTo(q, {{AtQuestion(), 15, 3600, RDataMX(1, "mx." + testing::QueryNameOf(q))}})}};
    });
    UseServer(server);
    DnsClockHook().Set(nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Mismatches are counted in an atomic and checked after the join. Each MX name contains
        // the name asked for, so an answer handed to the wrong query is caught.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // 7 and 25 share no factor, so the 40 rounds take each thread through all 25
                // names, and the offset t makes the threads meet the same names at different
                // moments.
                const std::string name = "n" + std::to_string((i * 7 + t) % 25) + ".test";
                TDNSQueryCache q;
                q.Properties = &props_;
                if (!q.LookupMX(name) || q.GetMXExchange(0) != "mx." + name) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 25 is below the limit of 128, so nothing is evicted. An exact count also means that threads
    // missing the same name at once ended up with one entry, not two.
    EXPECT_EQ(cache_->Items.size(), 25u);
}

// ---------------------------------------------------------------------------
// The process-wide state and the lookups of the socket and address layers

// The DNS check asks the servers each time: a cached answer, a name error
// or no server at all does not count as DNS working.
TEST_F(DnsCacheTest, DnsCheckAsksTheServersForMXRecords) {
    // The two failing answers differ: one has error code 3, the other no error but no records.
    // Both complete as DNS exchanges, so the check has to test the code and the answer count
    // separately.
    DnsTestServer server([](const std::string& q, bool) {
        const std::string name = testing::QueryNameOf(q);
        if (name == "missing.example.test") return std::vector<ServerReply>{{AnswerTo(q, {}, 3)}};
        if (name == "empty.example.test") return std::vector<ServerReply>{{AnswerTo(q, {})}};
        return std::vector<ServerReply>{
            {AnswerTo(q, {{AtQuestion(), 15, 300, RDataMX(10, "mx.example.test")}})}};
    });
    TDNSQueryProperties& props = CreateDnsQueryProperties();
    // Caching is switched on so that the repeated domain below would be answered locally if the
    // check used the cache. The properties keep their own list, not the fixture's, and TearDown
    // does not reset them.
    FillDnsQueryProperties(props, server.Address(), 2, 1, props.Cache, true);
    struct Case {
        const char* domain;
        bool working;
    };
    const Case cases[] = {
        {"example.test", true},
        {"example.test", true},  // asked again, not answered from the cache
        {"missing.example.test", false},
        {"empty.example.test", false},
    };
    std::size_t asked = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(DnsCheckMX(c.domain), c.working) << c.domain;
        EXPECT_EQ(server.QueryCount(), ++asked) << c.domain;
    }
    FillDnsQueryProperties(props, "", 2, 1, props.Cache, true);
    EXPECT_FALSE(DnsCheckMX("example.test")) << "no server to ask";
    EXPECT_EQ(server.QueryCount(), asked);
}

TEST_F(DnsCacheTest, SocketAndAddressLayersResolveThroughTheClient) {
    // The alias gets just a CNAME record (type 5) with no address behind it, whichever address
    // type is asked.
    DnsTestServer server([](const std::string& q, bool) {
        const std::string name = testing::QueryNameOf(q);
        std::vector<AnswerRecord> r;
        if (name == "alias.example.test")
            r.push_back({AtQuestion(), 5, 60, WireName("real.example.test")});
        else if (testing::QueryTypeOf(q) == 28)
            r.push_back({AtQuestion(), 28, 60, RDataAAAA("2001:db8::5")});
        else
            r.push_back({AtQuestion(), 1, 60, RDataA("192.0.2.77")});
        return std::vector<ServerReply>{{AnswerTo(q, r)}};
    });
    TDNSQueryProperties& props = CreateDnsQueryProperties();
    FillDnsQueryProperties(props, server.Address(), 2, 1, props.Cache, false);

    std::uint32_t a = 0;
    ResolveIPv4Host("mail.example.test", false, a);
    in_addr in{};
    // The resolved address is already in network byte order, so it goes into s_addr unchanged.
    in.s_addr = a;
    EXPECT_STREQ(::inet_ntoa(in), "192.0.2.77");
    ResolveIPv4Host("alias.example.test", false, a);
    EXPECT_EQ(a, 0u) << "an alias without an address resolves to nothing";
    EXPECT_EQ(server.QueryCount(), 2u);
    // With true the lookup bypasses the DNS client, so the query count stays at 2.
    ResolveIPv4Host("mail.example.test", true, a);
    EXPECT_EQ(a, 0u) << "the system resolver knows nothing of the test names";
    EXPECT_EQ(server.QueryCount(), 2u);

    // The IPv6 lookup asks the first server of the address utilities' list
    // when the properties have none.
    FillDnsQueryProperties(props, "", 2, 1, props.Cache, false);
    SetDNSServerList(server.Address() + ";192.0.2.53;");
    EXPECT_EQ(ResolveHostIPv6("v6.example.test"), "2001:db8::5");
    EXPECT_EQ(ResolveHostIPv6("alias.example.test"), "")
        << "an alias is no address: '::' would reach this machine";
    // Now neither list names a server, so nothing is sent: the total of 4 is two IPv4 and two IPv6
    // questions.
    SetDNSServerList("");
    EXPECT_EQ(ResolveHostIPv6("v6.example.test"), "");
    EXPECT_EQ(server.QueryCount(), 4u);

    // Without servers the socket layer's lookups go to the system resolver.
    ResolveIPv4Host("localhost", false, a);
    in.s_addr = a;
    EXPECT_STREQ(::inet_ntoa(in), "127.0.0.1");
    EXPECT_EQ(server.QueryCount(), 4u);
}

}  // namespace
}  // namespace corvane
