// Mirroring directory users and groups into a domain: syncad.dat read and
// written; the object entries and search bases; and runs against a
// real slapd seeded with users (userPrincipalName, sAMAccountName through a
// small schema) and groups (member), which create, update and remove the
// accounts, keep the member files, stop removing after a size-limited
// search, and in LDIF mode hand back text that python3-ldap's LDIF parser
// reads.
#include "groupware/directory/DirectorySync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/GroupLists.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Settings file

class ADSyncConfig : public ::testing::Test {
  protected:
    // The domain list and the remembered modification time are process-wide and outlast a test, so
    // both are reset here. The two domains registered first count as local for the loads that
    // follow; a name outside them, such as elsewhere.net, does not.
    void SetUp() override {
        inst_.AddDomains({"example.org", "corp.example"});
        SetADDomains({});
        LoadADSyncConfig(inst_.Config("none.dat"));  // forget the last load's time
    }
    // Clears the shared list again so that no entry leaks into the next test.
    void TearDown() override { SetADDomains({}); }
    testing::TestInstallation inst_;
};

// Three DOMAIN elements go in and three entries come out. The one for an unknown domain is not
// erased but keeps its slot with an empty name, so the positions of the others do not shift:
// corp.example stays at index 2.
TEST_F(ADSyncConfig, TheFileIsReadOnlyWhenItChangedAndUnknownDomainsAreDropped) {
    const std::string file = inst_.Config("syncad.dat");
    // The odd spellings are deliberate. OBJECTS carries blanks, an empty piece and a trailing ';',
    // of which only "User" and "Group:(cn=Staff*)" may survive, and the password holds an XML
    // entity that has to arrive decoded.
    testing::WriteRaw(file,
                      "<DOMAINS><DOMAIN><DOMAIN>Example.ORG</DOMAIN><ACTIVE>1</ACTIVE>"
                      "<HOST>ldaps://dc1.ad.local</HOST><USER>sync@ad.local</USER>"
                      "<PASS>p&amp;w</PASS><SECHOST>dc2</SECHOST>"
                      "<HOSTDOMAINACTIVE>1</HOSTDOMAINACTIVE>"
                      "<HOSTDOMAIN>ad.local;example.org</HOSTDOMAIN><DN></DN>"
                      "<OBJECTS> User ;;Group:(cn=Staff*);</OBJECTS>"
                      "<USERNAMEFROMCN>01</USERNAMEFROMCN><LDAPUSERFROMDN>yes</LDAPUSERFROMDN>"
                      "</DOMAIN><DOMAIN><DOMAIN>elsewhere.net</DOMAIN><ACTIVE>1</ACTIVE>"
                      "</DOMAIN><DOMAIN><DOMAIN>corp.example</DOMAIN><OBJECTS/></DOMAIN>"
                      "</DOMAINS>");
    // Without a file name the load takes syncad.dat from the configuration folder, which is the
    // file just written. It returns true because SetUp's load of a missing file left no matching
    // time behind.
    ASSERT_TRUE(LoadADSyncConfig());
    const TADDomains d = GetADDomains();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Domain, "example.org");
    EXPECT_TRUE(d[0].Active);
    EXPECT_EQ(d[0].Host, "ldaps://dc1.ad.local");
    EXPECT_EQ(d[0].Pass, "p&w");
    EXPECT_EQ(d[0].SecHost, "dc2");
    EXPECT_TRUE(d[0].HostDomainActive);
    EXPECT_EQ(d[0].Objects, (Strings{"User", "Group:(cn=Staff*)"}));
    EXPECT_TRUE(d[0].UserNameFromCN);  // "01" reads as the number 1
    // "yes" is not a number and so reads as False, where "01" above reads as True.
    EXPECT_FALSE(d[0].LDAPUserFromDN);
    EXPECT_EQ(d[1].Domain, "");  // not a local domain
    // An empty OBJECTS element ends up as the default pair, just as SetDefaultSyncObjects fills an
    // empty list.
    EXPECT_EQ(d[2].Objects, (Strings{"User", "Group"}));
    TADDomain found;
    EXPECT_EQ(FindADDomain("CORP.example", found), 2);
    EXPECT_EQ(found.Domain, "corp.example");
    EXPECT_EQ(FindADDomain("elsewhere.net", found), -1);
    EXPECT_EQ(found.Host, "");

    // Unchanged: not read again.
    SetADDomains({});
    // The list was emptied just before, so it also shows whether the file was parsed: a second
    // read would have brought the three entries back.
    EXPECT_FALSE(LoadADSyncConfig());
    EXPECT_TRUE(GetADDomains().empty());
}

// One entry for each outcome of the save rules: an inactive one with a host is kept, an inactive
// one without a host is left out, and an active one without a domain is left out as well.
TEST_F(ADSyncConfig, SavingWritesAPrivateFileAndDeletesItWhenNothingIsLeft) {
    const std::string file = inst_.Config("syncad.dat");
    TADDomain kept;
    kept.Domain = "Example.ORG";
    kept.Active = false;
    kept.Host = "dc1";
    kept.Pass = "s3cret<&>";
    kept.Objects = {"User", "Group:(cn=Staff*)"};
    TADDomain inactiveWithoutHost;
    inactiveWithoutHost.Domain = "corp.example";
    TADDomain nameless;
    nameless.Active = true;
    nameless.Host = "dc9";
    SetADDomains({kept, inactiveWithoutHost, nameless});
    ASSERT_TRUE(SaveADSyncConfig());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_mode also carries the file type bits, so they are masked off before the permissions are
    // compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = testing::ReadRaw(file);
    // The whole text is compared because the layout is part of the format: CRLF line ends, three
    // blanks of indent, empty values as self-closing elements, the domain in lower case, and '<',
    // '&' and '>' in the password escaped.
    EXPECT_EQ(text,
              "<DOMAINS>\r\n<DOMAIN>\r\n   <DOMAIN>example.org</DOMAIN>\r\n"
              "   <ACTIVE>0</ACTIVE>\r\n   <HOST>dc1</HOST>\r\n   <USER/>\r\n"
              "   <PASS>s3cret&lt;&amp;&gt;</PASS>\r\n   <SECHOST/>\r\n"
              "   <HOSTDOMAINACTIVE>0</HOSTDOMAINACTIVE>\r\n   <HOSTDOMAIN/>\r\n"
              "   <DN/>\r\n   <OBJECTS>User;Group:(cn=Staff*)</OBJECTS>\r\n"
              "   <USERNAMEFROMCN>0</USERNAMEFROMCN>\r\n"
              "   <LDAPUSERFROMDN>0</LDAPUSERFROMDN>\r\n</DOMAIN>\r\n</DOMAINS>\r\n");
    // It reads back as written.
    SetADDomains({});
    // True here also shows that saving does not mark the new file as already loaded; otherwise
    // this call would skip it and the list would stay empty.
    ASSERT_TRUE(LoadADSyncConfig());
    ASSERT_EQ(GetADDomains().size(), 1u);
    EXPECT_EQ(GetADDomains()[0].Pass, "s3cret<&>");

    // The only entry is one that saving leaves out, so nothing remains to write. Deleting the file
    // counts as success, hence the true result.
    SetADDomains({inactiveWithoutHost});
    ASSERT_TRUE(SaveADSyncConfig());
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

// The part before the colon is the class and decides the kind, whatever its case; the part after
// it is the filter, with outer blanks trimmed. Without a filter the class name goes into
// "(objectClass=...)" spelled as given, so "InetOrgPerson" yields "(objectClass=InetOrgPerson)"
// and also turns on the DN login.
TEST(ADSyncSpecs, ObjectSpecificationsAndSearchBases) {
    const struct {
        std::string objectSpec;
        bool group, dnLogin;
        std::string filter;
    } specs[] = {
        {"User", false, false, "(objectClass=User)"},
        {"Group", true, false, "(objectClass=Group)"},
        {"Group:(cn=Staff*)", true, false, "(cn=Staff*)"},
        {"group: (&(cn=a)(mail=*)) ", true, false, "(&(cn=a)(mail=*))"},
        {"InetOrgPerson", false, true, "(objectClass=InetOrgPerson)"},
        {"person:(uid=*)", false, false, "(uid=*)"},
    };
    for (const auto& c : specs) {
        SCOPED_TRACE(c.objectSpec);
        const TADObjectSpec s = ParseADObjectSpec(c.objectSpec);
        EXPECT_EQ(s.Group, c.group);
        EXPECT_EQ(s.DNLogin, c.dnLogin);
        EXPECT_EQ(s.Filter, c.filter);
    }
    TADDomain e;
    // With DN empty the base is built from the labels: "corp.example" has two, giving ",dc=corp"
    // and ",dc=example" behind "cn=Users".
    EXPECT_EQ(ADSearchBase(e, "corp.example"), "cn=Users,dc=corp,dc=example");
    EXPECT_EQ(ADSearchBase(e, "ad.local"), "cn=Users,dc=ad,dc=local");
    // Once DN is set it is returned as it stands, and the directory domain no longer matters.
    e.DN = "ou=Staff,dc=x";
    EXPECT_EQ(ADSearchBase(e, "ad.local"), "ou=Staff,dc=x");
}

// ---------------------------------------------------------------------------
// Against a directory server

// A size limit for every bind but the administrator's.
constexpr const char* kSizeLimit = "sizelimit 4\n";

// A bind whose plain searches stop at 4 entries but whose paged searches
// may read everything, as Active Directory's page limit behaves.
constexpr const char* kPagerLimits =
    "limits dn.exact=\"cn=pager,dc=example,dc=com\" size.soft=4 size.hard=4 "
    "size.pr=unlimited size.prtotal=unlimited\n";

// This bind has no limits of its own and falls under kSizeLimit, so its searches end after 4
// entries even when paged.
constexpr const char* kReader = "cn=reader,dc=example,dc=com";
constexpr const char* kPager = "cn=pager,dc=example,dc=com";
// Far above the 4 entries a plain search of the pager bind returns, so the full count can only be
// reached through paging.
constexpr int kBigUsers = 1001;

// Builds one LDIF record. The extra attribute lines come without a final newline, which is added
// here, and the closing blank line ends the record, so that results can simply be strung together.
std::string UserEntry(const std::string& dn, const std::string& cn, const std::string& extra) {
    return "dn: " + dn + "\nobjectClass: user\ncn: " + cn + "\nsn: " + cn + "\n" +
           (extra.empty() ? "" : extra + "\n") + "\n";
}

// One slapd serves the whole suite, while the mail installation is new for each test. Accounts
// therefore vanish between tests but directory changes do not: a test that modifies the directory
// has to put it back.
class ADSyncPeer : public ::testing::Test {
  protected:
    // Runs once, before the first SetUp. It reports nothing itself: a server that did not start,
    // or a seed that failed, is left in server_ and seeded_ for SetUp to judge.
    static void SetUpTestSuite() {
        server_ = new testing::SlapdInstance(
            false, std::string(testing::kADLikeSchema) + kSizeLimit, kPagerLimits);
        if (!server_->Running()) return;
        const std::string users = "cn=Users,dc=example,dc=com";
        // Parents come before their children, since a server refuses an entry whose parent is
        // absent. Ann, Bob and Carl differ in which login attributes they have. Xavier (other mail
        // domain), No Mail and Evil (';' in the address) must yield no account. Staff names Ann in
        // lower case and also a member that has no entry.
        std::string seed =
            "dn: " + std::string(kReader) +
            "\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\n"
            "cn: reader\nuserPassword: readpw\n\n"
            "dn: " +
            std::string(kPager) +
            "\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\n"
            "cn: pager\nuserPassword: pagepw\n\n"
            "dn: ou=big,dc=example,dc=com\nobjectClass: organizationalUnit\nou: big\n\n"
            "dn: " +
            users + "\nobjectClass: organizationalRole\ncn: Users\n\n" +
            UserEntry("cn=Ann Lee," + users, "Ann Lee",
                      "mail: Ann@Example.ORG\nuserPrincipalName: ann@ad.example\n"
                      "sAMAccountName: ann") +
            UserEntry("cn=Bob Stone," + users, "Bob Stone",
                      "mail: bob@example.org\nsAMAccountName: BSTONE") +
            UserEntry("cn=Carl Diaz," + users, "Carl Diaz", "mail: carl@example.org") +
            UserEntry("cn=Xavier," + users, "Xavier", "mail: x@other.net") +
            UserEntry("cn=No Mail," + users, "No Mail", "") +
            UserEntry("cn=Evil," + users, "Evil", "mail: evil;postmaster@example.org") +
            "dn: cn=Staff," + users +
            "\nobjectClass: group\ncn: Staff\nmail: staff@example.org\n"
            "member: cn=ann lee," +
            users + "\nmember: cn=Bob Stone," + users + "\nmember: cn=Outsider," + users +
            "\n\n"
            "dn: cn=Sales," +
            users +
            "\nobjectClass: group\ncn: Sales\nmail: sales@example.org\nmember: cn=Carl Diaz," +
            users +
            "\n\ndn: ou=many,dc=example,dc=com\nobjectClass: organizationalUnit\nou: many\n\n";
        // Six users, two more than the size limit lets through, in a subtree of their own so that
        // searches below cn=Users do not see them.
        for (int i = 1; i <= 6; ++i) {
            const std::string n = "m" + std::to_string(i);
            seed += UserEntry("cn=" + n + ",ou=many,dc=example,dc=com", n,
                              "mail: " + n + "@example.org");
        }
        for (int i = 1; i <= kBigUsers; ++i) {
            const std::string n = "b" + std::to_string(i);
            seed += UserEntry("cn=" + n + ",ou=big,dc=example,dc=com", n,
                              "mail: " + n + "@example.org");
        }
        seeded_ = server_->Add(seed);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A machine without slapd skips the tests, but an installed slapd that does not run, or a seed
    // it rejects, fails them. The running check has to come before the seed check, because the
    // seed is only loaded into a running server.
    void SetUp() override {
        if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
        ASSERT_TRUE(server_->Running()) << server_->Why();
        ASSERT_EQ(seeded_.exitCode, 0) << seeded_.output;
        TMailServer& s = MailServer();
        s.C_GW_General_Disable = 1;
        s.Config.C_Accounts_Global_Domains_WelcomeMsgs = 0;
        s.C_Accounts_Global_LDAP_Synchronize = 0;
        s.C_Accounts_Policies_Pass_Encrypt = 1;
        testing::AddDomainWithConfig(inst_, "example.org", testing::MakeDomainConfig());
    }
    void TearDown() override { SetADDomains({}); }

    // DN and Objects stay empty, so a run uses the defaults: base "cn=Users,dc=example,dc=com",
    // from the first half of HostDomain, and the objects User and Group. It binds as the
    // administrator, whom no size limit stops. Tests alter the returned copy and hand it to
    // SetADDomains.
    TADDomain Entry() const {
        TADDomain e;
        e.Domain = "example.org";
        e.Active = true;
        e.Host = server_->URL();
        e.User = testing::kSlapdAdmin;
        e.Pass = testing::kSlapdPassword;
        e.HostDomainActive = true;
        e.HostDomain = "example.com;example.org";
        return e;
    }
    // ASSERT_TRUE only leaves this helper, not the calling test; a failed save is recorded as a
    // failure, yet the test goes on.
    static void Save(TUserSetting s) {
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.org", s, no, "test"));
    }
    // Makes an account that looks like an earlier run's. amAD is what marks it as managed by the
    // synchronisation and so open to removal; its host "somewhere" matches no configured server,
    // so removal cannot hinge on the host.
    static TUserSetting ADUser(const std::string& alias) {
        TUserSetting s = testing::MakeUser(alias, alias);
        s.NameComment = alias;
        s.Variant.User.AuthMode = amAD;
        s.Variant.User.AuthModeValue = "somewhere;" + alias;
        return s;
    }
    static bool Has(const std::string& address) { return AccountExists(address); }
    // A function that returns a value cannot use ASSERT, so a missing account is recorded as a
    // failure and a blank setting comes back.
    static TUserSetting Get(const std::string& address) {
        TUserSetting s;
        EXPECT_TRUE(FindAccount(address, s, false)) << address;
        return s;
    }
    static Strings Members(const std::string& group) {
        TUserSetting s;
        const std::string file = GetGroupMemberFile(group, s);
        return testing::OutputLines(testing::ReadRaw(file));
    }
    // Applies change records as the administrator. ldapmodify works through them in order and
    // stops at the first error, so after a failure the earlier ones are already in force; callers
    // check exitCode. The temporary folder lives until the tool has finished.
    static testing::ToolResult Modify(const std::string& ldif) {
        const testing::TempDir dir;
        const std::string path = testing::WriteTestFile(dir, "mod.ldif", ldif);
        return testing::RunTool("ldapmodify -x -H " + server_->URL() + " -D " +
                                    testing::ShellQuote(testing::kSlapdAdmin) + " -w " +
                                    testing::kSlapdPassword + " -f " + testing::ShellQuote(path),
                                30);
    }

    static testing::SlapdInstance* server_;
    static testing::ToolResult seeded_;
    testing::TestInstallation inst_;
};
testing::SlapdInstance* ADSyncPeer::server_ = nullptr;
testing::ToolResult ADSyncPeer::seeded_;

// Two runs over the same directory: the first creates accounts and clears out a stale one, the
// second follows changes made in between.
TEST_F(ADSyncPeer, UsersAndGroupsAreCreatedUpdatedAndRemoved) {
    // An account with a local password is not managed by the synchronisation and has to survive,
    // although the directory does not know it; "gone" differs in being amAD.
    TUserSetting local = testing::MakeUser("local", "local", "pw");
    local.NameComment = "Local User";
    Save(local);
    Save(ADUser("gone"));
    SetADDomains({Entry()});
    EXPECT_TRUE(SyncADDomain(0));

    const std::string host = server_->URL();
    // The login value is "<Host>;<login>". The login is the userPrincipalName when there is one
    // (Ann has a sAMAccountName too, and it loses), then the sAMAccountName (Bob), and else the
    // common name at the directory domain (Carl).
    const struct {
        std::string address, name, authValue;
    } users[] = {
        {"ann@example.org", "Ann Lee", host + ";ann@ad.example"},
        {"bob@example.org", "Bob Stone", host + ";BSTONE"},
        {"carl@example.org", "Carl Diaz", host + ";Carl Diaz@example.com"},
    };
    for (const auto& u : users) {
        SCOPED_TRACE(u.address);
        const TUserSetting s = Get(u.address);
        EXPECT_EQ(s.Kind, aaUser);
        EXPECT_EQ(s.NameComment.view(), u.name);
        EXPECT_EQ(s.Variant.User.AuthMode, amAD);
        EXPECT_EQ(s.Variant.User.AuthModeValue.view(), u.authValue);
        EXPECT_EQ(s.Variant.User.Password.view(), "");
    }
    EXPECT_FALSE(Has("x@example.org"));
    EXPECT_FALSE(Has("evil@example.org"));
    EXPECT_FALSE(Has("postmaster@example.org"));
    EXPECT_FALSE(Has("gone@example.org"));
    EXPECT_TRUE(Has("local@example.org"));
    const TUserSetting staff = Get("staff@example.org");
    EXPECT_EQ(staff.Kind, aaGroup);
    // For a group that has only a common name, the name field holds it on both sides of a ';',
    // unlike a user's.
    EXPECT_EQ(staff.NameComment.view(), "Staff;Staff");
    EXPECT_TRUE(staff.Variant.List.ListFlags & mlfLDAPSync);
    EXPECT_EQ(staff.Variant.List.ListFile.view(), "example.org/staff.txt");
    // Member DNs are matched to users without regard to case, so "cn=ann lee" finds Ann. The
    // Outsider has no entry in the directory and gives no line.
    EXPECT_EQ(Members("staff@example.org"), (Strings{"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(Members("sales@example.org"), (Strings{"carl@example.org"}));

    // A local member added by hand, Bob leaves Staff, Ann gets a display
    // name, Carl leaves the directory.
    TUserSetting scratch;
    // The hand-made line sits between the two directory members, so dropping Bob's line later must
    // leave its neighbours as they are.
    testing::WriteRaw(GetGroupMemberFile("staff@example.org", scratch),
                      "ann@example.org\r\nlocal@example.org;Local\r\nbob@example.org\r\n");
    const testing::ToolResult changed = Modify(
        "dn: cn=Staff,cn=Users,dc=example,dc=com\nchangetype: modify\ndelete: member\n"
        "member: cn=Bob Stone,cn=Users,dc=example,dc=com\n\n"
        "dn: cn=Ann Lee,cn=Users,dc=example,dc=com\nchangetype: modify\n"
        "add: displayName\ndisplayName: Ann Lee-Smith\n\n"
        "dn: cn=Carl Diaz,cn=Users,dc=example,dc=com\nchangetype: delete\n");
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    EXPECT_TRUE(SyncADDomain(0));
    // A displayName takes precedence over the common name, and the new name reaches an account
    // that already exists.
    EXPECT_EQ(Get("ann@example.org").NameComment.view(), "Ann Lee-Smith");
    EXPECT_FALSE(Has("carl@example.org"));
    // Bob only left the group. He is still found in the directory, so his member line goes but his
    // account stays.
    EXPECT_TRUE(Has("bob@example.org"));
    EXPECT_EQ(Members("staff@example.org"),
              (Strings{"ann@example.org", "local@example.org;Local"}));
    EXPECT_EQ(Members("sales@example.org"), Strings{});

    // Put the directory back for the other cases.
    const testing::ToolResult restored = Modify(
        "dn: cn=Staff,cn=Users,dc=example,dc=com\nchangetype: modify\nadd: member\n"
        "member: cn=Bob Stone,cn=Users,dc=example,dc=com\n\n"
        "dn: cn=Ann Lee,cn=Users,dc=example,dc=com\nchangetype: modify\ndelete: displayName\n\n"
        "dn: cn=Carl Diaz,cn=Users,dc=example,dc=com\nchangetype: add\nobjectClass: user\n"
        "cn: Carl Diaz\nsn: Carl Diaz\nmail: carl@example.org\n");
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
}

// Neither search returns the other's user. If accounts were removed after each search instead of
// after both, the second one would delete Ann.
TEST_F(ADSyncPeer, SpecificationsOfOneKindShareTheirRemovals) {
    Save(ADUser("stale"));
    TADDomain e = Entry();
    e.Objects = {"User:(cn=Ann*)", "User:(cn=Bob*)"};
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    EXPECT_TRUE(Has("ann@example.org"));
    EXPECT_TRUE(Has("bob@example.org"));
    EXPECT_FALSE(Has("stale@example.org"));

    // An object entry whose search fails keeps every account of its kind.
    Save(ADUser("stale"));
    // The second filter lacks its closing parenthesis, so that search fails. Bob is then returned
    // by no search at all and must still be kept, like the stale account.
    e.Objects = {"User:(cn=Ann*)", "User:(cn=Bob*"};
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    EXPECT_TRUE(Has("bob@example.org"));
    EXPECT_TRUE(Has("stale@example.org"));
}

TEST_F(ADSyncPeer, LoginsFromTheDNAndMailboxesFromTheCommonName) {
    TADDomain e = Entry();
    // The first filter picks Ann and Bob, who have a sAMAccountName, and the second picks Staff
    // but not Sales.
    e.Objects = {"User:(sAMAccountName=*)", "Group:(cn=Sta*)"};
    e.LDAPUserFromDN = true;
    e.UserNameFromCN = true;
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    const TUserSetting ann = Get("ann@example.org");
    // The DN wins even though Ann has a userPrincipalName, which would otherwise be her login.
    EXPECT_EQ(ann.Variant.User.AuthModeValue.view(),
              server_->URL() + ";cn=Ann Lee,cn=Users,dc=example,dc=com");
    // Only the mailbox name comes from the common name; the alias is still the local part of the
    // mail address.
    EXPECT_EQ(ann.Variant.User.Mailbox.view(), "Ann Lee");
    EXPECT_FALSE(Has("carl@example.org"));  // no sAMAccountName
    EXPECT_TRUE(Has("staff@example.org"));
    EXPECT_FALSE(Has("sales@example.org"));
}

TEST_F(ADSyncPeer, ASizeLimitedSearchCreatesAndUpdatesButRemovesNothing) {
    Save(ADUser("stale"));
    TADDomain e = Entry();
    e.DN = "ou=many,dc=example,dc=com";
    e.User = kReader;
    e.Pass = "readpw";
    e.Objects = {"User"};
    SetADDomains({e});
    // Capturing starts before the run, and the comparison below expects exactly one message, not
    // one per entry or page.
    const testing::LogCapture log;
    EXPECT_TRUE(SyncADDomain(0));
    EXPECT_EQ(log.With("AD synchronization"), Strings{kADSizeLimitText});
    int created = 0;
    // Which four of the six arrive is up to the server, so they are counted rather than named.
    for (int i = 1; i <= 6; ++i) created += Has("m" + std::to_string(i) + "@example.org");
    EXPECT_EQ(created, 4);
    EXPECT_TRUE(Has("stale@example.org"));

    // The administrator has no limit: everything arrives, and the stale
    // account goes.
    e.User = testing::kSlapdAdmin;
    e.Pass = testing::kSlapdPassword;
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Has("m" + std::to_string(i) + "@example.org"));
    EXPECT_FALSE(Has("stale@example.org"));
}

TEST_F(ADSyncPeer, LDIFModeReturnsTheEntriesAndChangesNothing) {
    Save(ADUser("stale"));
    SetADDomains({Entry()});
    // Starts non-empty to bring out leftovers: old text would stand ahead of the first record in
    // the file the parser reads.
    std::string ldif = "old text";
    EXPECT_TRUE(SyncADDomain(0, &ldif));
    EXPECT_FALSE(Has("ann@example.org"));
    EXPECT_TRUE(Has("stale@example.org"));
    const testing::TempDir dir;
    const std::string path = testing::WriteTestFile(dir, "out.ldif", ldif);
    int exitCode = -1;
    // The parser calls handle once per record, so each printed line stands for one entry that an
    // independent reader accepted.
    const Strings dns = testing::RunPythonLines(dir, R"(
import sys, ldif
class P(ldif.LDIFParser):
    def handle(self, dn, entry):
        print(dn)
P(open(sys.argv[1], "rb")).parse()
)",
                                                {path}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The users of the first search, then the groups of the second.
    ASSERT_EQ(dns.size(), 8u);
    // The size check above has to be an ASSERT, as begin() + 6 is undefined on a shorter list.
    // Each half is sorted because a server promises no order, while the split itself still checks
    // that users precede groups. All six users appear, even those that never become accounts: the
    // address checks do not apply to this text.
    Strings users(dns.begin(), dns.begin() + 6);
    Strings groups(dns.begin() + 6, dns.end());
    std::sort(users.begin(), users.end());
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(
        users,
        (Strings{"cn=Ann Lee,cn=Users,dc=example,dc=com", "cn=Bob Stone,cn=Users,dc=example,dc=com",
                 "cn=Carl Diaz,cn=Users,dc=example,dc=com", "cn=Evil,cn=Users,dc=example,dc=com",
                 "cn=No Mail,cn=Users,dc=example,dc=com", "cn=Xavier,cn=Users,dc=example,dc=com"}));
    EXPECT_EQ(groups, (Strings{"cn=Sales,cn=Users,dc=example,dc=com",
                               "cn=Staff,cn=Users,dc=example,dc=com"}));
}

// Two different clashes block a new account: Bob's alias is taken in another domain of the same
// cluster, and Carl's log-in belongs to a local user.
TEST_F(ADSyncPeer, TakenAliasesAndAmbiguousLoginsMakeNoAccount) {
    MailServer().Config.C_Accounts_Policies_Login_LoginSettings = 0;
    testing::AddDomainWithConfig(inst_, "sister.test", testing::MakeDomainConfig());
    TUserSetting bob = testing::MakeUser("bob", "bob", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("sister.test", bob, no, "test"));
    // Alias "other", mailbox "carl", empty password: the alias is free for Carl, so only the
    // log-in can clash.
    Save(testing::MakeUser("other", "carl", ""));
    // Putting both domains into one cluster is what makes the bob of sister.test count against
    // example.org; the list takes effect once it is loaded.
    testing::WriteRaw(inst_.Config("clusters.dat"), "example.org;sister.test");
    ASSERT_TRUE(LoadDomainClusters());
    TADDomain e = Entry();
    e.Objects = {"User"};
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    // Ann has no clash and shows that the run did reach the directory, so the absences below are
    // refusals and not a failed search.
    EXPECT_TRUE(Has("ann@example.org"));
    TUserSetting found;
    EXPECT_FALSE(FindAccount("bob@example.org", found, false));
    // Carl's mailbox name with the empty password of directory users is
    // another user's log-in already.
    EXPECT_FALSE(FindAccount("carl@example.org", found, false));
    EXPECT_TRUE(FindAccount("bob@sister.test", found, false));
    // The account that holds the alias keeps its own authentication and is not turned into a
    // directory user.
    EXPECT_NE(found.Variant.User.AuthMode, amAD);
}

TEST_F(ADSyncPeer, SearchesArePagedPastAServersLimitPerAnswer) {
    TADDomain e = Entry();
    e.DN = "ou=big,dc=example,dc=com";
    e.User = kPager;
    e.Pass = "pagepw";
    e.Objects = {"User"};
    SetADDomains({e});
    // A plain search would stop at 4 entries.
    EXPECT_EQ(testing::OutputLines(testing::ToolOutput(
                  "ldapsearch -x -LLL -H " + server_->URL() + " -D " + kPager +
                  " -w pagepw -b ou=big,dc=example,dc=com '(objectClass=User)' dn 2>&1 | "
                  "grep -c '^dn:'")),
              Strings{"4"});
    const testing::LogCapture log;
    std::string ldif;
    // LDIF mode is enough to count what the search returns, without creating a thousand accounts.
    EXPECT_TRUE(SyncADDomain(0, &ldif));
    EXPECT_EQ(log.With("AD synchronization"), Strings{});
    std::size_t entries = 0;
    // The first entry opens the text; later ones are matched only at the start of a line, so "dn:
    // " inside a value is not counted. Going on from at + 1 steps past the match just found, so no
    // entry counts twice.
    for (std::size_t at = ldif.find("dn: "); at != std::string::npos;
         at = ldif.find("\r\ndn: ", at + 1))
        ++entries;
    EXPECT_EQ(entries, static_cast<std::size_t>(kBigUsers));
}

TEST_F(ADSyncPeer, TheSecondServerServesWhenTheFirstFailsAndNoServerChangesNothing) {
    Save(ADUser("stale"));
    TADDomain e = Entry();
    // Nothing should be listening on a port just found free, so the connection is refused.
    e.Host = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    e.Objects = {"User"};
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    // A server that cannot be reached is not an empty directory: the stale account stays.
    EXPECT_TRUE(Has("stale@example.org"));
    EXPECT_FALSE(Has("ann@example.org"));

    e.SecHost = server_->URL();
    SetADDomains({e});
    EXPECT_TRUE(SyncADDomain(0));
    EXPECT_TRUE(Has("ann@example.org"));
    // A complete answer from the second server counts in full, removals included.
    EXPECT_FALSE(Has("stale@example.org"));
    // Its users log in against the first server.
    EXPECT_EQ(Get("ann@example.org").Variant.User.AuthModeValue.view(), e.Host + ";ann@ad.example");

    // An inactive entry or an index outside the list does nothing.
    e.Active = false;
    // SecHost is still set, so a run that went ahead would remove the stale account again. The
    // result is true in every case and tells nothing about success; only the accounts show what
    // happened.
    SetADDomains({e});
    Save(ADUser("stale"));
    EXPECT_TRUE(SyncADDomain(0));
    EXPECT_TRUE(SyncADDomain(5));
    EXPECT_TRUE(Has("stale@example.org"));
}

}  // namespace
}  // namespace corvane
