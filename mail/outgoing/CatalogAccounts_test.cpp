#include "mail/outgoing/CatalogAccounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// What python3's email package reads from a reply: the envelope, the
// text part, and per attachment its decoded name, its raw Content-Type
// name and the SHA-256 of its bytes (and for ZIP archives the sorted entry
// names, after a CRC test of every entry).
constexpr const char* kReadReply = R"PY(
import email, hashlib, io, sys, zipfile
from email import policy
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=policy.compat32)
print('SUBJECT', msg['Subject'])
print('TO', msg['To'])
parts = msg.get_payload()
print('TYPE', msg.get_content_type(), len(parts))
text = parts[0].get_payload(decode=True).decode('utf-8')
print('TEXT', repr(text))
for p in parts[1:]:
    data = p.get_payload(decode=True)
    name = email.header.decode_header(p.get_param('name'))[0]
    name = name[0].decode(name[1]) if isinstance(name[0], bytes) else name[0]
    line = 'FILE %s %s %s' % (name, p.get_param('name'), hashlib.sha256(data).hexdigest())
    if name.endswith('.zip'):
        z = zipfile.ZipFile(io.BytesIO(data))
        assert z.testzip() is None
        line += ' ' + ','.join(sorted(z.namelist()))
    print(line)
)PY";

struct TReply {
    std::string MailFrom;
    std::string Recipients;
    std::string Text;  // the message file
};

class CatalogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().C_System_Storage_Dir_TempPath = inst_.Root() + "temp/";
        files_ = inst_.Root() + "files/";
        fs::create_directories(files_ + "sub/deep");
        fs::create_directories(files_ + "pack/inner");
        WriteRaw(files_ + "price list.txt", "prices\r\n");
        WriteRaw(files_ + "sub/deep/x.bin", std::string("\x00\x01\xFF binary", 10));
        WriteRaw(files_ + "pack/a.txt", "aaa");
        WriteRaw(files_ + "pack/inner/b.txt", "bbb");
        WriteRaw(files_ + ".hidden", "h");
        WriteRaw(inst_.Root() + "secret.txt", "top secret");
        WriteRaw(inst_.Root() + "item.dat", "the item");
        WriteCatalog(true);
        account_ = testing::MakeAccount(aaCatalog, "files");
        TCatalogAccount& c = account_.Variant.Catalog;
        c.CatalogFile = inst_.Root() + "catalog.xml";
        c.CatalogGet = true;
        c.CatalogDir = true;
        c.CatalogSendTo = true;
        c.CatalogSender = lsEmpty;
        DeliverLocalHook().Set(
            [this](TSMTPConnection& conn, bool, bool, std::string_view, bool, bool) {
                replies_.push_back(
                    {conn.MailFrom.str(), conn.Recipients, ReadRaw(conn.FileName.str())});
                return true;
            });
    }

    void WriteCatalog(bool recursive) {
        WriteRaw(
            inst_.Root() + "catalog.xml",
            "<?xml version=\"1.0\"?>\r\n<CATALOGS>\r\n<CATALOG><NAME>Docs</NAME>"
            "<PATHENABLED>1</PATHENABLED><PATH>" +
                files_ + "</PATH><RECURSIVE>" + (recursive ? "true" : "0") +
                "</RECURSIVE><ITEMS>Item|" + inst_.Root() + "item.dat\r\nGone|" + inst_.Root() +
                "missing.dat\r\n</ITEMS></CATALOG>\r\n"
                "<CATALOG><NAME>Packs</NAME><PASS>s&amp;cret</PASS><PATHENABLED>true</PATHENABLED>"
                "<PATH>" +
                files_ +
                "</PATH><PACKAGE>1</PACKAGE><PACKAGENAME>bundle</PACKAGENAME>"
                "</CATALOG>\r\n</CATALOGS>\r\n");
    }

    // Delivers a request with Body (and Subject) from Sender; the replies.
    std::vector<TReply> Request(const std::string& body, const std::string& subject = "req",
                                const std::string& sender = "<asker@remote.test>") {
        replies_.clear();
        const std::string file = inst_.Root() + "request" + std::to_string(++n_) + ".tmp";
        WriteRaw(file, "From: Asker <asker@remote.test>\r\nTo: files@example.com\r\nSubject: " +
                           subject + "\r\n\r\n" + body);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = sender;
        EXPECT_TRUE(DeliverToCatalog(conn, account_, "files@example.com"));
        return replies_;
    }
    // python3's reading of a reply.
    std::vector<std::string> Read(const TReply& reply) {
        const std::string file = dir_.File("reply.eml");
        WriteRaw(file, reply.Text);
        int rc = -1;
        const std::string out = testing::RunPython(dir_, kReadReply, {file}, &rc);
        EXPECT_EQ(rc, 0) << out;
        return testing::OutputLines(out);
    }
    static std::string Sha(const std::string& data) {
        const testing::TempDir d;
        WriteRaw(d.File("x"), data);
        return testing::OutputLines(testing::RunPython(
            d,
            "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
            {d.File("x")}))[0];
    }

    testing::TestInstallation inst_;
    testing::FakeDeliverySeams fakes_;
    testing::TempDir dir_;
    std::string files_;
    TUserSetting account_{};
    std::vector<TReply> replies_;
    int n_ = 0;
};

TEST_F(CatalogTest, BodyCommandsAnswerInOneReply) {
    const auto replies = Request(
        "GET Docs Item\r\n"
        "GET Docs \"price list.txt\"\r\n"
        "GET Docs ../secret.txt\r\n"
        "GET Docs Gone\r\n"
        "GET Nowhere x\r\n"
        "hello there\r\n"
        "\r\n"
        "GET Docs sub/deep/x.bin\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].MailFrom, "<>");
    EXPECT_EQ(replies[0].Recipients, "<asker@remote.test>;");
    const auto lines = Read(replies[0]);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "SUBJECT Catalog server response");
    EXPECT_EQ(lines[2], "TYPE multipart/mixed 3");
    EXPECT_EQ(lines[3],
              "TEXT 'Enclosed item Item [item.dat] from the catalog Docs\\r\\n\\r\\n"
              "Enclosed item price list.txt [price list.txt] from the catalog Docs\\r\\n\\r\\n"
              "File ../secret.txt not found\\r\\n\\r\\n"
              "File Gone not found\\r\\n\\r\\n"
              "Catalog or item Nowhere not found\\r\\n\\r\\n'");
    EXPECT_EQ(lines[4], "FILE item.dat =?utf-8?Q?item.dat?= " + Sha("the item"));
    EXPECT_EQ(lines[5], "FILE price list.txt =?utf-8?Q?price_list.txt?= " + Sha("prices\r\n"));
    // The missing item's server path is not in the reply.
    EXPECT_EQ(replies[0].Text.find("missing.dat"), std::string::npos);
}

TEST_F(CatalogTest, NamesBelowPathStayInside) {
    fs::create_symlink(inst_.Root() + "secret.txt", files_ + "link.txt");
    fs::create_symlink(inst_.Root(), files_ + "pack/up");
    WriteCatalog(false);
    const auto replies = Request(
        "GET Docs sub/deep/x.bin\r\n"  // '/' without RECURSIVE
        "GET Docs link.txt\r\n"        // a link out of PATH
        "GET Docs sub\r\n"             // a folder is no file
        "GET Packs pack s&cret\r\n");  // a folder holding a link out
    ASSERT_EQ(replies.size(), 1u);
    const auto lines = Read(replies[0]);
    EXPECT_EQ(lines[2], "TYPE multipart/mixed 1");
    EXPECT_EQ(lines[3],
              "TEXT 'File sub/deep/x.bin not found\\r\\n\\r\\nFile link.txt not found\\r\\n\\r\\n"
              "File sub not found\\r\\n\\r\\nFile pack not found\\r\\n\\r\\n'");
    EXPECT_EQ(replies[0].Text.find("top secret"), std::string::npos);
    WriteCatalog(true);
    const auto recursive = Request("GET Docs sub/deep/x.bin\r\n");
    ASSERT_EQ(recursive.size(), 1u);
    EXPECT_EQ(Read(recursive[0])[4],
              "FILE x.bin =?utf-8?Q?x.bin?= " + Sha(std::string("\x00\x01\xFF binary", 10)));
}

TEST_F(CatalogTest, PackagesAreZipArchivesOfTheFolder) {
    const auto replies =
        Request("GET Packs pack s&cret\r\nGET Packs sub s&cret\r\nGET Packs pack wrong\r\n");
    ASSERT_EQ(replies.size(), 1u);
    const auto lines = Read(replies[0]);
    EXPECT_EQ(lines[2], "TYPE multipart/mixed 3");
    EXPECT_EQ(lines[3],
              "TEXT 'Enclosed item pack [bundle.zip] from the catalog Packs\\r\\n\\r\\n"
              "Enclosed item sub [bundle.zip] from the catalog Packs\\r\\n\\r\\n"
              "Incorrect password\\r\\n\\r\\n'");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4].rfind("FILE bundle.zip =?utf-8?Q?bundle.zip?= ", 0), 0u);
    EXPECT_NE(lines[4].find(" a.txt,inner/b.txt"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find(" deep/x.bin"), std::string::npos) << lines[5];
    // unzip agrees on the archive.
    const std::string zipped = dir_.File("out.zip");
    const std::string script =
        "import email,sys\nm=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "open(sys.argv[2],'wb').write(m.get_payload()[1].get_payload(decode=True))\n";
    WriteRaw(dir_.File("reply2.eml"), replies[0].Text);
    testing::RunPython(dir_, script, {dir_.File("reply2.eml"), zipped});
    int rc = -1;
    const std::string out = testing::ToolOutput("unzip -t " + testing::ShellQuote(zipped), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

TEST_F(CatalogTest, DirListsItemsThenThePathEntries) {
    const auto replies = Request("DIR Docs\r\n");
    ASSERT_EQ(replies.size(), 1u);
    const std::string text = Read(replies[0])[3];
    const std::size_t item = text.find("Item, 8 bytes, ");
    const std::size_t pack = text.find("pack/\\r\\n");
    const std::size_t price = text.find("price list.txt, 8 bytes, ");
    EXPECT_EQ(text.rfind("TEXT 'The Docs catalog contains the following files:\\r\\n\\r\\n", 0), 0u)
        << text;
    EXPECT_NE(item, std::string::npos) << text;
    EXPECT_NE(pack, std::string::npos) << text;
    EXPECT_NE(price, std::string::npos) << text;
    EXPECT_LT(item, pack);
    EXPECT_EQ(text.find("Gone"), std::string::npos);
    EXPECT_EQ(text.find(".hidden"), std::string::npos);
    const auto sub = Request("DIR Docs sub\r\n");
    const std::string subText = Read(sub[0])[3];
    EXPECT_NE(subText.find("deep/"), std::string::npos) << subText;
    EXPECT_EQ(subText.find("Item,"), std::string::npos) << subText;
}

struct TPassCase {
    const char* Line;
    const char* Text;
};

TEST_F(CatalogTest, AccountPasswordAndRights) {
    account_.Variant.Catalog.CatalogPass = "pw";
    account_.Variant.Catalog.CatalogDir = false;
    const TPassCase cases[] = {
        {"GET pw Docs Item", "Enclosed item Item [item.dat] from the catalog Docs\\r\\n\\r\\n"},
        {"GET PW Docs Item", "Incorrect password\\r\\n\\r\\n"},
        {"DIR wrong Docs", "Insufficient rights\\r\\n\\r\\n"},
        {"DIR pw Docs", "Insufficient rights\\r\\n\\r\\n"},
    };
    for (const auto& c : cases) {
        const auto replies = Request(std::string(c.Line) + "\r\n");
        ASSERT_EQ(replies.size(), 1u) << c.Line;
        EXPECT_EQ(Read(replies[0])[3], std::string("TEXT '") + c.Text + "'") << c.Line;
    }
}

TEST_F(CatalogTest, SubjectModeSendToAndSenders) {
    account_.Variant.Catalog.CatalogSubject = true;
    account_.Variant.Catalog.CatalogSender = lsOwner;
    auto replies = Request("GET Docs Item\r\n", "  GET  Docs   \"price   list.txt\"\t");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].MailFrom, "<files@example.com>");
    EXPECT_NE(Read(replies[0])[3].find("[price list.txt]"), std::string::npos);

    account_.Variant.Catalog.CatalogSubject = false;
    account_.Variant.Catalog.CatalogSender = lsSender;
    replies = Request("SENDTO \"Other <other@remote.test>\"\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Recipients, "<other@remote.test>;");
    EXPECT_EQ(replies[0].MailFrom, "<asker@remote.test>");
    EXPECT_EQ(Read(replies[0])[3], "TEXT '\\r\\n'");

    account_.Variant.Catalog.CatalogSendTo = false;
    replies = Request("SENDTO other@remote.test\r\nGET Docs Item\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Recipients, "<asker@remote.test>;");

    EXPECT_TRUE(Request("nothing to do\r\n").empty());
    EXPECT_TRUE(Request("GET Docs Item\r\n", "req", "<>").empty());
}

TEST_F(CatalogTest, MissingCatalogFileFindsNothing) {
    account_.Variant.Catalog.CatalogFile = inst_.Root() + "no-such.xml";
    const auto replies = Request("GET Docs Item\r\nDIR Docs\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Read(replies[0])[3],
              "TEXT 'Catalog or item Docs not found\\r\\n\\r\\nCatalog or item Docs not "
              "found\\r\\n\\r\\n'");
}

}  // namespace
}  // namespace corvane
