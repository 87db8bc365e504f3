// The server object's service triggers, server calls, database tables,
// storage, backup and user statistics: one remote call of the method's name
// when bound to a token, else the local work of api/ServerTriggers and
// api/ServerTables.
#include "admin/APIObject.h"
#include "admin/ObjectVariant.h"
#include "admin/ServerDispatch.h"
#include "admin/ServerTables.h"
#include "admin/ServerTriggers.h"
#include "config/APIConstants.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Triggers

bool TAPIObject::UpdateConfiguration() {
    if (Token) return RemoteMethod<&TAPIObject::UpdateConfiguration>();
    LastError = S_OK;
    return ServerTriggers::UpdateConfiguration();
}

bool TAPIObject::ReloadServices() {
    if (Token) return RemoteMethod<&TAPIObject::ReloadServices>();
    LastError = S_OK;
    return ServerTriggers::ReloadServices();
}

bool TAPIObject::ConnectNow() {
    if (Token) return RemoteMethod<&TAPIObject::ConnectNow>();
    return ServerTriggers::ConnectNow();
}

bool TAPIObject::SpamCompactDB() {
    if (Token) return RemoteMethod<&TAPIObject::SpamCompactDB>();
    return ServerTriggers::SpamCompactDB();
}

bool TAPIObject::AntiSpamUpdate() {
    if (Token) return RemoteMethod<&TAPIObject::AntiSpamUpdate>();
    return ServerTriggers::AntiSpamUpdate();
}

bool TAPIObject::AntiVirusUpdate() {
    if (Token) return RemoteMethod<&TAPIObject::AntiVirusUpdate>();
    return ServerTriggers::AntiVirusUpdate();
}

bool TAPIObject::ETRNNow(std::int32_t index) {
    if (Token) return RemoteMethod<&TAPIObject::ETRNNow>(index);
    return ServerTriggers::ETRNNow(index);
}

bool TAPIObject::FTPSyncNow(std::int32_t index) {
    if (Token) return RemoteMethod<&TAPIObject::FTPSyncNow>(index);
    return ServerTriggers::FTPSyncNow(index);
}

bool TAPIObject::RemoteAccountNow(std::int32_t index) {
    if (Token) return RemoteMethod<&TAPIObject::RemoteAccountNow>(index);
    return ServerTriggers::RemoteAccountNow(index);
}

bool TAPIObject::RemoteServerWatchdogNow() {
    if (Token) return RemoteMethod<&TAPIObject::RemoteServerWatchdogNow>();
    return ServerTriggers::RemoteServerWatchdogNow();
}

bool TAPIObject::TaskEventNow(std::int32_t index) {
    if (Token) return RemoteMethod<&TAPIObject::TaskEventNow>(index);
    return ServerTriggers::TaskEventNow(index);
}

bool TAPIObject::PostServiceMessage(std::int32_t service, std::int32_t msg, std::int32_t wParam,
                                    std::int32_t lParam) {
    if (Token) return RemoteMethod<&TAPIObject::PostServiceMessage>(service, msg, wParam, lParam);
    return ServerTriggers::PostServiceMessage(service, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Server calls

bool TAPIObject::SpamIndexNow(std::string_view address) {
    if (Token) return RemoteMethod<&TAPIObject::SpamIndexNow>(address);
    std::int32_t code = E_FAILURE;
    const bool ok = ServerTriggers::SpamIndexNow(address, code);
    LastError = code;
    return ok;
}

bool TAPIObject::SIPReferCall(std::string_view a, std::string_view b, std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::SIPReferCall>(a, b, c);
    return ServerTriggers::SIPReferCall(a, b, c);
}

bool TAPIObject::ProcessUpgradeTasks(std::string_view oldVersion) {
    if (Token) return RemoteMethod<&TAPIObject::ProcessUpgradeTasks>(oldVersion);
    return ServerTriggers::ProcessUpgradeTasks(oldVersion);
}

bool TAPIObject::SMSHTTP(std::string_view a, bool b) {
    if (Token) return RemoteMethod<&TAPIObject::SMSHTTP>(a, b);
    return ServerTriggers::SMSHTTP(a, b);
}

std::string TAPIObject::SOCKSCall(std::string_view a, std::string_view b, std::string_view c,
                                  std::string_view d) {
    if (Token) return RemoteMethod<&TAPIObject::SOCKSCall>(a, b, c, d);
    return ServerTriggers::SOCKSCall(a, b, c, d);
}

std::string TAPIObject::SyncPush(std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d) {
    if (Token) return RemoteMethod<&TAPIObject::SyncPush>(a, b, c, d);
    return ServerTriggers::SyncPush(a, b, c, d);
}

bool TAPIObject::Migration_MigrateMessages(bool a, std::string_view b, std::string_view c,
                                           std::string_view d, std::string_view e) {
    if (Token) return RemoteMethod<&TAPIObject::Migration_MigrateMessages>(a, b, c, d, e);
    return ServerTriggers::Migration_MigrateMessages(a, b, c, d, e);
}

bool TAPIObject::Migration_MigrateMessagesAccounts(bool a, std::string_view b, std::string_view c,
                                                   std::string_view d) {
    if (Token) return RemoteMethod<&TAPIObject::Migration_MigrateMessagesAccounts>(a, b, c, d);
    return ServerTriggers::Migration_MigrateMessagesAccounts(a, b, c, d);
}

std::int32_t TAPIObject::Migration_Finish() {
    if (Token) return RemoteMethod<&TAPIObject::Migration_Finish>();
    return ServerTriggers::Migration_Finish();
}

bool TAPIObject::ParcelLink(std::string_view a, std::string_view b, std::int32_t c, bool d,
                            std::string_view e) {
    if (Token) return RemoteMethod<&TAPIObject::ParcelLink>(a, b, c, d, e);
    return ServerTriggers::ParcelLink(a, b, c, d, e);
}

// ---------------------------------------------------------------------------
// Database tables, storage, backup and user statistics

bool TAPIObject::CreateTables(std::int32_t kind, std::string_view connection) {
    if (Token) return RemoteMethod<&TAPIObject::CreateTables>(kind, connection);
    return ServerTables::CreateTables(kind, connection);
}

bool TAPIObject::DropTables(std::int32_t kind) {
    if (Token) return RemoteMethod<&TAPIObject::DropTables>(kind);
    return ServerTables::DropTables(kind);
}

bool TAPIObject::CheckDBConnection(std::string_view connection) {
    if (Token) return RemoteMethod<&TAPIObject::CheckDBConnection>(connection);
    return ServerTables::CheckDBConnection(connection);
}

bool TAPIObject::MigrateDatabase(std::string_view a, std::string_view b, std::string_view c,
                                 std::int32_t d) {
    if (Token) return RemoteMethod<&TAPIObject::MigrateDatabase>(a, b, c, d);
    return ServerTables::MigrateDatabase(a, b, c, d);
}

bool TAPIObject::ConvertStorage(bool toDatabase) {
    if (Token) return RemoteMethod<&TAPIObject::ConvertStorage>(toDatabase);
    return ServerTables::ConvertStorage(toDatabase);
}

bool TAPIObject::BackupConfig(std::string_view archive) {
    if (Token) return RemoteMethod<&TAPIObject::BackupConfig>(archive);
    std::int32_t code = E_FAILURE;
    const bool ok = ServerTables::BackupConfig(archive, code);
    LastError = code;
    return ok;
}

bool TAPIObject::RestoreConfig(std::string_view archive, std::string_view second) {
    // The password travels too, so the remote restore opens the archive
    // with it.
    if (Token) return RemoteMethod<&TAPIObject::RestoreConfig>(archive, second);
    std::int32_t code = E_FAILURE;
    const bool ok = ServerTables::RestoreConfig(archive, second, code);
    LastError = code;
    return ok;
}

std::string TAPIObject::GetUserStatistics(std::string_view a, std::string_view b,
                                          std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::GetUserStatistics>(a, b, c);
    return ServerTables::GetUserStatistics(a, b, c);
}

std::string TAPIObject::GetUserStatisticsDays(std::string_view a, std::string_view b,
                                              std::string_view c) {
    if (Token) return RemoteMethod<&TAPIObject::GetUserStatisticsDays>(a, b, c);
    return ServerTables::GetUserStatisticsDays(a, b, c);
}

}  // namespace corvane
