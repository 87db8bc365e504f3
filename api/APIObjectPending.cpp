// The server operations whose modules are not built yet: each answers
// failure. A module that builds one moves its definition into its own
// source file and deletes it here.
#include "api/APIObject.h"

namespace corvane {

std::int32_t TAPIObject::GetDomainCount() {
    LastError = E_FAILURE;
    return E_FAILURE;
}

std::int32_t TAPIObject::GetDomainIndex(std::string_view) {
    LastError = E_FAILURE;
    return -1;
}

std::string TAPIObject::GetDomain(std::int32_t) {
    return {};
}

bool TAPIObject::DeleteDomain(std::string_view) {
    return false;
}

bool TAPIObject::RenameDomain(std::string_view, std::string_view) {
    return false;
}

TVariant TAPIObject::OpenDomain(std::string_view) {
    return TVariant(std::int32_t{0});
}

TVariant TAPIObject::NewDomain(std::string_view) {
    return TVariant(std::int32_t{0});
}

std::string TAPIObject::GetDomainList() {
    return {};
}

bool TAPIObject::CheckDNS(std::string_view) {
    return false;
}

std::string TAPIObject::UTF8ToIDN(std::string_view) {
    return {};
}

std::string TAPIObject::IDNToUTF8(std::string_view) {
    return {};
}

std::string TAPIObject::GetLocalIPs() {
    return {};
}

TVariant TAPIObject::GetSchedule(const TVariant&) {
    return TVariant(std::int32_t{0});
}

bool TAPIObject::SetSchedule(const TVariant&, const TVariant&) {
    return false;
}

bool TAPIObject::MakePrimaryDomain(std::string_view) {
    return false;
}

void TAPIObject::UpdateConfiguration() {}

void TAPIObject::ReloadServices() {}

void TAPIObject::ConnectNow() {}

bool TAPIObject::SpamIndexNow(std::string_view) {
    return false;
}

void TAPIObject::SpamCompactDB() {}

void TAPIObject::AntiSpamUpdate() {}

void TAPIObject::AntiVirusUpdate() {}

void TAPIObject::ETRNNow(std::int32_t) {}

void TAPIObject::FTPSyncNow(std::int32_t) {}

void TAPIObject::RemoteAccountNow(std::int32_t) {}

void TAPIObject::RemoteServerWatchdogNow() {}

void TAPIObject::TaskEventNow(std::int32_t) {}

std::int32_t TAPIObject::Migration_Finish() {
    return 0;
}

bool TAPIObject::Migration_MigrateMessages(bool, std::string_view, std::string_view,
                                           std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::ParcelLink(std::string_view, std::string_view, std::int32_t, bool,
                            std::string_view) {
    return false;
}

bool TAPIObject::Migration_MigrateMessagesAccounts(bool, std::string_view, std::string_view,
                                                   std::string_view) {
    return false;
}

bool TAPIObject::SIPReferCall(std::string_view, std::string_view, std::string_view) {
    return false;
}

void TAPIObject::PostServiceMessage(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

bool TAPIObject::SMSHTTP(std::string_view, bool) {
    return false;
}

std::string TAPIObject::SOCKSCall(std::string_view, std::string_view, std::string_view,
                                  std::string_view) {
    return {};
}

std::string TAPIObject::SyncPush(std::string_view, std::string_view, std::string_view,
                                 std::string_view) {
    return {};
}

bool TAPIObject::QuarantineAuthorize(std::string_view) {
    return false;
}

bool TAPIObject::QuarantineDelete(std::string_view, std::string_view, std::string_view) {
    return false;
}

std::string TAPIObject::QuarantineList(std::string_view, std::string_view, std::int32_t,
                                       std::int32_t) {
    return {};
}

bool TAPIObject::QuarantineAdd(std::string_view, std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::QuarantineSet(std::string_view, std::string_view, std::string_view) {
    return false;
}

std::string TAPIObject::GLList(std::string_view, std::string_view, std::int32_t, std::int32_t) {
    return {};
}

bool TAPIObject::GLAdd(std::string_view, std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::GLSet(std::string_view, std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::GLDelete(std::string_view, std::string_view, std::string_view) {
    return false;
}

std::string TAPIObject::GetUserStatistics(std::string_view, std::string_view, std::string_view) {
    return {};
}

std::string TAPIObject::GetUserStatisticsDays(std::string_view, std::string_view,
                                              std::string_view) {
    return {};
}

bool TAPIObject::BackupConfig(std::string_view) {
    return false;
}

bool TAPIObject::RestoreConfig(std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::CreateTables(std::int32_t, std::string_view) {
    return false;
}

bool TAPIObject::DropTables(std::int32_t) {
    return false;
}

bool TAPIObject::CheckDBConnection(std::string_view) {
    return false;
}

bool TAPIObject::MigrateDatabase(std::string_view, std::string_view, std::string_view,
                                 std::int32_t) {
    return false;
}

bool TAPIObject::ConvertStorage(bool) {
    return false;
}

bool TAPIObject::DeleteFiles(std::string_view, std::string_view, bool, std::int32_t) {
    return false;
}

std::string TAPIObject::GetFolderList(std::string_view, bool) {
    return {};
}

std::string TAPIObject::GetFileList(std::string_view, bool) {
    return {};
}

std::string TAPIObject::GetMessageContent(std::string_view, std::string_view, std::int32_t,
                                          std::int32_t) {
    return {};
}

bool TAPIObject::Base64FileEncode(std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::DoLog(std::int32_t, std::int32_t, std::string_view, std::string_view,
                       std::string_view) {
    return false;
}

std::string TAPIObject::GetLogRecords(std::int32_t, std::int32_t, std::string_view, bool) {
    return {};
}

bool TAPIObject::MoveFileWithUpdate(std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::CopyFileWithUpdate(std::string_view, std::string_view, bool) {
    return false;
}

bool TAPIObject::DeleteFileWithUpdate(std::string_view) {
    return false;
}

bool TAPIObject::CacheFileWithUpdate(std::string_view) {
    return false;
}

bool TAPIObject::MoveDirWithUpdate(std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::CopyDirRecWithUpdate(std::string_view, std::string_view) {
    return false;
}

bool TAPIObject::DeleteDirRecWithUpdate(std::string_view) {
    return false;
}

bool TAPIObject::CacheDirWithUpdate(std::string_view) {
    return false;
}

std::string TAPIObject::CryptData(std::string_view, std::string_view, std::string_view, bool) {
    return {};
}

std::string TAPIObject::ManageConfig(std::string_view, std::string_view, std::string_view) {
    return {};
}

}  // namespace corvane
