/*
 * Reads the account file as a run of fixed-size records, gives each a heap object with fresh
 * scheduler state, and formats the one-line session summary.
 */
#include "mail/remote/RemoteAccountList.h"

#include <cstring>

#include "core/DataModel.h"
#include "core/MailServerRecord.h"
#include "platform/os/WholeFile.h"

namespace corvane {

void LoadRemoteAccountList(TRemoteAccountList& list) {
    list.clear();
    const std::string data = LoadFileToString(RemoteConfigFileName());
    // The bound tests the end of the record, so a tail shorter than one record is not copied.
    for (std::size_t at = 0; at + kRemoteConfigSize <= data.size(); at += kRemoteConfigSize) {
        auto account = std::make_unique<TRemoteAccount>();
        std::memcpy(&account->Config, data.data() + at, kRemoteConfigSize);
        ScrambleBuffer(&account->Config, static_cast<std::uint32_t>(kRemoteConfigSize), 0);
        // Must follow the unscrambling, because the count has no meaning before it.
        if (account->Config.Schedule.Count == 0)
            account->Config.Schedule = MailServer().C_System_Conn_GlobalSchedule;
        list.push_back(std::move(account));
    }
}

std::string FormatRemoteStatsLine(std::string_view name, std::int32_t count, std::int64_t size,
                                  std::string_view text, TDateTime elapsed) {
    std::string line = "*** " + std::string(name) + " " + std::to_string(count) + " " +
                       std::to_string(size) + " " + FormatDateTime("hh:nn:ss", elapsed) + " " +
                       std::string(text);
    // The cut falls on the end of the line, so a very long name pushes out the numbers and the
    // text.
    if (line.size() > 255) line.resize(255);
    return line;
}

}  // namespace corvane
