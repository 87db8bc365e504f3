#include "admin/FileArchiveObject.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;
using testing::WriteRaw;

// A folder tree under Dir/Name with the given files (relative names).
std::string MakeTree(const TempDir& dir, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string root = dir.File(name);
    for (const auto& [rel, content] : files) {
        const std::string path = root + "/" + rel;
        for (std::size_t p = path.find('/', root.size() - name.size()); p != std::string::npos;
             p = path.find('/', p + 1)) {
            ::mkdir(path.substr(0, p).c_str(), 0700);
        }
        WriteRaw(path, content);
    }
    return root + "/";
}

// The entry names of a listing (its first field per line).
std::vector<std::string> Names(const std::string& listing) {
    std::vector<std::string> names;
    for (const std::string& line : OutputLines(listing))
        names.push_back(line.substr(0, line.find(';')));
    std::sort(names.begin(), names.end());
    return names;
}

bool UnzipTests(const std::string& archive) {
    int rc = -1;
    ToolOutput("unzip -t " + ShellQuote(archive) + " 2>&1", &rc);
    return rc == 0;
}

TEST(TIDP, AddFilesReplacesAndAddFilesExAppends) {
    const TempDir dir;
    const std::string one = MakeTree(dir, "one", {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
    const std::string two = MakeTree(dir, "two", {{"c.txt", "charlie"}});
    const std::string zip = dir.File("out.zip");
    TIDP idp;

    ASSERT_TRUE(idp.AddFiles(zip, one));
    ASSERT_TRUE(idp.AddFiles(zip, two));
    EXPECT_EQ(Names(idp.ListFiles(zip)), (std::vector<std::string>{"c.txt"}));
    EXPECT_TRUE(UnzipTests(zip));

    const std::string ex = dir.File("ex.zip");
    ASSERT_TRUE(idp.AddFilesEx(ex, one, ""));
    ASSERT_TRUE(idp.AddFilesEx(ex, two, ""));
    EXPECT_EQ(Names(idp.ListFiles(ex)), (std::vector<std::string>{"a.txt", "c.txt", "sub/b.txt"}));
    EXPECT_TRUE(UnzipTests(ex));

    // One line per file: name;stored;time;unpacked;attr;enciphered.
    const std::vector<std::string> lines = OutputLines(idp.ListFiles(zip));
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (std::size_t semi; (semi = lines[0].find(';', pos)) != std::string::npos; pos = semi + 1) {
        fields.push_back(lines[0].substr(pos, semi - pos));
    }
    fields.push_back(lines[0].substr(pos));
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[3], "7");
    EXPECT_EQ(fields[5], "0");
    EXPECT_EQ(idp.ListFiles(zip).back(), '\n');

    // An unenciphered archive restores without a password.
    const std::string back = dir.File("back");
    ASSERT_TRUE(idp.RestoreFiles(ex, back));
    EXPECT_EQ(ReadRaw(back + "/sub/b.txt"), "bravo");
    EXPECT_EQ(ReadRaw(back + "/c.txt"), "charlie");
}

TEST(TIDP, PasswordsAndMasks) {
    const TempDir dir;
    const std::string data = testing::RandomBytes(3000, 5);
    const std::string tree = MakeTree(dir, "t", {{"keep.bin", data}, {"Other.txt", "other"}});
    const std::string zip = dir.File("secret.zip");
    TIDP idp;
    ASSERT_TRUE(idp.AddFilesEx(zip, tree, "pa ss"));
    for (const std::string& line : OutputLines(idp.ListFiles(zip))) {
        EXPECT_EQ(line.substr(line.size() - 2), ";1") << line;
    }
    int rc = -1;
    ToolOutput("unzip -t -P " + ShellQuote("pa ss") + " " + ShellQuote(zip) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);

    struct Case {
        const char* name;
        const char* masks;
        const char* password;
        bool ok;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"no password", "", "", false, {}},
        {"wrong password", "", "wrong", false, {}},
        {"one name, other case", "KEEP.BIN", "pa ss", true, {"keep.bin"}},
        {"all", "", "pa ss", true, {"Other.txt", "keep.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir out;
        EXPECT_EQ(idp.RestoreFilesEx(zip, out.Path(), c.masks, c.password), c.ok);
        if (!c.ok) continue;
        std::vector<std::string> found;
        for (const char* f : {"Other.txt", "keep.bin"}) {
            if (!ReadRaw(out.File(f)).empty()) found.push_back(f);
        }
        EXPECT_EQ(found, c.files);
        if (!found.empty() && found.back() == "keep.bin") {
            EXPECT_EQ(ReadRaw(out.File("keep.bin")), data);
        }
    }
}

TEST(TIDP, UnreadableInputs) {
    const TempDir dir;
    WriteRaw(dir.File("not.zip"), "this is not an archive at all");
    TIDP idp;
    EXPECT_EQ(idp.ListFiles(dir.File("not.zip")), "");
    EXPECT_EQ(idp.ListFiles(dir.File("missing.zip")), "");
    EXPECT_FALSE(idp.RestoreFiles(dir.File("missing.zip"), dir.File("out")));
    // A folder that is not there leaves an existing archive as it was.
    const std::string tree = MakeTree(dir, "t", {{"a.txt", "alpha"}});
    ASSERT_TRUE(idp.AddFiles(dir.File("x.zip"), tree));
    EXPECT_FALSE(idp.AddFiles(dir.File("x.zip"), dir.File("no-such-folder") + "/"));
    EXPECT_EQ(Names(idp.ListFiles(dir.File("x.zip"))), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(idp.AddFiles(dir.File("y.zip"), tree + "*.txt"));
    EXPECT_EQ(Names(idp.ListFiles(dir.File("y.zip"))), (std::vector<std::string>{"a.txt"}));
    // Names beyond the packer's 255 characters are refused, not cut.
    const std::string longName = dir.File(std::string(300, 'a') + ".zip");
    EXPECT_FALSE(idp.AddFiles(longName, dir.Folder()));
    EXPECT_EQ(idp.ListFiles(longName), "");
}

TEST(TIDP, LateBoundCalls) {
    const TempDir dir;
    const std::string tree = MakeTree(dir, "t", {{"a.txt", "alpha"}});
    std::unique_ptr<TAutoObject> idp = CreateObjectByProgID("CorvaneServer.IDP");
    ASSERT_NE(idp, nullptr);
    auto call = [&](std::string_view method, std::vector<TVariant> args) {
        TVariant result;
        idp->Dispatch(method, args, result);
        return result;
    };
    const std::string zip = dir.File("a.zip");
    EXPECT_EQ(call("AddFiles", {zip, tree}), TVariant(true));
    EXPECT_EQ(call("addfilesex", {zip, tree, "pw"}), TVariant(true));
    const TVariant list = call("listfiles", {zip});
    ASSERT_TRUE(list.IsText());
    EXPECT_EQ(OutputLines(list.StringValue()).size(), 2u);
    EXPECT_EQ(call("restorefiles", {zip, dir.File("out")}), TVariant(false)) << "enciphered";
    EXPECT_EQ(call("restorefilesex", {zip, dir.File("out"), "", "pw"}), TVariant(true));
    EXPECT_EQ(ReadRaw(dir.File("out/a.txt")), "alpha");
    EXPECT_EQ(call("nothing", {}), TVariant(std::int32_t(0)));
}

}  // namespace
}  // namespace corvane
