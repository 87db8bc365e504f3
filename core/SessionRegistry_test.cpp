/*
 * Checks the session registry from a single record to the finished XML: byte positions, the limit
 * of the history, live connections over loopback sockets, and a document that Python's parser
 * reads back. The fixture starts each test with empty histories and history enabled, and
 * afterwards restores the global mail server settings. The live test runs real server threads, so
 * it relies on a greeting from the session to know when a record can be collected.
 */
#include "core/SessionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServiceListeners.h"
#include "net/socket/CommandUnit.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;
using testing::WaitUntil;

class SessionRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The locks come first because InitSessionRegistry takes tlStandard.
        CreateGlobalLocks(true);
        // The settings are one global object, so a full copy is kept and TearDown puts it back;
        // the history test, for one, leaves DisableHistory at 1.
        saved_ = std::make_unique<TMailServer>(MailServer());
        MailServer().C_System_Sessions_DisableHistory = 0;
        InitSessionRegistry();
    }
    void TearDown() override {
        InitSessionRegistry();
        MailServer() = *saved_;
    }
    static std::vector<TSession> Records(const std::string& block) {
        // The division drops an incomplete record at the end. An empty result skips memcpy, since
        // data() may then be null.
        std::vector<TSession> out(block.size() / sizeof(TSession));
        if (!out.empty()) std::memcpy(out.data(), block.data(), out.size() * sizeof(TSession));
        return out;
    }
    std::unique_ptr<TMailServer> saved_;
};

TEST_F(SessionRegistryTest, RecordFieldsAndWireLayout) {
    TSession s;
    // A leftover value shows that SessionStart clears the record.
    s.Volume = 99;
    SessionStart(s, stPOP3, "192.0.2.1", true, 0x01020304);
    EXPECT_EQ(s.Status, ssActive);
    // The unary plus yields a temporary value. The record is packed, and the references that the
    // EXPECT macros take cannot bind to a packed field that may be misaligned.
    EXPECT_EQ(+s.Volume, 0u);
    EXPECT_EQ(s.Service, stPOP3);
    EXPECT_EQ(s.IP.view(), "192.0.2.1");
    EXPECT_EQ(+s.Id, static_cast<std::uint32_t>(GetThreadNumber()));
    EXPECT_NEAR(+s.Start, Now(), 1.0 / 86400);
    AddSessionVolume(s, 1000);
    AddSessionVolume(s, 24);
    EXPECT_EQ(+s.Volume, 1024u);
    // The cut is at the LF, so the CR before it is expected to remain and the second line to be
    // gone.
    SetSessionInfo(s, "USER john\r\nPASS secret");
    EXPECT_EQ(s.Info.view(), "USER john\r");
    SetSessionInfo(s, std::string(100, 'x'));
    EXPECT_EQ(s.Info.size(), 63u);

    // The bytes of the block are the wire record.
    const std::string block = CopySessionArray({s});
    ASSERT_EQ(block.size(), 122u);
    EXPECT_EQ(static_cast<unsigned char>(block[8]), 0x04);  // Handle, little-endian
    EXPECT_EQ(static_cast<unsigned char>(block[12]), stPOP3);
    EXPECT_EQ(static_cast<unsigned char>(block[21]), 1);  // IsServer
    EXPECT_EQ(static_cast<unsigned char>(block[26]), 9);  // IP length
    EXPECT_EQ(block.substr(27, 9), "192.0.2.1");
    EXPECT_EQ(static_cast<unsigned char>(block[58]), 63);  // Info length
}

TEST_F(SessionRegistryTest, HistoryKeepsTheNewestHundred) {
    // Handles number the sessions 1 to 101, which shows which one was dropped: after the last
    // push, 101 is in front and 2 at the back.
    for (std::uint32_t i = 1; i <= 101; ++i) {
        TSession s;
        SessionStart(s, stSMTP, "", true, i);
        SessionEnd(s);
    }
    TSession failed;
    SessionStart(failed, stIMAP, "", false, 7);
    // A status set before the end must survive, as SessionEnd replaces just ssActive.
    failed.Status = ssTimeout;
    failed.Start = Now() - 70000.0 / 86400;  // longer than 16 bits of seconds
    SessionEnd(failed);

    std::string block;
    CollectSessions(stSMTP, true, block);
    const std::vector<TSession> smtp = Records(block);
    ASSERT_EQ(smtp.size(), 100u);
    EXPECT_EQ(+smtp.front().Handle, 101u);  // newest first
    EXPECT_EQ(+smtp.back().Handle, 2u);     // the first one dropped out
    EXPECT_EQ(smtp.front().Status, ssSuccess);

    std::string imap = "prefix";
    CollectSessions(stIMAP, true, imap);  // appended to what Block held
    ASSERT_EQ(imap.size(), 6u + 122u);
    const TSession got = Records(imap.substr(6))[0];
    EXPECT_EQ(got.Status, ssTimeout);
    // 70000 - 65536 = 4464; the tolerance of 2 allows for rounding and for the time the test
    // itself takes.
    EXPECT_NEAR(+got.Duration, 70000 & 0xFFFF, 2);

    MailServer().C_System_Sessions_DisableHistory = 1;
    TSession quiet;
    SessionStart(quiet, stPOP3, "", true, 1);
    SessionEnd(quiet);
    std::string none;
    CollectSessions(stPOP3, true, none);
    EXPECT_TRUE(none.empty());
    // SessionEnd returned before its status change, so the record still reads active.
    EXPECT_EQ(quiet.Status, ssActive);
}

// An outgoing client thread that is never started.
class IdleClientThread : public TThreadClientSocket {
  protected:
    // Empty, because the test uses the object just for its Socket.
    void Execute() override {}
};

// Sessions that keep a record as the Data of their connection until the
// client closes; Mark decides the service of each record.
class RecordSession : public TThreadServerSocket {
  public:
    RecordSession(TServiceType service, bool withRecord)
        : service_(service), withRecord_(withRecord) {}
    void ClientExecute() override {
        TServerClientWinSocket& s = *ClientSocket();
        SessionStart(session_, service_, s.GetRemoteAddress(), true,
                     static_cast<std::uint32_t>(s.Handle.load()));
        SetSessionInfo(session_, "EHLO <client> & \"friends\"");
        if (withRecord_) s.Data = &session_;
        // Sent after Data is set: a client that has received it knows that the record is in place,
        // or was left out on purpose.
        s.SendText("ready\r\n");
        std::string text;
        // Keeps the thread, and with it the record, in use until the client closes or a receive
        // fails.
        while (s.Connected && s.ReceiveText(text) && !text.empty()) {
        }
        // Taken back before the thread object and its session_ go away, so the socket is not left
        // pointing at a record that is gone.
        s.Data = nullptr;
    }

  private:
    TServiceType service_;
    bool withRecord_;
    TSession session_{};
};

TEST_F(SessionRegistryTest, LiveSessionsOfListenersAndClientThreads) {
    TServerSocket smtp, other;
    // Atomic because the listener may ask for a session from a thread other than the test's own.
    std::atomic<bool> recordless{false};
    smtp.SetAddress("127.0.0.1");
    smtp.OnGetThread = [&](TObject*, TServerClientWinSocket*, TServerClientThread*& t) {
        t = new RecordSession(stSMTP, !recordless.load());
    };
    other.SetAddress("127.0.0.1");
    other.OnGetThread = [](TObject*, TServerClientWinSocket*, TServerClientThread*& t) {
        t = new RecordSession(stPOP3, true);
    };
    smtp.Open();
    other.Open();
    // CollectSessions reaches listeners through this registration; an open socket alone would not
    // be seen.
    AddListener(&smtp, true);
    AddListener(&other, true);

    std::vector<std::unique_ptr<TClientWinSocket>> clients;
    const auto connect = [&](TServerSocket& l) {
        clients.push_back(std::make_unique<TClientWinSocket>());
        ASSERT_EQ(
            clients.back()->Open("", "127.0.0.1", static_cast<std::uint16_t>(l.GetLocalPort())), 0);
        // Waiting for the greeting makes connect return after the session has published its
        // record. Without it the counts below would depend on timing.
        std::string text;
        ASSERT_TRUE(clients.back()->ReceiveText(text));
    };
    connect(smtp);
    connect(smtp);
    connect(other);

    std::string block;
    CollectSessions(stSMTP, false, block);
    std::vector<TSession> got = Records(block);
    ASSERT_EQ(got.size(), 2u);  // the POP3 listener's connection is not SMTP's
    EXPECT_EQ(got[0].IP.view(), "127.0.0.1");

    // An outgoing client thread adds its socket's record; one without a
    // record adds nothing.
    TSession outgoing;
    SessionStart(outgoing, stSMTP, "198.51.100.1", false, 77);
    IdleClientThread withRecord, without;
    withRecord.Socket->Data = &outgoing;
    const std::vector<TThreadClientSocket*> extra = {&withRecord, &without};
    block.clear();
    CollectSessions(stSMTP, false, block, &extra);
    got = Records(block);
    ASSERT_EQ(got.size(), 3u);
    // Extra records follow those of the listeners, hence index 2.
    EXPECT_EQ(+got[2].Handle, 77u);
    EXPECT_EQ(got[2].IsServer, 0);
    withRecord.Socket->Data = nullptr;

    // A connection without a record makes its listener contribute nothing.
    recordless = true;
    // The two earlier SMTP sessions still have records, yet the third without one makes the whole
    // listener count for nothing.
    connect(smtp);
    block.clear();
    CollectSessions(stSMTP, false, block);
    EXPECT_TRUE(block.empty());

    CloseServiceListeners(true, &smtp);
    CloseServiceListeners(true, &other);
    clients.clear();
    smtp.Close();
    other.Close();
}

TEST_F(SessionRegistryTest, SessionsXMLReadByPython) {
    TSession a, b;
    SessionStart(a, stSMTP, "192.0.2.7", true, 11);
    // This date and time counted as if it were UTC is 1704449702, so the expected text does not
    // depend on the machine's time zone.
    a.Start = EncodeDateTime(2024, 1, 5, 10, 15, 2, 0);
    a.Volume = 4096;
    a.Duration = 65535;
    a.Status = ssWarning;
    // The angle brackets and the ampersand need escaping, and the control byte 1 must turn into a
    // blank, which is why the value printed by Python ends with one.
    SetSessionInfo(a, "MAIL FROM:<x@example.test> & more\x01");
    SessionStart(b, stPOP3, "", false, 0xFFFFFFFFu);
    // A zero start must come out as 0 and not as a negative count back to the TDateTime epoch.
    b.Start = 0;
    const std::string block = CopySessionArray({a, b});
    ASSERT_EQ(block.size(), 244u);
    const std::string xml = SessionsToXML(block);
    EXPECT_EQ(xml.find("<?xml"), std::string::npos);
    // The indented form of the XML library: CR LF lines, each item on its
    // own line behind three blanks.
    const std::string second = "   <item id=\"" + std::to_string(b.Id) +
                               "\" status=\"0\" duration=\"0\" handle=\"4294967295\" "
                               "start=\"0\" server=\"0\" volume=\"0\"/>";
    // The sessions start tag and its CR LF take 12 characters, so a search from 12 finds the end
    // of the first item.
    const std::size_t firstEnd = xml.find("\r\n", 12);
    ASSERT_NE(firstEnd, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(0, 24), "<sessions>\r\n   <item id=") << xml;
    EXPECT_EQ(xml.substr(firstEnd), "\r\n" + second + "\r\n</sessions>\r\n") << xml;
    // Attribute order as the interface reads it.
    EXPECT_NE(xml.find("<item id=\"" + std::to_string(a.Id) +
                       "\" status=\"2\" duration=\"65535\" handle=\"11\" start=\"1704449702\" "
                       "server=\"1\" volume=\"4096\" ip=\"192.0.2.7\" val=\""),
              std::string::npos)
        << xml;

    TempDir dir;
    testing::WriteTestFile(dir, "s.xml", xml);
    const char* script = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.tag, len(root))
for item in root:
    print(item.tag, sorted(item.attrib.items()))
)PY";
    int rc = -1;
    const std::string out = RunPython(dir, script, {dir.File("s.xml")}, &rc);
    ASSERT_EQ(rc, 0) << out << xml;
    // Both records were started on this thread, so they share one id.
    const std::string id = std::to_string(a.Id);
    EXPECT_EQ(out,
              "sessions 2\n"
              "item [('duration', '65535'), ('handle', '11'), ('id', '" +
                  id +
                  "'), ('ip', '192.0.2.7'), ('server', '1'), ('start', '1704449702'), "
                  "('status', '2'), ('val', 'MAIL FROM:<x@example.test> & more '), ('volume', "
                  "'4096')]\n"
                  "item [('duration', '0'), ('handle', '4294967295'), ('id', '" +
                  id + "'), ('server', '0'), ('start', '0'), ('status', '0'), ('volume', '0')]\n");

    // One byte short of a record gives no document.
    EXPECT_EQ(SessionsToXML(block.substr(0, 121)), "");
    EXPECT_EQ(SessionsToXML(""), "");
    // 244 + 100 bytes are two whole records and a tail that is ignored.
    EXPECT_EQ(testing::RunPython(dir,
                                 "import sys, xml.etree.ElementTree as ET\n"
                                 "print(len(ET.fromstring(sys.argv[1])))\n",
                                 {SessionsToXML(block + block.substr(0, 100))}),
              "2\n");
}

}  // namespace
}  // namespace corvane
