/*
 * Keeps the hooks in function-local statics, built on first call, so even another file's static
 * initialiser can set them.
 */
#include "mail/imap/GWFolderSeams.h"

namespace corvane {

TGWFolderSeams& GWFolderSeams() {
    static TGWFolderSeams seams;
    return seams;
}

TSendACLNotificationHook& SendACLNotificationHook() {
    static TSendACLNotificationHook hook;
    return hook;
}

void ResetGWFolderSeams() {
    SendACLNotificationHook().Reset();
    TGWFolderSeams& s = GWFolderSeams();
    // A hook added to the struct stays set unless it is also reset here.
    s.GetGWMailboxInfo.Reset();
    s.ListGWFolders.Reset();
    s.GetGWFolderItems.Reset();
    s.DeleteGWFolderItem.Reset();
    s.GetGWFolderRightList.Reset();
    s.GetGWGroupAccessRights.Reset();
    s.SetGWFolderRight.Reset();
}

}  // namespace corvane
