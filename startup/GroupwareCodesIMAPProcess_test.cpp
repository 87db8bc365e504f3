// The IMAP process reads the groupware codes of the installation: an
// installation whose calendar.xml gives journals another folder-type
// letter than the built-in one, corvane-calendard and corvane-imapd
// started once on it, and python3's imaplib asking the folder-type
// annotation of the groupware folders. The IMAP groupware view must name
// the letters as the file gives them, at the start and again after a
// configuration update (service message 1280 WParam 0) that follows a
// change of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::CanConnect;
using testing::Eventually;

constexpr const char* kCodesPassword = "Ann-Pass1";
constexpr const char* kCodesTypeEntry = "/public/vendor/kolab/folder-type/value.shared";

// The installed calendar.xml with each constant of Codes set to its
// letter; '' when the file lacks one.
std::string CalendarXMLWith(const std::vector<std::pair<std::string, std::string>>& codes) {
    std::string text =
        testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/calendar.xml");
    for (const auto& [constant, letter] : codes) {
        const std::string open = "<" + constant + ">";
        const std::size_t at = text.find(open);
        if (at == std::string::npos) return {};
        const std::size_t end = text.find("</" + constant + ">", at);
        if (end == std::string::npos) return {};
        text.replace(at + open.size(), end - at - open.size(), letter);
    }
    return text;
}

class GroupwareCodesIMAPProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.gwcodes.test");
        pki_ = new testing::TestPKI();
        port_ = testing::UnusedPort();
        const int beep = testing::UnusedPort();
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "gwcodes.test"},
                 {"create", "account", "ann@gwcodes.test", "u_name", "Ann", "u_password",
                  kCodesPassword},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_imap_sslport", std::to_string(port_),
                  "c_system_services_imap_port", std::to_string(testing::UnusedPort()),
                  "c_system_services_pop3_port", std::to_string(testing::UnusedPort()),
                  "c_system_services_pop3_sslport", std::to_string(testing::UnusedPort()),
                  "c_accounts_policies_login_loginsettings", "1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem = pki_->Issue("server", "mail.gwcodes.test", "IP:127.0.0.1");
        std::filesystem::copy_file(pem, inst_->File("config/cert.pem"));
        // Journals are 'Q' in this installation; both services read it.
        std::filesystem::create_directories(inst_->File("calendar"));
        const std::string codes = CalendarXMLWith({{"EVENTCLASSJOURNAL", "Q"}});
        ASSERT_FALSE(codes.empty());
        testing::WriteRaw(inst_->File("calendar/calendar.xml"), codes);

        calendar_ = new testing::ServiceDaemon(
            *inst_, std::string(CORVANE_CALENDARD) + " --beepport=" + std::to_string(beep),
            "var/cal.pid");
        int rc = -1;
        std::string out = calendar_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        {
            testing::ServicePipeWiring wiring(*inst_);
            ASSERT_TRUE(Eventually([] { return PipeAliveCheck(stCalendar, 2000); }, 30000)) << out;
        }
        const testing::MailAdmRun tables =
            inst_->Run({"create", "tables", "2", "calendar/groupware.db;;;;7;3"});
        ASSERT_EQ(tables.exitCode, 0) << tables.output << tables.errors;

        imap_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        out = imap_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually([] { return imap_->Pid() > 1 && CanConnect(port_); }, 30000)) << out;
    }
    static void TearDownTestSuite() {
        if (imap_) imap_->Stop();
        if (calendar_) calendar_->Stop();
        delete std::exchange(imap_, nullptr);
        delete std::exchange(calendar_, nullptr);
        delete std::exchange(inst_, nullptr);
        delete std::exchange(pki_, nullptr);
    }
    void SetUp() override { ASSERT_NE(imap_, nullptr); }

    // The folder-type annotation of each folder, one line per folder:
    // "<folder> <type>" ("-" when the annotation has no value).
    static std::vector<std::string> FolderTypes(const std::vector<std::string>& folders) {
        testing::TempDir dir;
        std::vector<std::string> args = {std::to_string(port_), kCodesPassword, pki_->CAFile(),
                                         kCodesTypeEntry};
        args.insert(args.end(), folders.begin(), folders.end());
        int rc = -1;
        testing::ClientLines lines = testing::RunPythonLines(dir, R"py(
import imaplib, re, ssl, sys
port, password, ca, entry = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
m.login('ann@gwcodes.test', password)
for c in ('X-CORVANE-SERVER', 'GETMETADATA'):
    imaplib.Commands[c] = ('AUTH', 'SELECTED')
m._simple_command('X-CORVANE-SERVER')
for folder in sys.argv[5:]:
    typ, data = m._simple_command('GETMETADATA', folder, entry)
    text = b' '.join(d for d in m._untagged_response(typ, data, 'METADATA')[1] if d).decode()
    found = re.search(r'"%s" "([^"]*)"' % re.escape(entry), text)
    print(folder, found.group(1) if found else '-')
m.logout()
)py",
                                                             args, &rc);
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* calendar_;
    static testing::ServiceDaemon* imap_;
    static testing::TestPKI* pki_;
    static int port_;
};

testing::MailAdmInstallation* GroupwareCodesIMAPProcessTest::inst_ = nullptr;
testing::ServiceDaemon* GroupwareCodesIMAPProcessTest::calendar_ = nullptr;
testing::ServiceDaemon* GroupwareCodesIMAPProcessTest::imap_ = nullptr;
testing::TestPKI* GroupwareCodesIMAPProcessTest::pki_ = nullptr;
int GroupwareCodesIMAPProcessTest::port_ = 0;

// The default Journal folder the groupware store made with the file's
// letter is a journal folder to the IMAP view too; a folder of the
// built-in journal letter is none here. After the file gives notes the
// letter 'W' and the service is told of a configuration change, a folder
// of that letter is a notes folder and the built-in one no longer is.
TEST_F(GroupwareCodesIMAPProcessTest, TheIMAPViewReadsTheCodesOfCalendarXML) {
    {
        testing::ServicePipeWiring wiring(*inst_);
        std::string session, group, done;
        ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "ann@gwcodes.test", kCodesPassword));
        ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
        for (const auto& [name, letter] :
             std::vector<std::pair<std::string, std::string>>{{"Diary", "J"}, {"Sketches", "W"}}) {
            ASSERT_TRUE(PipeCallCalendar(done, "addfolder", group, name, letter));
            ASSERT_EQ(done, "1") << name;
        }
        PipeCallCalendar(done, "logoutuser", session);
    }
    const std::vector<std::string> folders = {"Journal", "Diary", "Notes", "Sketches", "Events"};
    EXPECT_EQ(FolderTypes(folders),
              (std::vector<std::string>{"Journal journal.default", "Diary -", "Notes note.default",
                                        "Sketches -", "Events event.default"}));

    const std::string codes =
        CalendarXMLWith({{"EVENTCLASSJOURNAL", "Q"}, {"EVENTCLASSNOTE", "W"}});
    ASSERT_FALSE(codes.empty());
    testing::WriteRaw(inst_->File("calendar/calendar.xml"), codes);
    {
        testing::ServicePipeWiring wiring(*inst_);
        bool ok = false;
        PipeSendCall(stPOP3, 1280, 0, 0, true, 20000, &ok);
        ASSERT_TRUE(ok);
    }
    EXPECT_EQ(FolderTypes(folders),
              (std::vector<std::string>{"Journal journal.default", "Diary -", "Notes -",
                                        "Sketches note", "Events event.default"}));
}

}  // namespace
}  // namespace corvane
