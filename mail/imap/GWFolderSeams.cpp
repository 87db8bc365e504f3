#include "mail/imap/GWFolderSeams.h"

namespace corvane {

TGWFolderSeams& GWFolderSeams() {
    static TGWFolderSeams seams;
    return seams;
}

void ResetGWFolderSeams() {
    TGWFolderSeams& s = GWFolderSeams();
    s.GetGWMailboxInfo.Reset();
    s.ListGWFolders.Reset();
    s.GetGWFolderItems.Reset();
    s.DeleteGWFolderItem.Reset();
    s.GetGWFolderRightList.Reset();
    s.GetGWGroupAccessRights.Reset();
    s.SetGWFolderRight.Reset();
}

}  // namespace corvane
