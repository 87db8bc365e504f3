// The late-bound entry of the server object: the method table of
// TAPIObject, every method name a script host or a remote caller can call
// on it, with the conversion of its arguments and of its result, and the
// name each method is sent under to a remote server.
#pragma once

#include <string_view>

#include "admin/APIObject.h"
#include "admin/AutoObject.h"

namespace corvane {

// Runs Method (any case) on Object: Result := the integer 0, then the
// method of that name with its arguments converted (text, 32-bit integer or
// Boolean, by position; a missing argument reads as '', 0 or false), and
// its result stored as a Boolean, an integer, a text or the method's own
// value; Done answers true. An unknown name leaves 0; an exception inside
// leaves Result as it stood. Never raises.
void DispatchAPIObject(TAPIObject& object, std::string_view method,
                       std::span<const TVariant> arguments, TVariant& result);

// The rows in the order the dispatcher compares them (the base's
// "LastErr" first). Init is sent to a remote server but not dispatched.
constexpr auto TAPIObject::MethodRows() {
    using T = TAPIObject;
    // clang-format off
    return JoinRows(TRemoteAutoObject::MethodRows(), PropertyRows<T>(), MethodList(
        Method<&T::GetDomainCount>("GetDomainCount"),
        Method<&T::GetDomainIndex>("GetDomainIndex"),
        Method<&T::GetDomain>("GetDomain"),
        MethodTrue<&T::Done>("Done"),
        Method<&T::Save>("Save"),
        Method<&T::GetUserStatistics>("GetUserStatistics"),
        Method<&T::GetUserStatisticsDays>("GetUserStatisticsDays"),
        Method<&T::UpdateConfiguration>("UpdateConfiguration"),
        Method<&T::ReloadServices>("ReloadServices"),
        Method<&T::BackupConfig>("BackupConfig"),
        Method<&T::RestoreConfig>("RestoreConfig"),
        Method<&T::DeleteDomain>("DeleteDomain"),
        Method<&T::RenameDomain>("RenameDomain"),
        Method<&T::OpenDomain>("OpenDomain"),
        Method<&T::NewDomain>("NewDomain"),
        Method<&T::CreateTables>("CreateTables"),
        Method<&T::DropTables>("DropTables"),
        Method<&T::GetDomainList>("GetDomainList"),
        Method<&T::ConnectNow>("ConnectNow"),
        Method<&T::SpamIndexNow>("SpamIndexNow"),
        Method<&T::SpamCompactDB>("SpamCompactDB"),
        Method<&T::AntiSpamUpdate>("AntiSpamUpdate"),
        Method<&T::AntiVirusUpdate>("AntiVirusUpdate"),
        Method<&T::ETRNNow>("ETRNNow"),
        Method<&T::FTPSyncNow>("FTPSyncNow"),
        Method<&T::RemoteAccountNow>("RemoteAccountNow"),
        Method<&T::RemoteServerWatchdogNow>("RemoteServerWatchdogNow"),
        Method<&T::TaskEventNow>("TaskEventNow"),
        Method<&T::CheckDBConnection>("CheckDBConnection"),
        Method<&T::CheckDNS>("CheckDNSServer"),
        Method<&T::Migration_Finish>("Migration_Finish"),
        Method<&T::Migration_MigrateMessages>("Migration_MigrateMessages"),
        Method<&T::ParcelLink>("ParcelLink"),
        Method<&T::Migration_MigrateMessagesAccounts>("Migration_MigrateMessagesAccounts"),
        Method<&T::UTF8ToIDN>("UTF8ToIDN"),
        Method<&T::IDNToUTF8>("IDNToUTF8"),
        Method<&T::GetLocalIPs>("GetLocalIPs"),
        Method<&T::GetSchedule>("GetSchedule"),
        Method<&T::SetSchedule>("SetSchedule"),
        Method<&T::QuarantineAuthorize>("QuarantineAuthorize"),
        Method<&T::QuarantineDelete>("QuarantineDelete"),
        Method<&T::QuarantineList>("QuarantineList"),
        Method<&T::QuarantineAdd>("QuarantineAdd"),
        Method<&T::QuarantineSet>("QuarantineSet"),
        Method<&T::GLList>("GLList"),
        Method<&T::GLAdd>("GLAdd"),
        Method<&T::GLSet>("GLSet"),
        Method<&T::GLDelete>("GLDelete"),
        Method<&T::DeleteFiles>("DeleteFiles"),
        Method<&T::GetFolderList>("GetFolderList"),
        Method<&T::GetFileList>("GetFileList"),
        Method<&T::GetMessageContent>("GetMessageContent"),
        Method<&T::SIPReferCall>("SIPReferCall"),
        Method<&T::ProcessUpgradeTasks>("ProcessUpgradeTasks"),
        Method<&T::PostServiceMessage>("PostServiceMessage"),
        Method<&T::MakePrimaryDomain>("MakePrimaryDomain"),
        Method<&T::MigrateDatabase>("MigrateDatabase"),
        Method<&T::ConvertStorage>("ConvertStorage"),
        Method<&T::Base64FileEncode>("Base64FileEncode"),
        Method<&T::SMSHTTP>("SMSHTTP"),
        Method<&T::SOCKSCall>("SOCKSCall"),
        Method<&T::SyncPush>("SyncPush"),
        Method<&T::CryptData>("CryptData"),
        Method<&T::DoLog>("DoLog"),
        Method<&T::GetLogRecords>("GetLogRecords"),
        Method<&T::ManageConfig>("ManageConfig"),
        Method<&T::MoveFileWithUpdate>("MoveFileWithUpdate"),
        Method<&T::CopyFileWithUpdate>("CopyFileWithUpdate"),
        Method<&T::DeleteFileWithUpdate>("DeleteFileWithUpdate"),
        Method<&T::CacheFileWithUpdate>("CacheFileWithUpdate"),
        Method<&T::MoveDirWithUpdate>("MoveDirWithUpdate"),
        Method<&T::CopyDirRecWithUpdate>("CopyDirRecWithUpdate"),
        Method<&T::DeleteDirRecWithUpdate>("DeleteDirRecWithUpdate"),
        Method<&T::CacheDirWithUpdate>("CacheDirWithUpdate"),
        RemoteOnly<&T::Init>("Init")));
    // clang-format on
}

}  // namespace corvane
