/*
 * Checks address splitting and the local test against two installed domains. Each test adds them
 * itself, first.example first, which makes it the primary domain that addresses without '@' fall
 * back to.
 */
#include "store/LocalAddresses.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

class LocalAddressesTest : public ::testing::Test {
  protected:
    testing::TestInstallation inst_;
};

TEST_F(LocalAddressesTest, SplitAddressTakesTheBareAddressAndLowerCasesTheDomain) {
    inst_.AddDomains({"first.example", "second.example"});
    struct Case {
        const char* address;
        bool noDefault;
        const char* mailbox;
        const char* domain;
    };
    const Case cases[] = {
        {"<John.Doe@Example.COM>", false, "John.Doe", "example.com"},
        {"Joe (the boss) <Joe@Second.Example>", false, "Joe", "second.example"},
        {"a@b@C", false, "a", "b@c"},
        {"john", false, "john", "first.example"},  // the primary domain
        {"john", true, "john", "kept"},            // the domain is left alone
    };
    for (const Case& c : cases) {
        // Both outputs start with a marker, so the noDefault case can show that the domain was
        // left as it was.
        std::string mailbox = "x";
        std::string domain = "kept";
        SplitAddress(c.address, mailbox, domain, c.noDefault);
        EXPECT_EQ(mailbox, c.mailbox) << c.address;
        EXPECT_EQ(domain, c.domain) << c.address;
    }
}

TEST_F(LocalAddressesTest, AddressesAreLocalByTheirDomainOrThePrimaryOne) {
    inst_.AddDomains({"first.example", "second.example"});
    struct Case {
        const char* list;
        std::int32_t count;
        bool any;
        bool local;
    };
    const Case cases[] = {
        {"a@first.example;b@other.example", 0, false, true},  // count 0 checks the first only
        {"a@first.example;b@other.example", 2, false, false},
        {"a@first.example;b@other.example", 2, true, true},
        {"b@other.example;a@SECOND.example", 1, true, false},
        {"b@other.example;a@SECOND.example", 2, true, true},
        {"nobody", 1, false, true},  // no domain: the primary one
        {"b@other.example", 0, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreAddressesLocal(c.list, c.count, c.any), c.local)
            << c.list << " count " << c.count << " any " << c.any;
    // Angle brackets and capitals must not hide a local domain.
    EXPECT_TRUE(IsLocalAddress("<x@Second.Example>"));
    EXPECT_FALSE(IsLocalAddress("x@third.example"));
}

}  // namespace
}  // namespace corvane
