#include "startup/ServerStartup.h"

#include "admin/AdminHooks.h"
#include "admin/IMMessage.h"
#include "config/APIConfiguration.h"
#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "groupware/GroupwareHooks.h"
#include "im/IMDelivery.h"
#include "im/IMHooks.h"
#include "im/IMMessages.h"
#include "im/IMPipeCalls.h"
#include "im/IMService.h"
#include "imap/IMAPHooks.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "sip/RTPRelay.h"
#include "sip/SIPCallLog.h"
#include "sip/SIPCalls.h"
#include "sip/SIPDialer.h"
#include "sip/SIPGateways.h"
#include "sip/SIPRules.h"
#include "sip/SIPServices.h"
#include "smtp/SMTPHooks.h"
#include "store/DBRoutineTable.h"
#include "web/WebHooks.h"

namespace corvane {

namespace {

// The seams between the IM and the SIP side of the IM and SIP daemon,
// each filled from the other side.
void InstallIMSIPSeams() {
    TIMSIPSeams& im = IMSIPSeams();
    im.StartSIPServices.Set(&StartSIPServices);
    im.RunSIPHousekeeping.Set(&RunSIPHousekeeping);
    im.SIPDatagram.Set(&QueueSIPDatagram);
    im.SIPListenersClosed.Set(&StopSIPDatagramWorkers);
    im.SIPConnectionThread.Set(&MakeSIPConnectionThread);
    im.SIPStatistics.Set(&FillSIPStatistics);
    im.SIPSessionList.Set(&AppendSIPSessionList);
    im.SIPClose.Set(&CloseSIPItem);
    SIPServiceSeams().Statistics.Set([] { return &SIPStatistics(); });
    SIPProxySeams().PrimaryNodeHost.Set(&SIPClusterPrimaryHost);
    // The call dialer's handler of the answers to the server's own
    // requests goes first: the gateways' takes theirs and passes the rest
    // on to it.
    InstallSIPDialerSeams();
    SIPReferCallHook().Set(
        [](std::string_view caller, std::string_view callee, std::string_view phone) {
            return std::string(SIPReferCalls().StartReferCall(caller, callee, phone) ? "1" : "0");
        });
    InstallSIPGatewaySeams();
    InstallRTPRelaySeam();
}

// The instant messages of mail delivery and of the administration's IM
// message object, in every program (outside the IM daemon they go to it
// through pipe call 4111).
void InstallIMMessageHooks() {
    InstallIMHooks();
    IMReadLastValueHook().Set([](std::string_view address, std::string& user, std::string& imFolder,
                                 std::int32_t& lastValue) {
        TUserSetting account;
        std::string lastFile;
        const bool found = ReadIMLastValue(address, account, lastFile, lastValue);
        user = found ? GetField(account.Aliases.view(), 0, ';') : std::string();
        imFolder = found ? GetIMFolder(account) : std::string();
        return found;
    });
    IMSendMessageHook().Set([](const TIMMessageData& m) {
        return SendIMMessage(m.From, m.To, m.Subject, m.Body, m.Type, m.Tags, m.ElementName,
                             m.Attributes);
    });
}

// The proxy's call logs and SIP rules with their dial codes.
void InstallSIPRuleSeams() {
    InstallSIPCallLogSeams();
    InstallSIPRulesSeams();
}

// The hooks of every layer, installed once per process: each layer's
// installer puts those of the layers below it in place first.
void InitComponentUnits() {
    InstallAdminHooks();
    InstallGroupwareHooks();
    InstallSMTPHooks();
    InstallIMMessageHooks();
    InstallIMAPHooks();
    InstallIMSIPSeams();
    InstallSIPRuleSeams();
    InstallWebHooks();
}

}  // namespace

bool InitServerProcess(std::string_view installFolder, bool mustExist) {
    InitOSLayer();
    CreateGlobalLocks(true);
    InitComponentUnits();
    {
        TGlobalLockGuard standardLock(tlStandard);
        if (!installFolder.empty()) SetInstallFolder(installFolder);
        InitServerPaths();
    }
    return LoadSettings(mustExist, false, true);
}

void InitAdministrationProcess() {
    InitOSLayer();
    CreateGlobalLocks(true);
    InitComponentUnits();
}

void DoneAdministrationProcess() {
    DoneAPIConfiguration();
    DoneServerProcess();
}

void DoneServerProcess() {
    ReleaseDBRoutineTable();
    SetLoggingProc(nullptr);
    CreateGlobalLocks(false);
}

}  // namespace corvane
