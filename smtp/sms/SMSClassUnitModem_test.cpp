// The modem dialogue against the scripted modem on a pseudo-terminal line.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "smtp/sms/SMSClassUnit.h"
#include "smtp/testing/SMSTestSupport.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::ModemPeer;

class SMSModemTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(ModemPeer::Get().Ready()); }

    // A modem object on the line with a modem behaving as Config says;
    // its log lines and pauses are recorded instead of slept.
    void Start(const std::string& config = "{}") {
        ASSERT_TRUE(ModemPeer::Get().Reset(config));
        sms_.Device = ModemPeer::Get().Device();
        sms_.OnLog = [this](const std::string& text, std::int32_t level) {
            log_.push_back(text);
            EXPECT_EQ(level, 1);
        };
        // A short real pause: a flush right after a write would discard
        // bytes that the line has not passed on yet, which the full waits
        // of a real modem never allow.
        sms_.OnWait = [this](std::uint32_t ms) {
            waits_.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 100u)));
        };
        sms_.Timeout = 2000;
        sms_.Open();
        ASSERT_TRUE(sms_.Opened);
        log_.clear();
        looked_ = 0;
        waits_.clear();
    }
    // What the modem got since the last look: as many bytes as the object
    // logged writing (">>> first line [length]") meanwhile.
    std::string Received() {
        std::size_t written = 0;
        for (; looked_ < log_.size(); ++looked_)
            if (log_[looked_].starts_with(">>> "))
                written += std::stoul(log_[looked_].substr(log_[looked_].rfind('[') + 1));
        return ModemPeer::Get().Received(written);
    }
    bool Logged(const std::string& line) const {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    bool LogMentions(const std::string& text) const {
        for (const std::string& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // The recorders outlive the modem object, whose destructor still logs.
    std::vector<std::string> log_;
    std::size_t looked_ = 0;
    std::vector<std::uint32_t> waits_;
    TSMSClass sms_;
};

TEST_F(SMSModemTest, InitializeSpeaksTheExactSequence) {
    Start();
    EXPECT_TRUE(sms_.Initialize());
    EXPECT_TRUE(sms_.Initialized);
    EXPECT_EQ(Received(), "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\n");
    EXPECT_EQ(waits_, (std::vector<std::uint32_t>{1000, 1000}));
    // The modem echoes until ATE0 has taken effect.
    const std::vector<std::string> want = {
        ">>>  [2]",      ">>> AT [4]",         "<<< AT [9]", ">>> ATE0 [6]",
        "<<< ATE0 [11]", ">>> AT+CMGF=0 [11]", "<<< OK [6]", "Device initialized"};
    EXPECT_EQ(log_, want);
}

TEST_F(SMSModemTest, NoOKToATEndsTheInitialisation) {
    for (const char* config : {R"({"at": "error"})", R"({"at": "silent"})"}) {
        Start(config);
        sms_.Timeout = 300;
        sms_.PIN = "1234";
        sms_.ServiceCentre = "+491710760000";
        EXPECT_FALSE(sms_.Initialize()) << config;
        EXPECT_FALSE(sms_.Initialized);
        EXPECT_EQ(Received(), "\r\nAT\r\n") << config;
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back(), "Device initialization error");
    }
}

TEST_F(SMSModemTest, SimPinIsOfferedWhenAskedAndNeverLogged) {
    // The second modem keeps echoing, so its replies repeat the command.
    for (const char* config : {R"({"pin": "4711"})", R"({"pin": "4711", "ignore_ate0": true})"}) {
        Start(config);
        waits_.clear();
        sms_.PIN = "4711";
        EXPECT_TRUE(sms_.Initialize()) << config;
        EXPECT_EQ(Received(), "\r\nAT\r\nATE0\r\nAT+CPIN?\r\nAT+CPIN=4711\r\nAT+CMGF=0\r\n");
        EXPECT_EQ(waits_, (std::vector<std::uint32_t>{1000, 2000, 4000, 1000}));
        EXPECT_TRUE(Logged(">>> AT+CPIN=**** [14]"));
        EXPECT_FALSE(LogMentions("4711")) << config;
    }
}

TEST_F(SMSModemTest, PinStepIsSkippedWhenNotWantedOrNotADigitString) {
    struct Case {
        const char* config;
        const char* pin;
        const char* sent;
    };
    const Case cases[] = {
        // No PIN set: no query even though the card wants one.
        {R"({"pin": "4711"})", "", "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\n"},
        // The card is ready: the query runs, no PIN goes out.
        {"{}", "4711", "\r\nAT\r\nATE0\r\nAT+CPIN?\r\nAT+CMGF=0\r\n"},
        // A PIN that could end the command line is not sent at all.
        {R"({"pin": "4711"})", "47\r\nATD0800", "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\n"},
    };
    for (const Case& c : cases) {
        Start(c.config);
        sms_.PIN = c.pin;
        EXPECT_TRUE(sms_.Initialize());
        EXPECT_EQ(Received(), c.sent) << c.pin;
        EXPECT_FALSE(LogMentions("ATD0800"));
    }
}

TEST_F(SMSModemTest, ServiceCentreIsSetAndRetriedOnceAfterCMEError) {
    struct Case {
        const char* config;
        const char* centre;
        const char* sent;
        std::vector<std::uint32_t> waits;
    };
    const Case cases[] = {
        {"{}",
         "+491710760000",
         "\r\nAT\r\nATE0\r\nAT+CSCA=\"+491710760000\",145\r\nAT+CMGF=0\r\n",
         {1000, 1000}},
        {"{}",
         "01710760000",
         "\r\nAT\r\nATE0\r\nAT+CSCA=\"01710760000\",129\r\nAT+CMGF=0\r\n",
         {1000, 1000}},
        {R"({"csca_cme": 1})",
         "+4917",
         "\r\nAT\r\nATE0\r\nAT+CSCA=\"+4917\",145\r\nAT+CSCA=\"+4917\",145\r\nAT+CMGF=0\r\n",
         {1000, 4000, 1000}},
        // Only one retry; the outcome does not decide the initialisation.
        {R"({"csca_cme": 5})",
         "+4917",
         "\r\nAT\r\nATE0\r\nAT+CSCA=\"+4917\",145\r\nAT+CSCA=\"+4917\",145\r\nAT+CMGF=0\r\n",
         {1000, 4000, 1000}},
        // Not a telephone number: not sent.
        {"{}", "+49\",1\r\nATD1", "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\n", {1000, 1000}},
    };
    for (const Case& c : cases) {
        Start(c.config);
        waits_.clear();
        sms_.ServiceCentre = c.centre;
        EXPECT_TRUE(sms_.Initialize()) << c.centre;
        EXPECT_EQ(Received(), c.sent) << c.centre;
        EXPECT_EQ(waits_, c.waits) << c.centre;
    }
}

TEST_F(SMSModemTest, PDUModeIsTriedTwice) {
    struct Case {
        const char* config;
        bool ok;
        const char* sent;
    };
    const Case cases[] = {
        {R"({"cmgf_errors": 1})", true, "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\nAT+CMGF=0\r\n"},
        {R"({"cmgf_errors": 2})", false, "\r\nAT\r\nATE0\r\nAT+CMGF=0\r\nAT+CMGF=0\r\n"},
    };
    for (const Case& c : cases) {
        Start(c.config);
        waits_.clear();
        EXPECT_EQ(sms_.Initialize(), c.ok);
        EXPECT_EQ(Received(), c.sent);
        EXPECT_EQ(waits_, (std::vector<std::uint32_t>{1000, 1000, 2000}));
        EXPECT_EQ(log_.back(), c.ok ? "Device initialized" : "Device initialization error");
    }
}

TEST_F(SMSModemTest, SendMessageAnnouncesTheTPDULengthAndEndsWithCtrlZ) {
    Start(R"({"echo": false})");
    TGSMSMSClass msg;
    msg.Number = "+491701234567";
    msg.DataCoding = 0;
    msg.Text = "hellohell";
    const std::string pdu = TGSMSMSClass(msg).BuildPDU();
    ASSERT_EQ(pdu.size(), 46u);
    EXPECT_TRUE(sms_.SendMessage(msg));
    EXPECT_EQ(Received(), "AT+CMGS=22\r\n" + pdu + "\x1A");
    EXPECT_EQ(ModemPeer::Get().Pdus(), "22:" + pdu);
    EXPECT_TRUE(Logged(">>> AT+CMGS=22 [12]"));
    EXPECT_TRUE(Logged("<<< > [4]"));
    EXPECT_TRUE(Logged("<<< +CMGS: 7 [18]"));
}

TEST_F(SMSModemTest, SendMessageCountsTheServiceCentreFieldOut) {
    Start(R"({"echo": false})");
    // The same TPDU behind a service-centre field of seven octets.
    const std::string tpdu = "11000C919471103254760000A705E8329BFD06";
    TGSMSMSClass unused;
    EXPECT_TRUE(sms_.SendMessage(unused, "0791947101670000" + tpdu));
    EXPECT_EQ(ModemPeer::Get().Pdus(), "19:0791947101670000" + tpdu);
}

TEST_F(SMSModemTest, SendMessageFailures) {
    struct Case {
        const char* config;
        const char* pdu;
        const char* sent;  // after the PDU and Ctrl-Z, or everything for a refused PDU
        bool announced;
    };
    const Case cases[] = {
        {R"({"echo": false, "cmgs": "cms"})", "0011000C919471103254760000A705E8329BFD06", "", true},
        // No answer at all: read twice, then a lone CR LF ends the input.
        {R"({"echo": false, "cmgs": "silent"})", "0011000C919471103254760000A705E8329BFD06", "\r\n",
         true},
        // Nothing that is not a hexadecimal octet string reaches the modem.
        {R"({"echo": false})",
         "0011\x1A"
         "ATD1",
         "", false},
        {R"({"echo": false})", "001", "", false},
        {R"({"echo": false})", "00", "", false},
    };
    for (const Case& c : cases) {
        Start(c.config);
        sms_.Timeout = 300;
        TGSMSMSClass msg;
        EXPECT_FALSE(sms_.SendMessage(msg, c.pdu)) << c.pdu;
        const std::string sent = Received();
        if (c.announced) {
            EXPECT_EQ(sent, "AT+CMGS=19\r\n" + std::string(c.pdu) + "\x1A" + c.sent);
        } else {
            EXPECT_EQ(sent, "");
            EXPECT_TRUE(Logged("Message not sent: no valid PDU"));
        }
    }
    // A message that does not build is not sent either.
    Start(R"({"echo": false})");
    TGSMSMSClass tooLong;
    tooLong.Number = "+4917";
    tooLong.Text = std::string(141, 'x');
    EXPECT_FALSE(sms_.SendMessage(tooLong));
    EXPECT_EQ(Received(), "");
}

std::string StoredPDU(const std::string& text) {
    TGSMSMSClass m;
    m.Number = "+491701234567";
    m.DataCoding = 0;
    m.Text = text;
    return m.BuildPDU();
}

TEST_F(SMSModemTest, ListMessagesGivesPDUAndIndexAndDeletesInOrder) {
    const std::string a = StoredPDU("first"), b = StoredPDU("second");
    const std::string config =
        R"({"echo": false, "messages": [[1, ")" + a + R"("], [4, ")" + b + R"("]]})";
    for (bool del : {false, true}) {
        Start(config);
        std::vector<std::string> list = {"old"};
        EXPECT_TRUE(sms_.ListMessages(list, del));
        EXPECT_EQ(list, (std::vector<std::string>{a + ";1", b + ";4"}));
        EXPECT_EQ(Received(), del ? "AT+CMGL=4\r\nAT+CMGD=1\r\nAT+CMGD=4\r\n" : "AT+CMGL=4\r\n");
        EXPECT_EQ(ModemPeer::Get().Stored(), del ? "" : "1 4");
        // The listed PDUs read back as the messages.
        TGSMSMSClass m;
        ASSERT_TRUE(m.ParsePDU(list[1].substr(0, list[1].find(';'))));
        EXPECT_EQ(m.Text, "second");
    }
    // An empty store lists nothing and succeeds.
    Start(R"({"echo": false})");
    std::vector<std::string> list;
    EXPECT_TRUE(sms_.ListMessages(list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Received(), "AT+CMGL=4\r\n");
}

TEST_F(SMSModemTest, ListingEntriesWithoutANumericIndexAreSkipped) {
    // A modem whose listing would put its own text into AT+CMGD.
    const std::string raw =
        "\\r\\n+CMGL: 3\\rATD0800,1,,5\\r\\n0011AA\\r\\n+CMGL: 7,1,,5\\r\\n0011BB\\r\\n"
        "+CMGL: 9,1,,5\\r\\n\\r\\nOK\\r\\n";
    Start(R"({"echo": false, "cmgl_raw": ")" + raw + R"("})");
    std::vector<std::string> list;
    EXPECT_TRUE(sms_.ListMessages(list, true));
    // The last "+CMGL:" line has no PDU line after it.
    EXPECT_EQ(list, (std::vector<std::string>{"0011BB;7"}));
    EXPECT_EQ(Received(), "AT+CMGL=4\r\nAT+CMGD=7\r\n");
}

TEST_F(SMSModemTest, ListWithoutOKFails) {
    Start(R"({"echo": false, "cmgl_raw": "\r\n+CMGL: 1,1,,5\r\n0011AA\r\n\r\nERROR\r\n"})");
    std::vector<std::string> list = {"old"};
    EXPECT_FALSE(sms_.ListMessages(list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Received(), "AT+CMGL=4\r\n");
}

TEST_F(SMSModemTest, ReadReplyStopsAtTheFinalResult) {
    struct Case {
        std::string sent;
        std::int32_t maxLen;
        std::string reply;
    };
    const Case cases[] = {
        {"\r\nOK\r\nrest", 0, "\r\nOK\r\n"},
        {"\r\n+CMGS: 1\r\n\r\nOK\r\nrest", 0, "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
        {"\r\nERROR\r\nrest", 0, "\r\nERROR\r\n"},
        {"\r\n+CMS ERROR: 500\r\nrest", 0, "\r\n+CMS ERROR: 500\r\n"},
        {"\r\n+CME ERROR: 10\r\nrest", 0, "\r\n+CME ERROR: 10\r\n"},
        // No final result: everything until the byte time-out.
        {"\r\nNO CARRIER\r\n", 0, "\r\nNO CARRIER\r\n"},
        {"OK\r\n", 0, "OK\r\n"},
        {"\r\n> ", 4, "\r\n> "},
        {"\r\nOK\r\n", 3, "\r\nO"},
        {std::string(3000, 'x'), 0, std::string(2048, 'x')},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        Start(R"({"raw": true})");
        // The bytes are all there before the read: the time-out only has
        // to end a reply without a final result.
        sms_.Timeout = 50;
        ASSERT_TRUE(ModemPeer::Get().Send(c.sent));
        // Wait until the bytes are here, so the time-out only ends the reply.
        ASSERT_TRUE(Eventually([&] {
            int pending = 0;
            return ::ioctl(sms_.Port.Handle, FIONREAD, &pending) == 0 &&
                   pending == static_cast<int>(c.sent.size());
        }));
        EXPECT_EQ(sms_.ReadReply(c.maxLen), c.reply) << c.sent.substr(0, 20);
        EXPECT_EQ(sms_.LastReply, c.reply);
        EXPECT_EQ(sms_.LastReplyEmpty, c.reply.empty());
    }
}

TEST_F(SMSModemTest, FailedOpenLogsAndLeavesEveryCommandDead) {
    TSMSClass sms;
    std::vector<std::string> log;
    sms.OnLog = [&](const std::string& text, std::int32_t) { log.push_back(text); };
    sms.OnWait = [](std::uint32_t) {};
    sms.Timeout = 50;
    sms.Device = "/nonexistent/ttyUSB9";
    sms.Open();
    EXPECT_FALSE(sms.Opened);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Device /nonexistent/ttyUSB9 open error");
    EXPECT_FALSE(sms.Initialize());
    EXPECT_FALSE(sms.SendCommand("AT\r\n", true));
    EXPECT_EQ(sms.ReadReply(0), "");
    EXPECT_TRUE(sms.LastReplyEmpty);
    std::vector<std::string> list;
    EXPECT_FALSE(sms.ListMessages(list, true));
    EXPECT_EQ(log.back(), "<<<  [0]");
    sms.Close();
    EXPECT_NE(log.back(), "Device closed");  // nothing was open
}

TEST_F(SMSModemTest, OpenAndCloseAreLogged) {
    std::vector<std::string> log;
    std::vector<std::uint32_t> waits;
    {
        TSMSClass sms;
        sms.OnLog = [&](const std::string& text, std::int32_t) { log.push_back(text); };
        sms.OnWait = [&](std::uint32_t ms) { waits.push_back(ms); };
        sms.Device = ModemPeer::Get().Device();
        EXPECT_EQ(sms.Timeout, 12000);
        EXPECT_EQ(sms.Port.Handle, -1);
        sms.Open();
        EXPECT_TRUE(sms.Opened);
        EXPECT_GE(sms.Port.Handle, 0);
        // Opening again closes the first descriptor first.
        sms.Open();
        EXPECT_TRUE(sms.Opened);
    }  // the destructor closes
    const std::string dev = ModemPeer::Get().Device();
    EXPECT_EQ(log, (std::vector<std::string>{"Device " + dev + " opened", "Device closed",
                                             "Device " + dev + " opened", "Device closed"}));
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{1000, 1000}));
}

TEST_F(SMSModemTest, SelectMessageServiceAndDelete) {
    Start(R"({"echo": false, "messages": [[2, "00"]]})");
    EXPECT_TRUE(sms_.SelectMessageService());
    EXPECT_TRUE(sms_.DeleteMessage(2));
    EXPECT_EQ(Received(), "AT+CSMS=0\r\nAT+CMGD=2\r\n");
    EXPECT_EQ(ModemPeer::Get().Stored(), "");
}

}  // namespace
}  // namespace corvane
