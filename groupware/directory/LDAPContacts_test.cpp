/*
 * Checks the contact mirror from its small parts up to real directory traffic. The first two tests
 * need no server and cover the host setting and the owner DN. The fixture tests run
 * SyncContactsToLDAP against two slapd processes, with contacts inserted by SQL into a store made
 * for each test, and then read the entries back by search. The servers live as long as the suite,
 * so SetUp removes the owner entry from both, which makes the first successful change of each test
 * a full export.
 */
#include "groupware/directory/LDAPContacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCalendarStore.h"
#include "net/ldap/LDAPBinding.h"
#include "platform/text/StringUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/SlapdInstance.h"

namespace corvane {
namespace {

using testing::SlapdInstance;

constexpr const char* kBase = "ou=people,dc=example,dc=com";
constexpr const char* kOwner = "Jane Owner";
// Must stay equal to what BuildOwnerDN makes of kOwner and kBase, since the searches and deletes
// go by this text.
constexpr const char* kOwnerDN = "cn=Jane Owner,ou=people,dc=example,dc=com";
constexpr const char* kSessionID = "0123456789abcdef0123456789abcdef";
// Differs from kSessionID on purpose: the mirror asks the store with the entry's id and not with
// the session's.
constexpr const char* kEntryID = "0123456789abcdef0123456789abcdef-entry";

// The lines of ldapsearch output that name an attribute, without CR.
std::vector<std::string> Lines(const std::string& ldif, const std::string& attribute) {
    // The colon is part of the prefix, so "cn" does not pick up a longer attribute name that
    // starts with the same letters. A value written in base64, as "cn:: ...", still counts as a cn
    // line.
    std::vector<std::string> out;
    for (const std::string& line : testing::OutputLines(ldif))
        if (line.rfind(attribute + ":", 0) == 0) out.push_back(line);
    return out;
}

TEST(LDAPContactServer, SettingsGiveHostPortAndTLS) {
    struct Case {
        const char* setting;
        const char* host;
        std::uint16_t port;
        bool ssl;
        bool plain;
    };
    const Case cases[] = {
        {"ldap.example.com", "ldap.example.com", 389, false, false},
        {" ldap.example.com:1389 ", "ldap.example.com", 1389, false, false},
        {"ldaps://ldap.example.com", "ldap.example.com", 636, true, false},
        {"ldaps://ldap.example.com:1636/", "ldap.example.com", 1636, true, false},
        {"ldap://ldap.example.com/dc=x", "ldap.example.com", 389, false, true},
        {"ldap://10.0.0.1:1389", "10.0.0.1", 1389, false, true},
        {"[2001:db8::1]:1389", "[2001:db8::1]", 1389, false, false},
        {"ldaps://[::1]", "[::1]", 636, true, false},
        {"10.0.0.1:none", "10.0.0.1", 389, false, false},
        {"", "", 389, false, false},
    };
    for (const Case& c : cases) {
        // Names the failing row, as all the rows share the same four checks.
        SCOPED_TRACE(c.setting);
        const TLDAPContactServer s = ParseLDAPContactServer(c.setting);
        EXPECT_EQ(s.Host, c.host);
        EXPECT_EQ(s.Port, c.port);
        EXPECT_EQ(s.UseSSL, c.ssl);
        EXPECT_EQ(s.PlainConfigured, c.plain);
    }
}

TEST(LDAPContactServer, OwnerDNEscapesTheOwnerName) {
    TGWSessionObject session;
    TGroupSession& entry = session.GroupSessions.emplace_back();
    entry.GroupID = "g1";
    // With no title set, the group id is the owner name. The next case sets a title, which then
    // takes precedence.
    EXPECT_EQ(BuildOwnerDN(session, 0, "o=x"), "cn=g1,o=x");
    entry.VirtualFolderID = "Doe, John+Co <#1> ";
    // Comma, plus and angle brackets are escaped wherever they stand, a space only at the start or
    // end, and "#" only at the start. So the inner "#" and the inner spaces stay as they are. Each
    // doubled backslash in the source is one in the DN.
    EXPECT_EQ(BuildOwnerDN(session, 0, "o=x"), "cn=Doe\\, John\\+Co \\<#1\\>\\ ,o=x");
    EXPECT_EQ(BuildOwnerDN(session, 0, ""), "cn=Doe\\, John\\+Co \\<#1\\>\\ ");
    // The session has one entry, so 0 is the only valid index; 1 and -1 test both sides of the
    // range.
    EXPECT_EQ(BuildOwnerDN(session, 1, "o=x"), "");
    EXPECT_EQ(BuildOwnerDN(session, -1, "o=x"), "");
    // Without a session or its entry nothing is tried.
    EXPECT_FALSE(SyncContactsToLDAP(nullptr, 0, "1", lstAdd));
    // Both calls fail in the argument checks, which come before the configuration is read, so no
    // setup is needed.
    EXPECT_FALSE(SyncContactsToLDAP(&session, 3, "1", lstAdd));
}

// Two directories for the whole program: one with TLS (ldaps, StartTLS,
// no simple bind without TLS) and one without.
class LDAPContactsTest : public ::testing::Test {
  protected:
    // Starting slapd is slow, so both servers are started once and shared by the tests of this
    // fixture.
    static void SetUpTestSuite() {
        tls_ = new SlapdInstance(true);
        plain_ = new SlapdInstance(false);
    }
    static void TearDownTestSuite() {
        delete tls_;
        delete plain_;
        tls_ = plain_ = nullptr;
    }

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs. The pointers
        // it resets may then be empty, which reset() allows.
        if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
        ASSERT_TRUE(tls_->Running()) << tls_->Why();
        ASSERT_TRUE(plain_->Running()) << plain_->Why();
        ASSERT_TRUE(LoadLDAPLibrary());
        // Our client trusts the test directory's certificate.
        const std::string ca = tls_->CertificateFile();
        const TLDAPEntryPoints& api = LDAPEntryPoints();
        // A null handle sets the library's global default. The code under test opens its own
        // handles, and this is the way to reach them.
        api.ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
        int zero = 0;
        // The new TLS context picks up the certificate file set just before, so this option has to
        // come second. Zero asks for a client context.
        api.ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &zero);

        // The contacts come from a store of their own, read through the
        // owner's session entry.
        store_ = std::make_unique<testing::GroupwareCalendarStore>(
            testing::GroupwareCalendarStore::Engine::SQLite);
        ASSERT_TRUE(store_->Ready()) << store_->Failure();
        CreateGWSessionTable(0, 0);
        session_ = std::make_shared<TGWSessionObject>();
        session_->SessionID = kSessionID;
        session_->OwnerID = "owner1";
        TGroupSession& entry = session_->GroupSessions.emplace_back();
        entry.EntrySessionID = kEntryID;
        entry.GroupID = "g1";
        entry.VirtualFolderID = kOwner;
        SetGroupRights(entry.Rights, 0x800001FFu, true);
        ASSERT_TRUE(AddGWSessionObject(session_));
        UseHost("127.0.0.1:" + std::to_string(tls_->Port()));
        // Without the owner entry the next Sync creates it and exports, so a test does not depend
        // on what an earlier one left behind.
        tls_->Delete(kOwnerDN);
        plain_->Delete(kOwnerDN);
    }
    // Takes things down in the reverse order of SetUp: the session table before the store. The
    // configuration is reset last so that mirroring does not stay switched on for other tests.
    void TearDown() override {
        FreeGWSessionTable();
        session_.reset();
        store_.reset();
        ResetGWConfig();
    }

    // Contact ID of the owner's group with its formatted name, family name
    // and addresses (one location), replacing one of that id.
    static void PutContact(const std::string& id, const std::string& formattedName,
                           const std::string& lastName, const std::vector<std::string>& emails) {
        // Removing first turns the plain INSERT statements below into a replacement, which the
        // rename test relies on.
        RemoveContact(id);
        const auto literal = [](const std::string& v) { return "'" + EscapeGWText(v) + "'"; };
        // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(
            GWExecSQL("INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmClass, "
                      "ItmClassifyAs, ItmSurname) VALUES (" +
                      literal(id) + ", 'g1', 'owner1', 'C', " + literal(formattedName) + ", " +
                      literal(lastName) + ")"));
        // Column and value lists grow in step. Two addresses add LctEmail1 and LctEmail2;
        // addresses after the third are dropped, and with none the location row is still written.
        std::string columns = "LCT_ID, LCTITM_ID, LctType";
        std::string values = literal("l" + id) + ", " + literal(id) + ", 'H'";
        for (std::size_t i = 0; i < emails.size() && i < 3; ++i) {
            columns += ", LctEmail" + std::to_string(i + 1);
            values += ", " + literal(emails[i]);
        }
        ASSERT_TRUE(
            GWExecSQL("INSERT INTO ContactLocation (" + columns + ") VALUES (" + values + ")"));
    }
    static void RemoveContact(const std::string& id) {
        // The location rows refer to the item by LCTITM_ID, so they go before the item. Removing
        // an unknown id changes nothing.
        GWExecSQL("DELETE FROM ContactLocation WHERE LCTITM_ID='" + EscapeGWText(id) + "'");
        GWExecSQL("DELETE FROM ContactItem WHERE ITM_ID='" + EscapeGWText(id) + "'");
    }

    // Changes only the LDAP fields of the current configuration. The default password is the word
    // the log checks search for, so the two must be changed together.
    static void UseHost(const std::string& host, const std::string& password = "secret") {
        TGWConfig config = GWConfig();
        config.CalendarLDAPActive = true;
        config.CalendarLDAPHost = host;
        config.CalendarLDAPBase = kBase;
        config.CalendarLDAPUser = testing::kSlapdAdmin;
        config.CalendarLDAPPass = password;
        SetGWConfig(config);
    }

    bool Sync(const std::string& id, std::uint8_t action) {
        // Index 0 is the single group entry that SetUp adds to the session.
        return SyncContactsToLDAP(session_.get(), 0, id, action);
    }

    static std::string Below(const SlapdInstance& server) {
        // The scope "one" returns direct children only, so the owner entry is not counted among
        // the contacts.
        return server.Search(kOwnerDN, "one", "(objectClass=*)", "dn uid");
    }

    static SlapdInstance* tls_;
    static SlapdInstance* plain_;
    std::unique_ptr<testing::GroupwareCalendarStore> store_;
    TGWSessionRef session_;
};

SlapdInstance* LDAPContactsTest::tls_ = nullptr;
SlapdInstance* LDAPContactsTest::plain_ = nullptr;

TEST_F(LDAPContactsTest, FirstChangeExportsEveryContactBelowANewOwnerEntry) {
    // The three contacts cover different cases: a comma in the name with two addresses, neither
    // family name nor address, and characters that have a meaning in search filters.
    PutContact("0000000000a1", "Doe, John", "Doe", {"john@example.org", "jd@example.org"});
    PutContact("0000000000b2", "Smith", "", {});
    PutContact("0000000000c3", "Ann (Admin) *", "Lee", {"ann@example.org"});
    const testing::ErrorLogTap log;
    // Only the first id is passed, yet all three contacts must appear, because the missing owner
    // entry turns the change into an export.
    ASSERT_TRUE(Sync("0000000000a1", lstAdd)) << log.Text();

    const std::string owner = tls_->Search(kOwnerDN, "base");
    EXPECT_EQ(Lines(owner, "cn"), std::vector<std::string>{"cn: Jane Owner"}) << owner;
    EXPECT_EQ(Lines(owner, "sn"), std::vector<std::string>{"sn: Jane Owner"});
    EXPECT_EQ(Lines(owner, "objectClass"), std::vector<std::string>{"objectClass: inetOrgPerson"});

    // The directory writes the escaped comma of "cn=Doe\\, John" in its
    // hexadecimal form.
    const std::string john = tls_->Search(kOwnerDN, "one", "(uid=0000000000a1)");
    EXPECT_EQ(Lines(john, "dn"),
              std::vector<std::string>{"dn: cn=Doe\\2C John+mail=john@example.org," +
                                       std::string(kOwnerDN)})
        << john;
    // Both addresses become mail attributes, although only the first is part of the DN.
    EXPECT_EQ(Lines(john, "mail"),
              (std::vector<std::string>{"mail: john@example.org", "mail: jd@example.org"}));
    EXPECT_EQ(Lines(john, "sn"), std::vector<std::string>{"sn: Doe"});
    // Without an address: no mail part; without a family name: sn is FN.
    const std::string smith = tls_->Search(kOwnerDN, "one", "(uid=0000000000b2)");
    EXPECT_EQ(Lines(smith, "dn"),
              std::vector<std::string>{"dn: cn=Smith," + std::string(kOwnerDN)});
    EXPECT_EQ(Lines(smith, "sn"), std::vector<std::string>{"sn: Smith"});
    EXPECT_EQ(Lines(tls_->Search(kOwnerDN, "one", "(uid=0000000000c3)"), "cn"),
              std::vector<std::string>{"cn: Ann (Admin) *"});
    // Each contact once: the item passed in is not handled a second time.
    EXPECT_EQ(Lines(Below(*tls_), "dn").size(), 3u);
    // The bind password is never logged.
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);

    // Deleting the owner entry makes the next change export everything again.
    ASSERT_EQ(tls_->Delete(kOwnerDN).exitCode, 0);
    // The contact leaves the store while the directory has no entries for this owner. The new
    // export therefore finds two contacts, and a1 returns although only b2 is passed.
    RemoveContact("0000000000c3");
    EXPECT_TRUE(Sync("0000000000b2", lstAdd));
    EXPECT_EQ(Lines(Below(*tls_), "dn").size(), 2u);
    EXPECT_FALSE(Lines(tls_->Search(kOwnerDN, "base"), "dn").empty());
}

TEST_F(LDAPContactsTest, ChangesAreDeleteThenAddAndDeletesGoByUid) {
    PutContact("0000000000a1", "Doe, John", "Doe", {"john@example.org"});
    ASSERT_TRUE(Sync("0000000000a1", lstAdd));  // the export

    // A rename: the old entry (found by uid) goes, the new DN comes.
    PutContact("0000000000a1", "Doe, Johnny", "Doe", {"johnny@example.org"});
    // lstAdd for an item already present replaces it. One DN in the list below proves that the old
    // entry went, though name and address both changed.
    EXPECT_TRUE(Sync("0000000000a1", lstAdd));
    EXPECT_EQ(Lines(Below(*tls_), "dn"),
              std::vector<std::string>{"dn: cn=Doe\\2C Johnny+mail=johnny@example.org," +
                                       std::string(kOwnerDN)});
    // lstModify is handled alike.
    PutContact("0000000000a1", "Johnny", "", {});
    EXPECT_TRUE(Sync("0000000000a1", lstModify));
    EXPECT_EQ(Lines(Below(*tls_), "dn"),
              std::vector<std::string>{"dn: cn=Johnny," + std::string(kOwnerDN)});

    // Nothing happens for an unknown kind of change or with mirroring off.
    EXPECT_FALSE(Sync("0000000000a1", 7));
    TGWConfig off = GWConfig();
    off.CalendarLDAPActive = false;
    SetGWConfig(off);
    // A delete is used because it would show: if the switch were ignored, the entry would be gone
    // and the count below would be 0 instead of 1.
    EXPECT_FALSE(Sync("0000000000a1", lstDelete));
    off.CalendarLDAPActive = true;
    SetGWConfig(off);
    EXPECT_EQ(Lines(Below(*tls_), "dn").size(), 1u);

    // A contact without a formatted name, or without a vCard, is not written.
    PutContact("0000000000d4", "", "Nameless", {"n@example.org"});
    // The family name and the address do not make up for the empty formatted name. The next id was
    // never stored, so it has no vCard.
    EXPECT_FALSE(Sync("0000000000d4", lstAdd));
    EXPECT_FALSE(Sync("0000000000e5", lstAdd));
    EXPECT_EQ(Lines(Below(*tls_), "dn").size(), 1u);

    // Deletes: an item never written, and ids that would widen the filter,
    // change nothing.
    for (const char* id : {"0000000000ff", "*", "0000000000a1)(uid=*", "\\2a"}) {
        SCOPED_TRACE(id);
        // Unescaped, "*" would give the filter (uid=*) and match the remaining contact, and "\2a"
        // is the escaped form of the same star. Escaped, each id is plain text that equals no uid,
        // so no DN is found and nothing is deleted.
        EXPECT_FALSE(Sync(id, lstDelete));
        EXPECT_EQ(Lines(Below(*tls_), "dn").size(), 1u);
    }
    EXPECT_TRUE(Sync("0000000000a1", lstDelete));
    EXPECT_TRUE(Lines(Below(*tls_), "dn").empty());
    // A repeated delete finds no entry by uid and reports false.
    EXPECT_FALSE(Sync("0000000000a1", lstDelete));

    // Two contacts that share name and first address: the second add fails.
    PutContact("0000000000f6", "Twin", "", {"twin@example.org"});
    PutContact("0000000000f7", "Twin", "", {"twin@example.org"});
    EXPECT_TRUE(Sync("0000000000f6", lstAdd));
    // The uid search finds no old entry for f7, so nothing is deleted. Its DN equals that of f6,
    // and the directory refuses a second entry under it.
    EXPECT_FALSE(Sync("0000000000f7", lstAdd));
}

TEST_F(LDAPContactsTest, TransportProtectsTheBindPassword) {
    // A single contact makes the later count simple: 1 after a successful call, 0 after a failed
    // one.
    PutContact("0000000000a1", "Doe, John", "Doe", {"john@example.org"});
    struct Case {
        std::string what;
        std::string host;
        const SlapdInstance* server;
        bool ok;
        const char* logged;  // a part of the one log line, or nullptr for none
    };
    // For the port where nothing listens, the expected text speaks of StartTLS because creating
    // the handle does not connect. StartTLS is the first operation that needs the server, so the
    // failure shows there.
    const Case cases[] = {
        // The TLS directory refuses simple binds without TLS: these went
        // through StartTLS or ldaps.
        {"StartTLS offered", "127.0.0.1:" + std::to_string(tls_->Port()), tls_, true, nullptr},
        {"StartTLS with an explicit ldap://", "ldap://127.0.0.1:" + std::to_string(tls_->Port()),
         tls_, true, nullptr},
        {"ldaps", "ldaps://127.0.0.1:" + std::to_string(tls_->TLSPort()), tls_, true, nullptr},
        // No StartTLS: a plain bind only for an explicit ldap://.
        {"no StartTLS, host:port", "127.0.0.1:" + std::to_string(plain_->Port()), plain_, false,
         "StartTLS refused"},
        {"no StartTLS, ldap://", "ldap://127.0.0.1:" + std::to_string(plain_->Port()), plain_, true,
         "warning: binding to 127.0.0.1"},
        {"nothing listens", "127.0.0.1:1", tls_, false, "StartTLS refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share servers, so entries written by one case must go before the next is counted.
        c.server->Delete(kOwnerDN);
        UseHost(c.host);
        // A new tap for each case limits the line count to what that case logged.
        const testing::ErrorLogTap log;
        EXPECT_EQ(Sync("0000000000a1", lstAdd), c.ok) << log.Text();
        EXPECT_EQ(Lines(Below(*c.server), "dn").size(), c.ok ? 1u : 0u);
        if (c.logged == nullptr) {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
        } else {
            ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
            EXPECT_NE(log.Lines()[0].find(c.logged), std::string::npos) << log.Text();
        }
        EXPECT_EQ(log.Text().find("secret"), std::string::npos);
    }

    // A refused bind is logged without the password.
    UseHost("127.0.0.1:" + std::to_string(tls_->Port()), "wrong-secret-42");
    const testing::ErrorLogTap log;
    // This server offers StartTLS, so the connection succeeds and the bind itself is what fails.
    // The password is a distinctive text, which makes a leak into the log easy to find.
    EXPECT_FALSE(Sync("0000000000a1", lstAdd));
    EXPECT_NE(log.Text().find("refused"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("wrong-secret-42"), std::string::npos);
}

}  // namespace
}  // namespace corvane
