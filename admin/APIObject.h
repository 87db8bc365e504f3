// TAPIObject (ProgID CorvaneServer.APIObject): the server-wide
// administration object. It reads and writes the system variables (C_),
// starts and ends the administration interface, and offers the server
// operations that the command line and outside callers use by name (its
// method table and DispatchAPIObject, ServerDispatch.h).
//
// Local mode works on this process's installation and keeps the
// interface's code of the last operation in LastError. Bound to a token
// (SetToken), the object mirrors the remote server's whole settings record
// through C_Backup: reads and writes of system variables go to the mirror
// (except the few remote-only ones), Save sends the mirror back, and every
// other method is one remote call of the same name.
//
// Texts are UTF-8 bytes (a wide text of the late-bound callers carries them
// one per code unit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"

namespace corvane {

class TAPIObject : public TRemoteAutoObject {
  public:
    ~TAPIObject() override;
    // Starts the interface when it has not been (the result is not looked
    // at), counts the object among the live ones.
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TAPIObject"; }

    // Binds to NewToken (or detaches with nullptr); once bound, the remote
    // server's settings record replaces the local one (the mirror).
    void SetToken(TRemoteToken* newToken) override;
    using TRemoteAutoObject::SetToken;

    // Starts the interface on the installation at Path ('' searches it).
    bool Init(std::string_view path);
    // Saves modified settings; the last live object also releases the
    // database layer. Always true.
    bool Done();

    // A system variable by name or number, as a value of its kind; the
    // integer 0 when the read fails. Raises EAPIPropertyNotFound for a name
    // the variable table does not know.
    TVariant GetProperty(const TVariant& name);
    // Writes a system variable; false when the value is refused (a date
    // that does not convert included). Raises as GetProperty.
    bool SetProperty(const TVariant& name, const TVariant& value);
    // "name: value" CR LF for every system variable matching Mask (a
    // wildcard mask, or a name compared in any case), in table order. A
    // wildcard listing shows secret variables as "*".
    std::string GetProperties(std::string_view mask);
    // Saves the settings and tells the services (remote: sends the mirror,
    // then Save; a refused mirror fails the save).
    bool Save();
    // The lines of the variable table text holding Mask (local in both
    // modes).
    std::string FindConstants(std::string_view mask);

    // =======================================================================
    // Server operations. Bound to a token each is one remote call of its own
    // name (its row of the method table, ServerDispatch.h) unless its group
    // says otherwise.

    // Domains, handed-out objects and name helpers (APIObjectDomains.cpp).
    // GetDomainCount, GetSchedule and SetSchedule always work on the
    // settings record (in remote mode the mirror); handed-out objects are
    // reference numbers of held objects (the integer 0 on failure), domain
    // objects bound to this object's token in remote mode.
    std::int32_t GetDomainCount();
    std::int32_t GetDomainIndex(std::string_view domain);
    std::string GetDomain(std::int32_t index);
    bool DeleteDomain(std::string_view domain);
    bool RenameDomain(std::string_view oldName, std::string_view newName);
    TVariant OpenDomain(std::string_view domain);
    TVariant NewDomain(std::string_view domain);
    std::string GetDomainList();
    bool CheckDNS(std::string_view server);
    std::string UTF8ToIDN(std::string_view domain);
    std::string IDNToUTF8(std::string_view domain);
    std::string GetLocalIPs();
    TVariant GetSchedule(const TVariant& variable);
    bool SetSchedule(const TVariant& variable, const TVariant& schedule);
    bool MakePrimaryDomain(std::string_view domain);

    // Service triggers and server calls (ServerCalls.cpp). A trigger
    // answers whether its service message was delivered.
    bool UpdateConfiguration();
    bool ReloadServices();
    bool ConnectNow();
    bool SpamIndexNow(std::string_view address);
    bool SpamCompactDB();
    bool AntiSpamUpdate();
    bool AntiVirusUpdate();
    bool ETRNNow(std::int32_t index);
    bool FTPSyncNow(std::int32_t index);
    bool RemoteAccountNow(std::int32_t index);
    bool RemoteServerWatchdogNow();
    bool TaskEventNow(std::int32_t index);
    std::int32_t Migration_Finish();
    bool Migration_MigrateMessages(bool a, std::string_view b, std::string_view c,
                                   std::string_view d, std::string_view e);
    bool ParcelLink(std::string_view a, std::string_view b, std::int32_t c, bool d,
                    std::string_view e);
    bool Migration_MigrateMessagesAccounts(bool a, std::string_view b, std::string_view c,
                                           std::string_view d);
    bool SIPReferCall(std::string_view a, std::string_view b, std::string_view c);
    // Brings the stored configuration of version OldVersion forward to this
    // one.
    bool ProcessUpgradeTasks(std::string_view oldVersion);
    bool PostServiceMessage(std::int32_t service, std::int32_t msg, std::int32_t wParam,
                            std::int32_t lParam);
    bool SMSHTTP(std::string_view a, bool b);
    std::string SOCKSCall(std::string_view a, std::string_view b, std::string_view c,
                          std::string_view d);
    std::string SyncPush(std::string_view a, std::string_view b, std::string_view c,
                         std::string_view d);

    // Quarantine and grey-list calls.
    bool QuarantineAuthorize(std::string_view a);
    bool QuarantineDelete(std::string_view a, std::string_view b, std::string_view c);
    std::string QuarantineList(std::string_view a, std::string_view b, std::int32_t c,
                               std::int32_t d);
    bool QuarantineAdd(std::string_view a, std::string_view b, std::string_view c);
    bool QuarantineSet(std::string_view a, std::string_view b, std::string_view c);
    std::string GLList(std::string_view a, std::string_view b, std::int32_t c, std::int32_t d);
    bool GLAdd(std::string_view a, std::string_view b, std::string_view c);
    bool GLSet(std::string_view a, std::string_view b, std::string_view c);
    bool GLDelete(std::string_view a, std::string_view b, std::string_view c);

    // Database tables, storage and configuration backup.
    std::string GetUserStatistics(std::string_view a, std::string_view b, std::string_view c);
    std::string GetUserStatisticsDays(std::string_view a, std::string_view b, std::string_view c);
    bool BackupConfig(std::string_view archive);
    bool RestoreConfig(std::string_view archive, std::string_view second);
    bool CreateTables(std::int32_t kind, std::string_view connection);
    bool DropTables(std::int32_t kind);
    bool CheckDBConnection(std::string_view connection);
    bool MigrateDatabase(std::string_view a, std::string_view b, std::string_view c,
                         std::int32_t d);
    bool ConvertStorage(bool toDatabase);

    // Logs, files and folders.
    bool DeleteFiles(std::string_view a, std::string_view b, bool c, std::int32_t d);
    std::string GetFolderList(std::string_view a, bool b);
    std::string GetFileList(std::string_view a, bool b);
    std::string GetMessageContent(std::string_view a, std::string_view b, std::int32_t c,
                                  std::int32_t d);
    bool Base64FileEncode(std::string_view a, std::string_view b);
    bool DoLog(std::int32_t a, std::int32_t b, std::string_view c, std::string_view d,
               std::string_view e);
    std::string GetLogRecords(std::int32_t a, std::int32_t b, std::string_view c, bool d);
    bool MoveFileWithUpdate(std::string_view a, std::string_view b);
    bool CopyFileWithUpdate(std::string_view a, std::string_view b, bool c);
    bool DeleteFileWithUpdate(std::string_view a);
    bool CacheFileWithUpdate(std::string_view a);
    bool MoveDirWithUpdate(std::string_view a, std::string_view b);
    bool CopyDirRecWithUpdate(std::string_view a, std::string_view b);
    bool DeleteDirRecWithUpdate(std::string_view a);
    bool CacheDirWithUpdate(std::string_view a);

    // Certificate management and data ciphers.
    std::string CryptData(std::string_view method, std::string_view key, std::string_view data,
                          bool encrypt);
    std::string ManageConfig(std::string_view path, std::string_view action,
                             std::string_view params);

    // The method table (ServerDispatch.h).
    static constexpr auto MethodRows();

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.APIObject"; }
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane
