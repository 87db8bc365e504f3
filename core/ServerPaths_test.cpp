#include "core/ServerPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/ProductVersion.h"
#include "platform/mime/RFC822Date.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Saves and restores the process-wide paths and settings around each test.
class ServerPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        TServerPaths fresh;
        fresh.InstallFolder = dir_.Folder();
        fresh.ConfigFolder = dir_.Folder() + "config/";
        SetServerPaths(fresh);
    }
    void TearDown() override {
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

TEST_F(ServerPathsTest, PathFileSetsEveryValueByLineNumber) {
    std::filesystem::copy_file(testing::FixturePath("core", "path-full.dat"),
                               dir_.File("path.dat"));
    ASSERT_TRUE(ReadPathSettings(dir_.Path()));  // a folder without its '/' is fine

    const TServerPaths p = GetServerPaths();
    EXPECT_EQ(p.ConfigFolder, "/srv/corvane/conf/");  // comment stripped, '/' added
    EXPECT_EQ(p.WebFolder, "/srv/corvane/www/");      // one '/' only
    EXPECT_EQ(p.ServerID, "node7");                   // without its trailing slash
    EXPECT_TRUE(p.HasServerID);
    EXPECT_EQ(InstallationNameSuffix(), "node7");
    EXPECT_EQ(p.SpamFolderOverride, "/srv/spam/");
    EXPECT_EQ(p.GroupwareFolderOverride, "/srv/gw/");
    EXPECT_EQ(p.OutgoingQueueOverride, "/srv/queue/out/");
    EXPECT_EQ(p.RetryQueueOverride, "/srv/queue/retry/");
    EXPECT_EQ(p.BindAddressOverride, "192.0.2.10");
    EXPECT_EQ(p.OutgoingBindAddress, "192.0.2.20");
    EXPECT_EQ(p.HostNameOverride, "mx.example.org");
    EXPECT_EQ(p.Line11, "kept");
    EXPECT_EQ(p.IncomingQueueOverride, "/srv/queue/in/");
    EXPECT_TRUE(p.SharedHostSwitch);
    EXPECT_EQ(p.SharedHost, "shared.example.org");
    EXPECT_EQ(p.NodeMatchText, "node-");
    // Line 2 is not used by anything.
    EXPECT_EQ(p.InstallFolder, dir_.Folder());
}

TEST_F(ServerPathsTest, EmptyLinesKeepTheValuesTheyHad) {
    TServerPaths before = GetServerPaths();
    before.WebFolder = "/web/";
    before.ServerID = "a1";
    before.HasServerID = true;
    SetServerPaths(before);

    struct Case {
        const char* name;
        const char* content;
    };
    const Case cases[] = {
        {"two empty lines, then line 2", "\n\n/data/elsewhere/\n"},
        {"comment-only lines", "# config\r\n   // web\r\n\r\n   \r\n"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        WriteRaw(dir_.File("path.dat"), c.content);
        ASSERT_TRUE(ReadPathSettings(dir_.Folder())) << c.name;
        const TServerPaths p = GetServerPaths();
        EXPECT_EQ(p.ConfigFolder, before.ConfigFolder) << c.name;
        EXPECT_EQ(p.WebFolder, "/web/") << c.name;
        EXPECT_EQ(p.ServerID, "a1") << c.name;
    }
}

TEST_F(ServerPathsTest, BarFieldsAndSharedHostSwitch) {
    struct Case {
        const char* name;
        const char* line3;
        const char* line9;
        const char* line13;
        bool shared;
        const char* bind;
        const char* outgoing;
    };
    const Case cases[] = {
        {"switch 0 with an id", "id1", "10.0.0.1|10.0.0.2", "0", false, "10.0.0.1", "10.0.0.2"},
        {"switch 1 without an id", "", "10.0.0.1", "1", false, "10.0.0.1", ""},
        {"switch 1 with an id", "id1", "|10.0.0.2", "1", true, "", "10.0.0.2"},
        {"any text but 0 switches on", "id1", " 10.0.0.1 | 10.0.0.2 ", "yes", true, "10.0.0.1",
         "10.0.0.2"},
    };
    for (const auto& c : cases) {
        SetServerPaths(TServerPaths{});
        std::string content = "\n\n\n" + std::string(c.line3) + "\n\n\n\n\n\n" + c.line9 +
                              "\n\n\n\n" + c.line13 + "\n";
        WriteRaw(dir_.File("path.dat"), content);
        ASSERT_TRUE(ReadPathSettings(dir_.Folder())) << c.name;
        const TServerPaths p = GetServerPaths();
        EXPECT_EQ(p.SharedHostSwitch, c.shared) << c.name;
        EXPECT_EQ(p.BindAddressOverride, c.bind) << c.name;
        EXPECT_EQ(p.OutgoingBindAddress, c.outgoing) << c.name;
    }
}

// A server is a cluster's secondary node only with the switch on, a
// server ID (without it the switch counts as off) and the primary node's
// host; the host keeps its port.
TEST_F(ServerPathsTest, ClusterPrimaryNodeFromTheClusterLines) {
    struct Case {
        const char* name;
        const char* line3;
        const char* line13;
        const char* line14;
        const char* primary;
    };
    const Case cases[] = {
        {"secondary", "node2", "1", "primary.example.org", "primary.example.org"},
        {"with a port, comment stripped", "node2", "1", " 10.0.0.1:5222 # main", "10.0.0.1:5222"},
        {"switch off", "node2", "0", "primary.example.org", ""},
        {"no server id", "", "1", "primary.example.org", ""},
        {"no primary host", "node2", "1", "", ""},
        {"no cluster lines", "node2", "", "", ""},
    };
    for (const auto& c : cases) {
        SetServerPaths(TServerPaths{});
        WriteRaw(dir_.File("path.dat"), "\n\n\n" + std::string(c.line3) + "\n\n\n\n\n\n\n\n\n\n" +
                                            c.line13 + "\n" + c.line14 + "\n");
        ASSERT_TRUE(ReadPathSettings(dir_.Folder())) << c.name;
        EXPECT_EQ(ClusterPrimaryNode(), c.primary) << c.name;
    }
}

TEST_F(ServerPathsTest, OldPathFileIsRenamedAndMissingFileChangesNothing) {
    EXPECT_FALSE(ReadPathSettings(dir_.Folder()));
    EXPECT_EQ(ConfigFolder(), dir_.Folder() + "config/");

    WriteRaw(dir_.File("path.cfg"), "/old/config\n");
    ASSERT_TRUE(ReadPathSettings(dir_.Folder()));
    EXPECT_EQ(ConfigFolder(), "/old/config/");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("path.cfg")));
    EXPECT_TRUE(std::filesystem::exists(dir_.File("path.dat")));
}

TEST_F(ServerPathsTest, InitServerPathsDerivesTheFoldersFromTheInstallation) {
    const std::string install = dir_.Folder();
    std::filesystem::create_directories(install + "config");
    WriteRaw(install + "path.dat", "\n\n\n\n\n/var/spam\n");
    WriteRaw(install + "config/servertitle.dat", "Front door\r\n192.0.2.1 = Mail = Gate \r\n");
    MailServer().C_SettingsTime = 0;
    MailServer().PathDelimiter = 0;
    SetLocalZoneText("+9999");  // a stale offset from before a zone change

    InitServerPaths();
    const TServerPaths p = GetServerPaths();
    EXPECT_EQ(p.InstallFolder, install);
    EXPECT_EQ(p.ConfigFolder, install + "config/");
    EXPECT_EQ(p.WebFolder, install + "html/");
    EXPECT_EQ(p.SpamFolder, "/var/spam/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_TempPath.view(), install + "temp/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_MailPath.view(), install + "mail/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_LogPath.view(), install + "logs/");
    EXPECT_GT(+MailServer().C_SettingsTime, 40000.0);
    EXPECT_EQ(MailServer().PathDelimiter, '/');
    EXPECT_EQ(p.ServerTitle, "Front door");
    ASSERT_EQ(p.ServerTitles.size(), 2u);
    EXPECT_EQ(p.ServerTitles[1].Key.view(), "192.0.2.1");
    EXPECT_EQ(p.ServerTitles[1].Value.view(), " Mail ");
    ASSERT_EQ(p.ZoneOffsetText.size(), 5u);
    EXPECT_TRUE(p.ZoneOffsetText[0] == '+' || p.ZoneOffsetText[0] == '-');
    // The date texts of the mail headers use the same offset.
    EXPECT_EQ(p.ZoneOffsetText, GetTimeZoneOffsetText());
    EXPECT_EQ(LocalZoneText(), p.ZoneOffsetText);
    // The default groupware folder lies in the configuration folder.
    EXPECT_EQ(GroupwareFolder(), install + "config/calendar/");

    // Without a spam override the spam folder is the installation's.
    std::remove((install + "path.dat").c_str());
    TServerPaths fresh;
    fresh.InstallFolder = p.InstallFolder;
    SetServerPaths(fresh);
    InitServerPaths();
    EXPECT_EQ(SpamFolder(), install + "spam/");
    EXPECT_EQ(GetServerPaths().ServerTitle, "Front door");
}

// A service sets its installation folder from its command line before it
// changes to "/" as a daemon: a relative folder keeps naming the folder it
// named when it was set, and the data folders lie in that one.
TEST_F(ServerPathsTest, ARelativeInstallationFolderNamesTheFolderItNamedWhenSet) {
    const std::filesystem::path saved = std::filesystem::current_path();
    const std::string parent = std::filesystem::canonical(dir_.Path()).string() + "/";
    std::filesystem::create_directories(parent + "inst/config");
    std::filesystem::current_path(parent);
    SetInstallFolder("inst");
    std::filesystem::current_path("/");
    InitServerPaths();
    std::filesystem::current_path(saved);
    EXPECT_EQ(InstallFolder(), parent + "inst/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_MailPath.view(), parent + "inst/mail/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_LogPath.view(), parent + "inst/logs/");
}

TEST_F(ServerPathsTest, ServerTitlesSkipLinesWithoutEqualsAndComments) {
    std::filesystem::create_directories(dir_.Folder() + "config");
    WriteRaw(dir_.Folder() + "config/servertitle.dat",
             "\nno equals here\n# 10.0.0.9=hidden\n10.0.0.1=First # note\n");
    TServerPaths p = GetServerPaths();
    p.ServerTitle = std::string(ProductName) + " " + std::string(ProgramVersionText);
    SetServerPaths(p);
    ReadServerTitles();
    p = GetServerPaths();
    EXPECT_EQ(p.ServerTitle, "Corvane 10.0.0 Linux");  // an empty first line keeps it
    ASSERT_EQ(p.ServerTitles.size(), 2u);
    EXPECT_TRUE(p.ServerTitles[0].Key.empty());
    EXPECT_EQ(p.ServerTitles[1].Key.view(), "10.0.0.1");
    EXPECT_EQ(p.ServerTitles[1].Value.view(), "First");
}

TEST_F(ServerPathsTest, ResolvePathAgainstBaseOrConfigFolder) {
    const std::string config = ConfigFolder();
    struct Case {
        const char* path;
        const char* base;
        bool force;
        std::string expected;
    };
    const Case cases[] = {
        {"", "/base/", false, ""},
        {"", "", true, config},
        {"", "/base/", true, "/base/"},
        {"spam/", "", false, config + "spam/"},
        {"spam/", "/base/", false, "/base/spam/"},
        {"/abs/file", "/base/", false, "/abs/file"},
        {"a\\b.txt", "/base/", false, "/base/a/b.txt"},
        {"\\abs\\file", "", false, "/abs/file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePath(c.path, c.base, c.force), c.expected)
            << c.path << " | " << c.base << " | " << c.force;
    }
    EXPECT_EQ(JoinPathIfRelative("/x/", "/abs"), "/abs");
    EXPECT_EQ(JoinPathIfRelative("/x/", "y"), "/x/y");
    EXPECT_EQ(JoinPathIfRelative("sub/", "y"), config + "sub/y");
}

TEST_F(ServerPathsTest, SeparatorsFollowThePlatformSetting) {
    MailServer().C_OS = pLinux;
    EXPECT_EQ(NormalizePathSeparators("a\\b\\c"), "a/b/c");
    EXPECT_EQ(ToPlatformSeparators("a/b"), "a/b");
    ShortString<20> s = "x\\y";
    NormalizePathSeparatorsShort(s);
    EXPECT_EQ(s.view(), "x/y");

    MailServer().C_OS = pWindows;
    EXPECT_EQ(NormalizePathSeparators("a\\b"), "a\\b");
    EXPECT_EQ(ToPlatformSeparators("a/b/c"), "a\\b\\c");
}

TEST_F(ServerPathsTest, SymbolicPathsByFolderAndPeerVersion) {
    MailServer().C_OS = pLinux;
    const std::string install = dir_.Folder();
    MailServer().C_System_Storage_Dir_MailPath = install + "mail/";
    MailServer().C_System_Storage_Dir_LogPath = install + "logs/";
    MailServer().C_System_Storage_Dir_TempPath = "/tmp/corvane/";
    TServerPaths p = GetServerPaths();
    p.SpamFolder = install + "spam/";
    SetServerPaths(p);

    struct Case {
        std::string path;
        const char* peer;
        std::string token;
    };
    const Case cases[] = {
        {install + "logs/2025.log", "9.2.9", "2logs/2025.log"},
        {install + "logs/2025.log", "9.3.0", "62025.log"},
        {install + "logs/2025.log", "", "2logs/2025.log"},
        {install + "config/cert.pem", "", "1cert.pem"},
        {install + "MAIL/dom/x", "", "3dom/x"},  // folders match without case
        {install + "spam/db", "10.0.0", "4db"},
        {"/tmp/corvane/t.tmp", "9.3.0", "7t.tmp"},
        {"/elsewhere/f", "9.3.0", "0/elsewhere/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToSymbolicPath(c.path, c.peer), c.token) << c.path << " " << c.peer;
    }

    struct Back {
        std::string token;
        std::string path;
    };
    const Back back[] = {
        {"0/elsewhere/f", "/elsewhere/f"},
        {"1cert.pem", install + "config/cert.pem"},
        {"3dom/x", install + "mail/dom/x"},
        {"62025.log", install + "logs/2025.log"},
        {"9other", "9other"},
        {"", ""},
        {"3../../etc/passwd", ""},  // may not climb out of its folder
        {"1a/../../b", ""},
        {"2/etc/passwd", ""},
        {std::string("0/x\0y", 5), ""},
    };
    for (const auto& b : back) EXPECT_EQ(FromSymbolicPath(b.token), b.path) << b.token;
}

TEST_F(ServerPathsTest, PackTextIsZlibData) {
    std::string original;
    for (int i = 0; i < 5000; ++i) original += "line " + std::to_string(i) + "\r\n";
    original.push_back('\0');
    std::string text = original;
    ASSERT_TRUE(PackText(text, false));
    ASSERT_LT(text.size(), original.size());

    // An independent inflater reads it.
    WriteRaw(dir_.File("packed"), text);
    const std::string cmd =
        "/usr/bin/python3 -c \"import zlib,sys; d=zlib.decompress(open(sys.argv[1],"
        "'rb').read()); open(sys.argv[2],'wb').write(d)\" " +
        dir_.File("packed") + " " + dir_.File("plain");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadRaw(dir_.File("plain")), original);

    std::string back = text;
    ASSERT_TRUE(PackText(back, true));
    EXPECT_EQ(back, original);

    // Cut data keeps what could be inflated; rubbish gives an empty text.
    std::string cut = text.substr(0, text.size() / 2);
    ASSERT_TRUE(PackText(cut, true));
    EXPECT_GT(cut.size(), 0u);
    EXPECT_EQ(original.compare(0, cut.size(), cut), 0);
    std::string rubbish = "not zlib at all";
    ASSERT_TRUE(PackText(rubbish, true));
    EXPECT_EQ(rubbish, "");
}

TEST_F(ServerPathsTest, FolderListingSkipsDotNames) {
    const std::string folder = dir_.Folder() + "list/";
    std::filesystem::create_directories(folder + "sub");
    WriteRaw(folder + "a.txt", "12345");
    WriteRaw(folder + ".hidden", "x");
    WriteRaw(folder + "ro", "");
    ASSERT_EQ(::chmod((folder + "ro").c_str(), 0444), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "a.txt").c_str(), &st), 0);

    const std::string text = ListFolderText(folder);
    EXPECT_EQ(text.find(".hidden"), std::string::npos);
    EXPECT_NE(text.find("a.txt;0;5;" + std::to_string(st.st_mtime)), std::string::npos) << text;
    EXPECT_NE(text.find("sub;16;"), std::string::npos) << text;
    // The attributes are those of a directory search: no owner write bit
    // reads as read-only, whoever asks.
    EXPECT_NE(text.find("ro;1;0;"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(ListFolderText(dir_.Folder() + "missing"), "");
}

}  // namespace
}  // namespace corvane
