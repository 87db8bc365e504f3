#include "admin/ServerDispatch.h"

#include "admin/APIObject.h"

namespace corvane {

void DispatchAPIObject(TAPIObject& object, std::string_view method,
                       std::span<const TVariant> arguments, TVariant& result) {
    // TAutoObject::Dispatch sets the result to 0, lower-cases the name and
    // catches what a method raises; it ends in TAPIObject::DispatchMethod.
    object.Dispatch(method, arguments, result);
}

void TAPIObject::DispatchMethod(std::string_view n, const TDispatchArgs& a, TVariant& r) {
    // Argument readers by position, and the result kinds of the rows.
    const auto T = [&](std::size_t i) { return a.Text(i); };
    const auto I = [&](std::size_t i) { return a.Int(i); };
    const auto B = [&](std::size_t i) { return a.Bool(i); };
    const auto V = [&](std::size_t i) -> const TVariant& { return a.Value(i); };
    const auto Bool = [&](bool b) { r = TVariant(b); };
    const auto Int = [&](std::int32_t i) { r = TVariant(i); };
    const auto Text = [&](std::string s) { r = TVariant(std::move(s)); };
    const auto True = [&] { r = TVariant(true); };

    // clang-format off
    if (n == "getproperty") r = GetProperty(V(0));
    else if (n == "getproperties") Text(GetProperties(T(0)));
    else if (n == "setproperty") Bool(SetProperty(V(0), V(1)));
    else if (n == "getdomaincount") Int(GetDomainCount());
    else if (n == "getdomainindex") Int(GetDomainIndex(T(0)));
    else if (n == "getdomain") Text(GetDomain(I(0)));
    else if (n == "done") { Done(); True(); }
    else if (n == "lasterr") Int(LastErr());
    else if (n == "save") Bool(Save());
    else if (n == "getuserstatistics") Text(GetUserStatistics(T(0), T(1), T(2)));
    else if (n == "getuserstatisticsdays") Text(GetUserStatisticsDays(T(0), T(1), T(2)));
    else if (n == "updateconfiguration") Bool(UpdateConfiguration());
    else if (n == "reloadservices") Bool(ReloadServices());
    else if (n == "backupconfig") Bool(BackupConfig(T(0)));
    else if (n == "restoreconfig") Bool(RestoreConfig(T(0), T(1)));
    else if (n == "deletedomain") Bool(DeleteDomain(T(0)));
    else if (n == "renamedomain") Bool(RenameDomain(T(0), T(1)));
    else if (n == "opendomain") r = OpenDomain(T(0));
    else if (n == "newdomain") r = NewDomain(T(0));
    else if (n == "createtables") Bool(CreateTables(I(0), T(1)));
    else if (n == "droptables") Bool(DropTables(I(0)));
    else if (n == "getdomainlist") Text(GetDomainList());
    else if (n == "connectnow") Bool(ConnectNow());
    else if (n == "spamindexnow") Bool(SpamIndexNow(T(0)));
    else if (n == "spamcompactdb") Bool(SpamCompactDB());
    else if (n == "antispamupdate") Bool(AntiSpamUpdate());
    else if (n == "antivirusupdate") Bool(AntiVirusUpdate());
    else if (n == "etrnnow") Bool(ETRNNow(I(0)));
    else if (n == "ftpsyncnow") Bool(FTPSyncNow(I(0)));
    else if (n == "remoteaccountnow") Bool(RemoteAccountNow(I(0)));
    else if (n == "remoteserverwatchdognow") Bool(RemoteServerWatchdogNow());
    else if (n == "taskeventnow") Bool(TaskEventNow(I(0)));
    else if (n == "checkdbconnection") Bool(CheckDBConnection(T(0)));
    else if (n == "checkdnsserver") Bool(CheckDNS(T(0)));
    else if (n == "migration_finish") Int(Migration_Finish());
    else if (n == "migration_migratemessages") Bool(Migration_MigrateMessages(B(0), T(1), T(2), T(3), T(4)));
    else if (n == "parcellink") Bool(ParcelLink(T(0), T(1), I(2), B(3), T(4)));
    else if (n == "migration_migratemessagesaccounts") Bool(Migration_MigrateMessagesAccounts(B(0), T(1), T(2), T(3)));
    else if (n == "utf8toidn") Text(UTF8ToIDN(T(0)));
    else if (n == "idntoutf8") Text(IDNToUTF8(T(0)));
    else if (n == "getlocalips") Text(GetLocalIPs());
    else if (n == "getschedule") r = GetSchedule(V(0));
    else if (n == "setschedule") Bool(SetSchedule(V(0), V(1)));
    else if (n == "quarantineauthorize") Bool(QuarantineAuthorize(T(0)));
    else if (n == "quarantinedelete") Bool(QuarantineDelete(T(0), T(1), T(2)));
    else if (n == "quarantinelist") Text(QuarantineList(T(0), T(1), I(2), I(3)));
    else if (n == "quarantineadd") Bool(QuarantineAdd(T(0), T(1), T(2)));
    else if (n == "quarantineset") Bool(QuarantineSet(T(0), T(1), T(2)));
    else if (n == "gllist") Text(GLList(T(0), T(1), I(2), I(3)));
    else if (n == "gladd") Bool(GLAdd(T(0), T(1), T(2)));
    else if (n == "glset") Bool(GLSet(T(0), T(1), T(2)));
    else if (n == "gldelete") Bool(GLDelete(T(0), T(1), T(2)));
    else if (n == "deletefiles") Bool(DeleteFiles(T(0), T(1), B(2), I(3)));
    else if (n == "getfolderlist") Text(GetFolderList(T(0), B(1)));
    else if (n == "getfilelist") Text(GetFileList(T(0), B(1)));
    else if (n == "getmessagecontent") Text(GetMessageContent(T(0), T(1), I(2), I(3)));
    else if (n == "siprefercall") Bool(SIPReferCall(T(0), T(1), T(2)));
    else if (n == "processupgradetasks") Bool(ProcessUpgradeTasks(T(0)));
    else if (n == "postservicemessage") Bool(PostServiceMessage(I(0), I(1), I(2), I(3)));
    else if (n == "makeprimarydomain") Bool(MakePrimaryDomain(T(0)));
    else if (n == "migratedatabase") Bool(MigrateDatabase(T(0), T(1), T(2), I(3)));
    else if (n == "convertstorage") Bool(ConvertStorage(B(0)));
    else if (n == "base64fileencode") Bool(Base64FileEncode(T(0), T(1)));
    else if (n == "smshttp") Bool(SMSHTTP(T(0), B(1)));
    else if (n == "sockscall") Text(SOCKSCall(T(0), T(1), T(2), T(3)));
    else if (n == "syncpush") Text(SyncPush(T(0), T(1), T(2), T(3)));
    else if (n == "cryptdata") Text(CryptData(T(0), T(1), T(2), B(3)));
    else if (n == "dolog") Bool(DoLog(I(0), I(1), T(2), T(3), T(4)));
    else if (n == "getlogrecords") Text(GetLogRecords(I(0), I(1), T(2), B(3)));
    else if (n == "manageconfig") Text(ManageConfig(T(0), T(1), T(2)));
    else if (n == "movefilewithupdate") Bool(MoveFileWithUpdate(T(0), T(1)));
    else if (n == "copyfilewithupdate") Bool(CopyFileWithUpdate(T(0), T(1), B(2)));
    else if (n == "deletefilewithupdate") Bool(DeleteFileWithUpdate(T(0)));
    else if (n == "cachefilewithupdate") Bool(CacheFileWithUpdate(T(0)));
    else if (n == "movedirwithupdate") Bool(MoveDirWithUpdate(T(0), T(1)));
    else if (n == "copydirrecwithupdate") Bool(CopyDirRecWithUpdate(T(0), T(1)));
    else if (n == "deletedirrecwithupdate") Bool(DeleteDirRecWithUpdate(T(0)));
    else if (n == "cachedirwithupdate") Bool(CacheDirWithUpdate(T(0)));
    // clang-format on
}

}  // namespace corvane
