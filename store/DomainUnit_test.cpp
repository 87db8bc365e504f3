#include "store/DomainUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "platform/rtl/SysDateTime.h"
#include "store/CacheUnit.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// One 96-byte entry of domains.cfg.
std::string Entry(const std::string& name, std::uint8_t flag = 0) {
    // Byte 0 holds the name length, the name starts at byte 1 and the flag sits in byte 95, the
    // last one. "a.example" with flag 1 thus becomes 9, nine characters, zeros, and 1 at the end.
    // A name of 95 characters would reach into the flag byte, so names given together with a flag
    // must be shorter.
    std::string e(kDomainEntrySize, '\0');
    e[0] = static_cast<char>(name.size());
    std::memcpy(e.data() + 1, name.data(), std::min<std::size_t>(name.size(), 95));
    if (flag) e[95] = static_cast<char>(flag);
    return e;
}

// Copies the record's whole memory, including the unused tail of its strings. Two records with
// equal fields compare equal here only if those unused bytes match too.
std::string RecordBytes(const TDomainConfig& c) {
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

TDomainConfig SampleConfig() {
    TDomainConfig c;
    // Clears the whole record before any field is set, so bytes after short strings and fields not
    // set below are zero. Without it the comparisons through RecordBytes would depend on leftover
    // stack contents.
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.D_Description = "Sales office";
    c.D_DiskQuota = 500000;
    c.D_OtherAccess = doaAVScan | doaWebDAV;
    c.D_AccountNumber = 250;
    c.D_Type = dtStandard;
    c.D_PostMaster = "postmaster;admin";
    c.D_UserMailbox = 10240;
    c.D_ExpiresOn = 45000.5;
    c.D_Hostname = "mail.example.com";
    c.D_Folderpath = "/srv/mail/example.com/";
    c.D_NumberLimit = 1000;
    c.D_Flags = dfNoDesktop;
    return c;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own inst_ and with it
// its own installation to write files into.
class DomainListTest : public ::testing::Test {
  protected:
    // Joins the entries with no header or separator. An entry's position in the vector is
    // therefore its domain index, and the file size is 96 times the number of entries.
    void WriteDomainsCfg(const std::vector<std::string>& entries) {
        std::string data;
        for (const std::string& e : entries) data += e;
        WriteRaw(inst_.Config("domains.cfg"), data);
    }
    testing::TestInstallation inst_;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(DomainListTest, DomainsCfgWithoutACountGivesTheCountByItsSize) {
    // No DomainCount is set, so 3 * 96 = 288 bytes must give 3 entries. Indexes outside 0 to 2
    // answer with an empty name or a false flag instead of failing, and callers may rely on that.
    WriteDomainsCfg({Entry("first.example"), Entry("second.example", 1), Entry("third.example")});
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainCount(), 3);
    EXPECT_EQ(GetDomainName(0), "first.example");
    EXPECT_EQ(GetDomainName(2), "third.example");
    EXPECT_EQ(GetDomainName(3), "");
    EXPECT_EQ(GetDomainName(-1), "");
    EXPECT_FALSE(GetDomainEntryFlag(0));
    EXPECT_TRUE(GetDomainEntryFlag(1));
    EXPECT_FALSE(GetDomainEntryFlag(3));
    EXPECT_EQ(FindDomainIndex("second.example", true), 1);
}

// A positive DomainCount wins over the file size in both directions. With 4 counted and 2 in the
// file the list still reports 4 domains, two of them without a name.
TEST_F(DomainListTest, TheSettingsCountDecidesHowManyEntriesAreRead) {
    struct Case {
        std::int32_t count;
        int inFile;
        const char* name2;  // entry 2 after loading
    };
    const Case cases[] = {
        {4, 2, ""},  // a short file: the missing entries are empty
        {2, 5, ""},  // a long file: only the counted entries
        {3, 3, "d2.example"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries;
        for (int i = 0; i < c.inFile; ++i)
            entries.push_back(Entry("d" + std::to_string(i) + ".example"));
        WriteDomainsCfg(entries);
        MailServer().DomainCount = c.count;
        ASSERT_TRUE(LoadDomainList());
        EXPECT_EQ(GetDomainCount(), c.count);
        EXPECT_EQ(GetDomainName(1), "d1.example");
        EXPECT_EQ(GetDomainName(2), c.name2) << c.count << " of " << c.inFile;
        // d4.example is written just in the case with 5 entries and a count of 2. There it shows
        // that an uncounted entry stays out of the name lookup as well as out of the table.
        EXPECT_EQ(FindDomainIndex("d4.example", true), -1);
    }
}

TEST_F(DomainListTest, WithoutDomainsCfgTheNamesComeFromOldSettings) {
    std::string names = Entry("Old.Example") + Entry("second.example");
    ScrambleBuffer(names.data(), static_cast<std::uint32_t>(names.size()), 8);
    // The scrambled names begin at kLegacyDomainListOffset, and the 'x' bytes before them are mere
    // filler. No domains.cfg is written in this test, which is what sends the loader to this older
    // place; DomainCount tells it how many names to take.
    WriteRaw(inst_.Config("settings.cfg"), std::string(kLegacyDomainListOffset, 'x') + names);
    MailServer().DomainCount = 2;
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainName(0), "old.example");  // names are kept in lower case
    EXPECT_EQ(GetDomainIndex("OLD.example", true), 0);
    EXPECT_EQ(GetDomainName(1), "second.example");
}

// With nothing to load the lookup still answers 0 when a default is allowed. Index 0 is therefore
// no proof that an entry exists; callers that need to know must pass true and test for -1.
TEST_F(DomainListTest, NoSourceLeavesAnEmptyList) {
    MailServer().DomainCount = 0;
    EXPECT_FALSE(LoadDomainList());
    EXPECT_EQ(GetDomainCount(), 0);
    EXPECT_EQ(GetDomainIndex("anything.example", false), 0);
    EXPECT_EQ(GetDomainIndex("anything.example", true), -1);
    EXPECT_EQ(GetDomainName(0), "");
}

TEST_F(DomainListTest, OldTableFormsAreUpgraded) {
    // An empty first entry: the names of the oldest settings list.
    TMailServer& s = MailServer();
    s.OldDomains[0] = "Alpha.Example";
    s.OldDomains[1] = "beta.example";
    // The file has three entries but the count is 2, and the first entry is empty. The loader must
    // then take both names from OldDomains, lower their case, and set DomainListConverted so that
    // the table counts as being in the present form.
    WriteDomainsCfg({Entry(""), Entry(""), Entry("")});
    s.DomainCount = 2;
    s.Config.DomainListConverted = 0;  // names taken from there need no conversion
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainCount(), 2);
    EXPECT_EQ(GetDomainName(0), "alpha.example");
    EXPECT_EQ(GetDomainName(1), "beta.example");
    EXPECT_EQ(s.Config.DomainListConverted, 1);

    // An empty first entry without old names: no domains.
    s.OldDomains[0] = "";
    s.DomainCount = 3;
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainCount(), 0);

    // 32-byte entries of the intermediate format.
    auto short32 = [](const std::string& name) {
        std::string e(32, '\0');
        e[0] = static_cast<char>(name.size());
        std::memcpy(e.data() + 1, name.data(), name.size());
        return e;
    };
    // Three entries of 32 bytes fill 96 bytes, exactly the size of one entry in the present
    // format, so the size alone cannot tell the two apart. The test therefore sets the count to 3
    // and clears DomainListConverted before loading.
    WriteRaw(inst_.Config("domains.cfg"),
             short32("one.example") + short32("two.example") + short32("three.example"));
    s.DomainCount = 3;
    s.Config.DomainListConverted = 0;
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainName(0), "one.example");
    EXPECT_EQ(GetDomainName(1), "two.example");
    EXPECT_EQ(GetDomainName(2), "three.example");
    EXPECT_EQ(GetDomainIndex("three.example", true), 2);
    EXPECT_EQ(s.Config.DomainListConverted, 1);
}

// A negative count and the largest 32-bit count are both tried against a file with one entry. Only
// the bounds of the resulting count are fixed, not its exact value, but entry 0 must come through
// either way.
TEST_F(DomainListTest, ADamagedDomainCountNeverBreaksTheLoad) {
    WriteDomainsCfg({Entry("a.example")});
    for (std::int32_t count : {-5, std::numeric_limits<std::int32_t>::max()}) {
        MailServer().DomainCount = count;
        LoadDomainList();
        EXPECT_GE(GetDomainCount(), 0);
        EXPECT_LE(GetDomainCount(), kMaxDomainCount);
        EXPECT_EQ(GetDomainName(0), "a.example");
    }
}

TEST_F(DomainListTest, TheClusterLoaderRunsWheneverTheTableChanges) {
    // Static, so that the hook's lambda can reach it without a capture. It is set to 0 on a line
    // of its own because a static keeps its value when the test is repeated in one process.
    static int calls;
    calls = 0;
    DomainClusterLoaderHook().Set([] { ++calls; });
    WriteDomainsCfg({Entry("a.example"), Entry("b.example")});
    LoadDomainList();
    // One call for a load of two entries: the hook runs per change of the table, not per domain.
    EXPECT_EQ(calls, 1);
    RemoveDomainFromList(0);
    EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------
// Lookups

TEST_F(DomainListTest, NamesAreFoundIgnoringCaseWithOrWithoutADefault) {
    inst_.AddDomains({"First.Example", "second.example"});
    struct Case {
        const char* name;
        bool noDefault;
        std::int32_t index;
    };
    // A missing name gives 0, the primary domain, when a default is allowed, and -1 when it is
    // not. Upper and lower case make no difference in the name asked for or in the name that was
    // added.
    const Case cases[] = {
        {"second.example", false, 1},  {"SECOND.Example", true, 1},   {"first.example", true, 0},
        {"missing.example", false, 0}, {"missing.example", true, -1}, {"", true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDomainIndex(c.name, c.noDefault), c.index) << c.name << " " << c.noDefault;
    EXPECT_TRUE(IsLocalDomain("Joe@Second.Example", true));
    EXPECT_TRUE(IsLocalDomain("FIRST.example", true));
    EXPECT_FALSE(IsLocalDomain("sip:joe@second.example", true));  // ':' makes it no address
    EXPECT_FALSE(IsLocalDomain("joe@third.example", false));
}

TEST_F(DomainListTest, AddedNamesAreCutAndTheTableGrows) {
    const std::string longName(120, 'L');
    // The second argument is the number of entries to grow by. An empty name adds capacity without
    // adding a domain, so the count stays 0 while the table already has room.
    AddDomainToTable("", 4);  // only grows
    EXPECT_EQ(GetDomainCount(), 0);
    inst_.AddDomains({"a.example"});
    AddDomainToTable(longName, 0);  // a full table still makes room
    AddDomainToTable("c.example", 1);
    EXPECT_EQ(GetDomainCount(), 3);
    // An entry has 95 bytes left after its length byte, so the 120 letters are cut to 95 and put
    // in lower case. The lookup key must be made from the cut name, or the entry could not be
    // found under the name it reports.
    EXPECT_EQ(GetDomainName(1), std::string(95, 'l'));
    EXPECT_EQ(GetDomainIndex(std::string(95, 'l'), true), 1);
    EXPECT_EQ(GetDomainIndex("c.example", true), 2);
}

// The last argument of RenameDomainInTable decides whether the old name stays a lookup key. With
// false b.example is gone at once; with true new.example still leads to index 1 after the entry
// has become newer.example. Index 2 equals the count here and is refused like -1.
TEST_F(DomainListTest, RenamingKeepsTheFlagAndOptionallyTheOldKey) {
    inst_.AddDomains({"a.example", "b.example"});
    SetDomainEntryFlag(1, 1);
    ASSERT_TRUE(RenameDomainInTable(1, "New.Example", false));
    EXPECT_EQ(GetDomainName(1), "new.example");
    EXPECT_TRUE(GetDomainEntryFlag(1));
    EXPECT_EQ(GetDomainIndex("new.example", true), 1);
    EXPECT_EQ(GetDomainIndex("b.example", true), -1);
    ASSERT_TRUE(RenameDomainInTable(1, "newer.example", true));
    EXPECT_EQ(GetDomainIndex("new.example", true), 1);  // the old key stays
    EXPECT_FALSE(RenameDomainInTable(2, "x.example", false));
    EXPECT_FALSE(RenameDomainInTable(-1, "x.example", false));
}

// Removal changes the index of each later domain, so the flag must move with its name and the
// lookup keys must be renumbered: c.example goes from 2 to 1. An index kept from before the call
// may mean another domain or none.
TEST_F(DomainListTest, RemovingAnEntryMovesTheLaterOnesDown) {
    inst_.AddDomains({"a.example", "b.example", "c.example"});
    SetDomainEntryFlag(2, 1);
    ASSERT_TRUE(RemoveDomainFromList(1));
    EXPECT_EQ(GetDomainCount(), 2);
    EXPECT_EQ(GetDomainName(1), "c.example");
    EXPECT_TRUE(GetDomainEntryFlag(1));
    EXPECT_EQ(GetDomainName(2), "");  // the capacity shrank with the count
    EXPECT_EQ(GetDomainIndex("c.example", true), 1);
    EXPECT_EQ(GetDomainIndex("b.example", true), -1);
    // Entries beyond the count are no domains to remove.
    AddDomainToTable("", 5);
    EXPECT_FALSE(RemoveDomainFromList(3));
    EXPECT_FALSE(RemoveDomainFromList(-1));
    EXPECT_EQ(GetDomainCount(), 2);
}

// Sets up three domains, with index 0 as the primary one, and two local addresses that no domain
// has claimed yet. Tests then call Bind to tie addresses to a domain and see how the answers
// change.
class IPLiteralTest : public DomainListTest {
  protected:
    void SetUp() override {
        MailServer().C_Accounts_Global_Domains_Literals = 1;
        inst_.AddDomains({"primary.example", "bound.example", "plain.example"});
        LocalAddressHook().Set([] { return std::string("192.0.2.1;10.0.0.1;"); });
    }
    // The first line of bind.dat in the domain's folder lists the addresses, separated by
    // semicolons; the second line is there to show that later lines are not read. The entry flag
    // marks the domain as bound, and it is set after the file exists.
    void Bind(std::int32_t index, const std::string& addresses) {
        const std::string folder = inst_.Config(GetDomainName(index) + "/");
        fs::create_directories(folder);
        WriteRaw(folder + "bind.dat", addresses + "\r\nignored\r\n");
        SetDomainEntryFlag(index, 1);
    }
};

TEST_F(IPLiteralTest, WithAnUnboundPrimaryLocalAddressesMeanThePrimaryDomain) {
    struct Case {
        const char* literal;
        std::int32_t index;
        const char* name;
    };
    // The brackets are optional. "[192.0.2.]" is the beginning of a local address and must not
    // match, so whole addresses are compared. "[]" must not match the empty piece after the last
    // semicolon of the local address list.
    const Case cases[] = {
        {"[192.0.2.1]", 0, "primary.example"},
        {"10.0.0.1", 0, "primary.example"},
        {"[198.51.100.1]", -1, "[198.51.100.1]"},
        {"[192.0.2.]", -1, "[192.0.2.]"},
        {"[]", -1, "[]"},
    };
    for (const Case& c : cases) {
        // FindDomainIndexByIPLiteral both reads and writes its argument: a match replaces the
        // literal with the domain name, and a miss leaves it as it was. That is why each case
        // starts from a new copy.
        std::string name = c.literal;
        EXPECT_EQ(FindDomainIndexByIPLiteral(name), c.index) << c.literal;
        EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(GetDomainIndex("[192.0.2.1]", true), 0);
    // With this setting at 0, GetDomainIndex no longer resolves literals, though the same one gave
    // index 0 just before.
    MailServer().C_Accounts_Global_Domains_Literals = 0;
    EXPECT_EQ(GetDomainIndex("[192.0.2.1]", true), -1);
}

TEST_F(IPLiteralTest, WithABoundPrimaryOnlyTheBindingsCount) {
    Bind(0, "192.0.2.10");
    Bind(1, "192.0.2.20;192.0.2.21");
    std::string name = "[192.0.2.21]";
    EXPECT_EQ(FindDomainIndexByIPLiteral(name), 1);
    EXPECT_EQ(name, "bound.example");
    name = "[192.0.2.1]";  // a local address, but the primary domain is bound
    EXPECT_EQ(FindDomainIndexByIPLiteral(name), -1);
    EXPECT_EQ(GetDomainBindIP(1), "192.0.2.20;192.0.2.21");
    EXPECT_EQ(GetDomainBindIP(2), "");

    // The record of the domain bound to the address is read.
    TDomainConfig config = SampleConfig();
    ASSERT_TRUE(SaveDomainConfig(config, 1, true, ""));
    TDomainConfig loaded;
    ASSERT_TRUE(LoadDomainConfig("[192.0.2.20]", loaded));
    EXPECT_EQ(loaded.D_Hostname, "mail.example.com");

    // The binding of the primary domain is remembered until reset.
    SetDomainEntryFlag(0, 0);
    name = "[192.0.2.1]";
    EXPECT_EQ(FindDomainIndexByIPLiteral(name), -1);
    ResetPrimaryDomainBinding();
    EXPECT_EQ(FindDomainIndexByIPLiteral(name), 0);
}

// Each line maps a mask to a domain. Case, the spaces around '=' and a trailing // comment do not
// count, and a line without '=' is passed over. A name mapped to itself gives -1 instead of
// repeating, and the chain.x and chain.y pair must end as not found.
TEST_F(DomainListTest, SubdomainMasksMapNamesOntoTheirDomain) {
    inst_.AddDomains({"primary.example", "example.com", "loop.a"});
    WriteRaw(inst_.Config("subdomains.dat"),
             "# masks\r\n"
             "same.example=same.example\r\n"
             "*.Example.COM = example.com  // comment\r\n"
             "no equals sign\r\n"
             "chain.x=chain.y\r\n"
             "chain.y=chain.x\r\n"
             "alias.example=loop.a\r\n");
    // The masks are read along with the settings, so the settings must be loaded after each change
    // to subdomains.dat. The same call is needed below, after the file is removed, before the
    // mapping goes away.
    inst_.LoadSettingsWithoutRefresh();
    ASSERT_TRUE(SubdomainMode());
    std::string name = "mail.example.com";
    EXPECT_EQ(FindDomainIndexBySubdomain(name), 1);
    EXPECT_EQ(name, "example.com");
    EXPECT_EQ(GetDomainIndex("Web.Example.com", true), 1);
    // The second argument means different things in the two functions. For IsLocalDomain true
    // leaves the masks out, so web.example.com is not local, while GetDomainIndex with true still
    // follows them and just drops the fallback to the primary domain.
    EXPECT_TRUE(IsLocalDomain("joe@web.example.com", false));
    EXPECT_FALSE(IsLocalDomain("joe@web.example.com", true));
    name = "same.example";
    EXPECT_EQ(FindDomainIndexBySubdomain(name), -1);
    EXPECT_EQ(GetDomainIndex("chain.x", true), -1);  // mapped onto each other: ends
    EXPECT_EQ(GetDomainIndex("alias.example", true), 2);
    fs::remove(inst_.Config("subdomains.dat"));
    inst_.LoadSettingsWithoutRefresh();
    EXPECT_EQ(GetDomainIndex("mail.example.com", true), -1);
}

TEST(DomainNames, Validity) {
    struct Case {
        const char* name;
        bool valid;
    };
    // Address literals and UTF-8 names pass, and so does the empty name, so a caller that needs a
    // name must test for emptiness itself. The first UTF-8 name is split into two literals because
    // the 'c' after \xBC is a hex digit and would otherwise become part of the escape.
    const Case cases[] = {
        {"example.com", true},
        {"Sub-1.Example.COM", true},
        {"[10.0.0.1]", true},
        {"b\xC3\xBC"
         "cher.example",
         true},
        {"", true},
        {"a_b.com", false},
        {"a..b", false},
        {".", false},
        {"a b.com", false},
        {"a/b", false},
        {"a\\b", false},
        {"x@y", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidDomainName(c.name), c.valid) << c.name;
}

TEST(DomainNames, InternationalNamesMatchPythonsIDNACodec) {
    const char* unicodeNames[] = {
        "b\xC3\xBC"
        "cher.example",
        "m\xC3\xBCnchen.de", "\xE4\xBE\x8B\xE3\x81\x88.test"};
    for (const char* name : unicodeNames) {
        // Starts at -1 so that a tool which never reports an exit code fails the check below. The
        // expected text comes from Python's own codec at run time, so the test needs
        // /usr/bin/python3 on the machine.
        int exitCode = -1;
        const std::string expected = testing::ToolOutput(
            "/usr/bin/python3 -c 'import sys; print(sys.argv[1].encode(\"idna\").decode(), "
            "end=\"\")' " +
                testing::ShellQuote(name),
            &exitCode);
        ASSERT_EQ(exitCode, 0);
        // Converts in both directions: bücher.example must become xn--bcher-kva.example with true,
        // and that text must give back the same UTF-8 bytes with false.
        EXPECT_EQ(ConvertDomainIDN(name, true), expected) << name;
        EXPECT_EQ(ConvertDomainIDN(expected, false), name) << expected;
    }
    // Plain ASCII names pass through unchanged both ways. A label that starts with xn-- but cannot
    // be decoded makes the whole result empty, so callers must treat an empty result as a failure
    // and not as a name.
    EXPECT_EQ(ConvertDomainIDN("plain.example", true), "plain.example");
    EXPECT_EQ(ConvertDomainIDN("plain.example", false), "plain.example");
    EXPECT_EQ(ConvertDomainIDN("xn--99999999999.example", false), "");
}

// ---------------------------------------------------------------------------
// domains.cfg

TEST_F(DomainListTest, TheSettingsSaveWritesTheListAndTheLoadReadsItBack) {
    // The hooks tie the domain list to SaveSettings and LoadSettings, which is why neither
    // SaveDomainList nor LoadDomainList appears here. A second installation must leave that
    // behaviour as it is.
    InstallDomainStoreHooks();
    InstallDomainStoreHooks();  // once is enough
    inst_.AddDomains({"a.example", "b.example"});
    SetDomainEntryFlag(1, 1);
    SaveSettings(false, true, "");
    EXPECT_EQ(ReadRaw(inst_.Config("domains.cfg")), Entry("a.example") + Entry("b.example", 1));

    // The load refreshes the list and sets up the caches.
    ClearDomainTable();
    MailServer().DomainCount = 2;
    ASSERT_EQ(GetDomainName(0), "");
    LoadSettings(false);
    // Taken out as soon as the load is done, so that later saves and loads in the same process do
    // not run the domain store through them.
    RemoveDomainStoreHooks();
    EXPECT_EQ(GetDomainCount(), 2);
    EXPECT_EQ(GetDomainName(0), "a.example");
    EXPECT_TRUE(GetDomainEntryFlag(1));
    TDomainConfig config = SampleConfig();
    EXPECT_TRUE(AccessDomainCache("a.example", config, false, 0));

    // A count beyond the table is written as empty entries.
    MailServer().DomainCount = 3;
    std::string bytes;
    ASSERT_TRUE(GetDomainTableBytes(bytes));
    EXPECT_EQ(bytes, Entry("a.example") + Entry("b.example", 1) + Entry(""));
}

// A settings.cfg that is missing or refused leaves the record in its
// compiled-in state ("list not converted", no count). The next load and
// save must still keep every domain of domains.cfg.
TEST_F(DomainListTest, AMissingOrRefusedSettingsFileKeepsEveryDomain) {
    // These 288 bytes would also divide into nine entries of 32 bytes. With the converted mark
    // cleared and a count of 0, the loader must still see three entries of 96 bytes, and the save
    // must give back the same bytes, flag included.
    const std::string three = Entry("a.example") + Entry("b.example", 1) + Entry("c.example");
    struct Case {
        const char* name;
        bool writeRefusedFile;
    };
    const Case cases[] = {{"missing settings.cfg", false}, {"refused settings.cfg", true}};
    InstallDomainStoreHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(inst_.Config("domains.cfg"), three);
        std::filesystem::remove(inst_.Config("settings.cfg"));
        if (c.writeRefusedFile) {
            // The file has its full size, so it is the zero first byte and not the length that
            // gets it refused.
            std::string plain(kSettingsFileSize, 'x');
            plain[0] = 0;  // refused: the first byte is 0 once unscrambled
            ScrambleBuffer(plain.data(), static_cast<std::uint32_t>(plain.size()), 0);
            WriteRaw(inst_.Config("settings.cfg"), plain);
        }
        // Set again in each pass, because the load and save of the pass before may have changed
        // both values.
        MailServer().Config.DomainListConverted = 0;  // the compiled-in values
        MailServer().DomainCount = 0;
        MailServer().C_Mail_SMTP_General_HostName = "mail.example";

        LoadSettings(false, false, false);
        ASSERT_EQ(GetDomainCount(), 3);
        EXPECT_EQ(GetDomainName(1), "b.example");
        EXPECT_EQ(GetDomainName(2), "c.example");

        SaveSettings(false, false, "");
        EXPECT_EQ(ReadRaw(inst_.Config("domains.cfg")), three);
    }
    RemoveDomainStoreHooks();
}

// The first save into an installation without a configuration folder
// writes the domain list as well as the settings.
TEST_F(DomainListTest, TheFirstSaveMakesTheFolderForTheDomainList) {
    InstallDomainStoreHooks();
    inst_.AddDomains({"a.example", "b.example"});
    // The folder goes after the domains were added, so the list exists in memory alone. The save
    // must create the folder before it writes domains.cfg, not just in time for settings.cfg, or
    // the list would be lost.
    std::filesystem::remove_all(inst_.ConfigFolder());
    MailServer().C_Mail_SMTP_General_HostName = "mail.example";
    SaveSettings(false, false, "");
    RemoveDomainStoreHooks();
    EXPECT_EQ(ReadRaw(inst_.Config("domains.cfg")), Entry("a.example") + Entry("b.example"));
    EXPECT_EQ(ReadRaw(inst_.Config("settings.cfg")).size(), kSettingsFileSize);
}

// ---------------------------------------------------------------------------
// Domain records

TEST_F(DomainListTest, ARecordIsSavedScrambledAndReadBack) {
    inst_.AddDomains({"example.com"});
    const TDomainConfig config = SampleConfig();
    ASSERT_TRUE(SaveDomainConfig(config, 0, true, "admin"));
    const std::string raw = ReadRaw(inst_.Config("example.com/domain.cfg"));
    // The file is the record and nothing else, so 1179 is also the size of TDomainConfig. A field
    // added, removed or resized changes the file format and shows up here.
    ASSERT_EQ(raw.size(), 1179u);
    std::string plain = raw;
    // Scrambling is its own inverse: the same call with the same last argument turns the file's
    // bytes back into the record.
    ScrambleBuffer(plain.data(), static_cast<std::uint32_t>(plain.size()), 0);
    EXPECT_EQ(plain, RecordBytes(config));
    EXPECT_NE(raw, RecordBytes(config));

    TDomainConfig loaded;
    // The record was saved under example.com and is asked for in mixed case, so the name must be
    // put in lower case before it becomes a folder name; on a case-sensitive file system the file
    // would otherwise not be found.
    ASSERT_TRUE(LoadDomainConfig("Example.COM", loaded));
    EXPECT_EQ(RecordBytes(loaded), RecordBytes(config));
    ASSERT_TRUE(GetDomainConfigByIndex(loaded, 0));
    EXPECT_EQ(RecordBytes(loaded), RecordBytes(config));
}

TEST_F(DomainListTest, ShortLongAndDamagedFilesLoadSafely) {
    // domain.cfg is rewritten directly below, without the store knowing. With the cache on, a load
    // could answer from memory and not from the new file.
    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    const std::string folder = inst_.Config("example.com/");
    fs::create_directories(folder);
    TDomainConfig full = SampleConfig();
    std::string scrambled = RecordBytes(full);
    ScrambleBuffer(scrambled.data(), static_cast<std::uint32_t>(scrambled.size()), 0);

    // 64 bytes: description, quota, switches and account limit.
    WriteRaw(folder + "domain.cfg", scrambled.substr(0, 64));
    TDomainConfig c;
    ASSERT_TRUE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(c.D_Description, "Sales office");
    // The unary plus hands EXPECT_EQ a temporary copy instead of a reference to the field. With a
    // record of 1179 bytes, an odd size, number fields may lie at unaligned addresses.
    EXPECT_EQ(+c.D_DiskQuota, 500000u);
    EXPECT_EQ(c.D_OtherAccess, doaAVScan | doaWebDAV);
    EXPECT_EQ(+c.D_AccountNumber, 250);
    EXPECT_EQ(c.D_Type, dtStandard);
    EXPECT_EQ(c.D_Hostname, "");
    EXPECT_EQ(+c.D_NumberLimit, 0u);

    // Bytes after the record are ignored.
    WriteRaw(folder + "domain.cfg", scrambled + std::string(500, 'z'));
    ASSERT_TRUE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(RecordBytes(c), RecordBytes(full));

    // Length bytes beyond the capacity read as the capacity.
    std::string damaged(1179, '\xFF');
    ScrambleBuffer(damaged.data(), 1179, 0);
    WriteRaw(folder + "domain.cfg", damaged);
    ASSERT_TRUE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(c.D_Description.view().size(), 56u);
    EXPECT_EQ(c.D_Hostname.view().size(), 127u);

    // Missing, or a folder in its place: false and all zeros.
    fs::remove(folder + "domain.cfg");
    // c still holds the damaged record from the load before, so this also shows that a failed load
    // clears its output and leaves nothing old in it.
    EXPECT_FALSE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(RecordBytes(c), std::string(1179, '\0'));
    fs::create_directory(folder + "domain.cfg");
    EXPECT_FALSE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(RecordBytes(c), std::string(1179, '\0'));
}

TEST_F(DomainListTest, NamesThatWouldLeaveTheConfigurationFolderAreRefused) {
    // A complete record is placed outside the configuration folder, so that a false answer for
    // "../outside" comes from refusing the name and not from the file being absent.
    fs::create_directories(inst_.Root() + "outside");
    TDomainConfig config = SampleConfig();
    std::string scrambled = RecordBytes(config);
    ScrambleBuffer(scrambled.data(), 1179, 0);
    WriteRaw(inst_.Root() + "outside/domain.cfg", scrambled);
    TDomainConfig c;
    for (const char* name : {"../outside", "..", ".", "", "a/../../outside"}) {
        EXPECT_FALSE(LoadDomainConfig(name, c)) << name;
        EXPECT_EQ(DomainConfigFileName(name), "") << name;
    }

    // AddDomainToTable takes the name without checking it, so a bad name can be in the table. The
    // check must therefore also be made where a path is built, and the save must fail before it
    // creates a folder.
    AddDomainToTable("../evil", 1);
    ASSERT_EQ(GetDomainName(0), "../evil");
    EXPECT_FALSE(SaveDomainConfig(config, 0, true, ""));
    EXPECT_FALSE(fs::exists(inst_.Root() + "evil"));
    EXPECT_FALSE(SaveDomainConfig(config, 5, true, ""));  // no such entry
}

// At namespace scope because SetLogTapProc is given a plain function, which cannot carry a
// capture.
std::vector<std::string> capturedLines;
void CaptureLine(std::int32_t, TLogType kind, std::string_view, std::string_view text,
                 std::uint8_t) {
    // Other kinds of log lines are dropped, so the test can compare the full list. The text is
    // copied into a string, since a view need not stay valid after the call.
    if (kind == ltMaintenance) capturedLines.emplace_back(text);
}

// The third argument of SaveDomainConfig chooses between "created" and "updated", and an empty
// user name is logged as "System". The list is cleared first because it outlives a single test.
TEST_F(DomainListTest, SavesWriteTheChangeLogLine) {
    capturedLines.clear();
    SetLogTapProc(&CaptureLine);
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 1;
    inst_.AddDomains({"example.com"});
    ASSERT_TRUE(SaveDomainConfig(SampleConfig(), 0, true, "admin@example.com"));
    ASSERT_TRUE(SaveDomainConfig(SampleConfig(), 0, false, ""));
    // A record that cannot be written logs nothing.
    fs::remove(inst_.Config("example.com/domain.cfg"));
    // A folder in the file's place makes the write fail. The line must therefore be logged after
    // the write has succeeded, which the exact list of two lines below confirms.
    fs::create_directory(inst_.Config("example.com/domain.cfg"));
    EXPECT_FALSE(SaveDomainConfig(SampleConfig(), 0, false, ""));
    SetLogTapProc(nullptr);
    EXPECT_EQ(capturedLines, (std::vector<std::string>{"admin@example.com created example.com",
                                                       "System updated example.com"}));
}

TEST_F(DomainListTest, AccessorsGiveTheirNeutralAnswersWithoutARecord) {
    inst_.AddDomains({"primary.example", "alias.example", "std.example"});
    TDomainConfig primary = SampleConfig();
    primary.D_Hostname = "mx.primary.example";
    primary.D_DisableLogin = 1;
    ASSERT_TRUE(SaveDomainConfig(primary, 0, true, ""));
    TDomainConfig alias = SampleConfig();
    alias.D_Type = dtAlias;
    alias.D_DomainValue = "primary.example";
    alias.D_Expires = 1;
    // Expiry is switched on but the date is 0, which counts as no date: the domain stays valid.
    // The standard domain gets a real date, one day back at first and one day ahead later, since
    // the dates count in days.
    alias.D_ExpiresOn = 0;
    ASSERT_TRUE(SaveDomainConfig(alias, 1, true, ""));
    TDomainConfig standard = SampleConfig();
    standard.D_Expires = 1;
    standard.D_ExpiresOn = Now() - 1;
    ASSERT_TRUE(SaveDomainConfig(standard, 2, true, ""));

    // For a domain that is no alias the second argument decides the answer: empty with true, the
    // domain's own name with false. A domain that is not in the list gives an empty string even
    // with false.
    EXPECT_EQ(GetAliasDomainTarget("alias.example", true), "primary.example");
    EXPECT_EQ(GetAliasDomainTarget("std.example", true), "");
    EXPECT_EQ(GetAliasDomainTarget("std.example", false), "std.example");
    EXPECT_EQ(GetAliasDomainTarget("none.example", false), "");

    EXPECT_TRUE(IsDomainValid("alias.example"));  // expiry date 0
    EXPECT_FALSE(IsDomainValid("std.example"));
    EXPECT_FALSE(IsDomainValid("none.example"));  // no record: access decisions deny
    standard.D_ExpiresOn = Now() + 1;
    ASSERT_TRUE(SaveDomainConfig(standard, 2, false, ""));
    EXPECT_TRUE(IsDomainValid("std.example"));

    std::string text;
    GetDomainHostname("unknown.example", text);  // not in the list: the primary domain's
    EXPECT_EQ(text, "mx.primary.example");
    EXPECT_FALSE(IsDomainLoginEnabled("unknown.example"));
    EXPECT_TRUE(IsDomainLoginEnabled("std.example"));
    GetDomainFolderPath("std.example", text);
    EXPECT_EQ(text, "/srv/mail/example.com/");
    // Here an unknown domain does not take the primary domain's value, as it does for the host
    // name. The text still holds the path from the call before, so the function must empty it and
    // not just leave it alone.
    GetDomainFolderPath("unknown.example", text);
    EXPECT_EQ(text, "");
}

// ---------------------------------------------------------------------------
// SQL storage

struct FakeDatabase {
    // These switches are static so that the hook lambdas, which capture nothing, read them at the
    // moment of the call. A test can thus change the database's behaviour after the routines are
    // installed; the values outlive the test, so SetUp resets them.
    static inline bool ready = true;
    static inline bool rowLoads = true;
    static inline bool throwOnSave = false;
    static inline int saves = 0;
    static inline std::string added;
    static inline std::vector<TDomainListRow> rows;

    // The database layer as the settings start it; a new layer is not
    // loaded until its first use.
    static void InstallLayer(bool canLoad) {
        ready = canLoad;
        // Drops the earlier layer so that the next use asks the load hook again. This lets a test
        // go from a working database to one that cannot load halfway through.
        ResetDatabaseLayer();
        DatabaseLoadHook().Set([] { return ready; });
    }
    static void InstallRoutines() {
        TDomainStoreDatabase& r = DomainStoreDatabase();
        r.GetDomainCount.Set([] { return static_cast<std::int32_t>(rows.size()); });
        r.LoadDomainList.Set([](std::vector<TDomainListRow>& out) {
            out = rows;
            return true;
        });
        r.LoadDomainConfig.Set([](std::string_view, TDomainConfig& c) {
            if (!rowLoads) {
                c.D_Hostname = "half-read";  // a failed read may leave data behind
                return false;
            }
            c.D_Hostname = "from.sql";
            return true;
        });
        r.SaveDomainConfig.Set([](std::string_view, const TDomainConfig&) -> bool {
            if (throwOnSave) throw std::runtime_error("lost connection");
            ++saves;
            return true;
        });
        r.AddDomain.Set([](std::string_view domain, std::string_view ip) {
            added = std::string(domain) + "|" + std::string(ip);
            return true;
        });
    }
};

// Switches account storage to the database and gives each test two rows to start from. The record
// cache is off, so repeated loads of one domain reach the row or the file each time.
class SQLStorageTest : public DomainListTest {
  protected:
    void SetUp() override {
        FakeDatabase::InstallLayer(true);
        FakeDatabase::rowLoads = true;
        FakeDatabase::throwOnSave = false;
        FakeDatabase::saves = 0;
        FakeDatabase::added.clear();
        FakeDatabase::rows = {{"Sql-Primary.Example", false}, {"bound.example", true}};
        MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
        MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
        FakeDatabase::InstallRoutines();
    }
};

TEST_F(SQLStorageTest, TheListComesFromTheDatabaseWhenItHasDomains) {
    WriteDomainsCfg({Entry("file.example")});
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainCount(), 2);
    EXPECT_EQ(GetDomainName(0), "sql-primary.example");
    EXPECT_TRUE(GetDomainEntryFlag(1));
    EXPECT_EQ(GetDomainIndex("bound.example", true), 1);

    // No rows, or no database: the file.
    FakeDatabase::rows.clear();
    // Set to 0 so that the file's size decides again: 96 bytes give one entry, file.example. A
    // count left from the two rows would be taken as the number of entries to read.
    MailServer().DomainCount = 0;
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainName(0), "file.example");
    // The rows are back before the layer is made to fail, so falling back to the file is due to
    // the missing database and not to an empty one.
    FakeDatabase::rows = {{"sql.example", false}};
    FakeDatabase::InstallLayer(false);
    MailServer().DomainCount = 0;
    ASSERT_TRUE(LoadDomainList());
    EXPECT_EQ(GetDomainName(0), "file.example");
}

TEST_F(SQLStorageTest, RecordsAreSavedToBothAndReadFromTheFileWhenTheRowFails) {
    inst_.AddDomains({"example.com"});
    ASSERT_TRUE(SaveDomainConfig(SampleConfig(), 0, true, ""));
    EXPECT_EQ(FakeDatabase::saves, 1);
    EXPECT_TRUE(fs::exists(inst_.Config("example.com/domain.cfg")));

    TDomainConfig c;
    ASSERT_TRUE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(c.D_Hostname, "from.sql");
    // The failing routine writes "half-read" into the record before it returns false. Comparing
    // all bytes with the sample shows that the file's record replaces everything the failed read
    // left behind.
    FakeDatabase::rowLoads = false;
    ASSERT_TRUE(LoadDomainConfig("example.com", c));
    EXPECT_EQ(RecordBytes(c), RecordBytes(SampleConfig()));

    // A save whose SQL part raises still writes the file.
    FakeDatabase::throwOnSave = true;
    EXPECT_TRUE(SaveDomainConfig(SampleConfig(), 0, false, ""));

    EXPECT_TRUE(AddDomainRecordSQL("example.com", "192.0.2.1"));
    EXPECT_EQ(FakeDatabase::added, "example.com|192.0.2.1");
    // In database mode a layer that cannot load makes the call fail. In standard mode there is no
    // SQL record to add, so the same call reports success.
    FakeDatabase::InstallLayer(false);
    EXPECT_FALSE(AddDomainRecordSQL("example.com", ""));
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbStandard;
    EXPECT_TRUE(AddDomainRecordSQL("example.com", ""));
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(DomainListTest, ReadersNeverSeeAFreedTable) {
    WriteDomainsCfg({Entry("a.example"), Entry("b.example"), Entry("c.example")});
    MailServer().DomainCount = 0;
    LoadDomainList();
    // One thread keeps reading by index and by name while this one replaces and grows the table.
    // The readers must hold the table, or a lock on it, for the whole of each call.
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string name = GetDomainName(2);
            // Counted but not checked at the end, since thread timing decides how often the reader
            // gets to run.
            if (name == "c.example") ++seen;
            FindDomainIndex("b.example", true);
            GetDomainEntryFlag(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // AddDomainToTable raised the list to 4 domains in the round before. Setting the count to
        // 0 makes the load take 3 from the file size again, so each round swaps tables of
        // different sizes.
        MailServer().DomainCount = 0;
        LoadDomainList();
        AddDomainToTable("d" + std::to_string(i) + ".example", 1);
    }
    // Must come before join, because the reader leaves its loop on this flag alone and join would
    // otherwise wait forever.
    stop.store(true);
    reader.join();
    EXPECT_GE(GetDomainCount(), 3);
}

}  // namespace
}  // namespace corvane
