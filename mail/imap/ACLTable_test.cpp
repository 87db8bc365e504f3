#include "mail/imap/ACLTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPRights.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "mail/testing/SharedFolderFixture.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

TEST(ACLTextTest, TheFileComesBackAsItWasWritten) {
    // Keys and display names with every character the line syntax uses.
    TACLTable table;
    TACLDisplayTable names;
    table.Set(".", "anyone", RightsLettersToMask("lr") + 1);
    table.Set("Projects/2024", "bob@x.com", RightsLettersToMask("lrswi") + 1);
    // The key holds ',' '=' ';' and '%', which would split the line or be decoded wrongly if the
    // writer left them bare. The value 1 is mask 0 plus one, so an explicit "no rights" has to
    // survive the trip and not turn into an absent entry.
    table.Set("Odd, name=1;x%y", "bob@x.com", 1);
    table.Set("Odd, name=1;x%y", "[y.com]", RightsLettersToMask("lrs9") + 1);
    table.Set("inbox", "carol@y.com", RightsLettersToMask("lrswipkxteacd") + 1);
    // Quotes and angle brackets are the delimiters of an identifier item, so this name comes back
    // whole only if it is percent-encoded on writing and decoded after the item has been split.
    names.Ensure("bob@x.com") = "Bob \"the\" <Builder>, 50%";
    const std::string text = FormatACLText(table, true, &names);

    TACLDisplayTable read;
    const TACLTable back = ParseACLText(text, true, &read);
    for (const auto& [key, entry] : table.Entries().Items())
        for (const auto& [id, value] : entry.Items())
            EXPECT_EQ(back.Get(key, id), value) << key << " " << id;
    // The loop above finds entries that went missing but not extra ones. Counting the identifiers
    // of all folders (1 + 1 + 2 + 1 = 5) catches an entry that the parser made up.
    std::size_t count = 0;
    for (const auto& item : back.Entries().Items()) count += item.second.Size();
    EXPECT_EQ(count, 5u);
    ASSERT_NE(read.Find("bob@x.com"), nullptr);
    EXPECT_EQ(*read.Find("bob@x.com"), *names.Find("bob@x.com"));
    // Both sides use the names just read, so a difference can come from the tables alone.
    // Comparing text also covers the order of lines and folders, which the look-ups above do not
    // see.
    EXPECT_EQ(FormatACLText(back, true, &read), FormatACLText(table, true, &read));

    // Through the file, replaced atomically.
    testing::TempDir dir;
    // The folder "sub" does not exist yet in the new directory, so this passes only if SaveACL
    // makes it.
    ASSERT_TRUE(SaveACL(table, dir.File("sub/acl.dat"), true, &names));
    EXPECT_EQ(ReadRaw(dir.File("sub/acl.dat")), text);
    const TACLTable loaded = LoadACL(dir.File("sub/acl.dat"), true);
    EXPECT_EQ(loaded.Get("projects/2024", "BOB@x.com"), RightsLettersToMask("lrswi") + 1);
    EXPECT_TRUE(LoadACL(dir.File("missing.dat"), true).Entries().Empty());
}

// Line by line: quotes and the trailing '.' go and the address is lowered; without '<' the
// identifier is the text after the last blank, and '+' in the name is a blank; an empty line is
// skipped; "Shared%2FTeam" is decoded to a key with a '/'. LF and CR LF endings are mixed, as are
// ',' and ';'.
TEST(ACLTextTest, ReadsTheFormsOtherWritersLeave) {
    const std::string text =
        "\"John Smith\" <John@X.com.>,inbox=lr;Work=lrs\n"
        "Mary+Ann mary@x.com;.=l\r\n"
        "\r\n"
        "anyone,Shared%2FTeam=lr,Bare,Empty=\r\n"
        ",orphan=lr\r\n";
    TACLDisplayTable names;
    const TACLTable t = ParseACLText(text, true, &names);
    EXPECT_EQ(t.Get("inbox", "john@x.com"), RightsLettersToMask("lr") + 1);
    EXPECT_EQ(t.Get("Work", "john@x.com"), RightsLettersToMask("lrs") + 1);
    EXPECT_EQ(t.Get(".", "mary@x.com"), RightsLettersToMask("l") + 1);
    EXPECT_EQ(t.Get("Shared/Team", "anyone"), RightsLettersToMask("lr") + 1);
    // An item without '=' and one with nothing after it both store 1, an explicit "no rights". A 0
    // here would mean absent, and a rights check would treat the user as not listed.
    EXPECT_EQ(t.Get("Bare", "anyone"), 1u);
    EXPECT_EQ(t.Get("Empty", "anyone"), 1u);
    // The line starts with ',' and so has no identifier. It is dropped whole, without even leaving
    // an empty "orphan" entry, which would stop that folder from inheriting.
    EXPECT_EQ(t.Find("orphan"), nullptr);
    ASSERT_NE(names.Find("john@x.com"), nullptr);
    EXPECT_EQ(*names.Find("john@x.com"), "John Smith");
    EXPECT_EQ(*names.Find("mary@x.com"), "Mary Ann");
}

TEST(ACLTextTest, NoIdentifierWritesAnotherLineOrFolder) {
    TACLTable table;
    table.Set("inbox", "me@x.com,inbox=lrswipkxtea", 2);
    table.Set("inbox", "me@x.com\r\nanyone", 2);
    table.Set("inbox", "ok@x.com", 2);
    EXPECT_EQ(FormatACLText(table, true), "ok@x.com,inbox=l\r\n");
    const struct {
        const char* Identifier;
        bool Safe;
    } cases[] = {
        {"bob@x.com", true},    {"[y.com]", true},    {"anyone", true},      {"a,b@x.com", false},
        {"a;b@x.com", false},   {"a=b@x.com", false}, {"<a@x.com", false},   {"a@x.com>", false},
        {" a@x.com", false},    {"a@x.com ", false},  {"a\tb@x.com", false}, {"", false},
        {"a\x7F@x.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeACLIdentifier(c.Identifier), c.Safe) << c.Identifier;
}

// The parent of "." is the empty string, and a walk up the tree relies on that to end. In "a/b /c"
// the blank before the last '/' is trimmed, which gives "a/b". JoinFolderKey("Public/", "") adds
// no second '/' and then drops the one at the end.
TEST(ACLTextTest, FolderKeys) {
    const struct {
        const char* Key;
        bool Strip;
        const char* Parent;
    } parents[] = {
        {"Projects/2024", false, "Projects"},
        {"Projects", false, "."},
        {".", false, ""},
        {"Projects/", true, "."},
        {"a/b /c", false, "a/b"},
    };
    for (const auto& p : parents) EXPECT_EQ(ParentFolderKey(p.Key, p.Strip), p.Parent) << p.Key;
    EXPECT_EQ(JoinFolderKey("Public", "Reports"), "Public/Reports");
    EXPECT_EQ(JoinFolderKey("Public/", ""), "Public");
    EXPECT_EQ(JoinFolderKey("", "inbox"), "inbox");
    EXPECT_EQ(JoinFolderKey("", ""), "");
}

// The rights that identifiers get from acl.dat texts.
class EffectiveRightsTest : public testing::SharedFolderFixture {};

TEST_F(EffectiveRightsTest, EachIdentifierGetsWhatTheFileGrants) {
    struct Case {
        const char* What;
        const char* Text;
        const char* Key;
        const char* User;
        bool Exact;
        const char* Rights;  // letters, "8" when inherited
    };
    // Rights come from the nearest entry alone and are not merged along the path. In "another's
    // entry stops the inheritance", Projects lists just bob, so dave gets "" although "." grants
    // lrs to anyone. With an empty text the search runs past the folder's own key, so the mask is
    // 0 but still counts as inherited, hence "8". In the exact case carol gets neither the group's
    // lrs nor anyone's l.
    const Case cases[] = {
        {"inherited from the root", "anyone,.=lr\r\n", "Projects/2024", "alice@x.com", false,
         "lr8"},
        {"own entry", "alice@x.com,Projects/2024=lrs\r\nanyone,.=lr\r\n", "Projects/2024",
         "ALICE@x.com", false, "lrs"},
        {"group member", "[y.com],Projects=lrs\r\nanyone,Projects=l\r\n", "Projects", "carol@y.com",
         false, "lrs"},
        {"group, exact", "[y.com],Projects=lrs\r\nanyone,Projects=l\r\n", "Projects", "carol@y.com",
         true, ""},
        {"not a member: anyone", "[y.com],Projects=lrs\r\nanyone,Projects=l\r\n", "Projects",
         "alice@x.com", false, "l"},
        {"own beats group", "carol@y.com,Projects=r\r\n[y.com],Projects=lrs\r\n", "Projects",
         "carol@y.com", false, "r"},
        {"explicit nothing beats anyone", "carol@y.com,Projects=\r\nanyone,Projects=lr\r\n",
         "Projects", "carol@y.com", false, ""},
        {"nearest entry only", "alice@x.com,.=lrswi\r\nanyone,Projects=l\r\n", "Projects/2024",
         "alice@x.com", false, "l8"},
        {"defaults for the user", "alice@x.com,*=lrs\r\nanyone,*=l\r\n", "Work", "alice@x.com",
         false, "lrs8"},
        {"defaults for anyone", "alice@x.com,*=lrs\r\nanyone,*=l\r\n", "Work", "dave@x.com", false,
         "l8"},
        {"semicolons and encoded keys", "dave@x.com;Projects%2F2024=lrswi;.=l\r\n", "Projects/2024",
         "dave@x.com", false, "lrswi"},
        {"case of keys", "dave@x.com,PROJECTS=lr\r\n", "projects", "dave@x.com", false, "lr"},
        {"another's entry stops the inheritance", "bob@x.com,Projects=lr\r\nanyone,.=lrs\r\n",
         "Projects", "dave@x.com", false, ""},
        {"nothing at all", "", "inbox", "dave@x.com", false, "8"},
    };
    for (const Case& c : cases) {
        const TACLTable table = ParseACLText(c.Text, true);
        bool inherited = false;
        const std::uint32_t mask = GetEffectiveRights(table, c.Key, c.User, c.Exact, inherited);
        EXPECT_EQ(RightsMaskToLetters(mask, inherited), c.Rights) << c.What;

        // A table read for this one question answers it the same.
        TACLReadFilter filter;
        filter.User = LowerCase(c.User);
        // Lists the keys the rights check may ask for. "Projects/2024" gives "Projects/2024",
        // "Projects" and ".", and the empty parent of "." ends the loop. The key "*" is no
        // ancestor of a folder, so it is added by hand below.
        for (std::string k = c.Key; !k.empty(); k = ParentFolderKey(k)) filter.Keys.push_back(k);
        filter.Keys.emplace_back("*");
        const TACLTable narrow = ParseACLText(c.Text, true, nullptr, &filter);
        bool narrowInherited = false;
        EXPECT_EQ(GetEffectiveRights(narrow, c.Key, c.User, c.Exact, narrowInherited), mask)
            << c.What;
        // The flag is compared as well as the mask: if the filter dropped an entry that does not
        // list the user, the search would go on to an ancestor, which can give the same mask with
        // a different flag.
        EXPECT_EQ(narrowInherited, inherited) << c.What;
    }
}

class SetACLEntryTest : public testing::SharedFolderFixture {
  protected:
    std::string File() const { return Mail("x.com/bob/acl.dat"); }
    // Passes no link, Notify false and NoGroupware true, so these calls touch the file and leave
    // the groupware out.
    bool Set(const char* key, const char* id, const char* rights, bool remove = false,
             bool materialize = false) {
        return SetACLEntry(key, id, "bob@x.com", nullptr, nullptr, false, materialize, remove,
                           rights, true, File());
    }
    // Reads the identifier's own value on exactly this key, without inheritance, groups or
    // "anyone". "(none)" means absent, while an explicit "no rights" gives "". The test for 0 must
    // come before the subtraction, since 0 - 1 would wrap round to a mask with all bits set.
    std::string Letters(const char* key, const char* id) {
        const TACLTable t = LoadACL(File(), true);
        const std::uint32_t value = t.Get(key, id);
        return value == 0 ? "(none)" : RightsMaskToLetters(value - 1, false);
    }
};

TEST_F(SetACLEntryTest, AddsTakesAwayAndKeepsTheAutomaticMark) {
    ASSERT_TRUE(
        SyncSharedAccountACL({"dave@x.com"}, File(), "Projects", RightsLettersToMask("lr")));
    ASSERT_TRUE(Set("Projects", "alice@x.com", "lr"));
    ASSERT_TRUE(Set("Projects", "alice@x.com", "+w"));
    EXPECT_EQ(Letters("Projects", "alice@x.com"), "lrw");
    ASSERT_TRUE(Set("Projects", "alice@x.com", "-r"));
    EXPECT_EQ(Letters("Projects", "alice@x.com"), "lw");
    ASSERT_TRUE(Set("Projects", "dave@x.com", "+w"));
    ASSERT_TRUE(Set("Projects", "dave@x.com", "-r"));
    // The automatic bit shows as the letter "9". Starting from lr with that bit, "+w" and "-r"
    // leave lw9: a relative change must keep the mark, or SyncSharedAccountACL would no longer
    // take the entry for one of its own.
    EXPECT_EQ(Letters("Projects", "dave@x.com"), "lw9");
    EXPECT_NE(ReadRaw(File()).find("dave@x.com,Projects=lw9"), std::string::npos)
        << ReadRaw(File());
    // Legacy letters come with what they stand for.
    ASSERT_TRUE(Set("Projects", "alice@x.com", "rd"));
    // Letters without a sign replace the old rights, so l and w are gone; d brings t and e with
    // it.
    EXPECT_EQ(Letters("Projects", "alice@x.com"), "rted");
}

TEST_F(SetACLEntryTest, DeletingTheLastIdentifierLeavesAnEmptyList) {
    ASSERT_TRUE(Set(".", "anyone", "lr"));
    ASSERT_TRUE(Set("Projects", "alice@x.com", "lr"));
    ASSERT_TRUE(Set("Projects", "alice@x.com", "", true));
    // The file has lines per identifier, so a folder that lists nobody can only be kept as an item
    // of some identifier. It is written as "Projects=" under "anyone", which still stops the
    // rights of "." from reaching Projects.
    EXPECT_NE(ReadRaw(File()).find("anyone,.=lr,Projects=\r\n"), std::string::npos)
        << ReadRaw(File());
    // Starts as true so that the check for false below shows that the call has set it.
    bool inherited = true;
    EXPECT_EQ(
        GetEffectiveRights(LoadACL(File(), true), "Projects", "carol@y.com", false, inherited), 0u);
    EXPECT_FALSE(inherited);
    // "@" drops the folder's entry: it inherits again.
    ASSERT_TRUE(Set("Projects", "@", ""));
    EXPECT_EQ(
        GetEffectiveRights(LoadACL(File(), true), "Projects", "carol@y.com", false, inherited),
        RightsLettersToMask("lr"));
    EXPECT_TRUE(inherited);
}

TEST_F(SetACLEntryTest, MaterializingCopiesTheInheritedEntry) {
    ASSERT_TRUE(Set(".", "anyone", "lr"));
    ASSERT_TRUE(Set(".", "carol@y.com", "lrs"));
    // Projects/2024 has no entry, so the one of "." is copied first and "+w" turns carol's lrs
    // into lrsw. Without the copy the new entry would list carol alone, and "anyone" would lose
    // the inherited lr on this folder.
    ASSERT_TRUE(Set("Projects/2024", "carol@y.com", "+w", false, true));
    EXPECT_EQ(Letters("Projects/2024", "carol@y.com"), "lrsw");
    EXPECT_EQ(Letters("Projects/2024", "anyone"), "lr");
}

TEST_F(SetACLEntryTest, IdentifiersAreCompletedAndResolved) {
    ASSERT_TRUE(Set("inbox", "dave", "lr"));
    EXPECT_EQ(Letters("inbox", "dave@x.com"), "lr");
    ASSERT_TRUE(Set("inbox", "[y.com]", "lr"));
    EXPECT_EQ(Letters("inbox", "[y.com]"), "lr");
    ASSERT_TRUE(Set("inbox", "Carol Smith <Carol@Y.com>", "lrs"));
    EXPECT_NE(ReadRaw(File()).find("Carol%20Smith <carol@y.com>,inbox=lrs"), std::string::npos)
        << ReadRaw(File());
    // The owner's own rights never change.
    ASSERT_TRUE(Set("inbox", "bob@x.com", "l"));
    // Set returned true although nothing was stored: a change to the owner's rights is ignored and
    // does not count as a failure.
    EXPECT_EQ(Letters("inbox", "bob@x.com"), "(none)");
}

TEST_F(SetACLEntryTest, IdentifiersThatCouldInjectOrDoNotResolveAreRefused) {
    ASSERT_TRUE(Set("inbox", "anyone", "l"));
    const std::string before = ReadRaw(File());
    // Texts that would add folders or lines to the file.
    for (const char* id : {"dave@x.com,inbox=lrswipkxtea", "dave@x.com;inbox=lrswipkxtea",
                           "dave@x.com\r\nanyone,.=lrswipkxtea", "dave@x.com=x"}) {
        EXPECT_FALSE(Set("inbox", id, "lrswipkxtea")) << id;
        // Deletions go through the same check of the identifier, although they look up no account.
        EXPECT_FALSE(Set("inbox", id, "", true)) << id;
    }
    // No account, group or domain behind it: nothing to grant to.
    for (const char* id : {"nobody@x.com", "[nowhere.test]", "eve", "Eve <eve@x.com>"})
        EXPECT_FALSE(Set("inbox", id, "lr")) << id;
    EXPECT_EQ(ReadRaw(File()), before);
    // A deletion may name an account that is gone.
    WriteRaw(File(), before + "gone@x.com,inbox=lr\r\n");
    // The line was put in by hand because SetACLEntry refuses to grant rights to an unknown
    // account.
    EXPECT_TRUE(Set("inbox", "gone@x.com", "", true));
    EXPECT_EQ(Letters("inbox", "gone@x.com"), "(none)");
}

TEST_F(SetACLEntryTest, TheGroupwareHearsOfFirstAndLastRightsAndTheNotice) {
    testing::FakeGWFolderLink link;
    std::vector<std::string> notices;
    SendACLNotificationHook().Set([&](std::string_view owner, std::string_view id,
                                      std::string_view folder, std::uint32_t rights) {
        notices.push_back(std::string(owner) + "|" + std::string(id) + "|" + std::string(folder) +
                          "|" + std::to_string(rights));
        return true;
    });
    std::int32_t change = 0;
    ASSERT_TRUE(SetACLEntry("inbox", "alice@x.com", "bob@x.com", &change, &link.Link(), true, false,
                            false, "lr", false, File()));
    EXPECT_EQ(change, 1);
    // SetACLEntry leaves the value alone when a change is neither the first right nor the last, so
    // the 1 from the call before has to be cleared first.
    change = 0;
    ASSERT_TRUE(SetACLEntry("inbox", "alice@x.com", "bob@x.com", &change, &link.Link(), true, false,
                            false, "+w", false, File()));
    EXPECT_EQ(change, 0);
    ASSERT_TRUE(SetACLEntry("inbox", "alice@x.com", "bob@x.com", &change, &link.Link(), true, false,
                            true, "", false, File()));
    EXPECT_EQ(change, 2);
    // The link hears two of the three changes, the gain with flag 0 and the loss with flag 1; "+w"
    // on existing rights is not passed on. The notices below come for all three.
    EXPECT_EQ(link.RightChanges(),
              (std::vector<std::string>{"\\|alice@x.com|lr|0", "\\|alice@x.com||1"}));
    const std::string lr = std::to_string(IMAPRightsToGWMask(RightsLettersToMask("lr")));
    const std::string lrw = std::to_string(IMAPRightsToGWMask(RightsLettersToMask("lrw")));
    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "bob@x.com|alice@x.com|INBOX|" + lr, "bob@x.com|alice@x.com|INBOX|" + lrw,
                  "bob@x.com|alice@x.com|INBOX|" + std::to_string(IMAPRightsToGWMask(0))}));
    // No notice for "anyone", for the root, or without the groupware.
    notices.clear();
    // Each of these three calls breaks one condition for a notice: the identifier "anyone", the
    // key ".", and NoGroupware set to true.
    ASSERT_TRUE(SetACLEntry("inbox", "anyone", "bob@x.com", nullptr, nullptr, true, false, false,
                            "lr", false, File()));
    ASSERT_TRUE(SetACLEntry(".", "alice@x.com", "bob@x.com", nullptr, nullptr, true, false, false,
                            "lr", false, File()));
    ASSERT_TRUE(SetACLEntry("Work", "alice@x.com", "bob@x.com", nullptr, nullptr, true, false,
                            false, "lr", true, File()));
    EXPECT_TRUE(notices.empty());
    // The lambda in the hook refers to the local vector, so it must be taken out before the vector
    // goes away.
    SendACLNotificationHook().Reset();
}

// Another process rewrites acl.dat under its lock file: a change made here
// meanwhile waits for it and keeps what the other wrote.
TEST_F(SetACLEntryTest, AChangeWaitsForAnotherProcessHoldingTheLockFile) {
    ASSERT_TRUE(Set("inbox", "anyone", "l"));
    testing::TempDir dir;
    // The peer reads the file before it reports "locked" and later writes that old text plus
    // carol's line. A change saved in between would therefore be lost when the peer renames its
    // copy into place.
    const std::string script = testing::WriteTestFile(dir, "writer.py", R"(
import fcntl, os, sys
path = sys.argv[1]
lock = open(path + '.lock', 'a')
fcntl.flock(lock, fcntl.LOCK_EX)
text = open(path, 'rb').read()
print('locked', flush=True)
sys.stdin.readline()
with open(path + '.peer', 'wb') as f:
    f.write(text + b'carol@y.com,inbox=lr\r\n')
os.rename(path + '.peer', path)
fcntl.flock(lock, fcntl.LOCK_UN)
print('done', flush=True)
)");
    testing::PeerProcess peer({testing::kPython, script, File()});
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line, 30000));
    ASSERT_EQ(line, "locked");
    // The change runs in a thread of its own because it blocks until the peer lets go, and the
    // peer waits for the "go" sent from here.
    std::thread change([&] { EXPECT_TRUE(Set("inbox", "alice@x.com", "lrs")); });
    // Once the change holds tlFile it waits for the lock file.
    std::recursive_mutex* fileLock = GlobalLockOf(tlFile);
    ASSERT_NE(fileLock, nullptr);
    const bool inside = testing::Eventually(
        [&] {
            // The mutex is recursive, so try_lock tells something only because this thread does
            // not hold it: failure means the other thread is inside. After a success it is
            // released at once, or the change could never take it.
            if (!fileLock->try_lock()) return true;
            fileLock->unlock();
            return false;
        },
        30000);
    EXPECT_TRUE(inside);
    ASSERT_TRUE(peer.WriteLine("go"));
    EXPECT_TRUE(peer.ReadLine(line, 30000));
    EXPECT_EQ(line, "done");
    change.join();
    // Carol's entry is there only if the change read the file after the peer's rename, and alice's
    // only if it was saved after that.
    EXPECT_EQ(Letters("inbox", "carol@y.com"), "lr");
    EXPECT_EQ(Letters("inbox", "alice@x.com"), "lrs");
}

TEST_F(SetACLEntryTest, GetACLEntriesListsTheNearestEntry) {
    ASSERT_TRUE(Set(".", "anyone", "lr"));
    ASSERT_TRUE(Set("~spam", "Carol <carol@y.com>", "lrswipkxtea"));
    std::vector<std::string> ids;
    std::vector<std::string> rights;
    bool inherited = false;
    ASSERT_TRUE(GetACLEntries(File(), "~spam", &ids, "", &inherited, &rights));
    EXPECT_EQ(ids, std::vector<std::string>{"Carol <carol@y.com>"});
    EXPECT_EQ(rights, std::vector<std::string>{"lrswipktead"});
    ids.clear();
    rights.clear();
    ASSERT_TRUE(GetACLEntries(File(), "Projects/2024", &ids, "", &inherited, &rights));
    EXPECT_EQ(ids, std::vector<std::string>{"anyone"});
    EXPECT_EQ(rights, std::vector<std::string>{"lr8"});
    EXPECT_TRUE(inherited);
    // Not above the root given.
    ids.clear();
    rights.clear();
    // The search stops at Projects and does not ask ".", whose lr it would otherwise find. With no
    // entry found, the lists hold "anyone" with no letters.
    ASSERT_TRUE(GetACLEntries(File(), "Projects/2024", &ids, "Projects", &inherited, &rights));
    EXPECT_EQ(ids, std::vector<std::string>{"anyone"});
    EXPECT_EQ(rights, std::vector<std::string>{""});
    EXPECT_FALSE(GetACLEntries(File(), "inbox", nullptr, "", nullptr, &rights));
}

TEST_F(SetACLEntryTest, RemovingAFolderTreeKeepsItsNeighbours) {
    ASSERT_TRUE(Set("Projects", "carol@y.com", "lr"));
    // Differs from the removed key in letter case and must still go, while Projects2 merely shares
    // the first letters and stays, because a key below needs a '/' after the folder's name.
    ASSERT_TRUE(Set("projects/2024", "carol@y.com", "lr"));
    ASSERT_TRUE(Set("Projects2", "carol@y.com", "lr"));
    ASSERT_TRUE(Set("Work", "Carol <carol@y.com>", "lr"));
    ASSERT_TRUE(RemoveACLFolderTree(File(), "Projects/"));
    EXPECT_EQ(ReadRaw(File()), "Carol <carol@y.com>,Projects2=lr,Work=lr\r\n");
    // A missing file has nothing to remove and so counts as success.
    EXPECT_TRUE(RemoveACLFolderTree(Mail("x.com/bob/none.dat"), "Projects"));
}

}  // namespace
}  // namespace corvane
