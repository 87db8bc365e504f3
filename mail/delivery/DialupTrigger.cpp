#include "mail/delivery/DialupTrigger.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "core/SettingsUnit.h"
#include "mail/queue/RetrySchedule.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The file time of the newest queue file that triggered the age test.
std::atomic<std::int64_t> lastTriggerTime{0};

bool RequestDialup() {
    if (PipeApiCall(stControl, kDialupRequest, 0, 0)) return true;
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             "The dial-up request could not be sent to the control service", 1);
    return false;
}

}  // namespace

bool MatchDialHeader(std::string_view messageFile) {
    std::ifstream list(ConfigFolder() + "dialheader.dat", std::ios::binary);
    if (!list) return false;
    std::string lines = "\r\n";
    std::string line;
    while (std::getline(list, line)) {
        line = Trim(StripComment(line));
        if (!line.empty()) lines += LowerCase(line) + "\r\n";
    }
    std::ifstream message{std::string(messageFile), std::ios::binary};
    if (!message) return false;
    while (std::getline(message, line)) {
        line = Trim(line);
        if (line.empty()) break;
        if (lines.find("\r\n" + LowerCase(line) + "\r\n") != std::string::npos) return true;
    }
    return false;
}

bool CheckDialupTrigger(std::string_view messageFile, bool force) {
    const TMailServer& s = MailServer();
    bool trigger = force;
    const std::int32_t exceed = s.Config.Extension.C_System_Conn_DialOnDemandExceed;
    if (!trigger && exceed != 0)
        trigger = CountQueueFiles(OutgoingQueuePath(), false) +
                      CountQueueFiles(RetryQueuePath(), false) >=
                  exceed;
    if (!trigger && !messageFile.empty() && s.Config.C_System_Conn_DialOnDemandHeader)
        trigger = MatchDialHeader(messageFile);
    if (!trigger) return false;
    return RequestDialup();
}

void CheckDialupOnAge() {
    const std::int32_t minutes = MailServer().Config.C_System_Conn_UpOlderthan;
    if (minutes == 0) return;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(OutgoingQueuePath(), ec)) {
        if (entry.path().extension() != ".tmp") continue;
        std::error_code timeError;
        const auto time = entry.last_write_time(timeError);
        if (timeError) continue;
        const std::int64_t stamp = time.time_since_epoch().count();
        if (time + std::chrono::minutes(minutes) <= now && stamp > lastTriggerTime.load()) {
            lastTriggerTime.store(stamp);
            RequestDialup();
            return;
        }
    }
}

}  // namespace corvane
