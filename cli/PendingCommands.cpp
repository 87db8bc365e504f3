// The object handlers that this build does not offer yet. Each answers
// with CommandNotAvailable; a handler that is built moves to its own
// module and leaves this file.
#include "cli/CommandHandlers.h"

namespace corvane {

void RemoteAccountCommand(TMailAdm& program, TProcessItem, const std::string&, std::int32_t) {
    CommandNotAvailable(program, "remoteaccount");
}

void DomainCommand(TMailAdm& program, TProcessItem, const std::string&, std::int32_t) {
    CommandNotAvailable(program, "domain");
}

void TablesCommand(TMailAdm& program, TProcessItem, std::int32_t, const std::string&) {
    CommandNotAvailable(program, "tables");
}

void UserStatisticsCommand(TMailAdm& program, const std::string&, const std::string&,
                           const std::string&) {
    CommandNotAvailable(program, "userstatistics");
}

void BackupCommand(TMailAdm& program, TProcessItem, const std::string&, std::int32_t) {
    CommandNotAvailable(program, "backup");
}

void StorageCommand(TMailAdm& program, TProcessItem, const std::string&, std::int32_t) {
    CommandNotAvailable(program, "storage");
}

void BatchCommand(TMailAdm& program, const std::string&, const std::string&) {
    CommandNotAvailable(program, "batch");
}

void SearchCommand(TMailAdm& program, const std::string&) {
    CommandNotAvailable(program, "search");
}

void UpgradeCommand(TMailAdm& program, const std::string&) {
    CommandNotAvailable(program, "upgrade");
}

}  // namespace corvane
