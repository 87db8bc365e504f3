// The remote accounts of the POP3 and IMAP service: the records of
// remote.cfg with the scheduler's state beside each, as the service holds
// them between two configuration loads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/TObject.h"
#include "store/RemoteAccounts.h"

namespace corvane {

// The purpose of a download session (one byte): an ordinary remote
// account, a credentials check only, or one of the three phases of an
// account migration.
enum TMigrateConnection : std::uint8_t { mcNone, mcAuth, mcMigrate, mcFinish, mcMigrateMessages };

// One remote account and its download state.
class TRemoteAccount : public TObject {
  public:
    TRemoteConfig Config{};
    TDateTime LastRun = 0;  // when its last download started; 0 never
    bool RunNow = false;    // a download was asked for (service message 1280/1)
    bool Running = false;   // a download thread serves it now
    // A problem notice went out and no good session has followed since.
    bool ProblemNotified = false;
};

using TRemoteAccountList = std::vector<std::unique_ptr<TRemoteAccount>>;

// Reads remote.cfg of the configuration folder into List (emptied first):
// every whole record, unscrambled, each with a fresh state; a record whose
// schedule has no entries gets the global schedule of the settings
// (C_System_Conn_GlobalSchedule). A missing or unreadable file leaves List
// empty; a short last record is left out. The caller holds tlStandard.
void LoadRemoteAccountList(TRemoteAccountList& list);

// The summary line of a POP3 session or a download: "*** " + Name + " " +
// Count + " " + Size + " " + Elapsed as hh:nn:ss + " " + Text, cut to 255
// characters.
std::string FormatRemoteStatsLine(std::string_view name, std::int32_t count, std::int64_t size,
                                  std::string_view text, TDateTime elapsed);

}  // namespace corvane
