#include "mail/queue/PendingRecipients.h"

#include <string>

#include "core/AtomicFile.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

bool WritePendingRecipientsFile(const TSMTPConnection& conn, std::string_view fileName) {
    const std::string text =
        std::to_string(conn.RecipientCount) + "\r\n" + conn.Recipients + "\r\n";
    return ReplaceFileAtomic(std::string(fileName) + ".dat", text);
}

bool ReadPendingRecipientsFile(TSMTPConnection& conn, std::string_view fileName) {
    const std::string name = std::string(fileName) + ".dat";
    if (!FileExists(name)) return false;
    const std::string text = LoadFileToString(name, true);
    const std::size_t eol = text.find('\n');
    const std::string first = Trim(std::string_view(text).substr(0, eol));
    std::string second;
    if (eol != std::string::npos) {
        const std::string_view rest = std::string_view(text).substr(eol + 1);
        second = Trim(rest.substr(0, rest.find('\n')));
    }
    const std::int32_t count = StrToNum(first);
    conn.RecipientCount = static_cast<std::uint16_t>(count < 0 ? 0 : count > 65535 ? 65535 : count);
    conn.Recipients = second;
    // LoadFileToString deletes it after reading; make sure it is gone also
    // when it could not be read.
    RemoveFile(name);
    return true;
}

}  // namespace corvane
