/*
 * Holds a compile-time table with a row for each field of the TMailServer record, in the order of
 * the record, and the functions that work from it. A row tells where the field lies, what kind it
 * is, which configuration variable names it and how it gets a value when it has none. Lookups go
 * by variable name through a sorted index built on first use, or by offset straight in the table,
 * which relies on ascending rows. ApplySettingsTableDefaults walks the rows once and changes the
 * record in place, and one rule depends on what happened to the row before.
 */
#include "core/SettingsFieldTable.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text/AsciiChars.h"

namespace corvane {

namespace {

using K = TFieldKind;
using D = TSettingsDefault;

// The configuration variable of most fields is the member's own name (its
// last part after a '.'); only the rows whose variable differs, or which
// have none, name it (the ...V macros).
constexpr std::string_view MemberVariable(std::string_view member) {
    // rfind picks the last dot, so nested members lose their whole path:
    // "Config.Extension.C_System_Logging_General_LogCache" gives
    // "C_System_Logging_General_LogCache", and a plain member such as "C_OS" comes back unchanged.
    // The result is a view into the argument; the macros pass string literals, which live as long
    // as the program, so the table can keep it.
    const std::size_t dot = member.rfind('.');
    return dot == std::string_view::npos ? member : member.substr(dot + 1);
}

// One descriptor per field; the offset and size come from the record itself.
// clang-format off
#define FV(member, variable, kind, typeName, rule, number, text, hasFirstRun, firstRunNumber, \
           firstRunText, capAbove, capValue)                                                  \
    TSettingsField{{CORVANE_RECORD_FIELD(TMailServer, member, kind)}, #member, variable,       \
                   typeName, D::rule, number, text, hasFirstRun, firstRunNumber, firstRunText, \
                   capAbove, capValue}
// Takes the variable name from the member and hands the remaining ten arguments to FV in FV's
// order. They are positional, so a row written with F has to give all ten, as in the LogCache row,
// where 5242880 and 0 are the cap and the value that replaces a larger one. It serves rows whose
// rule, first-run value or cap the shorter macros below cannot express.
#define F(member, ...) FV(member, MemberVariable(#member), __VA_ARGS__)
// A field without a default.
#define NV(member, variable, kind) FV(member, variable, kind, "", None, 0, "", false, 0, "", -1, 0)
#define N(member, kind) NV(member, MemberVariable(#member), kind)
// An enumeration field without a default.
#define EV(member, variable, typeName) \
    FV(member, variable, Enum, typeName, None, 0, "", false, 0, "", -1, 0)
// The type name travels in the row next to the kind, because Enum by itself does not tell which
// enumeration the field holds. AccountDBType and MigrationSSL use EV with an empty variable, so
// they are described in the table but cannot be found by name.
#define E(member, typeName) EV(member, MemberVariable(#member), typeName)
// A numeric field with a default.
#define DNV(member, variable, kind, number) \
    FV(member, variable, kind, "", Value, number, "", false, 0, "", -1, 0)
// The number is the value for an empty field, as with 110 for C_System_Services_POP3_Port; a port
// that is already set stays as it is. It must fit the field's kind, for example at most 255 for a
// Byte and 65535 for a Word.
#define DN(member, kind, number) DNV(member, MemberVariable(#member), kind, number)
// A text field with a default.
#define DTV(member, variable, text) \
    FV(member, variable, Text, "", Value, 0, text, false, 0, "", -1, 0)
// Sets the numeric default to 0, which is not read for a Text row, since ApplyDefault writes
// DefaultText there. C_GW_SuperUser is such a row, and its outcome also decides whether the
// C_GW_SuperPass row right after it gets a new token.
#define DT(member, text) DTV(member, MemberVariable(#member), text)

// The rows follow the layout of TMailServer byte for byte, so a new, moved or resized member needs
// its row changed at the same place. Fields without a variable and Reserved stretches are listed
// too: leaving one out would open a gap that TilesRecord refuses. Position matters for a second
// reason, as TokenWithPrevious looks at the row directly above. VariableIndex stores row
// positions, which stay valid because the table is constant.
constexpr TSettingsField kFields[] = {
    N(C_Mail_SMTP_General_HostName, Text),
    NV(Field128, "", Text),
    N(C_AV_Misc_RejectPassProtected, Boolean),
    N(C_Mail_SMTP_Delivery_ReturnPath, Boolean),
    N(C_System_Tools_Watchdog_GW, Boolean),
    N(C_System_Adv_Ext_DisableSSLTLS, Boolean),
    N(C_System_Storage_Accounts_ODBCMultithread, Boolean),
    E(C_System_Log_Services_GW, "TLoggingType"),
    N(C_Mail_Security_Tarpit_RelayTarpit, Boolean),
    N(C_Accounts_Global_Domains_Literals, Boolean),
    N(C_System_Adv_Ext_EnableIPv6, Boolean),
    N(C_AS_Challenge_ProcessingMode, Byte),
    N(C_Mail_Security_Relay_RejectLocalUnauth, Boolean),
    N(C_Accounts_Policies_Pass_UserAlias, Boolean),
    DN(C_System_Services_GW_Port, Word, 5229),
    N(C_GW_General_Disable, Byte),
    N(C_System_Tools_AutoArchive_DeleteOlder, Word),
    N(C_AV_Misc_ApplyAsLast, Boolean),
    N(C_AS_General_ProcessingMode, Byte),
    DN(C_System_Services_IM_AltPort, Word, 5269),
    N(C_Mail_SMTP_Other_NoRetryQueue, Boolean),
    N(C_Mail_Security_Protection_CloseDNSBLConn, Boolean),
    N(C_Mail_Security_Tarpit_BlockIPValue, Word),
    N(C_Mail_Security_Tarpit_BlockIP, Boolean),
    N(C_Mail_SMTP_Other_Dedupe, Boolean),
    N(C_Accounts_Global_Domains_OverrideGlobal, Boolean),
    N(C_IM_Archive_DeleteAfter, Word),
    N(C_IM_Archive_Enable, Boolean),
    N(C_Mail_SMTP_Other_ExternalDelivery, Boolean),
    N(C_Mail_SMTP_Delivery_MXReconnectFailure, Boolean),
    N(C_System_Adv_Ext_DaytimeServer, Boolean),
    NV(Field182, "", Boolean),
    N(C_AV_General_EveryHour, Byte),
    N(C_System_Tools_Tunnel_Enable, Boolean),
    N(C_System_Adv_Ext_ChangePassServer, Boolean),
    NV(Reserved186, "", Reserved),
    N(C_Accounts_Policies_Pass_Encrypt, Boolean),
    NV(Field188, "", DateTime),
    N(C_AS_General_Enable, Boolean),
    NV(Field197, "", Boolean),
    N(C_System_Tools_WatchDog_IM, Boolean),
    N(C_GUI_RequireAuth, Boolean),
    NV(Field200, "", Boolean),
    NV(Field201, "", Text),
    N(C_Accounts_Global_Domains_WarnMailboxUsage, Byte),
    N(C_Mail_SMTP_Other_SMTPPipelining, Boolean),
    N(C_IM_General_Disable, Boolean),
    N(C_Accounts_Global_LDAP_Synchronize, Boolean),
    N(C_IM_General_Redirectunknown, Boolean),
    NV(Field209, "", Boolean),
    N(C_AV_Action_QuarantineMode, Boolean),
    N(C_IM_General_Anonymous, Boolean),
    N(C_IM_General_AccountRegistration, Boolean),
    N(C_IM_General_ServerOSReport, Boolean),
    NV(Field214, "", DateTime),
    DN(C_System_Services_IM_ThreadCache, LongInt, 40),
    NV(Field226, "", Boolean),
    E(C_System_Log_Services_IM, "TLoggingType"),
    DN(C_System_Services_IM_Port, Word, 5222),
    DN(C_System_Services_IM_SSLPort, Word, 5223),
    N(C_Mail_Security_Protection_DomainIPShield, Boolean),
    DN(C_System_Storage_Accounts_ProModeCache, LongWord, 10),
    N(C_AV_Misc_DisableExternalAV, Boolean),
    N(C_System_Adv_Protocols_DNSCache, Boolean),
    N(C_AV_General_ProcessingMode, Byte),
    NV(Field240, "", Word),
    DN(C_System_Adv_Protocols_SessionTimeOut, Word, 300),
    N(C_System_Adv_Protocols_ResponseDelay, Byte),
    E(C_AV_Action_Mode, "TAttachmentActionType"),
    N(C_AV_Action_ScanAllParts, Byte),
    NV(AVEngineFlag, "", Boolean),
    DN(C_System_Services_LDAP_SSLPort, Word, 636),
    DN(C_System_Services_LDAP_Port, Word, 389),
    DN(C_System_Services_SMTP_AltPort, Word, 366),
    NV(MigrationFlag, "", Boolean),
    NV(Reserved255, "", Reserved),
    F(C_System_Storage_Dir_TempPath, Text, "", InstallFolder, 0, "temp/", false, 0, "", -1, 0),
    F(C_System_Storage_Dir_MailPath, Text, "", InstallFolder, 0, "mail/", false, 0, "", -1, 0),
    F(C_System_Storage_Dir_LogPath, Text, "", InstallFolder, 0, "logs/", false, 0, "", -1, 0),
    DN(Config.C_System_Services_POP3_Port, Word, 110),
    DN(Config.C_System_Services_POP3_SSLPort, Word, 995),
    DN(Config.C_System_Services_SMTP_Port, Word, 25),
    DN(Config.C_System_Services_IMAP_SSLPort, Word, 993),
    N(Config.C_Mail_Security_Tarpit_Period, LongWord),
    DN(Config.C_System_Services_Control_Port, Word, 32000),
    DN(Config.C_System_Services_IMAP_Port, Word, 143),
    DN(Config.C_System_Services_Control_SSLPort, Word, 32001),
    N(Config.C_System_Conn_UpOlderthan, Word),
    NV(Config.Field1044, "", Boolean),
    NV(Config.Field1045, "", Boolean),
    NV(Config.Field1046, "", Boolean),
    N(Config.C_Mail_Security_Tarpit_Count, Byte),
    N(Config.C_Mail_SMTP_General_RelayMailServer, Text),
    N(Config.C_System_Services_BindIPAddress, Text),
    F(Config.C_Mail_SMTP_General_DNSServer, Text, "", SystemDNS, 0, "", false, 0, "", -1, 0),
    N(Config.C_Mail_SMTP_General_DeliveryMode, Boolean),
    N(Config.C_Mail_Security_Protocols_DenyESMTP, Boolean),
    N(Config.C_Mail_Security_Protocols_DenyVRFY, Boolean),
    N(Config.C_Mail_Security_Protocols_DenyEXPN, Boolean),
    N(Config.C_Mail_Security_Protocols_DenyTelnet, Boolean),
    N(Config.C_System_Tools_WatchDog_SMTP, Boolean),
    N(Config.C_System_Tools_WatchDog_POP3, Boolean),
    N(Config.C_Mail_Security_Protection_RejectrDNS, Boolean),
    N(Config.C_System_Tools_Watchdog_Int, LongInt),
    NV(Config.ClearedWithIntegratedAV, "", Boolean),
    N(Config.C_AV_Action_UseQuarantine, Boolean),
    NV(Config.Reserved1446, "", Reserved),
    N(Config.C_System_Logging_General_DeleteOlder, LongInt),
    N(Config.C_System_Tools_Monitor_Enable, Boolean),
    N(Config.C_Mail_Security_Protection_HELOEHLO, Boolean),
    N(Config.C_System_Tools_DBMigration_FixUTF8, Boolean),
    NV(Config.Field1455, "", Byte),
    NV(Config.Field1456, "", Word),
    DN(Config.C_Mail_SMTP_Other_MaxRecipients, Word, 32768),
    E(Config.C_Accounts_Global_Console_DomainDescription, "TDomainListType"),
    DN(Config.C_System_Services_SMTP_SSLPort, Word, 465),
    N(Config.C_Mail_SMTP_HeaderFooter_Enable, Boolean),
    N(Config.C_AV_General_IntegratedAV, Boolean),
    N(Config.C_Mail_Security_Protection_DNSBL, Boolean),
    N(Config.C_Accounts_Global_Domains_UseDiskQuota, Boolean),
    N(Config.C_GUI_SafeConfirm, Boolean),
    NV(Config.Field1468, "", Boolean),
    NV(Config.Field1469, "", Boolean),
    NV(Config.Field1470, "", Boolean),
    NV(Config.Field1471, "", Boolean),
    N(Config.C_System_Tools_AtomicClockSync_Enable, Boolean),
    N(Config.C_Accounts_Global_Domains_WelcomeMsgs, Boolean),
    NV(Config.BindToAddresses, "", Boolean),
    N(Config.C_AV_Action_InfoToAdmin, Boolean),
    DN(Config.C_System_Adv_Protocols_DNSTimeout, Byte, 3),
    DT(Config.C_Mail_SMTP_Delivery_DaemonAlias, "MAILER-DAEMON"),
    DT(Config.C_Mail_SMTP_Delivery_DaemonName, "Mail Delivery Subsystem"),
    N(Config.C_AV_Action_InfoToRecipient, Boolean),
    N(Config.C_System_Adv_Ext_DisableMultiCPU, Boolean),
    N(Config.C_Accounts_Global_Accounts_UseDefaults, Boolean),
    DN(Config.C_System_Adv_Protocols_MaxBadCommands, LongInt, 8),
    DN(Config.C_System_Services_POP3_MaxOutConn, LongInt, 5),
    DN(Config.C_System_Services_SMTP_MaxOutConn, LongInt, 256),
    DN(Config.C_System_Services_SMTP_ThreadCache, LongInt, 40),
    DN(Config.C_System_Services_POP3_ThreadCache, LongInt, 40),
    DN(Config.C_System_Services_Control_ThreadCache, Word, 40),
    DN(Config.C_System_Adv_Protocols_BackLog, Word, 5000),
    N(Config.C_System_Tools_Monitor_DiskSize, LongInt),
    N(Config.C_Mail_SMTP_Delivery_LimitMsgSize, Boolean),
    NV(Config.Reserved1573, "", Reserved),
    N(Config.C_Mail_SMTP_Delivery_MaxMsgSize, LongWord),
    N(Config.C_Mail_SMTP_Other_SearchInLocalDomains, Boolean),
    N(Config.C_Mail_SMTP_Other_HeaderFunctions, Boolean),
    NV(Config.Field1582, "", Text),
    NV(Config.Reserved1838, "", Reserved),
    N(Config.C_System_Services_Firewall, Boolean),
    N(Config.C_System_Services_SMTP_AccessMode, Boolean),
    N(Config.C_System_Services_SMTP_IPList, Text),
    N(Config.C_System_Services_POP3_Accessmode, Boolean),
    N(Config.C_System_Services_POP3_IPList, Text),
    N(Config.C_AV_Action_InfoToSender, Boolean),
    N(Config.C_System_Storage_Accounts_ODBCConnString, Text),
    N(Config.C_System_Services_Control_AccessMode, Boolean),
    N(Config.C_System_Services_Control_IPList, Text),
    E(Config.C_System_Log_Services_SMTP, "TLoggingType"),
    NV(Config.Extension.Value1, "", LongInt),
    NV(Config.Extension.Value2, "", LongInt),
    F(Config.Extension.C_System_Logging_General_LogCache, LongInt, "", None, 0, "", false, 0, "", 5242880, 0),
    N(Config.Extension.C_System_Conn_DialOnDemandExceed, LongInt),
    NV(Config.Extension.Reserved, "", Reserved),
    E(Config.C_System_Log_Services_POP3, "TLoggingType"),
    N(Config.C_Mail_SMTP_Delivery_BadMail, Text),
    N(Config.C_System_Logging_General_ODBCLogConn, Text),
    N(Config.C_System_Logging_General_EnableODBCLog, Boolean),
    N(Config.C_System_Services_LDAP_Enable, Boolean),
    E(Config.C_System_Log_Services_Control, "TLoggingType"),
    F(Config.C_System_Tools_AutoBackup_Enable, Boolean, "", None, 0, "", true, 1, "", -1, 0),
    N(Config.C_System_Tools_AutoArchive_Path, Text),
    E(Config.C_System_Tools_AutoArchive_Outgoing, "TArchiveMailMode"),
    N(Config.C_System_Tools_AutoArchive_Enable, Boolean),
    N(Config.C_System_Conn_DialOnDemandHeader, Boolean),
    NV(Config.DialOnDemandRouter, "", Boolean),
    N(Config.C_System_Tools_AutoArchive_DoNotSpam, Boolean),
    N(Config.C_Accounts_Policies_Login_LoginSettings, Boolean),
    N(Config.C_Accounts_Global_Accounts_UserStat, Boolean),
    E(Config.C_System_Storage_Accounts_StorageMode, "TDBSetting"),
    N(Config.C_Mail_Security_Protocols_AllowSMTPAuth, Boolean),
    E(Config.C_System_Log_Services_AV, "TLoggingType"),
    N(Config.C_Mail_Filter_Content_Enable, Boolean),
    N(Config.C_Mail_SMTP_Delivery_HideIP, Boolean),
    N(Config.C_Accounts_Policies_Login_ConvertChars, Boolean),
    NV(Config.Field3639, "", Boolean),
    N(Config.C_System_Logging_General_SystemLogFunction, Boolean),
    N(Config.C_System_Tools_Monitor_ReportAddress, Text),
    N(Config.C_AV_Action_QuarantineAddress, Text),
    NV(Config.Reserved3897, "", Reserved),
    N(Config.C_System_Conn_Type, Boolean),
    N(Config.C_System_Conn_UpName, Text),
    N(Config.C_System_Conn_UpUsername, Text),
    N(Config.C_System_Conn_UpPassword, Text),
    NV(Config.Reserved4285, "", Reserved),
    N(Config.C_System_Conn_UpHangUpAfter, LongInt),
    N(Config.C_System_Conn_Schedule, Schedule),
    N(Config.C_Mail_Security_Relay_RelayMode, Boolean),
    N(Config.C_Mail_Security_Relay_IPList, Text),
    N(Config.C_Mail_ETRN_Active, Boolean),
    NV(Config.Reserved4834, "", Reserved),
    NV(Config.OldETRNCount, "", LongInt),
    NV(Config.OldETRN, "", Record),
    N(Config.C_Mail_SMTP_Delivery_UseTLSSSL, Boolean),
    N(Config.C_Mail_Security_Tarpit_Enable, Boolean),
    N(Config.C_Mail_SMTP_Delivery_RetrySMTP, Boolean),
    NV(Config.Reserved6891, "", Reserved),
    N(Config.C_Accounts_Global_Domains_UseUserLimits, Boolean),
    N(Config.C_Mail_Security_Tarpit_CrossSession, Boolean),
    N(Config.C_Mail_Security_Tarpit_CloseConnection, Boolean),
    N(Config.C_AV_Action_CleanInfected, Boolean),
    N(Config.C_Accounts_Policies_Pass_Enable, Boolean),
    N(Config.C_Accounts_Policies_Pass_MinLength, Byte),
    N(Config.C_Accounts_Policies_Pass_Digits, Byte),
    NV(Config.DomainListConverted, "", Boolean),
    NV(Config.Field7002, "", Boolean),
    N(Config.C_Mail_Security_Protection_RejectMX, Boolean),
    NV(Config.Field7004, "", Byte),
    N(Config.C_Mail_Security_Relay_POPSMTP, Boolean),
    N(Config.C_Mail_Filter_BW_Enable, Boolean),
    N(Config.C_Mail_SMTP_Delivery_InfoToAdmin, Boolean),
    DN(Config.C_Mail_SMTP_Other_MaxHopCount, Byte, 20),
    N(Config.C_Mail_Security_Protection_LocalDomain, Boolean),
    DN(Config.C_Mail_Security_Relay_POPSMTPInt, Word, 45),
    N(Config.C_Mail_SMTP_Delivery_UndelivWarning, LongInt),
    DN(Config.C_Mail_SMTP_Delivery_UndelivAfter, LongInt, 2880),
    FV(DomainCount, "", LongInt, "", None, 0, "", false, 0, "", 256000, 256000),
    NV(OldDomains, "", Record),
    NV(Field19824, "", Text),
    NV(Field19888, "", Text),
    NV(Field19952, "", Text),
    N(C_AV_General_UpdateNotWeekdays, Byte),
    E(C_AV_General_UpdateType, "TAVScheduleType"),
    N(C_AV_General_ActiveUpdate, Boolean),
    N(C_AV_General_UpdateTime, Word),
    N(C_AV_General_ActiveAddress, Text),
    NV(Field20040, "", DateTime),
    NV(Field20048, "", Text),
    NV(Field20080, "", Text),
    NV(Field20208, "", Text),
    NV(Field20272, "", Text),
    F(C_SettingsTime, DateTime, "", Now, 0, "", false, 0, "", -1, 0),
    NV(Field20344, "", DateTime),
    NV(Field20352, "", Text),
    N(C_IM_ProcessingMode, Byte),
    N(C_GW_ProcessingMode, Byte),
    NV(Reserved20418, "", Reserved),
    N(C_System_Tools_Monitor_CPUUsagePerc, LongInt),
    N(C_System_Tools_Monitor_CPUUsagePeriod, LongInt),
    N(C_System_Tools_Monitor_FreeMem, LongInt),
    N(C_Accounts_Global_Domains_UseExpiration, Boolean),
    N(C_Accounts_Policies_Login_Enable, Boolean),
    NV(Reserved20434, "", Reserved),
    N(C_Accounts_Policies_Login_Attempts, LongInt),
    N(C_Accounts_Policies_Login_BlockPeriod, LongInt),
    NV(Field20444, "", Boolean),
    N(C_Accounts_Policies_Pass_NonAlphaNum, Byte),
    NV(ServiceAccessMode4, "", Boolean),
    NV(ServiceIPList4, "", Text),
    NV(Field20703, "", Text),
    NV(Field20767, "", Byte),
    NV(Field20768, "", DateTime),
    NV(Field20776, "", Text),
    NV(Field20840, "", DateTime),
    N(C_Accounts_Policies_Pass_DenyExport, Boolean),
    N(C_Accounts_Policies_Pass_AllowAdminPass, Boolean),
    N(C_Accounts_Policies_Pass_Expiration, Boolean),
    NV(Field20851, "", Byte),
    N(C_Accounts_Policies_Pass_ExpireAfter, LongInt),
    N(C_Mail_SMTP_Other_LocalDelivery, Boolean),
    N(C_System_Tools_IncludeMailDir, Boolean),
    N(C_System_Services_IM_AccessMode, Boolean),
    N(C_System_Services_IM_IPList, Text),
    N(C_System_Services_GW_AccessMode, Boolean),
    N(C_System_Services_GW_IPList, Text),
    DN(C_System_Services_GW_ThreadCache, LongInt, 40),
    N(C_System_Services_SMTP_Traffic, Boolean),
    N(C_System_Services_POP3_Traffic, Boolean),
    N(C_System_Services_IMAP_Traffic, Boolean),
    N(C_System_Services_IM_Traffic, Boolean),
    N(C_System_Services_GW_Traffic, Boolean),
    N(C_System_Services_Control_Traffic, Boolean),
    N(C_Mail_SMTP_Delivery_DoNoTruncate, Boolean),
    N(C_AV_Filters_BlockFiles, Boolean),
    DN(C_System_Services_FTP_Port, Word, 21),
    DN(C_System_Services_FTP_SSLPort, Word, 990),
    N(C_FTPService_Active, Boolean),
    E(C_System_Log_Services_FTP, "TLoggingType"),
    E(C_System_Log_Services_IMAP, "TLoggingType"),
    E(C_System_Log_Services_LDAP, "TLoggingType"),
    N(C_AV_MaxThreads, LongInt),
    DN(C_System_Services_SMTP_MaxInConn, LongInt, 256),
    DN(C_System_Services_POP3_MaxInConn, LongInt, 256),
    DN(C_System_Services_IMAP_MaxInConn, LongInt, 256),
    DN(C_System_Services_Control_MaxInConn, LongInt, 256),
    DN(C_System_Services_FTP_MaxInConn, LongInt, 256),
    DN(C_System_Services_LDAP_MaxInConn, LongInt, 256),
    DN(C_System_Services_IM_MaxInConn, LongInt, 256),
    DN(C_System_Services_GW_MaxInConn, LongInt, 256),
    NV(Field21428, "", Text),
    N(C_System_Services_FTP_Traffic, Boolean),
    N(C_System_Services_FTP_IPList, Text),
    N(C_System_Services_FTP_AccessMode, Boolean),
    NV(Reserved21750, "", Reserved),
    DN(C_System_Services_FTP_ThreadCache, LongInt, 40),
    N(C_System_Services_FTP_MaxOutConn, LongInt),
    N(C_System_Services_SMTP_Bandwidth, LongInt),
    N(C_System_Services_POP3_Bandwidth, LongInt),
    N(C_System_Services_IMAP_Bandwidth, LongInt),
    N(C_System_Services_Control_Bandwidth, LongInt),
    N(C_System_Services_FTP_Bandwidth, LongInt),
    N(C_System_Services_LDAP_Bandwidth, LongInt),
    N(C_System_Services_IM_Bandwidth, LongInt),
    N(C_System_Services_GW_Bandwidth, LongInt),
    NV(Field21792, "", DateTime),
    NV(Field21800, "", Text),
    N(C_System_Services_IMAP_IPList, Text),
    N(C_System_Services_IMAP_Accessmode, Boolean),
    FV(PathDelimiter, "", Char, "", Always, 47, "", false, 0, "", -1, 0),
    F(C_OS, Enum, "TPlatform", Always, 1, "", false, 0, "", -1, 0),
    N(C_System_Storage_LB_AutoCheckConfig, Boolean),
    DN(C_System_Services_IMAP_ThreadCache, LongInt, 40),
    DN(C_System_Services_IMAP_MaxOutConn, LongInt, 5),
    N(C_System_Logging_General_LogRotation, LongInt),
    DN(C_System_Adv_Protocols_DNSRetry, LongInt, 1),
    N(C_System_Storage_Mailbox_UseSorting, Boolean),
    N(C_System_Storage_Mailbox_PrefixLen, Byte),
    F(C_System_Adv_Protocols_DNSCacheLimit, LongInt, "", DNSCacheLimit, 0, "", false, 0, "", -1, 0),
    NV(C_System_Services_SMTP_MonitorData.Data, "C_System_Services_SMTP_MonitorData", LongWord),
    NV(C_System_Services_SMTP_MonitorData.Conn, "C_System_Services_SMTP_MonitorConn", LongWord),
    NV(C_System_Services_POP3_MonitorData.Data, "C_System_Services_POP3_MonitorData", LongWord),
    NV(C_System_Services_POP3_MonitorData.Conn, "C_System_Services_POP3_MonitorConn", LongWord),
    NV(C_System_Services_IMAP_MonitorData.Data, "C_System_Services_IMAP_MonitorData", LongWord),
    NV(C_System_Services_IMAP_MonitorData.Conn, "C_System_Services_IMAP_MonitorConn", LongWord),
    NV(C_System_Services_IM_MonitorData.Data, "C_System_Services_IM_MonitorData", LongWord),
    NV(C_System_Services_IM_MonitorData.Conn, "C_System_Services_IM_MonitorConn", LongWord),
    NV(C_System_Services_Control_MonitorData.Data, "C_System_Services_Control_MonitorData", LongWord),
    NV(C_System_Services_Control_MonitorData.Conn, "C_System_Services_Control_MonitorConn", LongWord),
    NV(C_System_Services_FTP_MonitorData.Data, "C_System_Services_FTP_MonitorData", LongWord),
    NV(C_System_Services_FTP_MonitorData.Conn, "C_System_Services_FTP_MonitorConn", LongWord),
    NV(C_System_Services_GW_MonitorData.Data, "C_System_Services_GW_MonitorData", LongWord),
    NV(C_System_Services_GW_MonitorData.Conn, "C_System_Services_GW_MonitorConn", LongWord),
    N(C_Mail_DoNot_Tarpit_IPs, Boolean),
    N(C_Accounts_Policies_Login_IPRestriction, Boolean),
    N(C_AV_Avast, Boolean),
    N(C_AV_Kaspersky, Boolean),
    N(C_AV_Symantec, Boolean),
    N(C_AV_AVG, Boolean),
    N(C_Mail_Security_Protection_SMTPWait, LongWord),
    N(C_System_Adv_Ext_SNMPServer, Boolean),
    N(C_Mail_Filter_MaxThreads, LongInt),
    DN(C_System_Adv_Ext_SNMPPort, Word, 161),
    DN(C_System_Adv_Ext_DayTimePort, Word, 13),
    N(C_Accounts_Global_Domains_DomainKeys, Boolean),
    N(C_Mail_SMTP_Other_SPFSRS, Boolean),
    N(C_Mail_SMTP_Other_SPFSRSKey, Text),
    F(C_System_Tools_AutoBackup_BackupTo, Text, "", None, 0, "", true, 0, "backup/\"yyyymmdd\".zip", -1, 0),
    F(C_System_Tools_AutoBackup_Schedule, Schedule, "", None, 0, "", true, 120, "", -1, 0),
    F(C_System_Tools_AutoBackup_DeleteAfter, LongInt, "", None, 0, "", true, 5, "", -1, 0),
    DN(C_Accounts_Global_Console_ShowAccounts, LongInt, 1000),
    N(C_Accounts_Global_Console_AccountsPosition, LongInt),
    E(C_System_Log_Services_AS, "TLoggingType"),
    N(C_System_Tools_RemoteServer_Enable, Boolean),
    N(C_System_Tools_RemoteServer_MoreThan, LongInt),
    N(C_System_Tools_RemoteServer_Email, Text),
    N(C_System_Tools_RemoteServer_Schedule, Schedule),
    N(C_System_Tools_RemoteServer_NotifyAgain, Boolean),
    N(C_WebService_AppMaxThreads, LongInt),
    N(C_Accounts_Global_Domains_WarnDomainSize, LongWord),
    EV(AccountDBType, "", "TDBType"),
    NV(Reserved23395, "", Reserved),
    N(C_Mail_Security_Protection_IgnoreBlankHeloHost, Boolean),
    N(C_System_Tools_Migration_Active, Boolean),
    N(C_System_Tools_Migration_Server, Text),
    N(C_System_Tools_Migration_InfoAccount, Text),
    N(C_System_Tools_Migration_LogFile, Text),
    NV(MigrationTime, "", DateTime),
    N(C_System_Tools_Migration_NoXEnvelopeTo, Boolean),
    E(C_System_Tools_Migration_MessageProcessType, "TMessageProcessType"),
    N(C_System_Tools_Migration_NoReceived, Boolean),
    N(C_System_Tools_Migration_MultiDomain, Boolean),
    E(C_System_Tools_Migration_MigrateService, "TMigrateService"),
    DN(C_Mail_SMTP_Other_MailboxSeparator, Char, 58),
    N(C_System_Conn_GlobalSchedule, Schedule),
    N(C_Mail_ETRN_Schedule, Schedule),
    DN(C_System_Services_SIP_Port, Word, 5060),
    N(C_System_Services_SIP_Enable, Boolean),
    N(C_System_Services_SIP_NoRecordRoute, Boolean),
    DT(C_System_Services_SIP_LocalNet, ",127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*"),
    N(C_System_Services_SIP_RemoteAccessHost, Text),
    N(C_System_Services_SIP_LocalAccessHost, Text),
    N(C_System_Services_SIP_OtherProxy, Text),
    N(C_System_Services_SIP_UseOtherProxy, Boolean),
    N(C_System_Services_SIP_DisableAnonymousAccess, Boolean),
    N(C_System_Services_SIP_DisableRegistrar, Boolean),
    N(C_System_Services_SIP_DisableSymmetricResponseRouting, Boolean),
    E(C_System_Log_Services_SIP, "TLoggingType"),
    N(C_System_Services_SIP_DebugFile, Text),
    N(C_System_Services_SIP_SDPProxy, Boolean),
    N(C_System_Services_SIP_SDPRemoteAccessHost, Text),
    N(C_System_Services_SIP_Mode, LongInt),
    E(C_System_Services_SIP_RTPProxy, "TRTPProxy"),
    DN(C_System_Services_SIP_RTPStart, LongInt, 10000),
    DN(C_System_Services_SIP_RTPMax, LongInt, 64),
    N(C_System_Services_SIP_Calls, Boolean),
    N(C_System_Services_SIP_CallsFile, Text),
    N(C_System_Services_SIP_MaxCalls, LongInt),
    E(C_Mail_SMTP_Other_BounceBackMode, "TBounceBackMode"),
    N(C_System_Services_SIP_DNSEnabled, Boolean),
    N(C_Accounts_Global_Domains_Hostname, Boolean),
    N(C_Accounts_Global_Domains_IPAddress, Boolean),
    N(C_System_Logging_General_AppendFiles, Boolean),
    N(C_System_Logging_Syslog_Active, Boolean),
    N(C_System_Logging_Syslog_Server, Text),
    N(C_AV_General_ProcessingGroup, Text),
    N(C_AS_General_ProcessingGroup, Text),
    N(C_AS_Challenge_ProcessingGroup, Text),
    N(C_IM_ProcessingGroup, Text),
    N(C_System_Services_SIP_AccessGroup, Text),
    N(C_GW_ProcessingGroup, Text),
    N(C_AV_Misc_Outgoing, Boolean),
    DT(C_GW_SuperUser, "gwsuperuser"),
    F(C_GW_SuperPass, Text, "", TokenWithPrevious, 0, "", false, 0, "", -1, 0),
    N(C_Accounts_Global_Accounts_DisableCache, Boolean),
    DN(C_Mail_SMTP_Other_MaxMTARecipients, LongInt, 100),
    DN(C_Accounts_Global_Accounts_AccountCache, LongInt, 128),
    N(C_Accounts_Global_Accounts_DomainCache, LongInt),
    N(C_System_Tools_Backup_Emails, Boolean),
    N(C_System_Tools_Backup_SkipLarger, LongInt),
    N(C_System_Tools_Backup_SkipOlder, LongInt),
    N(C_System_Tools_Backup_Dirs, Text),
    N(C_System_Tools_AutoArchive_Backup_Active, Boolean),
    N(C_AS_Challenge_ReportsSchedule, Schedule),
    N(C_System_Tools_AutoArchive_Backup_DeleteOlder, LongInt),
    N(C_System_Tools_AutoArchive_Backup_File, Text),
    N(C_System_Tools_Backup_Logs, Boolean),
    N(C_System_Services_SIP_List, Text),
    N(C_System_Services_SIP_Grant, Boolean),
    DN(C_System_Services_SIP_SSLPort, LongInt, 5061),
    N(C_System_Tools_AutoArchive_Backup_Domains, Boolean),
    DN(C_Accounts_Global_Accounts_DirectoryCacheExpire, LongInt, 1800),
    E(C_Accounts_Global_Accounts_DirectoryCacheDisable, "TDirectoryCacheType"),
    E(C_System_Logging_General_LogTimeFormat, "TServiceLogTimeFormat"),
    N(C_Mail_Security_Tarpit_Msg_Enabled, Boolean),
    N(C_Mail_Security_Tarpit_Msg_Value, LongInt),
    NV(Field28063, "", LongInt),
    N(C_Accounts_Global_Accounts_MaintenanceLog, Boolean),
    N(C_System_Sessions_DisableHistory, Boolean),
    N(C_Mail_Security_Tarpit_Spam, Boolean),
    N(C_Mail_Security_Tarpit_SpamScore, LongInt),
    N(C_Mail_SMTP_Delivery_RDNSLookup, Boolean),
    N(C_Mail_Security_Tarpit_DNSBL, Boolean),
    NV(Field28076, "", Boolean),
    N(C_Mail_Security_Tarpit_RSET, Boolean),
    N(C_Mail_Security_Tarpit_RSETCount, LongInt),
    N(C_System_Services_IMAP_FileNameFlags, Boolean),
    N(C_Mail_Security_Protection_RejectSMTPAuthSender, Boolean),
    N(C_Mail_SMTP_Delivery_UseIncomingQueue, Boolean),
    N(C_Accounts_Global_LDAP_Host, Text),
    N(C_Accounts_Global_LDAP_Base, Text),
    N(C_Accounts_Global_LDAP_User, Text),
    N(C_Accounts_Global_LDAP_Pass, Text),
    DN(C_Mail_SMTP_Delivery_IncomingQueueSize, LongInt, 5),
    N(C_System_Tools_AutoBackup_Password, Text),
    N(C_System_Tools_AutoArchive_Backup_Password, Text),
    N(C_AV_MaxFile, LongInt),
    N(C_Mail_Security_Relay_POPSMTPGlobal, Boolean),
    N(C_Accounts_Global_Console_AccountDescription, LongInt),
    N(C_System_Services_SIP_UserCalls, Boolean),
    N(C_System_Services_SIP_AwayPrefix, Text),
    N(C_System_Services_SIP_ResetPrefix, Text),
    N(C_System_Services_SIP_RedialPrefix, Text),
    DN(C_Accounts_Global_ActiveDirectorySyncInterval, LongInt, 5),
    N(C_System_Services_SIP_ENUM, Boolean),
    N(C_System_Logging_General_Archive, Boolean),
    N(C_System_Logging_General_ArchiveTo, Text),
    N(C_System_Storage_Accounts_ODBCMaxThreads, LongInt),
    N(C_System_Log_MailQueue, Boolean),
    N(C_Mail_SMTP_Delivery_MDAInternal, Boolean),
    N(C_IM_EmailTransportNode, Text),
    N(C_Accounts_Policies_Login_RevealPasswords, Boolean),
    N(C_Accounts_Policies_Pass_Alpha, Byte),
    N(C_Accounts_Policies_SuperUser, Boolean),
    F(C_Accounts_Policies_SuperUserPassword, Text, "", Token, 0, "", false, 0, "", -1, 0),
    N(C_Accounts_Global_Domains_UseDomainLimits, Boolean),
    N(C_SyncML_ProcessingMode, LongInt),
    N(C_SyncML_ProcessingGroup, Text),
    DN(C_System_Adv_Protocols_IMAPTimeout, LongInt, 1800),
    N(C_System_Adv_Notification_Active, LongBool),
    N(C_System_Adv_Notification_Host, Text),
    NV(Field30047, "", Word),
    N(C_Accounts_Policies_Login_Block, Boolean),
    N(C_System_Adv_Ext_SSLServerMethod, LongInt),
    N(C_System_Adv_Ext_SSLClientMethod, LongInt),
    N(C_Accounts_Policies_Login_DisableDomainIPLogin, Boolean),
    N(C_IM_Presence_History, Boolean),
    N(C_IM_Presence_HistoryDelete, LongInt),
    N(C_PushServer_Active, Boolean),
    DN(C_PushServer_Port, Word, 32002),
    N(C_System_Services_SIP_ContactExpires, LongInt),
    N(C_SMSService_Active, Boolean),
    NV(Field30072, "", Text),
    E(C_System_Log_Services_SMS, "TLoggingType"),
    N(C_SMSService_RequireAuth, Boolean),
    NV(Field30202, "", Text),
    E(C_System_Log_Services_SyncPush, "TLoggingType"),
    N(C_System_Tools_Watchdog_Control, Boolean),
    NV(Field30236, "", Text),
    N(C_Accounts_Policies_Login_AuthWISIDDisable, Boolean),
    F(C_System_MySQLDefaultCharset, Text, "", None, 0, "", true, 0, "utf8", -1, 0),
    N(C_System_Services_Socks_Enabled, Boolean),
    DN(C_System_Services_Socks_Port, Word, 1080),
    N(C_IM_SocksServerIP, Text),
    N(C_System_SQLLogPath, Text),
    N(C_System_SQLLogType, LongInt),
    N(C_Accounts_Policies_Pass_Notification, Boolean),
    N(C_Accounts_Policies_Pass_NotifyBefore, LongInt),
    N(C_SyncML_URL, Text),
    N(C_AV_General_MirrorURL, Text),
    NV(UpgradeTimes, "", Record),
    E(C_System_Services_SMTP_Startup, "TServiceStartup"),
    E(C_System_Services_POP3_Startup, "TServiceStartup"),
    E(C_System_Services_Control_Startup, "TServiceStartup"),
    E(C_System_Services_IM_Startup, "TServiceStartup"),
    E(C_System_Services_GW_Startup, "TServiceStartup"),
    N(C_Mail_SMTP_Other_SPFSRSNDRVerify, Boolean),
    N(C_System_Tools_Migration_PasswordsOnly, Boolean),
    N(C_SMSService_DeliverContent, Boolean),
    N(C_SMSService_ReplyMessage, Boolean),
    N(C_ActiveSync_ProcessingMode, LongInt),
    N(C_ActiveSync_ProcessingGroup, Text),
    N(C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate, Boolean),
    N(C_WebDAV_ProcessingMode, LongInt),
    N(C_WebDAV_ProcessingGroup, Text),
    N(C_SMSService_ProcessingMode, LongInt),
    N(C_SMSService_ProcessingGroup, Text),
    N(C_FTPService_ProcessingMode, LongInt),
    N(C_FTPService_ProcessingGroup, Text),
    N(C_SMSService_ExpireMins, LongInt),
    N(C_GW_SharedAccountPrefix, Text),
    N(C_Mail_SMTP_Other_IncomingMessageLimits, Boolean),
    N(C_System_Adv_Ext_SSLCipherList, Text),
    N(C_System_Services_SIP_CallerAlias, Text),
    N(C_System_Services_SIP_CallerName, Text),
    N(C_ActiveSync_URL, Text),
    N(C_Webmail_URL, Text),
    N(C_SMSService_URL, Text),
    N(C_System_Services_SIP_RTCP, Boolean),
    N(C_System_Services_SIP_RTPDump, Boolean),
    N(C_System_Services_SIP_RTPDumpPath, Text),
    N(C_IM_UserHistory, Boolean),
    N(C_PushServer_Heartbeat, LongInt),
    EV(MigrationSSL, "", "TRemoteSSL"),
    N(C_System_Tools_Backup_GWAttach, Boolean),
    N(C_SMSService_SenderReplyExpiration, LongInt),
    N(C_SMSService_SenderReplyConflict, Boolean),
    N(C_SMSService_SenderReplyConflictText, Text),
    N(C_Mail_Security_Tarpit_Login, Boolean),
    NV(AVUpdateNoticeCount, "", LongInt),
    N(C_System_Log_API, Boolean),
    N(C_System_Tools_Backup_DB_ASEnabled, Boolean),
    N(C_System_Tools_Backup_DB_AS, Text),
    N(C_System_Tools_Backup_DB_AccountsEnabled, Boolean),
    N(C_System_Tools_Backup_DB_Accounts, Text),
    N(C_System_Tools_Backup_DB_GWEnabled, Boolean),
    N(C_System_Tools_Backup_DB_GW, Text),
    N(C_System_Tools_AutoArchive_TrailerPath, Text),
    N(C_System_Tools_AutoArchive_IMAPArchiveName, Text),
    N(C_System_Tools_AutoArchive_IMAPArchive, Boolean),
    N(C_System_Log_DNS, Boolean),
    N(C_System_Services_Socks_IPGrant, Boolean),
    N(C_System_Services_Socks_IPList, Text),
    DN(C_System_Services_Socks_MaxInConn, LongInt, 256),
    E(C_System_Log_Services_Socks, "TLoggingType"),
    N(C_SettingsVersion, Text),
    NV(Reserved34919, "", Reserved),
    NV(Field34927, "", DateTime),
    N(C_Install_URL, Text),
    N(C_System_POP3_Locking, Boolean),
    DN(C_System_Adv_Protocols_HTTPTimeout, LongInt, 300),
    NV(Variable800, "", LongInt),
};
// clang-format on

#undef DT
#undef DTV
#undef DN
#undef DNV
#undef E
#undef EV
#undef N
#undef NV
#undef F
#undef FV

// Walks the table with next as the offset at which the coming field must start. A first field at 0
// with size 64 moves next to 64; a second row at 65 would mean a gap, at 60 an overlap or a wrong
// order, and either ends the walk with false. Passing therefore proves that offsets do not go
// down, which FindSettingsFieldAt needs for its binary search.
constexpr bool TilesRecord() {
    std::uint32_t next = 0;
    for (const TSettingsField& f : kFields) {
        // Position and form are separate questions: a row can lie in the right place and still
        // declare a kind that does not suit the size of its member, which is what
        // IsWellFormedField is asked about.
        if (f.Offset != next || !IsWellFormedField(f)) return false;
        next = f.Offset + f.Size;
    }
    // Ending at exactly sizeof(TMailServer) catches what the loop cannot see: rows missing after
    // the last one, or padding that the compiler put at the end of the record.
    return next == sizeof(TMailServer);
}
// Evaluated during compilation, so a table that disagrees with the record stops the build instead
// of writing defaults into the wrong bytes at run time. When it fails after a change to
// TMailServer, look for the first row whose offset is not the end of the row before it.
static_assert(TilesRecord(),
              "the field table must tile the settings record with fields of a size that suits "
              "their kind");

// Works on a copy, so the caller's text stays as it was. Index entries and search keys both go
// through this function; if one side were folded differently, FindSettingsField would miss names
// that exist.
std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Sorted (lower-cased variable, index) pairs for the look-up by name.
const std::vector<std::pair<std::string, std::size_t>>& VariableIndex() {
    // A function-local static is built by the first caller, and C++ makes other threads wait until
    // that is done. Afterwards the vector is const and just read, so the reference can be shared
    // without a lock.
    static const std::vector<std::pair<std::string, std::size_t>> index = [] {
        std::vector<std::pair<std::string, std::size_t>> v;
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            // Fields without a variable would otherwise crowd the index under the empty name. The
            // stored number is the row's position in kFields, not its offset in the record, so
            // that FindSettingsField can go straight to the row.
            if (!kFields[i].Variable.empty()) v.emplace_back(LowerCopy(kFields[i].Variable), i);
        }
        // Pairs compare by name first and by position second. lower_bound needs this order, and
        // should two rows carry names that differ just in case, the one earlier in the table would
        // be found.
        std::sort(v.begin(), v.end());
        return v;
    }();
    return index;
}

// Fills a Schedule field with a single entry that has its weekdays switched on and a given minute
// of the day as its time. The caller must pass a field of kind Schedule, because a whole TSchedule
// is written into it without a look at the kind. The auto-backup row passes 120, which is two in
// the morning.
void SetFirstRunSchedule(TMailServer& record, const TSettingsField& field, std::int64_t minutes) {
    // Value initialisation zeroes the members, so entries after the first and settings not named
    // below do not carry leftovers from the stack into the record.
    TSchedule schedule{};
    // Count has to match the number of entries filled in, here just Items[0].
    schedule.Count = 1;
    for (ByteBool& day : schedule.Items[0].WeekDays) day = 1;
    schedule.Items[0].ScheduleType = stOnce;
    // TDateTime counts in days, so minutes are divided by the 1440 of a day: 120 / 1440.0 =
    // 0.0833, or 02:00. The cast and the double divisor avoid integer division, which would give 0
    // for a time within the day.
    schedule.Items[0].OnceAt = static_cast<TDateTime>(minutes) / 1440.0;
    // The schedule is built aside and copied in one go, which replaces what the field held before.
    // memcpy works on bytes, so the field needs no particular alignment inside the record.
    std::memcpy(FieldBytes(&record, field), &schedule, sizeof schedule);
}

// Applies one field's default rule when it has one that can be applied;
// true when the field took a value.
bool ApplyDefault(TMailServer& record, const TSettingsField& f, bool previousTookDefault,
                  const TSettingsDefaultsContext& context) {
    // The rules are handled in two switches. The first holds those that do not care what the field
    // contains now; the others must pass the emptiness test in between, so they may fill a field
    // but not replace a setting. The result means that this call wrote the field, not that the
    // field has a value, and TokenWithPrevious in the next row depends on that difference.
    const bool isText = f.Kind == K::Text;
    switch (f.Default) {
        // Returning here also keeps Reserved and Record fields away from the emptiness test below,
        // since their rows have rule None.
        case D::None:
            return false;
        // Overwrites on each call, whatever the record held before. PathDelimiter becomes 47 and
        // C_OS becomes 1 even when other values were loaded, so a change to either field does not
        // outlast the next run of the defaults.
        case D::Always:
            WriteSettingsNumber(record, f, f.DefaultNumber);
            return true;
        // Ties the field to the row above it. When C_GW_SuperUser was empty and has just been
        // given "gwsuperuser", C_GW_SuperPass gets a new token even if it already held text; when
        // the user name was already set, the password is left alone, even an empty one. A row put
        // between the two would break the pair.
        case D::TokenWithPrevious:
            // The generator is optional in the context, so it is tested before it is called.
            // Without one the old content stays and the row reports that it took nothing.
            if (!previousTookDefault || !context.GenerateToken) return false;
            WriteSettingsText(record, f, context.GenerateToken());
            return true;
        // Lets the rules that fill empty fields go on to the second switch.
        default:
            break;
    }
    // Keeps settings that are already there: a POP3 port of 2110 survives, while an empty one goes
    // on to become 110. The false result tells the caller that no default was taken, which for
    // C_GW_SuperUser is what preserves an existing password in the following row.
    if (!IsSettingsFieldEmpty(record, f)) return false;
    switch (f.Default) {
        case D::Value:
            // The kind selects both the writer and the default: text comes from DefaultText, the
            // others from DefaultNumber. A text row sent through the numeric writer would lose its
            // default, since DT leaves the number at 0.
            if (isText) {
                WriteSettingsText(record, f, f.DefaultText);
            } else if (f.Kind == K::DateTime) {
                // DefaultNumber is an integer, so a date default is a whole number of days with no
                // time of day.
                WriteSettingsDateTime(record, f, static_cast<TDateTime>(f.DefaultNumber));
            } else {
                WriteSettingsNumber(record, f, f.DefaultNumber);
            }
            return true;
        case D::InstallFolder:
            // An unknown install folder skips the rule. Otherwise the field would get a bare
            // relative path such as "temp/" and, no longer being empty, could not be corrected by
            // a later call that knows the folder.
            if (context.InstallFolder.empty()) return false;
            // The parts are joined without a separator, so the folder must end in one itself:
            // "/srv/app/" and "mail/" give "/srv/app/mail/".
            WriteSettingsText(record, f, context.InstallFolder + std::string(f.DefaultText));
            return true;
        case D::SystemDNS:
            // With no servers given the field stays empty, so a later call can still fill it. Once
            // filled, the value is kept, and a change of the system's servers does not reach it
            // through this rule.
            if (context.SystemDNSServers.empty()) return false;
            WriteSettingsText(record, f, context.SystemDNSServers);
            return true;
        case D::DNSCacheLimit:
            // Zero means that the caller has no limit to offer. The value comes from the context
            // and not from the row, whose own number is 0 and is not read under this rule.
            if (context.DNSCacheLimit == 0) return false;
            WriteSettingsNumber(record, f, context.DNSCacheLimit);
            return true;
        case D::Token:
            // Unlike TokenWithPrevious, this rule sits behind the emptiness test, so
            // C_Accounts_Policies_SuperUserPassword gets a token once and then keeps it. The
            // generator is called anew for this field; the token given to C_GW_SuperPass is not
            // reused.
            if (!context.GenerateToken) return false;
            WriteSettingsText(record, f, context.GenerateToken());
            return true;
        case D::Now:
            // The time is passed in and not read from the clock here, so the caller decides which
            // moment is recorded in C_SettingsTime. Zero stands for no time and leaves the field
            // empty.
            if (context.Now == 0) return false;
            WriteSettingsDateTime(record, f, context.Now);
            return true;
        // None, Always and TokenWithPrevious have returned above, so what arrives here is a rule
        // without a case. The field is left as it is and false is reported; a new rule needs a
        // case in one of the two switches to have an effect.
        default:
            return false;
    }
}

}  // namespace

// Gives a view of the static table, so no rows are copied and the view stays valid for the life of
// the program. Walking it visits the record's bytes from first to last without gaps.
std::span<const TSettingsField> SettingsFields() {
    return kFields;
}

// Case does not count: "c_system_services_pop3_port" finds the row of C_System_Services_POP3_Port.
// The name is the variable and not the member path, so "Config.C_System_Services_POP3_Port" finds
// nothing. The result points into the static table and must not be freed; nullptr means that no
// row has that variable.
const TSettingsField* FindSettingsField(std::string_view variable) {
    // Fields without a variable are not in the index, so an empty name could match nothing.
    // Leaving early saves making the key and, on a first call, building the index.
    if (variable.empty()) return nullptr;
    const std::string key = LowerCopy(variable);
    const auto& index = VariableIndex();
    auto it =
        std::lower_bound(index.begin(), index.end(), key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    // lower_bound gives the first entry not less than the key, which may be a different name that
    // sorts after it, or the end when the key sorts behind the last entry. Testing for the end
    // first keeps the second test from reading past the vector.
    if (it == index.end() || it->first != key) return nullptr;
    return &kFields[it->second];
}

// Searches the table itself, with no second index, because TilesRecord has checked at compile time
// that the rows ascend by offset. Fields without a variable can be found this way too, which the
// search by name cannot do.
const TSettingsField* FindSettingsFieldAt(std::uint32_t offset) {
    auto it =
        std::lower_bound(std::begin(kFields), std::end(kFields), offset,
                         [](const TSettingsField& f, std::uint32_t o) { return f.Offset < o; });
    // The offset must be the start of a field. If a field covers bytes 0 to 63, then 0 finds it,
    // while 10 makes lower_bound stop at the next row, whose offset is 64, and the answer is
    // nullptr.
    if (it == std::end(kFields) || it->Offset != offset) return nullptr;
    return &*it;
}

void ApplySettingsTableDefaults(TMailServer& record, bool firstRun,
                                const TSettingsDefaultsContext& context) {
    // Starts as false, since the first row has nothing before it.
    bool previousTookDefault = false;
    for (const TSettingsField& f : kFields) {
        // The result is replaced at each row, so it speaks about the directly preceding row alone.
        // It records the outcome of the default rule; a cap or a first-run value written below
        // does not change it.
        previousTookDefault = ApplyDefault(record, f, previousTookDefault, context);
        // A CapAbove of -1 means no cap, and testing it first keeps ReadSettingsNumber away from
        // text, schedule and record rows, which have no cap in this table. The comparison is
        // strict: a DomainCount of 256000 stays and 300000 becomes 256000. LogCache differs in
        // that 5242881 turns into 0 and not into the limit. The cap is applied on each call and
        // after the default, so it also covers values that were loaded.
        if (f.CapAbove >= 0 && ReadSettingsNumber(record, f) > f.CapAbove) {
            WriteSettingsNumber(record, f, f.CapValue);
        }
        // A first-run value is written without an emptiness test and after default and cap, so it
        // has the last word. Pass firstRun for a new record only: on a record in use it would set
        // the auto-backup fields and the MySQL charset back to their starting values.
        if (firstRun && f.HasFirstRun) {
            // As in ApplyDefault, the kind chooses the writer. The schedule has a branch of its
            // own because its number, a minute of the day, has to be expanded into a whole
            // TSchedule.
            if (f.Kind == K::Text) {
                WriteSettingsText(record, f, f.FirstRunText);
            } else if (f.Kind == K::Schedule) {
                SetFirstRunSchedule(record, f, f.FirstRunNumber);
            } else {
                // Reached by the Boolean and integer rows, with 1 for
                // C_System_Tools_AutoBackup_Enable and 5 for
                // C_System_Tools_AutoBackup_DeleteAfter.
                WriteSettingsNumber(record, f, f.FirstRunNumber);
            }
        }
    }
}

}  // namespace corvane
