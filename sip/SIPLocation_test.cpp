// The location service on a fixture installation with a domain and an
// alias domain of it: the keys of a location, the granted expiry, the
// bindings of several devices, removal, the expiry pass and the refresh
// that needs no new credentials.
#include "sip/SIPLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/MailServerRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

constexpr TDateTime kStart = 46000.5;  // a fixed day, noon

// A REGISTER from Source:Port over Transport with the given headers.
TSIPInfo Register(const std::string& callID, const std::string& headers, int port = 5062,
                  const std::string& source = "192.0.2.10", const std::string& transport = "UDP") {
    TSIPInfo info;
    // The headers are spliced in before Content-Length, so each must bring its own line end. The
    // Via line says UDP whatever the transport argument is; the service takes the transport from
    // the record instead.
    info.Msg = "REGISTER sip:d.test SIP/2.0\r\nVia: SIP/2.0/UDP " + source +
               ";branch=z9hG4bK1\r\nFrom: <sip:a@d.test>;tag=1\r\nTo: <sip:a@d.test>\r\n"
               "Call-ID: " +
               callID + "\r\nCSeq: 1 REGISTER\r\n" + headers + "Content-Length: 0\r\n\r\n";
    info.RemoteAddress = source;
    info.RemotePort = static_cast<std::uint16_t>(port);
    info.Transport = transport;
    info.Scheme = "sip:";
    return info;
}

// Each test gets a service of its own instead of the process's one, so Ids and counters start from
// zero every time and exact values can be checked.
class SIPLocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::AddDomainWithConfig(inst_, "d.test", testing::MakeDomainConfig());
        TDomainConfig alias = testing::MakeDomainConfig(dtAlias);
        alias.D_DomainValue = "d.test";
        testing::AddDomainWithConfig(inst_, "alias.test", alias);
        // With the setting at 0 the request itself decides the expiry. The record is shared by the
        // process, which is why TearDown clears the value again.
        MailServer().C_System_Services_SIP_ContactExpires = 0;
        // Time stands still unless a test changes now_, so expiries can be compared with computed
        // seconds.
        service_.Clock = [this] { return now_; };
    }
    void TearDown() override { MailServer().C_System_Services_SIP_ContactExpires = 0; }

    // Seconds from now to the expiry of the binding at Index of Address.
    double SecondsLeft(const std::string& address, int index = 0) {
        TSIPLocation* l = service_.FindLocation(address, 0, "");
        // A missing location or binding gives -1, which the expiry table uses as the expected
        // value for a removal.
        if (l == nullptr || index >= static_cast<int>(l->Bindings.size())) return -1;
        return (l->Bindings[index].Expires - now_) * 86400.0;
    }

    testing::TestInstallation inst_;
    TSIPLocationService service_;
    TDateTime now_ = kStart;
};

TEST_F(SIPLocationTest, OneLocationUnderEveryKeyOfTheAccount) {
    TSIPInfo info = Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n");
    // The list is untidy on purpose: blanks around an alias, an upper-case one, one with '#', an
    // empty item and a number. The empty item must yield no key, and only the number goes into
    // PhoneAliases.
    ASSERT_TRUE(service_.RegisterLocation(info, "c1", "d.test", "a; B ;x#1;;1234", "a@d.test"));
    TSIPLocation* l = service_.FindLocation("a@d.test", 0, "");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Key, "a@d.test");
    EXPECT_EQ(l->PhoneAliases, "1234");
    EXPECT_EQ(l->Id, 1);
    EXPECT_EQ(l->SessionNumber, 1);
    EXPECT_EQ(l->Created, kStart);
    // Comparing pointers shows that all these spellings lead to the same object. The last one has
    // no key of its own and is found through the target of the alias domain.
    for (const char* address :
         {"A@D.test", "b@d.test", "x#1@d.test", "x%231@d.test", "1234@d.test", "a@alias.test"})
        EXPECT_EQ(service_.FindLocation(address, 0, ""), l) << address;
    EXPECT_EQ(service_.FindLocation("c@d.test", 0, ""), nullptr);
    EXPECT_EQ(service_.FindLocation("a@other.test", 0, ""), nullptr);
    // The Id is enough by itself; the empty address is ignored.
    EXPECT_EQ(service_.FindLocation("", 1, ""), l);
    EXPECT_EQ(service_.FindLocation("a@d.test", 0, "c1"), l);
    EXPECT_EQ(service_.FindLocation("a@d.test", 0, "c2"), nullptr);
    ASSERT_EQ(l->Bindings.size(), 1u);
    const TSIPContact& b = l->Bindings[0];
    EXPECT_EQ(b.URI, "sip:a@192.0.2.10:5062");
    EXPECT_EQ(b.ReceivedURI, "sip:192.0.2.10:5062;lr;transport=UDP");
    EXPECT_EQ(b.SourceAddress, "192.0.2.10");
    EXPECT_EQ(b.SourcePort, 5062);
    // The answer lists the binding.
    EXPECT_EQ(GetSIPHeader(info.Msg, "Contact: ", false, false), "<sip:a@192.0.2.10:5062>\r\n");
    EXPECT_EQ(service_.Count(), 1);
    EXPECT_EQ(service_.TotalCreated(), 1);
    EXPECT_EQ(service_.Peak(), 1);
    // An empty alias list still leaves the location findable.
    TSIPInfo bare = Register("c3", "Contact: <sip:z@192.0.2.10>\r\n");
    service_.RegisterLocation(bare, "c3", "d.test", "", "Z@d.test");
    // The second call must find the location under its lower-cased address, otherwise the count
    // below would be 3. It reads the message the first call rewrote, whose answer still carries
    // the same Contact.
    service_.RegisterLocation(bare, "c3", "d.test", "", "Z@d.test");
    EXPECT_NE(service_.FindLocation("z@d.test", 0, "c3"), nullptr);
    EXPECT_EQ(service_.Count(), 2);
}

TEST_F(SIPLocationTest, GrantedExpiry) {
    struct TCase {
        const char* Name;
        std::int32_t Setting;
        std::string Headers;
        double Seconds;
    };
    // The expected seconds are the granted expiry plus the grace time of 240: 3600 gives 3840, the
    // default 600 gives 840 and 60 gives 300. In the negative row the parameter grants nothing, so
    // the header's 120 applies and gives 360.
    const TCase cases[] = {
        {"Expires header", 0, "Expires: 3600\r\nContact: <sip:a@h>\r\n", 3840},
        {"setting wins", 120, "Expires: 3600\r\nContact: <sip:a@h>;expires=1800\r\n", 360},
        {"nothing asked", 0, "Contact: <sip:a@h>\r\n", 840},
        {"contact parameter over header", 0, "Expires: 3600\r\nContact: <sip:a@h>;expires=60\r\n",
         300},
        {"negative", 0, "Expires: 120\r\nContact: <sip:a@h>;expires=-5\r\n", 360},
        // A zero, or a text that is not a number, asks for removal.
        {"not a number", 0, "Expires: soon\r\nContact: <sip:a@h>\r\n", -1},
        {"zero parameter over header", 0, "Expires: 3600\r\nContact: <sip:a@h>;expires=0\r\n", -1},
    };
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_ContactExpires = c.Setting;
        TSIPInfo info = Register("c1", c.Headers);
        service_.RegisterLocation(info, "c1", "d.test", "a", "a@d.test");
        // The tolerance absorbs the rounding of adding seconds to a time held as a fraction of
        // days.
        EXPECT_NEAR(SecondsLeft("a@d.test"), c.Seconds, 0.01) << c.Name;
        // The removal rows have already lost their location at this point, because a location left
        // without bindings is dropped at once. The others are removed here so that the next row
        // starts with an empty store.
        if (TSIPLocation* l = service_.FindLocation("a@d.test", 0, ""))
            service_.UnregisterLocation(l->Id);
        EXPECT_EQ(service_.FindLocation("a@d.test", 0, ""), nullptr) << c.Name;
    }
}

TEST_F(SIPLocationTest, DevicesRefreshesAndRemovals) {
    TSIPInfo one = Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n");
    service_.RegisterLocation(one, "c1", "d.test", "a", "a@d.test");
    // The q parameter belongs to the stored value, which the answer repeats in full, but not to
    // the URI by which the binding is found.
    TSIPInfo two = Register("c2", "Contact: <sip:a@192.0.2.20:5070>;q=0.5\r\n", 5070, "192.0.2.20");
    service_.RegisterLocation(two, "c2", "d.test", "a", "a@d.test");
    // This pointer is used across the following steps, which works because at least one binding
    // keeps the location alive until the last removal.
    TSIPLocation* l = service_.FindLocation("a@d.test", 0, "");
    ASSERT_EQ(l->Bindings.size(), 2u);
    // The newer device comes first; each answer lists its own binding.
    EXPECT_EQ(l->Bindings[0].CallID, "c2");
    EXPECT_EQ(GetSIPHeader(two.Msg, "Contact: ", false, false),
              "<sip:a@192.0.2.20:5070>;q=0.5\r\n");
    EXPECT_EQ(service_.Count(), 1);

    // A refresh of the first device, later, moves only its expiry.
    now_ += 100.0 / 86400;
    TSIPInfo refresh = Register("c1", "Expires: 60\r\nContact: <sip:a@192.0.2.10:5062>\r\n");
    EXPECT_TRUE(service_.UpdateBindings(refresh, "c1", nullptr, "a@d.test"));
    ASSERT_EQ(l->Bindings.size(), 2u);
    // The first device sits at index 1 since the second one took the front. Its expiry counts from
    // the new time, 60 + 240 = 300 seconds, where without the refresh 740 of the first 840 would
    // be left.
    EXPECT_NEAR(SecondsLeft("a@d.test", 1), 300, 0.01);
    // A URI longer than a binding keeps is refreshed in place all the same.
    const std::string longContact = "Contact: <sip:" + std::string(200, 'l') + "@192.0.2.10>\r\n";
    for (int i = 0; i < 2; ++i) {
        TSIPInfo info = Register("c1", longContact);
        EXPECT_TRUE(service_.UpdateBindings(info, "c1", nullptr, "a@d.test"));
    }
    // Two devices plus one long URI make three; a fourth would mean that the second pass did not
    // recognise the shortened URI.
    ASSERT_EQ(l->Bindings.size(), 3u);
    TSIPInfo dropLong = Register("c1", "Expires: 0\r\n" + longContact);
    EXPECT_TRUE(service_.UpdateBindings(dropLong, "c1", nullptr, "a@d.test"));
    ASSERT_EQ(l->Bindings.size(), 2u);
    // A Call-ID that made no binding changes nothing.
    TSIPInfo stranger = Register("c9", "Contact: <sip:evil@203.0.113.1>\r\n");
    // With a null location the Call-ID must already own a binding here, so the call is refused and
    // the new contact is not added.
    EXPECT_FALSE(service_.UpdateBindings(stranger, "c9", nullptr, "a@d.test"));
    EXPECT_EQ(l->Bindings.size(), 2u);

    // The wildcard with a zero expiry ends the bindings of its Call-ID only.
    TSIPInfo wildcard = Register("c2", "Expires: 0\r\nContact: *\r\n", 5070, "192.0.2.20");
    EXPECT_TRUE(service_.UpdateBindings(wildcard, "c2", nullptr, "a@d.test"));
    ASSERT_EQ(l->Bindings.size(), 1u);
    // The c2 binding was at the front, and deleting it moved the remaining one into index 0.
    EXPECT_EQ(l->Bindings[0].CallID, "c1");
    // The location lives on with the c1 binding, but the answer lists only bindings of the asking
    // Call-ID, and c2 has none left.
    EXPECT_EQ(GetSIPHeader(wildcard.Msg, "Contact: ", false, false), "");
    // The wildcard without a zero expiry binds nothing.
    TSIPInfo bare = Register("c1", "Contact: *\r\n");
    EXPECT_TRUE(service_.UpdateBindings(bare, "c1", nullptr, "a@d.test"));
    EXPECT_EQ(l->Bindings.size(), 1u);

    // Removing the last binding removes the location; the answer carries
    // no Contact.
    TSIPInfo last = Register("c1", "Expires: 0\r\nContact: <sip:a@192.0.2.10:5062>\r\n");
    EXPECT_TRUE(service_.UpdateBindings(last, "c1", nullptr, "a@d.test"));
    EXPECT_EQ(service_.FindLocation("a@d.test", 0, ""), nullptr);
    EXPECT_EQ(GetSIPHeader(last.Msg, "Contact: ", false, false), "");
    EXPECT_EQ(service_.Count(), 0);
    // The peak counts locations, not devices: up to three bindings were held at once, all in a
    // single location.
    EXPECT_EQ(service_.Peak(), 1);
    service_.UnregisterLocation(42);  // unknown: nothing happens
}

TEST_F(SIPLocationTest, ExpiryPassRemovesEveryLapsedLocationInOneWalk) {
    // Three accounts with one device each and no requested expiry, so each binding ends 600 + 240
    // = 840 seconds after the start.
    for (const char* user : {"a", "b", "c"}) {
        TSIPInfo info = Register(std::string("c-") + user,
                                 std::string("Contact: <sip:") + user + "@192.0.2.10>\r\n");
        service_.RegisterLocation(info, std::string("c-") + user, "d.test", user,
                                  std::string(user) + "@d.test");
    }
    // This second device of account b lives 3600 + 240 = 3840 seconds, so b must outlast the pass
    // that empties its neighbours a and c.
    TSIPInfo longer =
        Register("c-b2", "Expires: 3600\r\nContact: <sip:b2@192.0.2.11>\r\n", 5062, "192.0.2.11");
    service_.RegisterLocation(longer, "c-b2", "d.test", "b", "b@d.test");
    ASSERT_EQ(service_.Count(), 3);
    // One second short of 840, so the pass must remove nothing.
    now_ += 839.0 / 86400;
    service_.ExpireBindings();
    EXPECT_EQ(service_.Count(), 3);
    // Now 841 seconds have gone by. The locations before and after b are erased during the same
    // walk, which checks that the loop goes on correctly after an erase.
    now_ += 2.0 / 86400;
    service_.ExpireBindings();
    EXPECT_EQ(service_.Count(), 1);
    TSIPLocation* b = service_.FindLocation("b@d.test", 0, "");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Bindings.size(), 1u);
    EXPECT_EQ(b->Bindings[0].URI, "sip:b2@192.0.2.11");
    EXPECT_EQ(service_.FindLocationBySource("192.0.2.11", 5062, nullptr), b);
    // Every binding made from this address has lapsed, including b's first one, so the source no
    // longer leads anywhere.
    EXPECT_EQ(service_.FindLocationBySource("192.0.2.10", 5062, nullptr), nullptr);
    // Giving the location limits the search to it but does not relax the match: the address fits,
    // the port 5063 does not.
    EXPECT_EQ(service_.FindLocationBySource("192.0.2.11", 5063, b), nullptr);
}

// Only a request that names the bindings its Call-ID made, from the
// source, port and transport that made them, counts as a refresh.
TEST_F(SIPLocationTest, SameSourceRefresh) {
    TSIPInfo info = Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n");
    service_.RegisterLocation(info, "c1", "d.test", "a", "a@d.test");
    struct TCase {
        const char* Name;
        TSIPInfo Request;
        const char* CallID;
        bool Refresh;
    };
    // Each refused row departs from the registered state in one respect. The row with two contacts
    // shows that one known URI does not carry an unknown one along, and in the last row c2 owns no
    // binding, so no location is found for it.
    const TCase cases[] = {
        {"same contact", Register("c1", "Contact: <sip:a@192.0.2.10:5062>;expires=60\r\n"), "c1",
         true},
        {"removal of it", Register("c1", "Expires: 0\r\nContact: <sip:a@192.0.2.10:5062>\r\n"),
         "c1", true},
        {"another contact", Register("c1", "Contact: <sip:evil@203.0.113.1>\r\n"), "c1", false},
        {"one of two is new",
         Register("c1", "Contact: <sip:a@192.0.2.10:5062>, <sip:evil@203.0.113.1>\r\n"), "c1",
         false},
        {"wildcard", Register("c1", "Expires: 0\r\nContact: *\r\n"), "c1", false},
        {"no contact", Register("c1", ""), "c1", false},
        {"another port", Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n", 5099), "c1", false},
        {"another source",
         Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n", 5062, "203.0.113.1"), "c1", false},
        {"another transport",
         Register("c1", "Contact: <sip:a@192.0.2.10:5062>\r\n", 5062, "192.0.2.10", "TCP"), "c1",
         false},
        {"another Call-ID", Register("c2", "Contact: <sip:a@192.0.2.10:5062>\r\n"), "c2", false},
    };
    // The check only reads the store, so all rows are judged against the single binding made above
    // and their order does not matter.
    for (const TCase& c : cases)
        EXPECT_EQ(service_.IsSameSourceRefresh(c.Request, c.CallID, "a@d.test"), c.Refresh)
            << c.Name;
}

}  // namespace
}  // namespace corvane
