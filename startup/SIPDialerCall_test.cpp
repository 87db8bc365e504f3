// Click-to-call from the administration side: the text call "SIPReferCall"
// of the landed pipe client reaches the call dialer through the hook that
// the start-up wiring fills. This process stands in for the IM and SIP
// daemon: the hooks of every layer installed as in every program, the SIP
// UDP listener on loopback, and a pipe server whose request-4111 handler
// hands "SIPReferCall" to the hook. sipp plays the user's phone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/ServerTriggers.h"
#include "core/MailServerRecord.h"
#include "core/testing/CoreTestSupport.h"
#include "im/IMPipeCalls.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/socket/ServerSocket.h"
#include "sip/SIPDialer.h"
#include "sip/SIPTransport.h"
#include "sip/testing/SIPDialerPhone.h"
#include "sip/testing/SIPTestListener.h"
#include "startup/ServerStartup.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

class SIPDialerCallTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        install_ = new testing::CoreInstallation();
        InitAdministrationProcess();
        MailServer().Config.DomainListConverted = 1;
        AddDomainToTable("sip.test", 1);
        SaveDomainConfig(testing::MakeDomainConfig(), FindDomainIndex("sip.test", true), true, "");
        testing::WriteDialerTestAccounts();
        sipPort_ = testing::OpenDialerTestListener(udp_);
        ASSERT_NE(sipPort_, 0);

        // The daemon's pipe with its own 4111 handler, which hands
        // "SIPReferCall" to the dialer's hook.
        pipeDir_ = new testing::TempDir();
        savedPipeFolder_ = PipeFolderHook().Get();
        PipeFolderHook().Set([f = pipeDir_->Folder()] { return f; });
        ResetPipePath();
        savedService_ = RunningServiceType();
        SetRunningServiceType(stIM);
        PipeTextProcedure(kPipeIMCall)->Set(HandleIMPipeCall);
        ASSERT_TRUE(StartPipeServer());
        ASSERT_TRUE(testing::Eventually([] { return PipeServerListening(); }));
    }
    static void TearDownTestSuite() {
        StopPipeServer();
        PipeTextProcedure(kPipeIMCall)->Reset();
        SetRunningServiceType(savedService_);
        PipeFolderHook().Set(savedPipeFolder_);
        ResetPipePath();
        SetSIPUDPSocket(nullptr);
        udp_.Close();
        delete pipeDir_;
        delete install_;
    }

    static testing::CoreInstallation* install_;
    static testing::TempDir* pipeDir_;
    static std::function<std::string()> savedPipeFolder_;
    static TServerSocket udp_;
    static int sipPort_;
    static TServiceType savedService_;
};

testing::CoreInstallation* SIPDialerCallTest::install_ = nullptr;
std::function<std::string()> SIPDialerCallTest::savedPipeFolder_;
testing::TempDir* SIPDialerCallTest::pipeDir_ = nullptr;
TServerSocket SIPDialerCallTest::udp_;
int SIPDialerCallTest::sipPort_ = 0;
TServiceType SIPDialerCallTest::savedService_ = stNone;

// The call runs INVITE, 200, ACK, REFER, 202, NOTIFY (100, then 200) and
// BYE at the phone, in that order.
TEST_F(SIPDialerCallTest, ReferCallRingsThePhoneAndTransfers) {
    testing::TempDir dir;
    const int phone = testing::FreeLoopbackPort();
    auto sipp = testing::StartSippPhone(dir, testing::kSippReferredPhone, phone);
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(phone); }, 10000));
    testing::RegisterTestPhone("ann", "sip.test", phone);
    EXPECT_TRUE(ServerTriggers::SIPReferCall("ann@sip.test", "tel:123", ""));
    EXPECT_EQ(sipp->Wait(30000), 0)
        << testing::ReadRaw(dir.File("sipp.out")) << testing::ReadRaw(dir.File("msg.log"));
    testing::UnregisterTestPhone("ann@sip.test");
}

// The reply is "0" (false) for a caller of another domain and for a local
// user without a registration, and no phone rings.
TEST_F(SIPDialerCallTest, CallersOutsideOrUnregisteredAreRefused) {
    testing::UdpReceiver phone;
    testing::RegisterTestPhone("ann", "sip.test", phone.Port());
    const std::string given = "desk@127.0.0.1:" + std::to_string(phone.Port());
    for (const char* caller : {"eve@elsewhere.test", "bob@sip.test"}) {
        EXPECT_FALSE(ServerTriggers::SIPReferCall(caller, "123", given)) << caller;
        EXPECT_EQ(phone.Receive(300), "") << caller;
    }
    testing::UnregisterTestPhone("ann@sip.test");
}

}  // namespace
}  // namespace corvane
