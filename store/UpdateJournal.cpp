/*
 * Appends one record to a domain's journal file, resolving the folder from the domain index first.
 * The file is opened with the record size as its unit, so its size is also the position of the
 * next record.
 */
#include "store/UpdateJournal.h"

#include <string>

#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"
#include "store/DomainUnit.h"

namespace corvane {

bool AppendAccountUpdate(TUserUpdate kind, std::int32_t domainIndex, std::int32_t value) {
    // An index outside the table gives no name; the journal of the
    // configuration folder itself is never written.
    const std::string domain = GetDomainName(domainIndex);
    if (!IsSafeFolderName(domain)) return false;
    const std::string path = ConfigFolder() + domain + "/" + std::string(kUpdateJournalFileName);

    TBinaryFile file;
    file.Assign(path);
    // Rewrite starts an empty file, so an existing journal has to go through Reset to keep its
    // records.
    const bool opened = FileExists(path) ? file.Reset(sizeof(TUpdateUser), fmOpenReadWrite)
                                         : file.Rewrite(sizeof(TUpdateUser));
    if (!opened) return false;
    const TUpdateUser record{kind, {0, 0, 0}, value};
    std::int32_t written = 0;
    const std::int64_t count = file.FileSize();
    const bool ok =
        count >= 0 && file.Seek(count) && file.BlockWrite(&record, 1, written) && written == 1;
    // Close stands first so that it runs even after a failed write.
    return file.Close() && ok;
}

}  // namespace corvane
