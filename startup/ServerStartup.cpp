#include "startup/ServerStartup.h"

#include "admin/AdminHooks.h"
#include "config/APIConfiguration.h"
#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "groupware/GroupwareHooks.h"
#include "imap/IMAPHooks.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "smtp/SMTPHooks.h"
#include "store/DBRoutineTable.h"

namespace corvane {

namespace {

// The hooks of every layer, installed once per process: each layer's
// installer puts those of the layers below it in place first.
void InitComponentUnits() {
    InstallAdminHooks();
    InstallGroupwareHooks();
    InstallSMTPHooks();
    InstallIMAPHooks();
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
