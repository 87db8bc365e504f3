// Groupware items fetched over IMAP: the IMAP test site's server with the
// groupware calls served over the local pipe in this process (started
// once for the suite), python3's imaplib in groupware mode selecting each
// kind of groupware folder and fetching BODYSTRUCTURE and BODY[] of its
// item. python3's email parser reads every message, icalendar or vobject
// its item part, which must equal the stored text, and the BODYSTRUCTURE
// the server sent must be the structure the parser found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "groupware/imap/IMAPGWLink.h"
#include "groupware/testing/IMAPGWLinkSite.h"
#include "groupware/testing/ItemMessageCheck.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "platform/os/FileNames.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::GWLinkSite;

// The server and the groupware site are built once and shared through the static pointers, so
// items stored by one test stay visible to the next until ClearStoreItems runs.
class IMAPGroupwareFetchTest : public ::testing::Test {
  protected:
    // The order matters: the groupware site takes a pointer to the installation that the IMAP site
    // owns, so the IMAP site must exist first.
    static void SetUpTestSuite() {
        imap_ = new testing::IMAPTestSite();
        InstallIMAPMailboxCommands();
        InstallIMAPFetchCommand();
        InstallIMAPQuotaCommands();
        InstallIMAPGWLinkHooks();
        gw_ = new GWLinkSite(&imap_->Installation(), testing::kIMAPJoePassword);
    }
    static void TearDownTestSuite() {
        // std::exchange nulls the static before the object is destroyed, so neither pointer is
        // left dangling.
        delete std::exchange(imap_, nullptr);
        delete std::exchange(gw_, nullptr);
        ResetGWFolderSeams();
    }
    // A fatal failure in SetUp makes gtest skip the test body, so a site that did not start is
    // reported by its own message.
    void SetUp() override { ASSERT_TRUE(gw_->Failure().empty()) << gw_->Failure(); }

    static testing::IMAPTestSite* imap_;
    static GWLinkSite* gw_;
};
testing::IMAPTestSite* IMAPGroupwareFetchTest::imap_ = nullptr;
GWLinkSite* IMAPGroupwareFetchTest::gw_ = nullptr;

TEST_F(IMAPGroupwareFetchTest, ImaplibFetchesEveryKindOfItem) {
    testing::TempDir dir;
    // The length is passed explicitly because the leading zero byte would otherwise end the string
    // at once. The zero byte, 0xFF and the CR LF pair would show up any text conversion on the
    // way.
    const std::string tenBytes("\x00\x01\xFFpdf\r\n\x7F!", 10);
    // The SELECT counts below (two in Events, one elsewhere) hold only when the store starts
    // empty.
    GWLinkSite::ClearStoreItems();
    const std::vector<testing::GWSiteItem> items = gw_->SampleItems(tenBytes);
    for (const testing::GWSiteItem& i : items) ASSERT_FALSE(i.ID.empty()) << i.Folder;
    // A second event, for sections of two items in one command.
    const std::string secondID = gw_->AddStoreItem("Events", "Second", "E", 0);
    ASSERT_FALSE(secondID.empty());
    // clang-format off
    struct Case {
        const char* folder;
        std::string id;
        std::string content;
    };
    // Samples are matched to folders by position, so this table must follow the order of
    // SampleItems. The file's expected content is its raw bytes, not a store text.
    const Case cases[] = {
        {"Events",   items[0].ID, gw_->StoreText(items[0])},
        {"Tasks",    items[1].ID, gw_->StoreText(items[1])},
        {"Journal",  items[2].ID, gw_->StoreText(items[2])},
        {"Notes",    items[3].ID, gw_->StoreText(items[3])},
        {"Contacts", items[4].ID, gw_->StoreText(items[4])},
        {"Files",    items[5].ID, tenBytes},
    };
    // clang-format on
    for (const Case& c : cases) ASSERT_FALSE(c.content.empty()) << c.folder;
    const std::string secondText = gw_->StoreText({"Events", secondID, "", "E", 0, ""});
    // If the two events had equal text, a server sending one item twice could still pass the
    // section comparison below.
    ASSERT_NE(testing::WithoutStampLines(cases[0].content), testing::WithoutStampLines(secondText));

    std::string folders;
    for (const Case& c : cases) folders += std::string(folders.empty() ? "" : ",") + c.folder;
    int rc = -1;
    // The private command must be registered in imaplib.Commands, or _simple_command rejects it.
    // Folders are opened read-only and read with PEEK, so fetching sets no flags. imaplib returns
    // the text before a literal and the literal as a tuple and the text after it separately, so
    // RFC822.SIZE is looked for in both. A folder that fails to select prints a different line and
    // is skipped, and the output comparison then names it.
    const testing::ClientLines out = imap_->RunPythonClient(R"PY(
import imaplib, quopri, re, ssl, sys
port, ca, tls = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
out = ')PY" + dir.Folder() + R"PY('
imaplib.Commands['X-CORVANE-SERVER'] = ('NONAUTH', 'AUTH', 'SELECTED')
m = imaplib.IMAP4_SSL('127.0.0.1', tls, ssl_context=ssl.create_default_context(cafile=ca))
print(m._simple_command('X-CORVANE-SERVER')[0])
print(m.login('joe@example.com', 'Secret1')[0])
for folder in ')PY" + folders + R"PY('.split(','):
    typ, data = m.select(folder, readonly=True)
    if typ != 'OK' or data[0] != (b'2' if folder == 'Events' else b'1'):
        print(folder, 'select', typ, data)
        continue
    typ, data = m.fetch('1', '(BODYSTRUCTURE BODY.PEEK[] RFC822.SIZE)')
    head, body = data[0][0].decode(), data[0][1]
    bs = re.search(r'BODYSTRUCTURE (\(.*\)) BODY\[\]', head).group(1)
    size = int(re.search(r'RFC822.SIZE (\d+)', head + data[1].decode()).group(1))
    open(out + folder + '.eml', 'wb').write(body)
    open(out + folder + '.bs', 'w').write(bs)
    print(folder, typ, size == len(body))
# Sections of two items in one command: each its own item part.
m.select('Events', readonly=True)
typ, data = m.fetch('1:2', '(BODY.PEEK[2])')
parts = sorted(quopri.decodestring(d[1]) for d in data if isinstance(d, tuple))
for i, p in enumerate(parts):
    open(out + 'section%d' % i, 'wb').write(p)
print('sections', typ, len(parts))
m.logout()
)PY",
                                                            &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(out);
    // The two leading OKs answer the private command and the login. With six folder lines and the
    // sections line, nine lines are expected.
    std::vector<std::string> expected = {"OK", "OK"};
    // "True" means RFC822.SIZE equalled the number of bytes received for BODY[].
    for (const Case& c : cases) expected.push_back(std::string(c.folder) + " OK True");
    expected.push_back("sections OK 2");
    ASSERT_EQ(out, expected);
    std::vector<std::string> sections, want = {testing::WithoutStampLines(cases[0].content),
                                               testing::WithoutStampLines(secondText)};
    for (const char* name : {"section0", "section1"})
        sections.push_back(testing::WithoutStampLines(testing::ReadRaw(dir.Folder() + name)));
    // The script sorted the parts with their stamp lines still in, and removing those can change
    // the order, so both lists are sorted again. The test thus does not depend on which event is
    // message 1.
    std::sort(sections.begin(), sections.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sections, want);

    std::vector<testing::GWItemMessage> messages;
    for (const Case& c : cases)
        messages.push_back({c.folder, dir.Folder() + c.folder + ".eml", c.content, c.id,
                            testing::ReadRaw(dir.Folder() + c.folder + ".bs")});
    testing::ExpectPythonReadsItemMessages(dir, messages);
    // Every item's temporary message went with its response.
    std::size_t left = 0;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(GetServiceTempFolder(), ec))
        if (entry.path().extension() == ".imap") ++left;
    EXPECT_EQ(left, 0u);
    // A failed ASSERT returns before this line, which is why the test also clears the store at its
    // start.
    GWLinkSite::ClearStoreItems();
}

}  // namespace
}  // namespace corvane
