// The statistics and service object against test daemons standing in for
// the running services, locally and through an endpoint on loopback.
#include "admin/StatisticsObject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/testing/ObjectTestSupport.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "core/ServiceControl.h"
#include "core/SessionRegistry.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/ServiceDaemons.h"

namespace corvane {
namespace {

using testing::APITestInstallation;
using testing::CallObject;
using testing::FakeServices;

std::unique_ptr<TAutoObject> NewObject(const char* progID = "CorvaneServer.StatisticsObject") {
    auto object = CreateObjectByProgID(progID);
    EXPECT_NE(dynamic_cast<TStatisticsObject*>(object.get()), nullptr) << progID;
    return object;
}

TStatisticsObject& Stats(std::unique_ptr<TAutoObject>& object) {
    return *static_cast<TStatisticsObject*>(object.get());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0, crlf;
    while ((crlf = text.find("\r\n", from)) != std::string::npos) {
        lines.push_back(text.substr(from, crlf - from));
        from = crlf + 2;
    }
    EXPECT_EQ(from, text.size()) << "every line ends with CR LF";
    return lines;
}

// A record with a figure in every kind of field. The start lies one hour
// back; ServerOut and ClientOut do not fit in 32 bits as bytes.
TStatistics SampleRecord() {
    TStatistics s{};
    s.Time = Now() - 1.0 / 24;
    s.ServerOut = 5LL * 1024 * 1024 * 1024 + 1023;  // 5,242,880 kB
    s.ServerIn = 1500000;                           // 1,464 kB
    s.ClientOut = 1023;                             // less than 1 kB
    s.ClientIn = 2048;
    s.Server = 4;
    s.ServerPeak = 9;
    s.ServerConns = 77;
    s.MessageOut = 12;
    s.FailedSpam = 22;
    s.FailedSpamQuarantine = 27;
    s.FailedCTSpam = 31;
    return s;
}

// One session record as the block the daemon answers with.
void WriteSessionBlock(const FakeServices& services) {
    TSession session{};
    session.Id = 42;
    session.Status = ssSuccess;
    session.Handle = 11;
    session.Service = stSMTP;
    session.IsServer = 1;
    session.Volume = 4096;
    session.IP = "192.0.2.7";
    session.Info = "EHLO client.example.test";
    testing::WriteRaw(services.Var() + "testdaemon.sessions",
                      std::string(reinterpret_cast<const char*>(&session), sizeof session));
}

class StatisticsObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }

    // A service script that notes its arguments in var/service.calls, ends
    // with the code in var/service.status (0 when there is none) and, on
    // "stop", ends the service's process.
    void WriteServiceScript() {
        std::filesystem::create_directories(inst_.Root() + "scripts");
        const std::string script = inst_.Root() + "scripts/service.sh";
        testing::WriteRaw(script,
                          "#!/bin/sh\n"
                          "root=$(dirname \"$0\")/..\n"
                          "echo \"$1 $2\" >> \"$root/var/service.calls\"\n"
                          "if [ \"$1\" = stop ] && [ -f \"$root/var/$2.pid\" ]; then\n"
                          "  kill \"$(cat \"$root/var/$2.pid\")\"\n"
                          "fi\n"
                          "[ -f \"$root/var/service.status\" ] && exit "
                          "\"$(cat \"$root/var/service.status\")\"\n"
                          "exit 0\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string ScriptCalls() const { return testing::ReadRaw(inst_.Root() + "var/service.calls"); }

    APITestInstallation inst_;
};

TEST_F(StatisticsObjectTest, NothingPolledYetAndNothingRunning) {
    FakeServices services(inst_.Root());
    for (const char* progID : {"CorvaneServer.StatisticsObject", "CorvaneServer.ServiceObject"}) {
        auto object = NewObject(progID);
        ASSERT_TRUE(object);
        // Every statistics variable, in table order, reads the empty record:
        // zero counters and no running time.
        const std::vector<std::string> lines =
            Lines(VariantToText(CallObject(object, "GetProperties", {TVariant("*")})));
        ASSERT_EQ(lines.size(), 34u);
        EXPECT_EQ(lines.front(), "st_time: 0");
        for (const std::string& line : lines)
            EXPECT_EQ(line, line.rfind("st_runningtime:", 0) == 0
                                ? "st_runningtime: -1"
                                : line.substr(0, line.find(':')) + ": 0");

        EXPECT_FALSE(VariantToBool(CallObject(object, "IsRunning", {TVariant("smtp")})));
        EXPECT_FALSE(VariantToBool(CallObject(object, "POLL", {TVariant("SMTP")})));
        EXPECT_FALSE(VariantToBool(CallObject(object, "reset", {TVariant("pop3")})));
        EXPECT_EQ(
            VariantToText(CallObject(object, "getsessions", {TVariant("smtp"), TVariant(true)})),
            "");
        EXPECT_EQ(VarToInt(CallObject(object, "nosuchmethod")), 0);
        // An unknown variable and a number that names no statistics counter.
        EXPECT_EQ(VarToInt(CallObject(object, "getproperty", {TVariant("st_nosuch")})), 0);
        EXPECT_EQ(VarToInt(CallObject(object, "getproperty", {TVariant("9")})), 0);
    }
}

TEST_F(StatisticsObjectTest, MasksPickEntriesInAnyCase) {
    auto object = NewObject();
    for (const char* mask : {"st_serverout", "ST_ServerOut"})
        EXPECT_EQ(VariantToText(CallObject(object, "getproperties", {TVariant(mask)})),
                  "st_serverout: 0\r\n")
            << mask;
    EXPECT_EQ(Lines(Stats(object).GetProperties("st_smtp_failedsp*")),
              (std::vector<std::string>{"st_smtp_failedspam: 0", "st_smtp_failedspamquarantine: 0",
                                        "st_smtp_failedspamrefused: 0"}));
    EXPECT_EQ(Stats(object).GetProperties("s_*"), "") << "schedule variables are not listed";
    EXPECT_EQ(Stats(object).GetProperties("st_nothing"), "");
}

TEST_F(StatisticsObjectTest, PollReadsTheRunningServicesRecord) {
    FakeServices services(inst_.Root());
    services.Start(stSMTP);
    services.Start(stPOP3);
    const TStatistics sample = SampleRecord();
    ASSERT_TRUE(PipeSetStatistics(stSMTP, sample, true));

    auto object = NewObject("CorvaneServer.ServiceObject");
    ASSERT_TRUE(VariantToBool(CallObject(object, "isrunning", {TVariant("Smtp")})));
    ASSERT_TRUE(VariantToBool(CallObject(object, "poll", {TVariant("smtp")})));
    EXPECT_EQ(Stats(object).ServiceType, stSMTP);
    EXPECT_EQ(Stats(object).Stats.Time, sample.Time);

    auto get = [&](const char* name) {
        return VarToInt(CallObject(object, "getproperty", {TVariant(name)}));
    };
    EXPECT_NEAR(get("ST_RunningTime"), 3600, 10);
    EXPECT_EQ(get("ST_ServerOut"), 5242880);
    EXPECT_EQ(get("st_serverin"), 1464);
    EXPECT_EQ(get("st_clientout"), 0);
    EXPECT_EQ(get("st_clientin"), 2);
    EXPECT_EQ(get("st_serverpeak"), 9);
    EXPECT_EQ(get("st_serverconns"), 77);
    EXPECT_EQ(get("st_smtp_messageout"), 12);
    EXPECT_EQ(get("st_sip_packetsin"), 12) << "the SIP names share the SMTP counters";
    EXPECT_EQ(get("st_smtp_failedspam"), 22);
    EXPECT_EQ(get("st_smtp_failedspamquarantine"), 27);
    EXPECT_EQ(get("st_smtp_failedctspam"), 31);
    EXPECT_EQ(get("st_workingsetsize"), stSMTP) << "the daemon answers the service it was asked";
    EXPECT_EQ(Lines(Stats(object).GetProperties("st_server*")),
              (std::vector<std::string>{"st_serverout: 5242880", "st_serverin: 1464",
                                        "st_server: 4", "st_serverpeak: 9", "st_serverconns: 77"}));

    // IMAP lives in the POP3 process, which is asked for the IMAP figures.
    ASSERT_TRUE(Stats(object).Poll("imap"));
    EXPECT_EQ(get("st_workingsetsize"), stIMAP);
    EXPECT_EQ(get("st_serverout"), 0);
    EXPECT_EQ(get("st_runningtime"), -1) << "a record without a start";

    // A service that does not run leaves the record empty.
    EXPECT_FALSE(Stats(object).IsRunning("im"));
    EXPECT_FALSE(Stats(object).Poll("im"));
    const TStatistics zero{};
    EXPECT_EQ(std::memcmp(&Stats(object).Stats, &zero, sizeof zero), 0);
}

TEST_F(StatisticsObjectTest, ResetClearsTheCountersAndKeepsTheStart) {
    FakeServices services(inst_.Root());
    services.Start(stSMTP);
    const TStatistics sample = SampleRecord();
    ASSERT_TRUE(PipeSetStatistics(stSMTP, sample, true));

    auto object = NewObject();
    ASSERT_TRUE(VariantToBool(CallObject(object, "Reset", {TVariant("smtp")})));
    TStatistics expected{};
    expected.Time = sample.Time;
    EXPECT_EQ(std::memcmp(&Stats(object).Stats, &expected, sizeof expected), 0);

    // The service took the record: a fresh object reads it back.
    auto other = NewObject();
    ASSERT_TRUE(Stats(other).Poll("smtp"));
    EXPECT_EQ(Stats(other).Stats.Time, sample.Time);
    EXPECT_EQ(Stats(other).Stats.ServerOut, 0);
    EXPECT_EQ(Stats(other).Stats.FailedCTSpam, 0u);
    EXPECT_NEAR(VarToInt(Stats(other).GetProperty(TVariant("st_runningtime"))), 3600, 10);
}

TEST_F(StatisticsObjectTest, SessionsComeFromTheServiceAsXML) {
    FakeServices services(inst_.Root());
    services.Start(stSMTP);
    WriteSessionBlock(services);

    auto object = NewObject();
    for (bool history : {false, true}) {
        services.ForgetNoted(stSMTP);
        const std::string xml =
            VariantToText(CallObject(object, "GetSessions", {TVariant("smtp"), TVariant(history)}));
        EXPECT_NE(xml.find("<item id=\"42\" status=\"1\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("ip=\"192.0.2.7\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("volume=\"4096\""), std::string::npos) << xml;
        EXPECT_EQ(
            services.WaitForNoted(stSMTP, 1),
            std::vector<std::string>{std::string("smtp sessions 0 ") + (history ? "1" : "0")});
    }
    // An answer that holds no whole record gives no document.
    std::filesystem::remove(services.Var() + "testdaemon.sessions");
    EXPECT_EQ(Stats(object).GetSessions("smtp", false), "");
}

TEST_F(StatisticsObjectTest, StartAndStopReportTheOutcome) {
    FakeServices services(inst_.Root());
    auto object = NewObject();
    // No service script: nothing can be started or stopped.
    EXPECT_FALSE(VariantToBool(CallObject(object, "start", {TVariant("smtp")})));

    WriteServiceScript();
    testing::WriteRaw(inst_.Root() + "var/service.status", "1");
    EXPECT_FALSE(VariantToBool(CallObject(object, "start", {TVariant("pop3")})));
    std::filesystem::remove(inst_.Root() + "var/service.status");
    EXPECT_TRUE(VariantToBool(CallObject(object, "Start", {TVariant("control")})));
    // IMAP is started and stopped through the POP3 process.
    EXPECT_TRUE(VariantToBool(CallObject(object, "stop", {TVariant("imap")})));
    EXPECT_EQ(ScriptCalls(), "start pop3\nstart control\nstop pop3\n");

    // A running service is stopped by its script; Stop waits for the end.
    services.Start(stSMTP);
    ASSERT_TRUE(Stats(object).IsRunning("smtp"));
    EXPECT_TRUE(VariantToBool(CallObject(object, "stop", {TVariant("smtp")})));
    EXPECT_FALSE(Stats(object).IsRunning("smtp"));
}

TEST_F(StatisticsObjectTest, StopOfAServiceThatKeepsRunningFails) {
    FakeServices services(inst_.Root());
    services.Start(stPOP3);
    // A script that fails and leaves the service running.
    std::filesystem::create_directories(inst_.Root() + "scripts");
    const std::string script = inst_.Root() + "scripts/service.sh";
    testing::WriteRaw(script, "#!/bin/sh\nexit 1\n");
    ::chmod(script.c_str(), 0755);
    auto object = NewObject();
    // The stop waits for a state that never comes: the shortest wait
    // shows it as well as the program's.
    SetServiceControlWaitMs(100);
    EXPECT_FALSE(Stats(object).Stop("pop3"));
    SetServiceControlWaitMs(kServiceControlWaitMs);
    EXPECT_TRUE(Stats(object).IsRunning("pop3"));
}

// A connection that notes the calls it is asked to send.
class TRecordingToken : public TRemoteToken {
  public:
    std::vector<std::string>* Calls = nullptr;
    std::int32_t Refs = 0;
    void AddRef() override { ++Refs; }
    std::int32_t Release() override { return --Refs; }
    std::int32_t RefCount() const override { return Refs; }
    TVariant CallRemote(std::uint32_t handle, std::string_view method,
                        std::span<const TVariant> args) override {
        std::string line = std::to_string(handle) + " " + std::string(method);
        for (const TVariant& a : args) line += " " + VarToStr(a);
        Calls->push_back(line);
        if (method == "Create") return TVariant("5");
        if (method == "GetProperty") return TVariant("7");
        return TVariant("1");
    }
};

TEST_F(StatisticsObjectTest, BoundObjectsCallTheirTwin) {
    std::vector<std::string> calls;
    auto object = NewObject("CorvaneServer.ServiceObject");
    auto token = TAutoObject::Create<TRecordingToken>();
    token->Calls = &calls;
    Stats(object).SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
    ASSERT_TRUE(Stats(object).IsRemote());

    EXPECT_EQ(VariantToText(CallObject(object, "getproperties", {TVariant("st_client*")})),
              "st_clientout: 7\r\nst_clientin: 7\r\nst_client: 7\r\nst_clientpeak: 7\r\n");
    EXPECT_TRUE(VariantToBool(CallObject(object, "poll", {TVariant("smtp")})));
    EXPECT_TRUE(VariantToBool(CallObject(object, "stop", {TVariant("im")})));
    EXPECT_EQ(VariantToText(CallObject(object, "getsessions", {TVariant("pop3"), TVariant(false)})),
              "1");
    const TStatistics zero{};
    EXPECT_EQ(std::memcmp(&Stats(object).Stats, &zero, sizeof zero), 0);
    object.reset();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         // Whatever ProgID made it, the twin is a statistics object.
                         "0 Create CorvaneServer.StatisticsObject", "5 GetProperty st_clientout",
                         "5 GetProperty st_clientin", "5 GetProperty st_client",
                         "5 GetProperty st_clientpeak", "5 Poll smtp", "5 Stop im",
                         "5 GetSessions pop3 False", "5 Free"}));
}

TEST_F(StatisticsObjectTest, ThroughTheLoopbackEndpoint) {
    FakeServices services(inst_.Root());
    services.Start(stSMTP);
    ASSERT_TRUE(PipeSetStatistics(stSMTP, SampleRecord(), true));
    testing::LoopbackEndpoint endpoint;
    ASSERT_TRUE(endpoint.Opened());
    auto object = NewObject();
    ASSERT_TRUE(endpoint.Bind(object.get()));

    EXPECT_TRUE(VariantToBool(CallObject(object, "isrunning", {TVariant("smtp")})));
    EXPECT_FALSE(VariantToBool(CallObject(object, "isrunning", {TVariant("im")})));
    ASSERT_TRUE(VariantToBool(CallObject(object, "poll", {TVariant("smtp")})));
    EXPECT_EQ(VariantToText(CallObject(object, "getproperties", {TVariant("st_serverout")})),
              "st_serverout: 5242880\r\n");
    EXPECT_EQ(VarToInt(CallObject(object, "getproperty", {TVariant("st_serverconns")})), 77);
    EXPECT_TRUE(VariantToBool(CallObject(object, "reset", {TVariant("smtp")})));
    WriteSessionBlock(services);
    services.ForgetNoted(stSMTP);
    const std::string xml =
        VariantToText(CallObject(object, "getsessions", {TVariant("smtp"), TVariant(true)}));
    EXPECT_NE(xml.find("<item id=\"42\""), std::string::npos) << xml;
    EXPECT_EQ(services.WaitForNoted(stSMTP, 1), std::vector<std::string>{"smtp sessions 0 1"});
    // No service script on the server: the start is refused there.
    EXPECT_FALSE(VariantToBool(CallObject(object, "start", {TVariant("pop3")})));

    auto local = NewObject();
    ASSERT_TRUE(Stats(local).Poll("smtp"));
    EXPECT_EQ(Stats(local).Stats.ServerOut, 0);
    EXPECT_NE(Stats(local).Stats.Time, 0.0);
}

}  // namespace
}  // namespace corvane
