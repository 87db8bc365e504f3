#include "core/SettingsFieldTable.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace corvane {

namespace {

using K = TSettingsFieldKind;
using D = TSettingsDefault;

// One descriptor per field; the offset and size come from the record itself.
// clang-format off
#define F(member, variable, kind, typeName, rule, number, text, hasFirstRun, firstRunNumber, \
          firstRunText, capAbove, capValue)                                                  \
    TSettingsField{#member, variable,                                                        \
                   static_cast<std::uint32_t>(offsetof(TMailServer, member)),                \
                   static_cast<std::uint32_t>(sizeof(std::declval<TMailServer&>().member)),  \
                   K::kind, typeName, D::rule, number, text, hasFirstRun, firstRunNumber,    \
                   firstRunText, capAbove, capValue}
// A field without a default.
#define N(member, variable, kind) F(member, variable, kind, "", None, 0, "", false, 0, "", -1, 0)
// An enumeration field without a default.
#define E(member, variable, typeName) \
    F(member, variable, Enum, typeName, None, 0, "", false, 0, "", -1, 0)
// A numeric field with a default.
#define DN(member, variable, kind, number) \
    F(member, variable, kind, "", Value, number, "", false, 0, "", -1, 0)
// A text field with a default.
#define DT(member, variable, text) F(member, variable, Text, "", Value, 0, text, false, 0, "", -1, 0)

constexpr TSettingsField kFields[] = {
    N(C_Mail_SMTP_General_HostName, "C_Mail_SMTP_General_HostName", Text),
    N(Field128, "", Text),
    N(C_AV_Misc_RejectPassProtected, "C_AV_Misc_RejectPassProtected", Boolean),
    N(C_Mail_SMTP_Delivery_ReturnPath, "C_Mail_SMTP_Delivery_ReturnPath", Boolean),
    N(C_System_Tools_Watchdog_GW, "C_System_Tools_Watchdog_GW", Boolean),
    N(C_System_Adv_Ext_DisableSSLTLS, "C_System_Adv_Ext_DisableSSLTLS", Boolean),
    N(C_System_Storage_Accounts_ODBCMultithread, "C_System_Storage_Accounts_ODBCMultithread", Boolean),
    E(C_System_Log_Services_GW, "C_System_Log_Services_GW", "TLoggingType"),
    N(C_Mail_Security_Tarpit_RelayTarpit, "C_Mail_Security_Tarpit_RelayTarpit", Boolean),
    N(C_Accounts_Global_Domains_Literals, "C_Accounts_Global_Domains_Literals", Boolean),
    N(C_System_Adv_Ext_EnableIPv6, "C_System_Adv_Ext_EnableIPv6", Boolean),
    N(C_AS_Challenge_ProcessingMode, "C_AS_Challenge_ProcessingMode", Byte),
    N(C_Mail_Security_Relay_RejectLocalUnauth, "C_Mail_Security_Relay_RejectLocalUnauth", Boolean),
    N(C_Accounts_Policies_Pass_UserAlias, "C_Accounts_Policies_Pass_UserAlias", Boolean),
    DN(C_System_Services_GW_Port, "C_System_Services_GW_Port", Word, 5229),
    N(C_GW_General_Disable, "C_GW_General_Disable", Byte),
    N(C_System_Tools_AutoArchive_DeleteOlder, "C_System_Tools_AutoArchive_DeleteOlder", Word),
    N(C_AV_Misc_ApplyAsLast, "C_AV_Misc_ApplyAsLast", Boolean),
    N(C_AS_General_ProcessingMode, "C_AS_General_ProcessingMode", Byte),
    DN(C_System_Services_IM_AltPort, "C_System_Services_IM_AltPort", Word, 5269),
    N(C_Mail_SMTP_Other_NoRetryQueue, "C_Mail_SMTP_Other_NoRetryQueue", Boolean),
    N(C_Mail_Security_Protection_CloseDNSBLConn, "C_Mail_Security_Protection_CloseDNSBLConn", Boolean),
    N(C_Mail_Security_Tarpit_BlockIPValue, "C_Mail_Security_Tarpit_BlockIPValue", Word),
    N(C_Mail_Security_Tarpit_BlockIP, "C_Mail_Security_Tarpit_BlockIP", Boolean),
    N(C_Mail_SMTP_Other_Dedupe, "C_Mail_SMTP_Other_Dedupe", Boolean),
    N(C_Accounts_Global_Domains_OverrideGlobal, "C_Accounts_Global_Domains_OverrideGlobal", Boolean),
    N(C_IM_Archive_DeleteAfter, "C_IM_Archive_DeleteAfter", Word),
    N(C_IM_Archive_Enable, "C_IM_Archive_Enable", Boolean),
    N(C_Mail_SMTP_Other_ExternalDelivery, "C_Mail_SMTP_Other_ExternalDelivery", Boolean),
    N(C_Mail_SMTP_Delivery_MXReconnectFailure, "C_Mail_SMTP_Delivery_MXReconnectFailure", Boolean),
    N(C_System_Adv_Ext_DaytimeServer, "C_System_Adv_Ext_DaytimeServer", Boolean),
    N(Field182, "", Boolean),
    N(C_AV_General_EveryHour, "C_AV_General_EveryHour", Byte),
    N(C_System_Tools_Tunnel_Enable, "C_System_Tools_Tunnel_Enable", Boolean),
    N(C_System_Adv_Ext_ChangePassServer, "C_System_Adv_Ext_ChangePassServer", Boolean),
    N(Reserved186, "", Reserved),
    N(C_Accounts_Policies_Pass_Encrypt, "C_Accounts_Policies_Pass_Encrypt", Boolean),
    N(Field188, "", DateTime),
    N(C_AS_General_Enable, "C_AS_General_Enable", Boolean),
    N(Field197, "", Boolean),
    N(C_System_Tools_WatchDog_IM, "C_System_Tools_WatchDog_IM", Boolean),
    N(C_GUI_RequireAuth, "C_GUI_RequireAuth", Boolean),
    N(Field200, "", Boolean),
    N(Field201, "", Text),
    N(C_Accounts_Global_Domains_WarnMailboxUsage, "C_Accounts_Global_Domains_WarnMailboxUsage", Byte),
    N(C_Mail_SMTP_Other_SMTPPipelining, "C_Mail_SMTP_Other_SMTPPipelining", Boolean),
    N(C_IM_General_Disable, "C_IM_General_Disable", Boolean),
    N(C_Accounts_Global_LDAP_Synchronize, "C_Accounts_Global_LDAP_Synchronize", Boolean),
    N(C_IM_General_Redirectunknown, "C_IM_General_Redirectunknown", Boolean),
    N(Field209, "", Boolean),
    N(C_AV_Action_QuarantineMode, "C_AV_Action_QuarantineMode", Boolean),
    N(C_IM_General_Anonymous, "C_IM_General_Anonymous", Boolean),
    N(C_IM_General_AccountRegistration, "C_IM_General_AccountRegistration", Boolean),
    N(C_IM_General_ServerOSReport, "C_IM_General_ServerOSReport", Boolean),
    N(Field214, "", DateTime),
    DN(C_System_Services_IM_ThreadCache, "C_System_Services_IM_ThreadCache", LongInt, 40),
    N(Field226, "", Boolean),
    E(C_System_Log_Services_IM, "C_System_Log_Services_IM", "TLoggingType"),
    DN(C_System_Services_IM_Port, "C_System_Services_IM_Port", Word, 5222),
    DN(C_System_Services_IM_SSLPort, "C_System_Services_IM_SSLPort", Word, 5223),
    N(C_Mail_Security_Protection_DomainIPShield, "C_Mail_Security_Protection_DomainIPShield", Boolean),
    DN(C_System_Storage_Accounts_ProModeCache, "C_System_Storage_Accounts_ProModeCache", LongWord, 10),
    N(C_AV_Misc_DisableExternalAV, "C_AV_Misc_DisableExternalAV", Boolean),
    N(C_System_Adv_Protocols_DNSCache, "C_System_Adv_Protocols_DNSCache", Boolean),
    N(C_AV_General_ProcessingMode, "C_AV_General_ProcessingMode", Byte),
    N(Field240, "", Word),
    DN(C_System_Adv_Protocols_SessionTimeOut, "C_System_Adv_Protocols_SessionTimeOut", Word, 300),
    N(C_System_Adv_Protocols_ResponseDelay, "C_System_Adv_Protocols_ResponseDelay", Byte),
    E(C_AV_Action_Mode, "C_AV_Action_Mode", "TAttachmentActionType"),
    N(C_AV_Action_ScanAllParts, "C_AV_Action_ScanAllParts", Byte),
    N(AVEngineFlag, "", Boolean),
    DN(C_System_Services_LDAP_SSLPort, "C_System_Services_LDAP_SSLPort", Word, 636),
    DN(C_System_Services_LDAP_Port, "C_System_Services_LDAP_Port", Word, 389),
    DN(C_System_Services_SMTP_AltPort, "C_System_Services_SMTP_AltPort", Word, 366),
    N(MigrationFlag, "", Boolean),
    N(Reserved255, "", Reserved),
    F(C_System_Storage_Dir_TempPath, "C_System_Storage_Dir_TempPath", Text, "", InstallFolder, 0, "temp/", false, 0, "", -1, 0),
    F(C_System_Storage_Dir_MailPath, "C_System_Storage_Dir_MailPath", Text, "", InstallFolder, 0, "mail/", false, 0, "", -1, 0),
    F(C_System_Storage_Dir_LogPath, "C_System_Storage_Dir_LogPath", Text, "", InstallFolder, 0, "logs/", false, 0, "", -1, 0),
    DN(Config.C_System_Services_POP3_Port, "C_System_Services_POP3_Port", Word, 110),
    DN(Config.C_System_Services_POP3_SSLPort, "C_System_Services_POP3_SSLPort", Word, 995),
    DN(Config.C_System_Services_SMTP_Port, "C_System_Services_SMTP_Port", Word, 25),
    DN(Config.C_System_Services_IMAP_SSLPort, "C_System_Services_IMAP_SSLPort", Word, 993),
    N(Config.C_Mail_Security_Tarpit_Period, "C_Mail_Security_Tarpit_Period", LongWord),
    DN(Config.C_System_Services_Control_Port, "C_System_Services_Control_Port", Word, 32000),
    DN(Config.C_System_Services_IMAP_Port, "C_System_Services_IMAP_Port", Word, 143),
    DN(Config.C_System_Services_Control_SSLPort, "C_System_Services_Control_SSLPort", Word, 32001),
    N(Config.C_System_Conn_UpOlderthan, "C_System_Conn_UpOlderthan", Word),
    N(Config.Field1044, "", Boolean),
    N(Config.Field1045, "", Boolean),
    N(Config.Field1046, "", Boolean),
    N(Config.C_Mail_Security_Tarpit_Count, "C_Mail_Security_Tarpit_Count", Byte),
    N(Config.C_Mail_SMTP_General_RelayMailServer, "C_Mail_SMTP_General_RelayMailServer", Text),
    N(Config.C_System_Services_BindIPAddress, "C_System_Services_BindIPAddress", Text),
    F(Config.C_Mail_SMTP_General_DNSServer, "C_Mail_SMTP_General_DNSServer", Text, "", SystemDNS, 0, "", false, 0, "", -1, 0),
    N(Config.C_Mail_SMTP_General_DeliveryMode, "C_Mail_SMTP_General_DeliveryMode", Boolean),
    N(Config.C_Mail_Security_Protocols_DenyESMTP, "C_Mail_Security_Protocols_DenyESMTP", Boolean),
    N(Config.C_Mail_Security_Protocols_DenyVRFY, "C_Mail_Security_Protocols_DenyVRFY", Boolean),
    N(Config.C_Mail_Security_Protocols_DenyEXPN, "C_Mail_Security_Protocols_DenyEXPN", Boolean),
    N(Config.C_Mail_Security_Protocols_DenyTelnet, "C_Mail_Security_Protocols_DenyTelnet", Boolean),
    N(Config.C_System_Tools_WatchDog_SMTP, "C_System_Tools_WatchDog_SMTP", Boolean),
    N(Config.C_System_Tools_WatchDog_POP3, "C_System_Tools_WatchDog_POP3", Boolean),
    N(Config.C_Mail_Security_Protection_RejectrDNS, "C_Mail_Security_Protection_RejectrDNS", Boolean),
    N(Config.C_System_Tools_Watchdog_Int, "C_System_Tools_Watchdog_Int", LongInt),
    N(Config.ClearedWithIntegratedAV, "", Boolean),
    N(Config.C_AV_Action_UseQuarantine, "C_AV_Action_UseQuarantine", Boolean),
    N(Config.Reserved1446, "", Reserved),
    N(Config.C_System_Logging_General_DeleteOlder, "C_System_Logging_General_DeleteOlder", LongInt),
    N(Config.C_System_Tools_Monitor_Enable, "C_System_Tools_Monitor_Enable", Boolean),
    N(Config.C_Mail_Security_Protection_HELOEHLO, "C_Mail_Security_Protection_HELOEHLO", Boolean),
    N(Config.C_System_Tools_DBMigration_FixUTF8, "C_System_Tools_DBMigration_FixUTF8", Boolean),
    N(Config.Field1455, "", Byte),
    N(Config.Field1456, "", Word),
    DN(Config.C_Mail_SMTP_Other_MaxRecipients, "C_Mail_SMTP_Other_MaxRecipients", Word, 32768),
    E(Config.C_Accounts_Global_Console_DomainDescription, "C_Accounts_Global_Console_DomainDescription", "TDomainListType"),
    DN(Config.C_System_Services_SMTP_SSLPort, "C_System_Services_SMTP_SSLPort", Word, 465),
    N(Config.C_Mail_SMTP_HeaderFooter_Enable, "C_Mail_SMTP_HeaderFooter_Enable", Boolean),
    N(Config.C_AV_General_IntegratedAV, "C_AV_General_IntegratedAV", Boolean),
    N(Config.C_Mail_Security_Protection_DNSBL, "C_Mail_Security_Protection_DNSBL", Boolean),
    N(Config.C_Accounts_Global_Domains_UseDiskQuota, "C_Accounts_Global_Domains_UseDiskQuota", Boolean),
    N(Config.C_GUI_SafeConfirm, "C_GUI_SafeConfirm", Boolean),
    N(Config.Field1468, "", Boolean),
    N(Config.Field1469, "", Boolean),
    N(Config.Field1470, "", Boolean),
    N(Config.Field1471, "", Boolean),
    N(Config.C_System_Tools_AtomicClockSync_Enable, "C_System_Tools_AtomicClockSync_Enable", Boolean),
    N(Config.C_Accounts_Global_Domains_WelcomeMsgs, "C_Accounts_Global_Domains_WelcomeMsgs", Boolean),
    N(Config.BindToAddresses, "", Boolean),
    N(Config.C_AV_Action_InfoToAdmin, "C_AV_Action_InfoToAdmin", Boolean),
    DN(Config.C_System_Adv_Protocols_DNSTimeout, "C_System_Adv_Protocols_DNSTimeout", Byte, 3),
    DT(Config.C_Mail_SMTP_Delivery_DaemonAlias, "C_Mail_SMTP_Delivery_DaemonAlias", "MAILER-DAEMON"),
    DT(Config.C_Mail_SMTP_Delivery_DaemonName, "C_Mail_SMTP_Delivery_DaemonName", "Mail Delivery Subsystem"),
    N(Config.C_AV_Action_InfoToRecipient, "C_AV_Action_InfoToRecipient", Boolean),
    N(Config.C_System_Adv_Ext_DisableMultiCPU, "C_System_Adv_Ext_DisableMultiCPU", Boolean),
    N(Config.C_Accounts_Global_Accounts_UseDefaults, "C_Accounts_Global_Accounts_UseDefaults", Boolean),
    DN(Config.C_System_Adv_Protocols_MaxBadCommands, "C_System_Adv_Protocols_MaxBadCommands", LongInt, 8),
    DN(Config.C_System_Services_POP3_MaxOutConn, "C_System_Services_POP3_MaxOutConn", LongInt, 5),
    DN(Config.C_System_Services_SMTP_MaxOutConn, "C_System_Services_SMTP_MaxOutConn", LongInt, 256),
    DN(Config.C_System_Services_SMTP_ThreadCache, "C_System_Services_SMTP_ThreadCache", LongInt, 40),
    DN(Config.C_System_Services_POP3_ThreadCache, "C_System_Services_POP3_ThreadCache", LongInt, 40),
    DN(Config.C_System_Services_Control_ThreadCache, "C_System_Services_Control_ThreadCache", Word, 40),
    DN(Config.C_System_Adv_Protocols_BackLog, "C_System_Adv_Protocols_BackLog", Word, 5000),
    N(Config.C_System_Tools_Monitor_DiskSize, "C_System_Tools_Monitor_DiskSize", LongInt),
    N(Config.C_Mail_SMTP_Delivery_LimitMsgSize, "C_Mail_SMTP_Delivery_LimitMsgSize", Boolean),
    N(Config.Reserved1573, "", Reserved),
    N(Config.C_Mail_SMTP_Delivery_MaxMsgSize, "C_Mail_SMTP_Delivery_MaxMsgSize", LongWord),
    N(Config.C_Mail_SMTP_Other_SearchInLocalDomains, "C_Mail_SMTP_Other_SearchInLocalDomains", Boolean),
    N(Config.C_Mail_SMTP_Other_HeaderFunctions, "C_Mail_SMTP_Other_HeaderFunctions", Boolean),
    N(Config.Field1582, "", Text),
    N(Config.Reserved1838, "", Reserved),
    N(Config.C_System_Services_Firewall, "C_System_Services_Firewall", Boolean),
    N(Config.C_System_Services_SMTP_AccessMode, "C_System_Services_SMTP_AccessMode", Boolean),
    N(Config.C_System_Services_SMTP_IPList, "C_System_Services_SMTP_IPList", Text),
    N(Config.C_System_Services_POP3_Accessmode, "C_System_Services_POP3_Accessmode", Boolean),
    N(Config.C_System_Services_POP3_IPList, "C_System_Services_POP3_IPList", Text),
    N(Config.C_AV_Action_InfoToSender, "C_AV_Action_InfoToSender", Boolean),
    N(Config.C_System_Storage_Accounts_ODBCConnString, "C_System_Storage_Accounts_ODBCConnString", Text),
    N(Config.C_System_Services_Control_AccessMode, "C_System_Services_Control_AccessMode", Boolean),
    N(Config.C_System_Services_Control_IPList, "C_System_Services_Control_IPList", Text),
    E(Config.C_System_Log_Services_SMTP, "C_System_Log_Services_SMTP", "TLoggingType"),
    N(Config.Extension.Value1, "", LongInt),
    N(Config.Extension.Value2, "", LongInt),
    F(Config.Extension.C_System_Logging_General_LogCache, "C_System_Logging_General_LogCache", LongInt, "", None, 0, "", false, 0, "", 5242880, 0),
    N(Config.Extension.C_System_Conn_DialOnDemandExceed, "C_System_Conn_DialOnDemandExceed", LongInt),
    N(Config.Extension.Reserved, "", Reserved),
    E(Config.C_System_Log_Services_POP3, "C_System_Log_Services_POP3", "TLoggingType"),
    N(Config.C_Mail_SMTP_Delivery_BadMail, "C_Mail_SMTP_Delivery_BadMail", Text),
    N(Config.C_System_Logging_General_ODBCLogConn, "C_System_Logging_General_ODBCLogConn", Text),
    N(Config.C_System_Logging_General_EnableODBCLog, "C_System_Logging_General_EnableODBCLog", Boolean),
    N(Config.C_System_Services_LDAP_Enable, "C_System_Services_LDAP_Enable", Boolean),
    E(Config.C_System_Log_Services_Control, "C_System_Log_Services_Control", "TLoggingType"),
    F(Config.C_System_Tools_AutoBackup_Enable, "C_System_Tools_AutoBackup_Enable", Boolean, "", None, 0, "", true, 1, "", -1, 0),
    N(Config.C_System_Tools_AutoArchive_Path, "C_System_Tools_AutoArchive_Path", Text),
    E(Config.C_System_Tools_AutoArchive_Outgoing, "C_System_Tools_AutoArchive_Outgoing", "TArchiveMailMode"),
    N(Config.C_System_Tools_AutoArchive_Enable, "C_System_Tools_AutoArchive_Enable", Boolean),
    N(Config.C_System_Conn_DialOnDemandHeader, "C_System_Conn_DialOnDemandHeader", Boolean),
    N(Config.DialOnDemandRouter, "", Boolean),
    N(Config.C_System_Tools_AutoArchive_DoNotSpam, "C_System_Tools_AutoArchive_DoNotSpam", Boolean),
    N(Config.C_Accounts_Policies_Login_LoginSettings, "C_Accounts_Policies_Login_LoginSettings", Boolean),
    N(Config.C_Accounts_Global_Accounts_UserStat, "C_Accounts_Global_Accounts_UserStat", Boolean),
    E(Config.C_System_Storage_Accounts_StorageMode, "C_System_Storage_Accounts_StorageMode", "TDBSetting"),
    N(Config.C_Mail_Security_Protocols_AllowSMTPAuth, "C_Mail_Security_Protocols_AllowSMTPAuth", Boolean),
    E(Config.C_System_Log_Services_AV, "C_System_Log_Services_AV", "TLoggingType"),
    N(Config.C_Mail_Filter_Content_Enable, "C_Mail_Filter_Content_Enable", Boolean),
    N(Config.C_Mail_SMTP_Delivery_HideIP, "C_Mail_SMTP_Delivery_HideIP", Boolean),
    N(Config.C_Accounts_Policies_Login_ConvertChars, "C_Accounts_Policies_Login_ConvertChars", Boolean),
    N(Config.Field3639, "", Boolean),
    N(Config.C_System_Logging_General_SystemLogFunction, "C_System_Logging_General_SystemLogFunction", Boolean),
    N(Config.C_System_Tools_Monitor_ReportAddress, "C_System_Tools_Monitor_ReportAddress", Text),
    N(Config.C_AV_Action_QuarantineAddress, "C_AV_Action_QuarantineAddress", Text),
    N(Config.Reserved3897, "", Reserved),
    N(Config.C_System_Conn_Type, "C_System_Conn_Type", Boolean),
    N(Config.C_System_Conn_UpName, "C_System_Conn_UpName", Text),
    N(Config.C_System_Conn_UpUsername, "C_System_Conn_UpUsername", Text),
    N(Config.C_System_Conn_UpPassword, "C_System_Conn_UpPassword", Text),
    N(Config.Reserved4285, "", Reserved),
    N(Config.C_System_Conn_UpHangUpAfter, "C_System_Conn_UpHangUpAfter", LongInt),
    N(Config.C_System_Conn_Schedule, "C_System_Conn_Schedule", Schedule),
    N(Config.C_Mail_Security_Relay_RelayMode, "C_Mail_Security_Relay_RelayMode", Boolean),
    N(Config.C_Mail_Security_Relay_IPList, "C_Mail_Security_Relay_IPList", Text),
    N(Config.C_Mail_ETRN_Active, "C_Mail_ETRN_Active", Boolean),
    N(Config.Reserved4834, "", Reserved),
    N(Config.OldETRNCount, "", LongInt),
    N(Config.OldETRN, "", Record),
    N(Config.C_Mail_SMTP_Delivery_UseTLSSSL, "C_Mail_SMTP_Delivery_UseTLSSSL", Boolean),
    N(Config.C_Mail_Security_Tarpit_Enable, "C_Mail_Security_Tarpit_Enable", Boolean),
    N(Config.C_Mail_SMTP_Delivery_RetrySMTP, "C_Mail_SMTP_Delivery_RetrySMTP", Boolean),
    N(Config.Reserved6891, "", Reserved),
    N(Config.C_Accounts_Global_Domains_UseUserLimits, "C_Accounts_Global_Domains_UseUserLimits", Boolean),
    N(Config.C_Mail_Security_Tarpit_CrossSession, "C_Mail_Security_Tarpit_CrossSession", Boolean),
    N(Config.C_Mail_Security_Tarpit_CloseConnection, "C_Mail_Security_Tarpit_CloseConnection", Boolean),
    N(Config.C_AV_Action_CleanInfected, "C_AV_Action_CleanInfected", Boolean),
    N(Config.C_Accounts_Policies_Pass_Enable, "C_Accounts_Policies_Pass_Enable", Boolean),
    N(Config.C_Accounts_Policies_Pass_MinLength, "C_Accounts_Policies_Pass_MinLength", Byte),
    N(Config.C_Accounts_Policies_Pass_Digits, "C_Accounts_Policies_Pass_Digits", Byte),
    N(Config.DomainListConverted, "", Boolean),
    N(Config.Field7002, "", Boolean),
    N(Config.C_Mail_Security_Protection_RejectMX, "C_Mail_Security_Protection_RejectMX", Boolean),
    N(Config.Field7004, "", Byte),
    N(Config.C_Mail_Security_Relay_POPSMTP, "C_Mail_Security_Relay_POPSMTP", Boolean),
    N(Config.C_Mail_Filter_BW_Enable, "C_Mail_Filter_BW_Enable", Boolean),
    N(Config.C_Mail_SMTP_Delivery_InfoToAdmin, "C_Mail_SMTP_Delivery_InfoToAdmin", Boolean),
    DN(Config.C_Mail_SMTP_Other_MaxHopCount, "C_Mail_SMTP_Other_MaxHopCount", Byte, 20),
    N(Config.C_Mail_Security_Protection_LocalDomain, "C_Mail_Security_Protection_LocalDomain", Boolean),
    DN(Config.C_Mail_Security_Relay_POPSMTPInt, "C_Mail_Security_Relay_POPSMTPInt", Word, 45),
    N(Config.C_Mail_SMTP_Delivery_UndelivWarning, "C_Mail_SMTP_Delivery_UndelivWarning", LongInt),
    DN(Config.C_Mail_SMTP_Delivery_UndelivAfter, "C_Mail_SMTP_Delivery_UndelivAfter", LongInt, 2880),
    F(DomainCount, "", LongInt, "", None, 0, "", false, 0, "", 256000, 256000),
    N(OldDomains, "", Record),
    N(Field19824, "", Text),
    N(Field19888, "", Text),
    N(Field19952, "", Text),
    N(C_AV_General_UpdateNotWeekdays, "C_AV_General_UpdateNotWeekdays", Byte),
    E(C_AV_General_UpdateType, "C_AV_General_UpdateType", "TAVScheduleType"),
    N(C_AV_General_ActiveUpdate, "C_AV_General_ActiveUpdate", Boolean),
    N(C_AV_General_UpdateTime, "C_AV_General_UpdateTime", Word),
    N(C_AV_General_ActiveAddress, "C_AV_General_ActiveAddress", Text),
    N(Field20040, "", DateTime),
    N(Field20048, "", Text),
    N(Field20080, "", Text),
    N(Field20208, "", Text),
    N(Field20272, "", Text),
    F(C_SettingsTime, "C_SettingsTime", DateTime, "", Now, 0, "", false, 0, "", -1, 0),
    N(Field20344, "", DateTime),
    N(Field20352, "", Text),
    N(C_IM_ProcessingMode, "C_IM_ProcessingMode", Byte),
    N(C_GW_ProcessingMode, "C_GW_ProcessingMode", Byte),
    N(Reserved20418, "", Reserved),
    N(C_System_Tools_Monitor_CPUUsagePerc, "C_System_Tools_Monitor_CPUUsagePerc", LongInt),
    N(C_System_Tools_Monitor_CPUUsagePeriod, "C_System_Tools_Monitor_CPUUsagePeriod", LongInt),
    N(C_System_Tools_Monitor_FreeMem, "C_System_Tools_Monitor_FreeMem", LongInt),
    N(C_Accounts_Global_Domains_UseExpiration, "C_Accounts_Global_Domains_UseExpiration", Boolean),
    N(C_Accounts_Policies_Login_Enable, "C_Accounts_Policies_Login_Enable", Boolean),
    N(Reserved20434, "", Reserved),
    N(C_Accounts_Policies_Login_Attempts, "C_Accounts_Policies_Login_Attempts", LongInt),
    N(C_Accounts_Policies_Login_BlockPeriod, "C_Accounts_Policies_Login_BlockPeriod", LongInt),
    N(Field20444, "", Boolean),
    N(C_Accounts_Policies_Pass_NonAlphaNum, "C_Accounts_Policies_Pass_NonAlphaNum", Byte),
    N(ServiceAccessMode4, "", Boolean),
    N(ServiceIPList4, "", Text),
    N(Field20703, "", Text),
    N(Field20767, "", Byte),
    N(Field20768, "", DateTime),
    N(Field20776, "", Text),
    N(Field20840, "", DateTime),
    N(C_Accounts_Policies_Pass_DenyExport, "C_Accounts_Policies_Pass_DenyExport", Boolean),
    N(C_Accounts_Policies_Pass_AllowAdminPass, "C_Accounts_Policies_Pass_AllowAdminPass", Boolean),
    N(C_Accounts_Policies_Pass_Expiration, "C_Accounts_Policies_Pass_Expiration", Boolean),
    N(Field20851, "", Byte),
    N(C_Accounts_Policies_Pass_ExpireAfter, "C_Accounts_Policies_Pass_ExpireAfter", LongInt),
    N(C_Mail_SMTP_Other_LocalDelivery, "C_Mail_SMTP_Other_LocalDelivery", Boolean),
    N(C_System_Tools_IncludeMailDir, "C_System_Tools_IncludeMailDir", Boolean),
    N(C_System_Services_IM_AccessMode, "C_System_Services_IM_AccessMode", Boolean),
    N(C_System_Services_IM_IPList, "C_System_Services_IM_IPList", Text),
    N(C_System_Services_GW_AccessMode, "C_System_Services_GW_AccessMode", Boolean),
    N(C_System_Services_GW_IPList, "C_System_Services_GW_IPList", Text),
    DN(C_System_Services_GW_ThreadCache, "C_System_Services_GW_ThreadCache", LongInt, 40),
    N(C_System_Services_SMTP_Traffic, "C_System_Services_SMTP_Traffic", Boolean),
    N(C_System_Services_POP3_Traffic, "C_System_Services_POP3_Traffic", Boolean),
    N(C_System_Services_IMAP_Traffic, "C_System_Services_IMAP_Traffic", Boolean),
    N(C_System_Services_IM_Traffic, "C_System_Services_IM_Traffic", Boolean),
    N(C_System_Services_GW_Traffic, "C_System_Services_GW_Traffic", Boolean),
    N(C_System_Services_Control_Traffic, "C_System_Services_Control_Traffic", Boolean),
    N(C_Mail_SMTP_Delivery_DoNoTruncate, "C_Mail_SMTP_Delivery_DoNoTruncate", Boolean),
    N(C_AV_Filters_BlockFiles, "C_AV_Filters_BlockFiles", Boolean),
    DN(C_System_Services_FTP_Port, "C_System_Services_FTP_Port", Word, 21),
    DN(C_System_Services_FTP_SSLPort, "C_System_Services_FTP_SSLPort", Word, 990),
    N(C_FTPService_Active, "C_FTPService_Active", Boolean),
    E(C_System_Log_Services_FTP, "C_System_Log_Services_FTP", "TLoggingType"),
    E(C_System_Log_Services_IMAP, "C_System_Log_Services_IMAP", "TLoggingType"),
    E(C_System_Log_Services_LDAP, "C_System_Log_Services_LDAP", "TLoggingType"),
    N(C_AV_MaxThreads, "C_AV_MaxThreads", LongInt),
    DN(C_System_Services_SMTP_MaxInConn, "C_System_Services_SMTP_MaxInConn", LongInt, 256),
    DN(C_System_Services_POP3_MaxInConn, "C_System_Services_POP3_MaxInConn", LongInt, 256),
    DN(C_System_Services_IMAP_MaxInConn, "C_System_Services_IMAP_MaxInConn", LongInt, 256),
    DN(C_System_Services_Control_MaxInConn, "C_System_Services_Control_MaxInConn", LongInt, 256),
    DN(C_System_Services_FTP_MaxInConn, "C_System_Services_FTP_MaxInConn", LongInt, 256),
    DN(C_System_Services_LDAP_MaxInConn, "C_System_Services_LDAP_MaxInConn", LongInt, 256),
    DN(C_System_Services_IM_MaxInConn, "C_System_Services_IM_MaxInConn", LongInt, 256),
    DN(C_System_Services_GW_MaxInConn, "C_System_Services_GW_MaxInConn", LongInt, 256),
    N(Field21428, "", Text),
    N(C_System_Services_FTP_Traffic, "C_System_Services_FTP_Traffic", Boolean),
    N(C_System_Services_FTP_IPList, "C_System_Services_FTP_IPList", Text),
    N(C_System_Services_FTP_AccessMode, "C_System_Services_FTP_AccessMode", Boolean),
    N(Reserved21750, "", Reserved),
    DN(C_System_Services_FTP_ThreadCache, "C_System_Services_FTP_ThreadCache", LongInt, 40),
    N(C_System_Services_FTP_MaxOutConn, "C_System_Services_FTP_MaxOutConn", LongInt),
    N(C_System_Services_SMTP_Bandwidth, "C_System_Services_SMTP_Bandwidth", LongInt),
    N(C_System_Services_POP3_Bandwidth, "C_System_Services_POP3_Bandwidth", LongInt),
    N(C_System_Services_IMAP_Bandwidth, "C_System_Services_IMAP_Bandwidth", LongInt),
    N(C_System_Services_Control_Bandwidth, "C_System_Services_Control_Bandwidth", LongInt),
    N(C_System_Services_FTP_Bandwidth, "C_System_Services_FTP_Bandwidth", LongInt),
    N(C_System_Services_LDAP_Bandwidth, "C_System_Services_LDAP_Bandwidth", LongInt),
    N(C_System_Services_IM_Bandwidth, "C_System_Services_IM_Bandwidth", LongInt),
    N(C_System_Services_GW_Bandwidth, "C_System_Services_GW_Bandwidth", LongInt),
    N(Field21792, "", DateTime),
    N(Field21800, "", Text),
    N(C_System_Services_IMAP_IPList, "C_System_Services_IMAP_IPList", Text),
    N(C_System_Services_IMAP_Accessmode, "C_System_Services_IMAP_Accessmode", Boolean),
    F(PathDelimiter, "", Char, "", Always, 47, "", false, 0, "", -1, 0),
    F(C_OS, "C_OS", Enum, "TPlatform", Always, 1, "", false, 0, "", -1, 0),
    N(C_System_Storage_LB_AutoCheckConfig, "C_System_Storage_LB_AutoCheckConfig", Boolean),
    DN(C_System_Services_IMAP_ThreadCache, "C_System_Services_IMAP_ThreadCache", LongInt, 40),
    DN(C_System_Services_IMAP_MaxOutConn, "C_System_Services_IMAP_MaxOutConn", LongInt, 5),
    N(C_System_Logging_General_LogRotation, "C_System_Logging_General_LogRotation", LongInt),
    DN(C_System_Adv_Protocols_DNSRetry, "C_System_Adv_Protocols_DNSRetry", LongInt, 1),
    N(C_System_Storage_Mailbox_UseSorting, "C_System_Storage_Mailbox_UseSorting", Boolean),
    N(C_System_Storage_Mailbox_PrefixLen, "C_System_Storage_Mailbox_PrefixLen", Byte),
    F(C_System_Adv_Protocols_DNSCacheLimit, "C_System_Adv_Protocols_DNSCacheLimit", LongInt, "", DNSCacheLimit, 0, "", false, 0, "", -1, 0),
    N(C_System_Services_SMTP_MonitorData.Data, "C_System_Services_SMTP_MonitorData", LongWord),
    N(C_System_Services_SMTP_MonitorData.Conn, "C_System_Services_SMTP_MonitorConn", LongWord),
    N(C_System_Services_POP3_MonitorData.Data, "C_System_Services_POP3_MonitorData", LongWord),
    N(C_System_Services_POP3_MonitorData.Conn, "C_System_Services_POP3_MonitorConn", LongWord),
    N(C_System_Services_IMAP_MonitorData.Data, "C_System_Services_IMAP_MonitorData", LongWord),
    N(C_System_Services_IMAP_MonitorData.Conn, "C_System_Services_IMAP_MonitorConn", LongWord),
    N(C_System_Services_IM_MonitorData.Data, "C_System_Services_IM_MonitorData", LongWord),
    N(C_System_Services_IM_MonitorData.Conn, "C_System_Services_IM_MonitorConn", LongWord),
    N(C_System_Services_Control_MonitorData.Data, "C_System_Services_Control_MonitorData", LongWord),
    N(C_System_Services_Control_MonitorData.Conn, "C_System_Services_Control_MonitorConn", LongWord),
    N(C_System_Services_FTP_MonitorData.Data, "C_System_Services_FTP_MonitorData", LongWord),
    N(C_System_Services_FTP_MonitorData.Conn, "C_System_Services_FTP_MonitorConn", LongWord),
    N(C_System_Services_GW_MonitorData.Data, "C_System_Services_GW_MonitorData", LongWord),
    N(C_System_Services_GW_MonitorData.Conn, "C_System_Services_GW_MonitorConn", LongWord),
    N(C_Mail_DoNot_Tarpit_IPs, "C_Mail_DoNot_Tarpit_IPs", Boolean),
    N(C_Accounts_Policies_Login_IPRestriction, "C_Accounts_Policies_Login_IPRestriction", Boolean),
    N(C_AV_Avast, "C_AV_Avast", Boolean),
    N(C_AV_Kaspersky, "C_AV_Kaspersky", Boolean),
    N(C_AV_Symantec, "C_AV_Symantec", Boolean),
    N(C_AV_AVG, "C_AV_AVG", Boolean),
    N(C_Mail_Security_Protection_SMTPWait, "C_Mail_Security_Protection_SMTPWait", LongWord),
    N(C_System_Adv_Ext_SNMPServer, "C_System_Adv_Ext_SNMPServer", Boolean),
    N(C_Mail_Filter_MaxThreads, "C_Mail_Filter_MaxThreads", LongInt),
    DN(C_System_Adv_Ext_SNMPPort, "C_System_Adv_Ext_SNMPPort", Word, 161),
    DN(C_System_Adv_Ext_DayTimePort, "C_System_Adv_Ext_DayTimePort", Word, 13),
    N(C_Accounts_Global_Domains_DomainKeys, "C_Accounts_Global_Domains_DomainKeys", Boolean),
    N(C_Mail_SMTP_Other_SPFSRS, "C_Mail_SMTP_Other_SPFSRS", Boolean),
    N(C_Mail_SMTP_Other_SPFSRSKey, "C_Mail_SMTP_Other_SPFSRSKey", Text),
    F(C_System_Tools_AutoBackup_BackupTo, "C_System_Tools_AutoBackup_BackupTo", Text, "", None, 0, "", true, 0, "backup/\"yyyymmdd\".zip", -1, 0),
    F(C_System_Tools_AutoBackup_Schedule, "C_System_Tools_AutoBackup_Schedule", Schedule, "", None, 0, "", true, 120, "", -1, 0),
    F(C_System_Tools_AutoBackup_DeleteAfter, "C_System_Tools_AutoBackup_DeleteAfter", LongInt, "", None, 0, "", true, 5, "", -1, 0),
    DN(C_Accounts_Global_Console_ShowAccounts, "C_Accounts_Global_Console_ShowAccounts", LongInt, 1000),
    N(C_Accounts_Global_Console_AccountsPosition, "C_Accounts_Global_Console_AccountsPosition", LongInt),
    E(C_System_Log_Services_AS, "C_System_Log_Services_AS", "TLoggingType"),
    N(C_System_Tools_RemoteServer_Enable, "C_System_Tools_RemoteServer_Enable", Boolean),
    N(C_System_Tools_RemoteServer_MoreThan, "C_System_Tools_RemoteServer_MoreThan", LongInt),
    N(C_System_Tools_RemoteServer_Email, "C_System_Tools_RemoteServer_Email", Text),
    N(C_System_Tools_RemoteServer_Schedule, "C_System_Tools_RemoteServer_Schedule", Schedule),
    N(C_System_Tools_RemoteServer_NotifyAgain, "C_System_Tools_RemoteServer_NotifyAgain", Boolean),
    N(C_WebService_AppMaxThreads, "C_WebService_AppMaxThreads", LongInt),
    N(C_Accounts_Global_Domains_WarnDomainSize, "C_Accounts_Global_Domains_WarnDomainSize", LongWord),
    E(AccountDBType, "", "TDBType"),
    N(Reserved23395, "", Reserved),
    N(C_Mail_Security_Protection_IgnoreBlankHeloHost, "C_Mail_Security_Protection_IgnoreBlankHeloHost", Boolean),
    N(C_System_Tools_Migration_Active, "C_System_Tools_Migration_Active", Boolean),
    N(C_System_Tools_Migration_Server, "C_System_Tools_Migration_Server", Text),
    N(C_System_Tools_Migration_InfoAccount, "C_System_Tools_Migration_InfoAccount", Text),
    N(C_System_Tools_Migration_LogFile, "C_System_Tools_Migration_LogFile", Text),
    N(MigrationTime, "", DateTime),
    N(C_System_Tools_Migration_NoXEnvelopeTo, "C_System_Tools_Migration_NoXEnvelopeTo", Boolean),
    E(C_System_Tools_Migration_MessageProcessType, "C_System_Tools_Migration_MessageProcessType", "TMessageProcessType"),
    N(C_System_Tools_Migration_NoReceived, "C_System_Tools_Migration_NoReceived", Boolean),
    N(C_System_Tools_Migration_MultiDomain, "C_System_Tools_Migration_MultiDomain", Boolean),
    E(C_System_Tools_Migration_MigrateService, "C_System_Tools_Migration_MigrateService", "TMigrateService"),
    DN(C_Mail_SMTP_Other_MailboxSeparator, "C_Mail_SMTP_Other_MailboxSeparator", Char, 58),
    N(C_System_Conn_GlobalSchedule, "C_System_Conn_GlobalSchedule", Schedule),
    N(C_Mail_ETRN_Schedule, "C_Mail_ETRN_Schedule", Schedule),
    DN(C_System_Services_SIP_Port, "C_System_Services_SIP_Port", Word, 5060),
    N(C_System_Services_SIP_Enable, "C_System_Services_SIP_Enable", Boolean),
    N(C_System_Services_SIP_NoRecordRoute, "C_System_Services_SIP_NoRecordRoute", Boolean),
    DT(C_System_Services_SIP_LocalNet, "C_System_Services_SIP_LocalNet", ",127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*"),
    N(C_System_Services_SIP_RemoteAccessHost, "C_System_Services_SIP_RemoteAccessHost", Text),
    N(C_System_Services_SIP_LocalAccessHost, "C_System_Services_SIP_LocalAccessHost", Text),
    N(C_System_Services_SIP_OtherProxy, "C_System_Services_SIP_OtherProxy", Text),
    N(C_System_Services_SIP_UseOtherProxy, "C_System_Services_SIP_UseOtherProxy", Boolean),
    N(C_System_Services_SIP_DisableAnonymousAccess, "C_System_Services_SIP_DisableAnonymousAccess", Boolean),
    N(C_System_Services_SIP_DisableRegistrar, "C_System_Services_SIP_DisableRegistrar", Boolean),
    N(C_System_Services_SIP_DisableSymmetricResponseRouting, "C_System_Services_SIP_DisableSymmetricResponseRouting", Boolean),
    E(C_System_Log_Services_SIP, "C_System_Log_Services_SIP", "TLoggingType"),
    N(C_System_Services_SIP_DebugFile, "C_System_Services_SIP_DebugFile", Text),
    N(C_System_Services_SIP_SDPProxy, "C_System_Services_SIP_SDPProxy", Boolean),
    N(C_System_Services_SIP_SDPRemoteAccessHost, "C_System_Services_SIP_SDPRemoteAccessHost", Text),
    N(C_System_Services_SIP_Mode, "C_System_Services_SIP_Mode", LongInt),
    E(C_System_Services_SIP_RTPProxy, "C_System_Services_SIP_RTPProxy", "TRTPProxy"),
    DN(C_System_Services_SIP_RTPStart, "C_System_Services_SIP_RTPStart", LongInt, 10000),
    DN(C_System_Services_SIP_RTPMax, "C_System_Services_SIP_RTPMax", LongInt, 64),
    N(C_System_Services_SIP_Calls, "C_System_Services_SIP_Calls", Boolean),
    N(C_System_Services_SIP_CallsFile, "C_System_Services_SIP_CallsFile", Text),
    N(C_System_Services_SIP_MaxCalls, "C_System_Services_SIP_MaxCalls", LongInt),
    E(C_Mail_SMTP_Other_BounceBackMode, "C_Mail_SMTP_Other_BounceBackMode", "TBounceBackMode"),
    N(C_System_Services_SIP_DNSEnabled, "C_System_Services_SIP_DNSEnabled", Boolean),
    N(C_Accounts_Global_Domains_Hostname, "C_Accounts_Global_Domains_Hostname", Boolean),
    N(C_Accounts_Global_Domains_IPAddress, "C_Accounts_Global_Domains_IPAddress", Boolean),
    N(C_System_Logging_General_AppendFiles, "C_System_Logging_General_AppendFiles", Boolean),
    N(C_System_Logging_Syslog_Active, "C_System_Logging_Syslog_Active", Boolean),
    N(C_System_Logging_Syslog_Server, "C_System_Logging_Syslog_Server", Text),
    N(C_AV_General_ProcessingGroup, "C_AV_General_ProcessingGroup", Text),
    N(C_AS_General_ProcessingGroup, "C_AS_General_ProcessingGroup", Text),
    N(C_AS_Challenge_ProcessingGroup, "C_AS_Challenge_ProcessingGroup", Text),
    N(C_IM_ProcessingGroup, "C_IM_ProcessingGroup", Text),
    N(C_System_Services_SIP_AccessGroup, "C_System_Services_SIP_AccessGroup", Text),
    N(C_GW_ProcessingGroup, "C_GW_ProcessingGroup", Text),
    N(C_AV_Misc_Outgoing, "C_AV_Misc_Outgoing", Boolean),
    DT(C_GW_SuperUser, "C_GW_SuperUser", "gwsuperuser"),
    F(C_GW_SuperPass, "C_GW_SuperPass", Text, "", TokenWithPrevious, 0, "", false, 0, "", -1, 0),
    N(C_Accounts_Global_Accounts_DisableCache, "C_Accounts_Global_Accounts_DisableCache", Boolean),
    DN(C_Mail_SMTP_Other_MaxMTARecipients, "C_Mail_SMTP_Other_MaxMTARecipients", LongInt, 100),
    DN(C_Accounts_Global_Accounts_AccountCache, "C_Accounts_Global_Accounts_AccountCache", LongInt, 128),
    N(C_Accounts_Global_Accounts_DomainCache, "C_Accounts_Global_Accounts_DomainCache", LongInt),
    N(C_System_Tools_Backup_Emails, "C_System_Tools_Backup_Emails", Boolean),
    N(C_System_Tools_Backup_SkipLarger, "C_System_Tools_Backup_SkipLarger", LongInt),
    N(C_System_Tools_Backup_SkipOlder, "C_System_Tools_Backup_SkipOlder", LongInt),
    N(C_System_Tools_Backup_Dirs, "C_System_Tools_Backup_Dirs", Text),
    N(C_System_Tools_AutoArchive_Backup_Active, "C_System_Tools_AutoArchive_Backup_Active", Boolean),
    N(C_AS_Challenge_ReportsSchedule, "C_AS_Challenge_ReportsSchedule", Schedule),
    N(C_System_Tools_AutoArchive_Backup_DeleteOlder, "C_System_Tools_AutoArchive_Backup_DeleteOlder", LongInt),
    N(C_System_Tools_AutoArchive_Backup_File, "C_System_Tools_AutoArchive_Backup_File", Text),
    N(C_System_Tools_Backup_Logs, "C_System_Tools_Backup_Logs", Boolean),
    N(C_System_Services_SIP_List, "C_System_Services_SIP_List", Text),
    N(C_System_Services_SIP_Grant, "C_System_Services_SIP_Grant", Boolean),
    DN(C_System_Services_SIP_SSLPort, "C_System_Services_SIP_SSLPort", LongInt, 5061),
    N(C_System_Tools_AutoArchive_Backup_Domains, "C_System_Tools_AutoArchive_Backup_Domains", Boolean),
    DN(C_Accounts_Global_Accounts_DirectoryCacheExpire, "C_Accounts_Global_Accounts_DirectoryCacheExpire", LongInt, 1800),
    E(C_Accounts_Global_Accounts_DirectoryCacheDisable, "C_Accounts_Global_Accounts_DirectoryCacheDisable", "TDirectoryCacheType"),
    E(C_System_Logging_General_LogTimeFormat, "C_System_Logging_General_LogTimeFormat", "TServiceLogTimeFormat"),
    N(C_Mail_Security_Tarpit_Msg_Enabled, "C_Mail_Security_Tarpit_Msg_Enabled", Boolean),
    N(C_Mail_Security_Tarpit_Msg_Value, "C_Mail_Security_Tarpit_Msg_Value", LongInt),
    N(Field28063, "", LongInt),
    N(C_Accounts_Global_Accounts_MaintenanceLog, "C_Accounts_Global_Accounts_MaintenanceLog", Boolean),
    N(C_System_Sessions_DisableHistory, "C_System_Sessions_DisableHistory", Boolean),
    N(C_Mail_Security_Tarpit_Spam, "C_Mail_Security_Tarpit_Spam", Boolean),
    N(C_Mail_Security_Tarpit_SpamScore, "C_Mail_Security_Tarpit_SpamScore", LongInt),
    N(C_Mail_SMTP_Delivery_RDNSLookup, "C_Mail_SMTP_Delivery_RDNSLookup", Boolean),
    N(C_Mail_Security_Tarpit_DNSBL, "C_Mail_Security_Tarpit_DNSBL", Boolean),
    N(Field28076, "", Boolean),
    N(C_Mail_Security_Tarpit_RSET, "C_Mail_Security_Tarpit_RSET", Boolean),
    N(C_Mail_Security_Tarpit_RSETCount, "C_Mail_Security_Tarpit_RSETCount", LongInt),
    N(C_System_Services_IMAP_FileNameFlags, "C_System_Services_IMAP_FileNameFlags", Boolean),
    N(C_Mail_Security_Protection_RejectSMTPAuthSender, "C_Mail_Security_Protection_RejectSMTPAuthSender", Boolean),
    N(C_Mail_SMTP_Delivery_UseIncomingQueue, "C_Mail_SMTP_Delivery_UseIncomingQueue", Boolean),
    N(C_Accounts_Global_LDAP_Host, "C_Accounts_Global_LDAP_Host", Text),
    N(C_Accounts_Global_LDAP_Base, "C_Accounts_Global_LDAP_Base", Text),
    N(C_Accounts_Global_LDAP_User, "C_Accounts_Global_LDAP_User", Text),
    N(C_Accounts_Global_LDAP_Pass, "C_Accounts_Global_LDAP_Pass", Text),
    DN(C_Mail_SMTP_Delivery_IncomingQueueSize, "C_Mail_SMTP_Delivery_IncomingQueueSize", LongInt, 5),
    N(C_System_Tools_AutoBackup_Password, "C_System_Tools_AutoBackup_Password", Text),
    N(C_System_Tools_AutoArchive_Backup_Password, "C_System_Tools_AutoArchive_Backup_Password", Text),
    N(C_AV_MaxFile, "C_AV_MaxFile", LongInt),
    N(C_Mail_Security_Relay_POPSMTPGlobal, "C_Mail_Security_Relay_POPSMTPGlobal", Boolean),
    N(C_Accounts_Global_Console_AccountDescription, "C_Accounts_Global_Console_AccountDescription", LongInt),
    N(C_System_Services_SIP_UserCalls, "C_System_Services_SIP_UserCalls", Boolean),
    N(C_System_Services_SIP_AwayPrefix, "C_System_Services_SIP_AwayPrefix", Text),
    N(C_System_Services_SIP_ResetPrefix, "C_System_Services_SIP_ResetPrefix", Text),
    N(C_System_Services_SIP_RedialPrefix, "C_System_Services_SIP_RedialPrefix", Text),
    DN(C_Accounts_Global_ActiveDirectorySyncInterval, "C_Accounts_Global_ActiveDirectorySyncInterval", LongInt, 5),
    N(C_System_Services_SIP_ENUM, "C_System_Services_SIP_ENUM", Boolean),
    N(C_System_Logging_General_Archive, "C_System_Logging_General_Archive", Boolean),
    N(C_System_Logging_General_ArchiveTo, "C_System_Logging_General_ArchiveTo", Text),
    N(C_System_Storage_Accounts_ODBCMaxThreads, "C_System_Storage_Accounts_ODBCMaxThreads", LongInt),
    N(C_System_Log_MailQueue, "C_System_Log_MailQueue", Boolean),
    N(C_Mail_SMTP_Delivery_MDAInternal, "C_Mail_SMTP_Delivery_MDAInternal", Boolean),
    N(C_IM_EmailTransportNode, "C_IM_EmailTransportNode", Text),
    N(C_Accounts_Policies_Login_RevealPasswords, "C_Accounts_Policies_Login_RevealPasswords", Boolean),
    N(C_Accounts_Policies_Pass_Alpha, "C_Accounts_Policies_Pass_Alpha", Byte),
    N(C_Accounts_Policies_SuperUser, "C_Accounts_Policies_SuperUser", Boolean),
    F(C_Accounts_Policies_SuperUserPassword, "C_Accounts_Policies_SuperUserPassword", Text, "", Token, 0, "", false, 0, "", -1, 0),
    N(C_Accounts_Global_Domains_UseDomainLimits, "C_Accounts_Global_Domains_UseDomainLimits", Boolean),
    N(C_SyncML_ProcessingMode, "C_SyncML_ProcessingMode", LongInt),
    N(C_SyncML_ProcessingGroup, "C_SyncML_ProcessingGroup", Text),
    DN(C_System_Adv_Protocols_IMAPTimeout, "C_System_Adv_Protocols_IMAPTimeout", LongInt, 1800),
    N(C_System_Adv_Notification_Active, "C_System_Adv_Notification_Active", LongBool),
    N(C_System_Adv_Notification_Host, "C_System_Adv_Notification_Host", Text),
    N(Field30047, "", Word),
    N(C_Accounts_Policies_Login_Block, "C_Accounts_Policies_Login_Block", Boolean),
    N(C_System_Adv_Ext_SSLServerMethod, "C_System_Adv_Ext_SSLServerMethod", LongInt),
    N(C_System_Adv_Ext_SSLClientMethod, "C_System_Adv_Ext_SSLClientMethod", LongInt),
    N(C_Accounts_Policies_Login_DisableDomainIPLogin, "C_Accounts_Policies_Login_DisableDomainIPLogin", Boolean),
    N(C_IM_Presence_History, "C_IM_Presence_History", Boolean),
    N(C_IM_Presence_HistoryDelete, "C_IM_Presence_HistoryDelete", LongInt),
    N(C_PushServer_Active, "C_PushServer_Active", Boolean),
    DN(C_PushServer_Port, "C_PushServer_Port", Word, 32002),
    N(C_System_Services_SIP_ContactExpires, "C_System_Services_SIP_ContactExpires", LongInt),
    N(C_SMSService_Active, "C_SMSService_Active", Boolean),
    N(Field30072, "", Text),
    E(C_System_Log_Services_SMS, "C_System_Log_Services_SMS", "TLoggingType"),
    N(C_SMSService_RequireAuth, "C_SMSService_RequireAuth", Boolean),
    N(Field30202, "", Text),
    E(C_System_Log_Services_SyncPush, "C_System_Log_Services_SyncPush", "TLoggingType"),
    N(C_System_Tools_Watchdog_Control, "C_System_Tools_Watchdog_Control", Boolean),
    N(Field30236, "", Text),
    N(C_Accounts_Policies_Login_AuthWISIDDisable, "C_Accounts_Policies_Login_AuthWISIDDisable", Boolean),
    F(C_System_MySQLDefaultCharset, "C_System_MySQLDefaultCharset", Text, "", None, 0, "", true, 0, "utf8", -1, 0),
    N(C_System_Services_Socks_Enabled, "C_System_Services_Socks_Enabled", Boolean),
    DN(C_System_Services_Socks_Port, "C_System_Services_Socks_Port", Word, 1080),
    N(C_IM_SocksServerIP, "C_IM_SocksServerIP", Text),
    N(C_System_SQLLogPath, "C_System_SQLLogPath", Text),
    N(C_System_SQLLogType, "C_System_SQLLogType", LongInt),
    N(C_Accounts_Policies_Pass_Notification, "C_Accounts_Policies_Pass_Notification", Boolean),
    N(C_Accounts_Policies_Pass_NotifyBefore, "C_Accounts_Policies_Pass_NotifyBefore", LongInt),
    N(C_SyncML_URL, "C_SyncML_URL", Text),
    N(C_AV_General_MirrorURL, "C_AV_General_MirrorURL", Text),
    N(UpgradeTimes, "", Record),
    E(C_System_Services_SMTP_Startup, "C_System_Services_SMTP_Startup", "TServiceStartup"),
    E(C_System_Services_POP3_Startup, "C_System_Services_POP3_Startup", "TServiceStartup"),
    E(C_System_Services_Control_Startup, "C_System_Services_Control_Startup", "TServiceStartup"),
    E(C_System_Services_IM_Startup, "C_System_Services_IM_Startup", "TServiceStartup"),
    E(C_System_Services_GW_Startup, "C_System_Services_GW_Startup", "TServiceStartup"),
    N(C_Mail_SMTP_Other_SPFSRSNDRVerify, "C_Mail_SMTP_Other_SPFSRSNDRVerify", Boolean),
    N(C_System_Tools_Migration_PasswordsOnly, "C_System_Tools_Migration_PasswordsOnly", Boolean),
    N(C_SMSService_DeliverContent, "C_SMSService_DeliverContent", Boolean),
    N(C_SMSService_ReplyMessage, "C_SMSService_ReplyMessage", Boolean),
    N(C_ActiveSync_ProcessingMode, "C_ActiveSync_ProcessingMode", LongInt),
    N(C_ActiveSync_ProcessingGroup, "C_ActiveSync_ProcessingGroup", Text),
    N(C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate, "C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate", Boolean),
    N(C_WebDAV_ProcessingMode, "C_WebDAV_ProcessingMode", LongInt),
    N(C_WebDAV_ProcessingGroup, "C_WebDAV_ProcessingGroup", Text),
    N(C_SMSService_ProcessingMode, "C_SMSService_ProcessingMode", LongInt),
    N(C_SMSService_ProcessingGroup, "C_SMSService_ProcessingGroup", Text),
    N(C_FTPService_ProcessingMode, "C_FTPService_ProcessingMode", LongInt),
    N(C_FTPService_ProcessingGroup, "C_FTPService_ProcessingGroup", Text),
    N(C_SMSService_ExpireMins, "C_SMSService_ExpireMins", LongInt),
    N(C_GW_SharedAccountPrefix, "C_GW_SharedAccountPrefix", Text),
    N(C_Mail_SMTP_Other_IncomingMessageLimits, "C_Mail_SMTP_Other_IncomingMessageLimits", Boolean),
    N(C_System_Adv_Ext_SSLCipherList, "C_System_Adv_Ext_SSLCipherList", Text),
    N(C_System_Services_SIP_CallerAlias, "C_System_Services_SIP_CallerAlias", Text),
    N(C_System_Services_SIP_CallerName, "C_System_Services_SIP_CallerName", Text),
    N(C_ActiveSync_URL, "C_ActiveSync_URL", Text),
    N(C_Webmail_URL, "C_Webmail_URL", Text),
    N(C_SMSService_URL, "C_SMSService_URL", Text),
    N(C_System_Services_SIP_RTCP, "C_System_Services_SIP_RTCP", Boolean),
    N(C_System_Services_SIP_RTPDump, "C_System_Services_SIP_RTPDump", Boolean),
    N(C_System_Services_SIP_RTPDumpPath, "C_System_Services_SIP_RTPDumpPath", Text),
    N(C_IM_UserHistory, "C_IM_UserHistory", Boolean),
    N(C_PushServer_Heartbeat, "C_PushServer_Heartbeat", LongInt),
    E(MigrationSSL, "", "TRemoteSSL"),
    N(C_System_Tools_Backup_GWAttach, "C_System_Tools_Backup_GWAttach", Boolean),
    N(C_SMSService_SenderReplyExpiration, "C_SMSService_SenderReplyExpiration", LongInt),
    N(C_SMSService_SenderReplyConflict, "C_SMSService_SenderReplyConflict", Boolean),
    N(C_SMSService_SenderReplyConflictText, "C_SMSService_SenderReplyConflictText", Text),
    N(C_Mail_Security_Tarpit_Login, "C_Mail_Security_Tarpit_Login", Boolean),
    N(AVUpdateNoticeCount, "", LongInt),
    N(C_System_Log_API, "C_System_Log_API", Boolean),
    N(C_System_Tools_Backup_DB_ASEnabled, "C_System_Tools_Backup_DB_ASEnabled", Boolean),
    N(C_System_Tools_Backup_DB_AS, "C_System_Tools_Backup_DB_AS", Text),
    N(C_System_Tools_Backup_DB_AccountsEnabled, "C_System_Tools_Backup_DB_AccountsEnabled", Boolean),
    N(C_System_Tools_Backup_DB_Accounts, "C_System_Tools_Backup_DB_Accounts", Text),
    N(C_System_Tools_Backup_DB_GWEnabled, "C_System_Tools_Backup_DB_GWEnabled", Boolean),
    N(C_System_Tools_Backup_DB_GW, "C_System_Tools_Backup_DB_GW", Text),
    N(C_System_Tools_AutoArchive_TrailerPath, "C_System_Tools_AutoArchive_TrailerPath", Text),
    N(C_System_Tools_AutoArchive_IMAPArchiveName, "C_System_Tools_AutoArchive_IMAPArchiveName", Text),
    N(C_System_Tools_AutoArchive_IMAPArchive, "C_System_Tools_AutoArchive_IMAPArchive", Boolean),
    N(C_System_Log_DNS, "C_System_Log_DNS", Boolean),
    N(C_System_Services_Socks_IPGrant, "C_System_Services_Socks_IPGrant", Boolean),
    N(C_System_Services_Socks_IPList, "C_System_Services_Socks_IPList", Text),
    DN(C_System_Services_Socks_MaxInConn, "C_System_Services_Socks_MaxInConn", LongInt, 256),
    E(C_System_Log_Services_Socks, "C_System_Log_Services_Socks", "TLoggingType"),
    N(C_SettingsVersion, "C_SettingsVersion", Text),
    N(Reserved34919, "", Reserved),
    N(Field34927, "", DateTime),
    N(C_Install_URL, "C_Install_URL", Text),
    N(C_System_POP3_Locking, "C_System_POP3_Locking", Boolean),
    DN(C_System_Adv_Protocols_HTTPTimeout, "C_System_Adv_Protocols_HTTPTimeout", LongInt, 300),
    N(Variable800, "", LongInt),
};
// clang-format on

#undef DT
#undef DN
#undef E
#undef N
#undef F

constexpr bool TilesRecord() {
    std::uint32_t next = 0;
    for (const TSettingsField& f : kFields) {
        if (f.Offset != next || f.Size == 0) return false;
        if (f.Kind == K::Text && (f.Size < 2 || f.Size > 256)) return false;
        next = f.Offset + f.Size;
    }
    return next == sizeof(TMailServer);
}
static_assert(TilesRecord(), "the field table must tile the settings record");

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

const std::uint8_t* FieldBytes(const TMailServer& record, const TSettingsField& field) {
    return reinterpret_cast<const std::uint8_t*>(&record) + field.Offset;
}

std::uint8_t* FieldBytes(TMailServer& record, const TSettingsField& field) {
    return reinterpret_cast<std::uint8_t*>(&record) + field.Offset;
}

// The byte width of a numeric kind, 0 for the others.
std::uint32_t NumberWidth(TSettingsFieldKind kind) {
    switch (kind) {
        case K::Boolean:
        case K::Byte:
        case K::Enum:
        case K::Char:
            return 1;
        case K::Word:
            return 2;
        case K::LongInt:
        case K::LongWord:
        case K::LongBool:
            return 4;
        default:
            return 0;
    }
}

// Sorted (lower-cased variable, index) pairs for the look-up by name.
const std::vector<std::pair<std::string, std::size_t>>& VariableIndex() {
    static const std::vector<std::pair<std::string, std::size_t>> index = [] {
        std::vector<std::pair<std::string, std::size_t>> v;
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            if (!kFields[i].Variable.empty()) v.emplace_back(LowerCopy(kFields[i].Variable), i);
        }
        std::sort(v.begin(), v.end());
        return v;
    }();
    return index;
}

void SetFirstRunSchedule(TMailServer& record, const TSettingsField& field, std::int64_t minutes) {
    TSchedule schedule{};
    schedule.Count = 1;
    for (ByteBool& day : schedule.Items[0].WeekDays) day = 1;
    schedule.Items[0].ScheduleType = stOnce;
    schedule.Items[0].OnceAt = static_cast<TDateTime>(minutes) / 1440.0;
    std::memcpy(FieldBytes(record, field), &schedule, sizeof schedule);
}

// Applies one field's default rule when it has one that can be applied;
// true when the field took a value.
bool ApplyDefault(TMailServer& record, const TSettingsField& f, bool previousTookDefault,
                  const TSettingsDefaultsContext& context) {
    const bool isText = f.Kind == K::Text;
    switch (f.Default) {
        case D::None:
            return false;
        case D::Always:
            WriteSettingsNumber(record, f, f.DefaultNumber);
            return true;
        case D::TokenWithPrevious:
            if (!previousTookDefault || !context.GenerateToken) return false;
            WriteSettingsText(record, f, context.GenerateToken());
            return true;
        default:
            break;
    }
    if (!IsSettingsFieldEmpty(record, f)) return false;
    switch (f.Default) {
        case D::Value:
            if (isText) {
                WriteSettingsText(record, f, f.DefaultText);
            } else if (f.Kind == K::DateTime) {
                WriteSettingsDateTime(record, f, static_cast<TDateTime>(f.DefaultNumber));
            } else {
                WriteSettingsNumber(record, f, f.DefaultNumber);
            }
            return true;
        case D::InstallFolder:
            if (context.InstallFolder.empty()) return false;
            WriteSettingsText(record, f, context.InstallFolder + std::string(f.DefaultText));
            return true;
        case D::SystemDNS:
            if (context.SystemDNSServers.empty()) return false;
            WriteSettingsText(record, f, context.SystemDNSServers);
            return true;
        case D::DNSCacheLimit:
            if (context.DNSCacheLimit == 0) return false;
            WriteSettingsNumber(record, f, context.DNSCacheLimit);
            return true;
        case D::Token:
            if (!context.GenerateToken) return false;
            WriteSettingsText(record, f, context.GenerateToken());
            return true;
        case D::Now:
            if (context.Now == 0) return false;
            WriteSettingsDateTime(record, f, context.Now);
            return true;
        default:
            return false;
    }
}

}  // namespace

std::span<const TSettingsField> SettingsFields() {
    return kFields;
}

const TSettingsField* FindSettingsField(std::string_view variable) {
    if (variable.empty()) return nullptr;
    const std::string key = LowerCopy(variable);
    const auto& index = VariableIndex();
    auto it =
        std::lower_bound(index.begin(), index.end(), key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    if (it == index.end() || it->first != key) return nullptr;
    return &kFields[it->second];
}

const TSettingsField* FindSettingsFieldAt(std::uint32_t offset) {
    auto it =
        std::lower_bound(std::begin(kFields), std::end(kFields), offset,
                         [](const TSettingsField& f, std::uint32_t o) { return f.Offset < o; });
    if (it == std::end(kFields) || it->Offset != offset) return nullptr;
    return &*it;
}

std::int64_t ReadSettingsNumber(const TMailServer& record, const TSettingsField& field) {
    const std::uint32_t width = NumberWidth(field.Kind);
    if (width == 0) return 0;
    std::uint32_t raw = 0;
    std::memcpy(&raw, FieldBytes(record, field), width);
    if (field.Kind == K::LongInt) return static_cast<std::int32_t>(raw);
    return raw;
}

void WriteSettingsNumber(TMailServer& record, const TSettingsField& field, std::int64_t value) {
    const std::uint32_t width = NumberWidth(field.Kind);
    if (width == 0) return;
    const auto raw = static_cast<std::uint32_t>(value);
    std::memcpy(FieldBytes(record, field), &raw, width);
}

std::string ReadSettingsText(const TMailServer& record, const TSettingsField& field) {
    if (field.Kind != K::Text) return {};
    const std::uint8_t* p = FieldBytes(record, field);
    const std::size_t len = std::min<std::size_t>(p[0], field.Capacity());
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}

void WriteSettingsText(TMailServer& record, const TSettingsField& field, std::string_view text) {
    if (field.Kind != K::Text) return;
    std::uint8_t* p = FieldBytes(record, field);
    const std::size_t len = std::min<std::size_t>(text.size(), field.Capacity());
    p[0] = static_cast<std::uint8_t>(len);
    if (len) std::memcpy(p + 1, text.data(), len);
    std::memset(p + 1 + len, 0, field.Capacity() - len);
}

TDateTime ReadSettingsDateTime(const TMailServer& record, const TSettingsField& field) {
    if (field.Kind != K::DateTime) return 0;
    TDateTime value;
    std::memcpy(&value, FieldBytes(record, field), sizeof value);
    return value;
}

void WriteSettingsDateTime(TMailServer& record, const TSettingsField& field, TDateTime value) {
    if (field.Kind != K::DateTime) return;
    std::memcpy(FieldBytes(record, field), &value, sizeof value);
}

bool IsSettingsFieldEmpty(const TMailServer& record, const TSettingsField& field) {
    const std::uint8_t* p = FieldBytes(record, field);
    if (field.Kind == K::Text) return p[0] == 0;
    if (field.Kind == K::DateTime) return ReadSettingsDateTime(record, field) == 0;
    return std::all_of(p, p + field.Size, [](std::uint8_t b) { return b == 0; });
}

void ApplySettingsTableDefaults(TMailServer& record, bool firstRun,
                                const TSettingsDefaultsContext& context) {
    bool previousTookDefault = false;
    for (const TSettingsField& f : kFields) {
        previousTookDefault = ApplyDefault(record, f, previousTookDefault, context);
        if (f.CapAbove >= 0 && ReadSettingsNumber(record, f) > f.CapAbove) {
            WriteSettingsNumber(record, f, f.CapValue);
        }
        if (firstRun && f.HasFirstRun) {
            if (f.Kind == K::Text) {
                WriteSettingsText(record, f, f.FirstRunText);
            } else if (f.Kind == K::Schedule) {
                SetFirstRunSchedule(record, f, f.FirstRunNumber);
            } else {
                WriteSettingsNumber(record, f, f.FirstRunNumber);
            }
        }
    }
}

}  // namespace corvane
