/*
 * Runs the folder name functions over tables of names, one row per rule or edge case. The spam
 * tests need an installation object because the code under test fetches the spam settings and the
 * server record itself instead of taking them as arguments. The join test builds real directories
 * and a link, since its result depends on the disk. EXPECT lets a table run on after a failing
 * row, while ASSERT guards the settings that the following lines depend on.
 */
#include "mail/imap/FolderNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "mail/testing/SpamTestSupport.h"
#include "store/AccountRecord.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(FolderNamesTest, MapsInboxAndTheSpamFolder) {
    testing::SpamTestInstallation inst;  // the spam folder's IMAP name is "Spam"
    struct Case {
        const char* Name;
        bool SpamMapping;
        char Separator;
        bool UpperInbox;
        const char* Mapped;
    };
    // "INBOX.Sent" appears with both separators: only with '.' is its first part the inbox.
    // "Inbox*" stands for a LIST pattern, which goes through the same mapping. The two "spam" rows
    // differ in SpamMapping alone.
    const Case cases[] = {
        {"INBOX", false, '/', false, "inbox"},
        {"Inbox/Sent", false, '/', false, "inbox/Sent"},
        {"inbox/Sent", false, '/', true, "INBOX/Sent"},
        {"iNbOx", false, '/', true, "INBOX"},
        {"INBOXES", false, '/', false, "INBOXES"},
        {"Inbox*", false, '/', false, "inbox*"},
        {"INBOX.Sent", false, '.', false, "inbox.Sent"},
        {"INBOX.Sent", false, '/', false, "INBOX.Sent"},
        {"Work/INBOX", false, '/', false, "Work/INBOX"},
        {"spam", true, '/', false, "~spam"},
        {"SPAM", true, '/', false, "~spam"},
        {"spam", false, '/', false, "spam"},
        {"Spam/Old", true, '/', false, "Spam/Old"},
        {"", true, '/', false, ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, because the mapping changes the name in place.
        std::string name = c.Name;
        MapIMAPFolderName(name, c.SpamMapping, c.Separator, c.UpperInbox);
        EXPECT_EQ(name, c.Mapped) << c.Name << (c.SpamMapping ? " with" : " without")
                                  << " spam mapping";
    }

    // Another spam folder name: "spam" is then an ordinary folder.
    TSpamSettings settings;
    // The test sets SpamIMAPFolder, but the mapping reads SpamIMAPFolderUTF7, so the checks below
    // also depend on Apply carrying the one over into the other.
    settings.SpamIMAPFolder = "Junk Mail";
    ASSERT_TRUE(inst.Apply(settings));
    std::string name = "spam";
    MapIMAPFolderName(name, true, '/', false);
    EXPECT_EQ(name, "spam");
    // Differs from the setting in letter case only, and must still match.
    name = "junk mail";
    MapIMAPFolderName(name, true, '/', false);
    EXPECT_EQ(name, "~spam");
}

TEST(FolderNamesTest, SpamFolderFollowsEngineSettingsAndAccountMode) {
    testing::SpamTestInstallation inst;
    struct Case {
        const char* What;
        bool Engine;
        bool UseIMAP;
        bool UseSpamFolder;
        const char* Name;
        TAliasAttribute Kind;
        TSpamFoldermode Mode;
        bool Sees;
    };
    // The rows for a missing engine, IMAP folder or name use sfmFolder, the mode that would
    // otherwise give true, so the switch named in the row is the sole reason for the refusal. The
    // first two rows differ only in UseSpamFolder, which decides in the default mode; the third
    // shows that sfmFolder overrides it.
    const Case cases[] = {
        {"default mode, folder in use", true, true, true, "Spam", aaUser, sfmDefault, true},
        {"default mode, folder not in use", true, true, false, "Spam", aaUser, sfmDefault, false},
        {"account asks for it", true, true, false, "Spam", aaUser, sfmFolder, true},
        {"account refuses it", true, true, true, "Spam", aaUser, sfmNoFolder, false},
        {"engine off", false, true, true, "Spam", aaUser, sfmFolder, false},
        {"not an IMAP folder", true, false, true, "Spam", aaUser, sfmFolder, false},
        {"no name", true, true, true, "", aaUser, sfmFolder, false},
        {"not a user account", true, true, true, "Spam", aaGroup, sfmDefault, false},
    };
    for (const Case& c : cases) {
        // Set in every row, since the record outlives the row: "engine off" would otherwise switch
        // off the rows after it.
        MailServer().C_AS_General_Enable = c.Engine;
        TSpamSettings settings;
        settings.SpamUseIMAP = c.UseIMAP;
        settings.UseSpamFolder = c.UseSpamFolder;
        settings.SpamIMAPFolder = c.Name;
        // Stops the test on failure, as the row would otherwise be judged by the settings of the
        // row before.
        ASSERT_TRUE(inst.Apply(settings));
        TUserSetting account;
        account.Kind = c.Kind;
        // Written for user accounts only, the same condition under which HasIMAPSpamFolder reads
        // it.
        if (c.Kind == aaUser) account.Variant.User.SpamFolder = c.Mode;
        EXPECT_EQ(HasIMAPSpamFolder(account), c.Sees) << c.What;
    }
}

TEST(FolderNamesTest, NormalizesAdministratorsNames) {
    struct Case {
        const char* In;
        bool Disk;
        char Separator;
        const char* Out;
    };
    // '/' and '\' split levels whatever Separator is. The inbox is recognised only as the whole
    // first level, so "Work/inbox" and "InboxOld" keep their spelling.
    const Case cases[] = {
        {"inbox", false, '/', "INBOX"},
        {"Inbox/Work", false, '/', "INBOX/Work"},
        {"INBOX\\Work\\Old", true, '/', "inbox/Work/Old"},
        {"INBOX.Work", false, '.', "INBOX.Work"},
        {"Work/inbox", false, '/', "Work/inbox"},
        {"InboxOld", false, '/', "InboxOld"},
        {"//Spam//", false, '/', "Spam"},
        {"", false, '/', ""},
    };
    for (const Case& c : cases) {
        std::string name = c.In;
        NormalizeIMAPFolderName(name, c.Disk, c.Separator);
        EXPECT_EQ(name, c.Out) << c.In;
    }
}

TEST(FolderNamesTest, RefusesNamesThatCouldEscapeOrBreakResponses) {
    struct Case {
        // A std::string, not a char pointer, so that the row with a NUL keeps its three bytes; cut
        // at the NUL it would read "a", a valid name.
        std::string Name;
        bool Valid;
    };
    // "a\b" is valid because '\' is an ordinary character in a client's name, unlike in
    // NormalizeIMAPFolderName. "&AO-" fails as its two base64 digits carry 12 bits, too few for
    // one UTF-16 unit of 16. "&AH8-" is well formed, decodes to 0x7F and is refused only by the
    // test on decoded units.
    const Case cases[] = {
        {"INBOX", true},
        {"Sent/2024", true},
        {"Entw&APw-rfe", true},
        {"Tom &- Jerry", true},
        {"a\\b", true},
        {"~john@example.com", true},
        {"~john@example.com/inbox/Work", true},
        {"", false},
        {"/etc", false},
        {"//x", false},
        {"x/", false},
        {"a//b", false},
        {".", false},
        {"..", false},
        {"a/../b", false},
        {"../../other@example.com/inbox", false},
        {"a/./b", false},
        {"~spam", false},  // a private folder
        {"~", false},
        {"~work/x@y", false},  // the '@' must be in the first level
        {"x\r\n* 1 EXISTS", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"caf\xC3\xA9", false},  // raw 8-bit: not modified UTF-7
        {"&AO-", false},         // invalid modified UTF-7
        {"&AAk-", false},        // an encoded tab
        {"&AH8-", false},        // an encoded DEL
        {"&AIU-", false},        // an encoded C1 control
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidIMAPFolderName(c.Name), c.Valid) << c.Name;

    // A configured prefix for other accounts' trees; the literal "~" stays.
    EXPECT_TRUE(IsValidIMAPFolderName("~shared/jane@example.com/Work", "~shared/"));
    EXPECT_TRUE(IsValidIMAPFolderName("~jane@example.com/Work", "~shared/"));
    // Neither prefix finds an address: after "~" the first level is "shared", after "~shared/" it
    // is "Work", and both lack an '@'.
    EXPECT_FALSE(IsValidIMAPFolderName("~shared/Work", "~shared/"));
}

// A folder that takes the name of a control file would stand where the
// server writes that file.
TEST(FolderNamesTest, RefusesLevelsNamedLikeControlFiles) {
    // The suffix must end a level, dot included: "dat" has no dot, "notes.data" goes on after
    // ".dat", and ".dat.old" has it at the front. "Work/dir.lock/x" shows that levels above the
    // last count too.
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"acl.dat", true},         {"Subscribed.DAT", true}, {"Work/flags.dat", true},
        {"Work/dir.lock/x", true}, {"Work/1234.imap", true}, {"a.tmp", true},
        {"b.cpy", true},           {"Work", false},          {"Work/data", false},
        {"notes.data", false},     {"dat", false},           {".dat.old", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasReservedFolderLevel(c.name), c.reserved) << c.name;
}

TEST(FolderNamesTest, JoinsFoldersOnlyInsideTheirRoot) {
    testing::TempDir dir;
    const std::string root = dir.Folder() + "mailbox/";
    fs::create_directories(root + "inbox");
    // Exists on purpose: "../other" and "escape/inbox" then lead to real directories, so they are
    // refused for where they lie and not because they are missing.
    fs::create_directories(dir.Folder() + "other/inbox");
    fs::create_symlink(dir.Folder() + "other", root + "escape");
    struct Case {
        const char* Folder;
        bool Joined;
        const char* Path;  // below Root
    };
    const Case cases[] = {
        {"inbox", true, "inbox/"},
        {"inbox/", true, "inbox/"},
        {"", true, ""},
        {"~spam", true, "~spam/"},
        {"new/sub", true, "new/sub/"},  // need not exist yet
        {"../other", false, ""},
        {"inbox/../../other", false, ""},
        {"/etc", false, ""},
        {"a//b", false, ""},
        {"a/./b", false, ""},
        {"a\nb", false, ""},
        {"escape/inbox", false, ""},  // a link out of the mailbox
    };
    for (const Case& c : cases) {
        // A leftover value, to show that a refused join empties Path instead of leaving it alone.
        std::string path = "stale";
        EXPECT_EQ(JoinIMAPFolderPath(root, c.Folder, path), c.Joined) << c.Folder;
        EXPECT_EQ(path, c.Joined ? root + c.Path : std::string()) << c.Folder;
    }
    std::string path;
    // A root given without its trailing slash must lead to the same directory.
    EXPECT_TRUE(JoinIMAPFolderPath(dir.Folder() + "mailbox", "inbox", path));
    EXPECT_EQ(path, root + "inbox/");
}

}  // namespace
}  // namespace corvane
