#include "startup/ServerStartup.h"

#include "admin/AdminHooks.h"
#include "config/APIConfiguration.h"
#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "groupware/GroupwareHooks.h"
#include "im/IMService.h"
#include "imap/IMAPHooks.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "sip/RTPRelay.h"
#include "sip/SIPCallLog.h"
#include "sip/SIPCalls.h"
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
    im.SIPDatagram.Set(&HandleSIPDatagram);
    im.SIPConnectionThread.Set(&MakeSIPConnectionThread);
    im.SIPStatistics.Set(&FillSIPStatistics);
    im.SIPSessionList.Set(&AppendSIPSessionList);
    im.SIPClose.Set(&CloseSIPItem);
    SIPServiceSeams().Statistics.Set([] { return &SIPStatistics(); });
    SIPProxySeams().PrimaryNodeHost.Set(&SIPClusterPrimaryHost);
    InstallSIPGatewaySeams();
    InstallRTPRelaySeam();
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
