/*
 * Exercises the mailbox folder routines against real files in a temporary-style installation,
 * reading the cache files back from disk rather than trusting return values alone. Settings are
 * switched through MailServer() inside the tests, because the routines take their cache mode,
 * expiry and live-update choice from there. The fixtures build on each other: a bare installation,
 * then a small tree of 60 bytes in 3 files, then the same tree with known size.dat files in the
 * folders. The expected numbers in the later tests are running totals, so a changed file size or a
 * reordered step shifts the expectations after it.
 */
#include "core/MailboxFolders.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/DataModel.h"
#include "core/testing/CoreTestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ReadRaw;
using testing::WriteRaw;

// Sets the access and modification times alike, since cache freshness and the age of ".cpy" files
// are judged by modification time. Call it after writing the file, as a write makes the time
// current again. A failed assertion leaves only this helper; the calling test carries on.
void SetMTime(const std::string& path, std::time_t when) {
    struct utimbuf t {
        when, when
    };
    ASSERT_EQ(::utime(path.c_str(), &t), 0) << path;
}

std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> v;
    for (const std::string& s : list) v.push_back(s);
    return v;
}

// Parses the raw file instead of calling ReadSubdirsCache, which would silently skip bad names and
// so hide them from a test. The result is sorted because a directory listing has no fixed order;
// expected lists must therefore be in sorted order too.
std::vector<std::string> SubdirsFile(const std::string& folder) {
    TStringList list;
    list.SetText(ReadRaw(folder + "subdirs.dat"));
    std::vector<std::string> v = Lines(list);
    std::sort(v.begin(), v.end());
    return v;
}

// The -1 defaults are a value that neither a normal walk nor a failed cache read (which gives
// zeros) leaves behind, so an output that was not written shows up in a comparison.
struct Totals {
    std::int64_t size = -1;
    std::int64_t count = -1;
    bool operator==(const Totals&) const = default;
};

// A missing or unreadable size.dat comes back as {-1, -1}, which keeps it apart from a cache that
// really holds two zeros.
Totals Cached(const std::string& folder) {
    Totals t;
    if (!ReadFolderSizeCache(folder, t.size, t.count)) return Totals{};
    return t;
}

// Lets GoogleTest print the two numbers when a comparison fails; it is found through the namespace
// of Totals.
std::ostream& operator<<(std::ostream& os, const Totals& t) {
    return os << "{" << t.size << ", " << t.count << "}";
}

// GoogleTest builds a new fixture object for each test, so the installation is set up before the
// test body and torn down after it.
class MailboxFoldersTest : public ::testing::Test {
  protected:
    testing::CoreInstallation inst_;
};

TEST(SafeFolderName, RefusesNamesThatLeaveTheirFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Two dots are refused only as the whole name, so "a..b" passes. The last name is built with
    // an explicit length of 3, because a plain literal would end at the NUL and test just "a".
    const Case cases[] = {
        {"example.com", true}, {"a..b", true}, {"", false},      {".", false},
        {"..", false},         {"a/b", false}, {"..\\x", false}, {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeFolderName(c.name), c.safe) << c.name;
}

// ---------------------------------------------------------------------------
// POP-before-SMTP

TPOPSMTPRecord Record(const char* address, TDateTime when) {
    TPOPSMTPRecord r;
    r.ClientAddress = address;
    // A TDateTime counts in days, so callers subtract 1.0 for a day and 1.0 / 1440 for a minute.
    r.LastLogin = when;
    return r;
}

// The list file is the records back to back with no header, so copying their memory gives a valid
// file. This holds only while the record is a plain block without pointers.
std::string Bytes(const std::vector<TPOPSMTPRecord>& records) {
    return std::string(reinterpret_cast<const char*>(records.data()),
                       records.size() * sizeof(TPOPSMTPRecord));
}

TEST_F(MailboxFoldersTest, ARegistrationIsValidForTheConfiguredMinutes) {
    MailServer().Config.C_Mail_Security_Relay_POPSMTPInt = 45;
    const TDateTime now = Now();
    const double minute = 1.0 / 1440;
    // One login lies a minute inside the 45-minute limit and one a minute outside it. That margin
    // keeps the time the test itself takes from changing either answer.
    WriteRaw(inst_.Config("popsmtp.dat"), Bytes({Record("192.0.2.1", now - 44 * minute),
                                                 Record("192.0.2.2", now - 46 * minute)}));
    EXPECT_TRUE(CheckPOPBeforeSMTP("192.0.2.1", false));
    EXPECT_FALSE(CheckPOPBeforeSMTP("192.0.2.2", false));
    EXPECT_FALSE(CheckPOPBeforeSMTP("192.0.2.3", false));
}

TEST_F(MailboxFoldersTest, RegistrationsReuseTheirOwnOrAnExpiredRecord) {
    MailServer().Config.C_Mail_Security_Relay_POPSMTPInt = 45;
    const std::string file = inst_.Config("popsmtp.dat");
    EXPECT_FALSE(CheckPOPBeforeSMTP("192.0.2.1", false));  // no file yet
    ASSERT_TRUE(CheckPOPBeforeSMTP("192.0.2.1", true));
    ASSERT_TRUE(CheckPOPBeforeSMTP("192.0.2.1", true));
    // One record takes 64 bytes, so this size shows that the second registration rewrote the first
    // record instead of adding another.
    EXPECT_EQ(fs::file_size(file), 64u);
    // The only record present is still valid and belongs to another client, so a new one has to be
    // appended: 2 * 64 = 128 bytes.
    ASSERT_TRUE(CheckPOPBeforeSMTP("2001:db8::7", true));
    EXPECT_EQ(fs::file_size(file), 128u);
    EXPECT_TRUE(CheckPOPBeforeSMTP("192.0.2.1", false));
    EXPECT_TRUE(CheckPOPBeforeSMTP("2001:db8::7", false));

    // An expired record ahead of the client's own is taken instead.
    WriteRaw(file, Bytes({Record("198.51.100.1", Now() - 1.0), Record("192.0.2.9", Now())}));
    ASSERT_TRUE(CheckPOPBeforeSMTP("192.0.2.9", true));
    EXPECT_EQ(fs::file_size(file), 128u);
    EXPECT_FALSE(CheckPOPBeforeSMTP("198.51.100.1", false));
    EXPECT_TRUE(CheckPOPBeforeSMTP("192.0.2.9", false));

    // A client address longer than a record holds still finds its record.
    const std::string longAddress(70, 'a');
    // A whole record is 64 bytes, so 70 characters cannot fit. Registration and lookup must
    // shorten the address in the same way, or the client would never match its own record.
    ASSERT_TRUE(CheckPOPBeforeSMTP(longAddress, true));
    EXPECT_TRUE(CheckPOPBeforeSMTP(longAddress, false));
}

// ---------------------------------------------------------------------------
// Cache files and paths

TEST(FolderPaths, SplitParentAndSubPath) {
    struct SplitCase {
        const char* folder;
        const char* parent;
        const char* name;
    };
    // "/m/a/b/" first loses its trailing '/', then splits after the last remaining one into
    // "/m/a/" and "b". "/" becomes an empty text at the first step, which leaves both parts empty.
    const SplitCase splits[] = {
        {"/m/a/b/", "/m/a/", "b"},
        {"/m/a/b", "/m/a/", "b"},
        {"b/", "", "b"},
        {"/", "", ""},
    };
    for (const SplitCase& c : splits) {
        std::string parent, name;
        SplitFolderPath(c.folder, parent, name);
        EXPECT_EQ(parent, c.parent) << c.folder;
        EXPECT_EQ(name, c.name) << c.folder;
        EXPECT_EQ(GetParentFolder(c.folder), c.parent) << c.folder;
    }
    struct SubCase {
        const char* root;
        const char* path;
        bool strict;
        bool sub;
    };
    // "/m//" is reduced to "/m/" before the strict comparison; its 3 characters are not longer
    // than the root, so a doubled slash does not pass for a subfolder.
    const SubCase subs[] = {
        {"/m/", "/m/", false, true},    {"/m/", "/m/", true, false},
        {"/m/", "/m//", true, false},   {"/m/", "/m/a/", true, true},
        {"/m/", "/M/a/", false, false}, {"/m/", "/x/", false, false},
        {"/m/a/", "/m/", false, false},
    };
    for (const SubCase& c : subs)
        EXPECT_EQ(IsSubPath(c.root, c.path, c.strict), c.sub)
            << c.root << " " << c.path << " " << c.strict;
}

TEST_F(MailboxFoldersTest, SizeCacheNeverGoesNegativeAndIsNotCreatedByUpdates) {
    const std::string folder = inst_.Mail("d/");
    fs::create_directories(folder);
    // An update must not create the cache: a new file would hold only this delta of 100 and 1, and
    // later readers would take that for the folder's whole content.
    EXPECT_FALSE(AddToFolderSizeCache(folder, 100, 1));
    EXPECT_FALSE(fs::exists(folder + "size.dat"));

    WriteFolderSizeCache(folder, 50, 2);
    EXPECT_EQ(ReadRaw(folder + "size.dat"), "50\r\n2\r\n");
    // 50 - 80 and 2 - 5 would give -30 and -3; each total is held at 0 on its own.
    ASSERT_TRUE(AddToFolderSizeCache(folder, -80, -5));
    EXPECT_EQ(Cached(folder), (Totals{0, 0}));

    struct Case {
        const char* content;
        bool ok;
        Totals totals;
    };
    // A bare LF and a missing last line end are accepted, and so are signs: reading does not
    // clamp, only the delta update does. A valid first line does not survive a bad second one, so
    // "123" alone gives zeros for both. The 20-digit number is beyond the signed 64-bit maximum of
    // 9223372036854775807 and counts as unreadable.
    const Case cases[] = {
        {"123\r\n4\r\n", true, {123, 4}},
        {"123\n4", true, {123, 4}},
        {"-5\r\n+2\r\n", true, {-5, 2}},
        {"123\r\n", false, {0, 0}},
        {"abc\r\n4\r\n", false, {0, 0}},
        {"1 2\r\n3\r\n", false, {0, 0}},
        {"99999999999999999999\r\n1\r\n", false, {0, 0}},
    };
    for (const Case& c : cases) {
        WriteRaw(folder + "size.dat", c.content);
        // Starting from -1 proves that a failed read sets both outputs to 0 rather than leaving
        // them alone.
        Totals t;
        EXPECT_EQ(ReadFolderSizeCache(folder, t.size, t.count), c.ok) << c.content;
        EXPECT_EQ(t, c.totals) << c.content;
    }
}

// Folders whose paths pass 255 characters keep their caches like any other.
TEST_F(MailboxFoldersTest, DeepFoldersAreCachedToo) {
    // The length comes from many parts of 50 characters, because a single file name is commonly
    // limited to 255 bytes while a whole path may be longer.
    std::string folder = inst_.MailFolder();
    while (folder.size() < 300) folder += std::string(50, 'f') + "/";
    fs::create_directories(folder);
    WriteFolderSizeCache(folder, 42, 3);
    EXPECT_EQ(Cached(folder), (Totals{42, 3}));
}

TEST_F(MailboxFoldersTest, SubfolderCacheSkipsNamesThatAreNoFolderNames) {
    const std::string folder = inst_.Mail("d/");
    fs::create_directories(folder);
    TStringList list;
    EXPECT_FALSE(ReadSubdirsCache(folder, list));
    // The s suffix keeps the text beyond the embedded NUL; as a plain literal it would stop after
    // "b". The last name has no line end and must still be read.
    WriteRaw(folder + "subdirs.dat", "good\r\n..\r\n\r\n../../etc\r\n.\r\nb\0d\r\nok2"s);
    ASSERT_TRUE(ReadSubdirsCache(folder, list));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"good", "ok2"}));

    TStringList out;
    out.Add("x");
    out.Add("y");
    WriteSubdirsCache(folder, out);
    EXPECT_EQ(ReadRaw(folder + "subdirs.dat"), "x\r\ny\r\n");
}

// The subfolders of a folder held open are those of the folder by its path,
// cache file and all: a fresh cache taken as it stands, a stale, missing or
// linked one replaced by a listing that counts links to folders as the
// directory search does, and nothing written without the caches.
TEST_F(MailboxFoldersTest, AnOpenFolderListsItsSubfoldersAsItsPathDoes) {
    const std::time_t now = std::time(nullptr);
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
    struct Case {
        const char* name;
        const char* cache;  // subdirs.dat written first, nullptr for none
        // Seconds taken off the modification time of subdirs.dat; used only when cache is set.
        std::time_t age;
        bool cacheLink;  // subdirs.dat a link to a fresh file instead
        bool useCache;
        // In sorted order, as the result is sorted before the comparison.
        std::vector<std::string> listed;
        // Acts only as a flag: when it is set, subdirs.dat is compared with listed and the text
        // itself is not looked at.
        const char* cacheAfter;  // nullptr: as it was
    };
    // No folder named "old" exists on disk, so its presence in a result tells that the cache
    // answered, and its absence that the folder was listed. With an expiry of 1800 seconds, an age
    // of 0 is fresh and 3600 is stale.
    const Case cases[] = {
        {"fresh", "old\r\nb\r\n", 0, false, true, {"b", "old"}, nullptr},
        {"stale", "old\r\n", 3600, false, true, {"a", "b", "lnk"}, "listed"},
        {"missing", nullptr, 0, false, true, {"a", "b", "lnk"}, "listed"},
        {"linked", nullptr, 0, true, true, {"a", "b", "lnk"}, "listed"},
        {"uncached", "old\r\n", 0, false, false, {"a", "b", "lnk"}, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool open : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (open ? " open" : " by path"));
            // The suffix gives the two ways of listing separate folders, so a subdirs.dat written
            // by the first run cannot answer the second.
            const std::string folder = inst_.Mail(std::string(c.name) + (open ? "1/" : "2/"));
            fs::create_directories(folder + "a");
            fs::create_directories(folder + "b");
            WriteRaw(folder + "file", "");
            // A link to a folder belongs in the listing, while the plain file and the link to it
            // must stay out.
            fs::create_directory_symlink(folder + "a", folder + "lnk");
            fs::create_symlink(folder + "file", folder + "filelink");
            if (c.cache) {
                WriteRaw(folder + "subdirs.dat", c.cache);
                SetMTime(folder + "subdirs.dat", now - c.age);
            }
            if (c.cacheLink) {
                // The target is newly written and thus fresh. If the link were followed, "old"
                // would be returned, so the expected listing shows that a linked cache is not
                // taken.
                WriteRaw(folder + "other.dat", "old\r\n");
                fs::create_symlink(folder + "other.dat", folder + "subdirs.dat");
            }
            const std::string before =
                c.cacheLink ? std::string() : ReadRaw(folder + "subdirs.dat");
            TStringList list;
            if (open)
                ListSubfoldersAt(OpenMailboxFolder(folder), folder, list, c.useCache);
            else
                ListSubfolders(folder, list, c.useCache);
            std::vector<std::string> got = Lines(list);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.listed);
            if (c.cacheAfter)
                EXPECT_EQ(SubdirsFile(folder), c.listed);
            else
                EXPECT_EQ(ReadRaw(folder + "subdirs.dat"), before);
            // A linked cache is replaced, never written through.
            if (c.cacheLink) {
                EXPECT_EQ(ReadRaw(folder + "other.dat"), "old\r\n");
            }
        }
    }
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 0;
}

TEST_F(MailboxFoldersTest, EnsureFolderRegistersEveryNewFolderWithItsParent) {
    // Switching folder totals off with dctNone does not stop new folders from being entered in
    // subdirs.dat, so both modes expect the same lists.
    for (TDirectoryCacheType mode : {dctDirect, dctNone}) {
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = mode;
        const std::string base = mode == dctDirect ? "direct" : "none";
        ASSERT_TRUE(EnsureFolder(inst_.Mail(base + "/u/inbox/")));
        EXPECT_TRUE(fs::is_directory(inst_.Mail(base + "/u/inbox")));
        EXPECT_EQ(SubdirsFile(inst_.Mail(base + "/")), (std::vector<std::string>{"u"}));
        EXPECT_EQ(SubdirsFile(inst_.Mail(base + "/u/")), (std::vector<std::string>{"inbox"}));
        // The folder is found without its trailing '/' as well.
        EXPECT_TRUE(EnsureFolder(inst_.Mail(base + "/u/inbox")));  // exists already
    }
    // The second pass adds "none" to the list that already holds "direct"; an update keeps the
    // earlier entries.
    EXPECT_EQ(SubdirsFile(inst_.MailFolder()), (std::vector<std::string>{"direct", "none"}));

    // Outside the mail folder folders are made but no lists are kept.
    ASSERT_TRUE(EnsureFolder(inst_.Root() + "other/x/"));
    EXPECT_FALSE(fs::exists(inst_.Root() + "other/subdirs.dat"));
    EXPECT_FALSE(UpdateSubdirsList(inst_.Root() + "other/", "", "y"));
}

// ---------------------------------------------------------------------------
// Folder totals

class FolderTotalsTest : public MailboxFoldersTest {
  protected:
    void SetUp() override {
        // mail/d/ holds a 10-byte file and u/ with 20 and 30 bytes.
        fs::create_directories(inst_.Mail("d/u"));
        WriteRaw(inst_.Mail("d/a.eml"), std::string(10, 'a'));
        WriteRaw(inst_.Mail("d/u/b.eml"), std::string(20, 'b'));
        WriteRaw(inst_.Mail("d/u/c.eml"), std::string(30, 'c'));
    }
    // Starts at zeros, not at the -1 defaults of Totals, because GetFolderTotals adds to the
    // values it receives.
    Totals Get(const std::string& folder, bool refresh) {
        Totals t{0, 0};
        GetFolderTotals(folder, t.size, t.count, refresh);
        return t;
    }
};

TEST_F(FolderTotalsTest, AWalkCountsTheTreeAndLeavesCachesInEveryFolder) {
    // 10 + 20 + 30 bytes in 3 files. The cache files this first walk writes are not part of its
    // own result.
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{60, 3}));
    EXPECT_EQ(Cached(inst_.Mail("d/u/")), (Totals{50, 2}));
    EXPECT_EQ(Cached(inst_.Mail("d/")), (Totals{60, 3}));
    EXPECT_EQ(SubdirsFile(inst_.Mail("d/")), (std::vector<std::string>{"u"}));

    // A fresh cache answers; a refresh or a stale cache walks again.
    WriteFolderSizeCache(inst_.Mail("d/"), 7, 1);
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{7, 1}));
    Totals added{100, 5};
    GetFolderTotals(inst_.Mail("d/"), added.size, added.count, false);
    EXPECT_EQ(added, (Totals{107, 6}));  // the routine adds to what it is given
    const Totals walked = Get(inst_.Mail("d/"), true);
    EXPECT_GE(walked.count, 3);  // the cache files of u/ now count too
    WriteFolderSizeCache(inst_.Mail("d/"), 7, 1);
    // The age has to exceed the expiry in force, which this test does not set itself, so a longer
    // expiry there would make this cache count as fresh.
    SetMTime(inst_.Mail("d/size.dat"), std::time(nullptr) - 1801);
    EXPECT_EQ(Get(inst_.Mail("d/"), false), walked);
}

TEST_F(FolderTotalsTest, TemporaryCopiesAreNeverCountedAndOldOnesAreDeleted) {
    // Without caches the walk reads the tree itself, and no size.dat or subdirs.dat adds to the
    // count of 3.
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
    WriteRaw(inst_.Mail("d/u/old.cpy"), std::string(1000, 'x'));
    WriteRaw(inst_.Mail("d/u/new.cpy"), std::string(1000, 'x'));
    // Two days is past the one-day limit for deletion. The other copy keeps its current time and
    // must survive, yet its 1000 bytes must still not show in the total.
    SetMTime(inst_.Mail("d/u/old.cpy"), std::time(nullptr) - 2 * 86400);
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{60, 3}));
    EXPECT_FALSE(fs::exists(inst_.Mail("d/u/old.cpy")));
    EXPECT_TRUE(fs::exists(inst_.Mail("d/u/new.cpy")));
    // No caches in this mode.
    EXPECT_FALSE(fs::exists(inst_.Mail("d/size.dat")));
    EXPECT_FALSE(fs::exists(inst_.Mail("d/u/size.dat")));
    EXPECT_FALSE(fs::exists(inst_.Mail("d/subdirs.dat")));
}

TEST_F(FolderTotalsTest, WaveModeTrustsCachesOfAnyAgeAndDropsEmptyOnes) {
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctWave;
    // The tree has 60 bytes, but without Refresh this mode does not walk to find that out. The
    // refresh that follows writes the size.dat the later steps rely on.
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{0, 0}));  // no size.dat: empty
    EXPECT_EQ(Get(inst_.Mail("d/"), true), (Totals{60, 3}));
    SetMTime(inst_.Mail("d/size.dat"), std::time(nullptr) - 30 * 86400);
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{60, 3}));
    // Deleting the file loses nothing here, since this mode reads a missing size.dat as zero
    // anyway.
    WriteFolderSizeCache(inst_.Mail("d/"), 0, 0);
    EXPECT_FALSE(fs::exists(inst_.Mail("d/size.dat")));
}

TEST_F(FolderTotalsTest, ALinkBackUpTheTreeIsNotFollowed) {
    // The link leads back to an ancestor, so a walk that followed it would count the same files
    // again on every round.
    fs::create_directory_symlink(inst_.Mail("d"), inst_.Mail("d/u/loop"));
    EXPECT_EQ(Get(inst_.Mail("d/"), false), (Totals{60, 3}));
    TStringList list;
    ListSubfolders(inst_.Mail("d/u/"), list, false);
    // The listing still names the link, so the walk cannot rely on the list alone and has to leave
    // links out itself.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"loop"}));
}

// ---------------------------------------------------------------------------
// File operations with live updates

class LiveUpdateTest : public FolderTotalsTest {
  protected:
    void SetUp() override {
        // The base tree must exist first, as the cache files below are written into its folders.
        FolderTotalsTest::SetUp();
        fs::create_directories(inst_.Mail("d/v"));
        MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 1;
        // Known totals in every folder, without the cache files counting.
        WriteFolderSizeCache(inst_.MailFolder(), 60, 3);
        WriteFolderSizeCache(inst_.Mail("d/"), 60, 3);
        WriteFolderSizeCache(inst_.Mail("d/u/"), 50, 2);
        // The zeros are written on purpose: an update leaves a folder without size.dat alone, so
        // d/v/ could not gain anything later. In dctWave mode this call would leave no file.
        WriteFolderSizeCache(inst_.Mail("d/v/"), 0, 0);
    }
    // Folder names are relative to the mail folder, '' being the mail folder itself. A missing
    // size.dat reads as {-1, -1} and so fails even against {0, 0}.
    void ExpectCaches(const std::vector<std::pair<std::string, Totals>>& want) {
        for (const auto& [folder, totals] : want)
            EXPECT_EQ(Cached(inst_.Mail(folder)), totals) << "folder '" << folder << "'";
    }
};

TEST_F(LiveUpdateTest, FileCopiesMovesAndDeletesAdjustEveryParent) {
    const std::string source = inst_.Root() + "incoming.eml";
    WriteRaw(source, std::string(100, 'n'));

    // The source lies outside the mail folder, so only the destination side changes: 60 + 100
    // bytes and 3 + 1 files, up to the mail folder. The sibling d/v/ stays untouched.
    ASSERT_TRUE(CopyMailFile(source, inst_.Mail("d/u/n.eml")));
    ExpectCaches({{"", {160, 4}}, {"d/", {160, 4}}, {"d/u/", {150, 3}}, {"d/v/", {0, 0}}});

    // A copy over an existing file counts the difference only.
    WriteRaw(source, std::string(40, 'n'));
    // The new file has 40 bytes where 100 were, so the parents change by -60 and the file count by
    // 0.
    ASSERT_TRUE(CopyMailFile(source, inst_.Mail("d/u/n.eml")));
    ExpectCaches({{"", {100, 4}}, {"d/", {100, 4}}, {"d/u/", {90, 3}}});

    // The 40 bytes leave d/u/ and enter d/v/. In the shared parents the loss and the gain cancel
    // out.
    ASSERT_TRUE(MoveMailItem(inst_.Mail("d/u/n.eml"), inst_.Mail("d/v/n.eml")));
    ExpectCaches({{"", {100, 4}}, {"d/", {100, 4}}, {"d/u/", {50, 2}}, {"d/v/", {40, 1}}});

    // A move onto an existing file: the replaced one leaves the totals.
    ASSERT_TRUE(MoveMailItem(inst_.Mail("d/u/b.eml"), inst_.Mail("d/v/n.eml")));
    // The moved file has 20 bytes and replaces one of 40. d/v/ goes from 40 to 40 + 20 - 40 = 20
    // with its count unchanged, d/u/ drops to 30, and the shared parents lose the replaced file:
    // 100 - 40 = 60 bytes and 3 files.
    ExpectCaches({{"", {60, 3}}, {"d/", {60, 3}}, {"d/u/", {30, 1}}, {"d/v/", {20, 1}}});

    ASSERT_TRUE(DeleteMailFile(inst_.Mail("d/v/n.eml")));
    ExpectCaches({{"", {40, 2}}, {"d/", {40, 2}}, {"d/u/", {30, 1}}, {"d/v/", {0, 0}}});

    // A failed deletion must not touch the totals.
    EXPECT_FALSE(DeleteMailFile(inst_.Mail("d/v/missing.eml")));
    ExpectCaches({{"", {40, 2}}, {"d/v/", {0, 0}}});

    // Without live updates the caches stay as they are.
    MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 0;
    ASSERT_TRUE(DeleteMailFile(inst_.Mail("d/u/c.eml")));
    // The 30-byte file is gone from the disk, but d/u/ still reports it, since only live updates
    // adjust the caches at once.
    ExpectCaches({{"", {40, 2}}, {"d/u/", {30, 1}}});
}

TEST_F(LiveUpdateTest, FolderOperationsMoveTotalsAndSubfolderEntries) {
    WriteRaw(inst_.Mail("d/subdirs.dat"), "u\r\nv\r\n");

    // The folder takes its own size.dat along. d/v/ gains its 50 bytes and 2 files, while d/ and
    // the mail folder, parents of both places, end up unchanged.
    ASSERT_TRUE(MoveMailItem(inst_.Mail("d/u/"), inst_.Mail("d/v/u2/")));
    EXPECT_TRUE(fs::exists(inst_.Mail("d/v/u2/b.eml")));
    ExpectCaches({{"", {60, 3}}, {"d/", {60, 3}}, {"d/v/", {50, 2}}, {"d/v/u2/", {50, 2}}});
    EXPECT_EQ(SubdirsFile(inst_.Mail("d/")), (std::vector<std::string>{"v"}));
    EXPECT_EQ(SubdirsFile(inst_.Mail("d/v/")), (std::vector<std::string>{"u2"}));

    // A copy takes nothing away, so the cached 50 and 2 of the source are added to the parents of
    // d/w/: 60 + 50 = 110 bytes and 3 + 2 = 5 files.
    ASSERT_TRUE(CopyMailFolder(inst_.Mail("d/v/u2/"), inst_.Mail("d/w/")));
    EXPECT_TRUE(fs::exists(inst_.Mail("d/w/c.eml")));
    ExpectCaches({{"", {110, 5}}, {"d/", {110, 5}}, {"d/w/", {50, 2}}});
    EXPECT_EQ(SubdirsFile(inst_.Mail("d/")), (std::vector<std::string>{"v", "w"}));

    // The size.dat of d/v/ vanishes with the folder, so its 50 and 2 must be read before the
    // deletion to be taken from the parents: 110 - 50 = 60 and 5 - 2 = 3.
    ASSERT_TRUE(DeleteMailFolder(inst_.Mail("d/v/")));
    EXPECT_FALSE(fs::exists(inst_.Mail("d/v")));
    ExpectCaches({{"", {60, 3}}, {"d/", {60, 3}}});
    EXPECT_EQ(SubdirsFile(inst_.Mail("d/")), (std::vector<std::string>{"w"}));
}

TEST_F(MailboxFoldersTest, FileSizeAndTimeOfTheFirstMatch) {
    WriteRaw(inst_.Mail("f.txt"), "12345");
    SetMTime(inst_.Mail("f.txt"), 1700000000);
    std::int32_t size = -1, time = -1;
    ASSERT_TRUE(GetFileSizeAndTime(inst_.Mail("f.txt"), size, time));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(time, 1700000000);
    // Both variables still hold the values of the first file here, so the zeros show that a search
    // without a match resets them.
    EXPECT_FALSE(GetFileSizeAndTime(inst_.Mail("none.txt"), size, time));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(time, 0);
}

}  // namespace
}  // namespace corvane
