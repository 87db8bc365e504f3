#include "mail/antivirus/AntiVirusSeams.h"

namespace corvane {

TAVScanFileHook& AVScanFileHook() {
    static TAVScanFileHook hook;
    return hook;
}

TAVRepairFileHook& AVRepairFileHook() {
    static TAVRepairFileHook hook;
    return hook;
}

TRemoveInfectedAttachmentsHook& RemoveInfectedAttachmentsHook() {
    static TRemoveInfectedAttachmentsHook hook;
    return hook;
}

TSendVirusNotificationsHook& SendVirusNotificationsHook() {
    static TSendVirusNotificationsHook hook;
    return hook;
}

}  // namespace corvane
