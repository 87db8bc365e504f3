// The settings record of the whole server, TMailServer: 35,200 packed bytes
// that are both the in-memory settings and, scrambled from offset 0, the
// file config/settings.cfg.
//
// Every field the configuration variables expose carries its variable's
// name (C_...); fields without a variable are named after their role or
// their offset, and reserved bytes are fields too, so a record read and
// written back is unchanged byte for byte. The block at offsets 1,024 to
// 7,019 is the sub-record TMailConfig, reached as `Config`; inside it the
// TRecordExtension at 2,870 is reached as `Config.Extension`.
//
// The compiled-in defaults and first-run values of these fields, and their
// kinds and offsets as data, are in core/SettingsFieldTable.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/DataModel.h"

namespace corvane {

#pragma pack(push, 1)

// The block of the settings record at offset 1,024 (ports, relay, DNS,
// delivery, logging, anti-virus, policies). Offsets in the comments of the
// record are those within TMailServer.
struct TMailConfig {
    // First field of the block, so it is at offset 0 of TMailConfig and at 1024 of the whole
    // record. An offset inside the block is the margin number less 1024: the last field, marked
    // 7016, is at 5992 here. On a little-endian host the default 110 is held as the bytes 6E 00.
    std::uint16_t C_System_Services_POP3_Port;            // 1024, default 110
    // 995 is the registered port for POP3 over TLS; 993 and 465 further down are its IMAP and SMTP
    // counterparts. These ports are unsigned 16-bit values, so everything up to 65535 fits, and a
    // larger number assigned to one loses its upper bits: 65536 becomes 0.
    std::uint16_t C_System_Services_POP3_SSLPort;         // 1026, default 995
    std::uint16_t C_System_Services_SMTP_Port;            // 1028, default 25
    // IMAP has its TLS port first and its plain port at 1038, with other fields between them,
    // while POP3 has the plain port first and the TLS port next to it. The two ports of a service
    // can't be found by stepping a fixed distance.
    std::uint16_t C_System_Services_IMAP_SSLPort;         // 1030, default 993
    // Settings with Tarpit in their name are not kept together. Besides this one there are 1047,
    // 6889, 6995 and 6996 in the block, and others outside it such as 154, 171 and 28058, so a
    // change to them has to look in several places.
    std::uint32_t C_Mail_Security_Tarpit_Period;          // 1032
    std::uint16_t C_System_Services_Control_Port;         // 1036, default 32000
    std::uint16_t C_System_Services_IMAP_Port;            // 1038, default 143
    std::uint16_t C_System_Services_Control_SSLPort;      // 1040, default 32001
    std::uint16_t C_System_Conn_UpOlderthan;              // 1042
    // The number in such a name is the offset in the whole record, not in this block. Moving the
    // field would therefore make its name wrong, besides failing the offset check that repeats the
    // same number further down.
    ByteBool Field1044;                                   // 1044
    ByteBool Field1045;                                   // 1045
    ByteBool Field1046;                                   // 1046
    // One unsigned byte, so 255 is the largest count; storing 256 leaves 0.
    std::uint8_t C_Mail_Security_Tarpit_Count;            // 1047
    // VeryShortString takes 128 bytes, as the step from 1048 to 1176 shows. With the leading
    // length byte that leaves room for 127 characters. In a zeroed record the length is 0, so the
    // string is empty.
    VeryShortString C_Mail_SMTP_General_RelayMailServer;  // 1048
    VeryShortString C_System_Services_BindIPAddress;      // 1176
    VeryShortString C_Mail_SMTP_General_DNSServer;        // 1304, default the system's DNS servers
    ByteBool C_Mail_SMTP_General_DeliveryMode;            // 1432
    ByteBool C_Mail_Security_Protocols_DenyESMTP;         // 1433
    ByteBool C_Mail_Security_Protocols_DenyVRFY;          // 1434
    ByteBool C_Mail_Security_Protocols_DenyEXPN;          // 1435
    ByteBool C_Mail_Security_Protocols_DenyTelnet;        // 1436
    // Two spellings are in use: WatchDog here, at 1438 and at 198, but Watchdog for the interval
    // at 1440 and the switches at 150 and 30235. C++ names are case-sensitive, so search for both.
    ByteBool C_System_Tools_WatchDog_SMTP;                // 1437
    ByteBool C_System_Tools_WatchDog_POP3;                // 1438
    ByteBool C_Mail_Security_Protection_RejectrDNS;       // 1439
    std::int32_t C_System_Tools_Watchdog_Int;             // 1440
    // Cleared at every load when C_AV_General_IntegratedAV is set.
    ByteBool ClearedWithIntegratedAV;                             // 1444
    ByteBool C_AV_Action_UseQuarantine;                           // 1445
    // Brings the 32-bit field that follows to a multiple of 4: 1446 + 2 = 1448. With packing at 1
    // the compiler adds no padding of its own, so a gap has to be written out like this.
    std::uint8_t Reserved1446[2];                                 // 1446
    std::int32_t C_System_Logging_General_DeleteOlder;            // 1448
    ByteBool C_System_Tools_Monitor_Enable;                       // 1452
    ByteBool C_Mail_Security_Protection_HELOEHLO;                 // 1453
    ByteBool C_System_Tools_DBMigration_FixUTF8;                  // 1454
    std::uint8_t Field1455;                                       // 1455
    std::uint16_t Field1456;                                      // 1456
    // The default 32768 is one more than a signed 16-bit integer can hold; copied into one it
    // becomes -32768. Keep the value in an unsigned or wider type.
    std::uint16_t C_Mail_SMTP_Other_MaxRecipients;                // 1458, default 32768
    // An enumeration stored in a single byte, since the next field starts at 1461. The underlying
    // type has to stay one byte wide; an enumeration of int size would push everything after it on
    // by three bytes.
    TDomainListType C_Accounts_Global_Console_DomainDescription;  // 1460
    // Starts at the odd offset 1461, so an ordinary 16-bit pointer to it would be misaligned.
    // Access it by name through the record, where the compiler knows about the packing, or copy it
    // out with memcpy.
    std::uint16_t C_System_Services_SMTP_SSLPort;                 // 1461, default 465
    ByteBool C_Mail_SMTP_HeaderFooter_Enable;                     // 1463
    // This switch has an effect on another field: while it is set, a true value placed in
    // ClearedWithIntegratedAV lasts until the next load at most.
    ByteBool C_AV_General_IntegratedAV;                           // 1464
    ByteBool C_Mail_Security_Protection_DNSBL;                    // 1465
    ByteBool C_Accounts_Global_Domains_UseDiskQuota;              // 1466
    ByteBool C_GUI_SafeConfirm;                                   // 1467
    ByteBool Field1468;                                           // 1468
    ByteBool Field1469;                                           // 1469
    ByteBool Field1470;                                           // 1470
    ByteBool Field1471;                                           // 1471
    ByteBool C_System_Tools_AtomicClockSync_Enable;               // 1472
    ByteBool C_Accounts_Global_Domains_WelcomeMsgs;               // 1473
    // Read by the configuration upgrade.
    ByteBool BindToAddresses;                                  // 1474
    ByteBool C_AV_Action_InfoToAdmin;                          // 1475
    // One byte, so a timeout above 255 does not fit. The session timeout at 242 has 16 bits, and
    // the IMAP and HTTP timeouts at 29783 and 35192 have 32; a range check written for one of them
    // does not suit the others.
    std::uint8_t C_System_Adv_Protocols_DNSTimeout;            // 1476, default 3
    // The type with three Very in its name takes 32 bytes, here 1477 to 1508; two Very mean 64
    // bytes and one means 128. The 13 characters of the default fit easily.
    VeryVeryVeryShortString C_Mail_SMTP_Delivery_DaemonAlias;  // 1477, default "MAILER-DAEMON"
    // The 23 characters of the default fit the 32 bytes from 1509 to 1540. A text longer than the
    // field can't be kept whole, and widening the field would move everything after it.
    VeryVeryVeryShortString
        C_Mail_SMTP_Delivery_DaemonName;                  // 1509, default "Mail Delivery Subsystem"
    ByteBool C_AV_Action_InfoToRecipient;                 // 1541
    ByteBool C_System_Adv_Ext_DisableMultiCPU;            // 1542
    ByteBool C_Accounts_Global_Accounts_UseDefaults;      // 1543
    std::int32_t C_System_Adv_Protocols_MaxBadCommands;   // 1544, default 8
    // The outgoing limits start from very different defaults, 5 for POP3 against 256 for SMTP;
    // IMAP, at 22128, also starts from 5. The incoming limits are separate fields from 21396 on.
    std::int32_t C_System_Services_POP3_MaxOutConn;       // 1548, default 5
    std::int32_t C_System_Services_SMTP_MaxOutConn;       // 1552, default 256
    // The thread caches of the services are scattered: SMTP and POP3 here, Control at 1564, IM at
    // 222, GW at 21372, FTP at 21752 and IMAP at 22124. These seven share the default 40 but not
    // the same width.
    std::int32_t C_System_Services_SMTP_ThreadCache;      // 1556, default 40
    std::int32_t C_System_Services_POP3_ThreadCache;      // 1560, default 40
    // Sixteen bits, where the other thread caches have 32. Code that read this one through a
    // 32-bit type would take the backlog at 1566 as the upper half: with the defaults 40 and 5000,
    // a little-endian host would see 5000 * 65536 + 40 = 327680040.
    std::uint16_t C_System_Services_Control_ThreadCache;  // 1564, default 40
    std::uint16_t C_System_Adv_Protocols_BackLog;         // 1566, default 5000
    std::int32_t C_System_Tools_Monitor_DiskSize;         // 1568
    ByteBool C_Mail_SMTP_Delivery_LimitMsgSize;           // 1572
    // Three filler bytes put the 32-bit limit at 1576, a multiple of 4.
    std::uint8_t Reserved1573[3];                         // 1573
    // Unsigned, so it reaches 4294967295; in a signed 32-bit variable a limit of 2147483648 or
    // more would turn negative. The byte at 1572, C_Mail_SMTP_Delivery_LimitMsgSize, is a separate
    // switch, so read the two together.
    std::uint32_t C_Mail_SMTP_Delivery_MaxMsgSize;        // 1576
    ByteBool C_Mail_SMTP_Other_SearchInLocalDomains;      // 1580
    ByteBool C_Mail_SMTP_Other_HeaderFunctions;           // 1581
    // ShortString<N> takes N + 1 bytes: with N = 255 the field covers 1582 to 1837. The additional
    // byte holds the length, and 255 is also the most that a one-byte length can express.
    ShortString<255> Field1582;                           // 1582
    std::uint8_t Reserved1838[2];                         // 1838
    ByteBool C_System_Services_Firewall;                  // 1840
    // Here the access mode stands directly before its address list: 1841 and 1842, then 2098 and
    // 2099 for POP3, 2612 and 2613 for Control. FTP and IMAP have the list first (21493 and 21749,
    // 21864 and 22120), so reach the partner by its name, not by an offset from this one.
    ByteBool C_System_Services_SMTP_AccessMode;           // 1841
    ShortString<255> C_System_Services_SMTP_IPList;       // 1842
    // Written Accessmode with a small m, as is the IMAP field at 22120, while the other services
    // have AccessMode. The name is that of the configuration variable, so it is not free to be
    // tidied up on its own.
    ByteBool C_System_Services_POP3_Accessmode;           // 2098
    ShortString<255> C_System_Services_POP3_IPList;       // 2099
    ByteBool C_AV_Action_InfoToSender;                    // 2355
    // This connection string is in the block, but the other ODBC settings of the account storage
    // are not: the multithread switch is at 152 and the thread limit at 29449. Copying TMailConfig
    // alone would leave those two behind.
    ShortString<255> C_System_Storage_Accounts_ODBCConnString;  // 2356
    ByteBool C_System_Services_Control_AccessMode;              // 2612
    ShortString<255> C_System_Services_Control_IPList;          // 2613
    // The TLoggingType fields are spread out: GW at 153, IM at 227, then SMTP, POP3, Control and
    // AV at 2869, 3126, 3383 and 3635 in this block, FTP, IMAP and LDAP in a row from 21389, and
    // later AS, SIP, SMS, SyncPush and Socks. A loop over the services needs a list of members,
    // not an address and a step.
    TLoggingType C_System_Log_Services_SMTP;                    // 2869
    // Takes 256 bytes: four values of four bytes each at 2870, 2874, 2878 and 2882, then 240
    // reserved bytes from 2886 to 3125. Since 2870 is 2 above a multiple of 4, none of the four
    // values is naturally aligned.
    TRecordExtension Extension;                                 // 2870 to 3125
    TLoggingType C_System_Log_Services_POP3;                    // 3126
    VeryShortString C_Mail_SMTP_Delivery_BadMail;               // 3127
    // An unusual size: 126 bytes from 3255 to 3380, for 125 characters. A connection string that
    // fits the account storage field at 2356, which has 255, may be too long for this one.
    ShortString<125> C_System_Logging_General_ODBCLogConn;      // 3255
    ByteBool C_System_Logging_General_EnableODBCLog;            // 3381
    // The LDAP switch is here, while its ports are at 248 and 250, its log level at 21391, its
    // connection limit at 21416 and its bandwidth at 21780.
    ByteBool C_System_Services_LDAP_Enable;                     // 3382
    TLoggingType C_System_Log_Services_Control;                 // 3383
    // Set to true at the first run.
    ByteBool C_System_Tools_AutoBackup_Enable;             // 3384
    // Takes 241 bytes, 3385 to 3625: a length and up to 240 characters. The directory fields at
    // 256, 512 and 768 allow 255, so a path that is valid there need not fit here.
    ShortString<240> C_System_Tools_AutoArchive_Path;      // 3385
    TArchiveMailMode C_System_Tools_AutoArchive_Outgoing;  // 3626
    ByteBool C_System_Tools_AutoArchive_Enable;            // 3627
    ByteBool C_System_Conn_DialOnDemandHeader;             // 3628
    // No variable of its own: C_System_Conn_Type reads 2 when this byte is set and the byte at 3900
    // is not.
    ByteBool DialOnDemandRouter;                           // 3629
    ByteBool C_System_Tools_AutoArchive_DoNotSpam;         // 3630
    ByteBool C_Accounts_Policies_Login_LoginSettings;      // 3631
    ByteBool C_Accounts_Global_Accounts_UserStat;          // 3632
    // Not to be confused with AccountDBType at 23394, which holds the SQL dialect of the account
    // database. This one is typed as an enumeration, that one as a bare byte.
    TDBSetting C_System_Storage_Accounts_StorageMode;      // 3633
    ByteBool C_Mail_Security_Protocols_AllowSMTPAuth;      // 3634
    TLoggingType C_System_Log_Services_AV;                 // 3635
    ByteBool C_Mail_Filter_Content_Enable;                 // 3636
    ByteBool C_Mail_SMTP_Delivery_HideIP;                  // 3637
    ByteBool C_Accounts_Policies_Login_ConvertChars;       // 3638
    ByteBool Field3639;                                    // 3639
    ByteBool C_System_Logging_General_SystemLogFunction;   // 3640
    VeryShortString C_System_Tools_Monitor_ReportAddress;  // 3641
    VeryShortString C_AV_Action_QuarantineAddress;         // 3769
    std::uint8_t Reserved3897[3];                          // 3897
    // The variable reads 1 when this byte is set.
    ByteBool C_System_Conn_Type;                    // 3900
    // Three strings of 128 bytes follow one another here, name, user name and password, from 3901
    // to 4284. The three reserved bytes after them lead to the 32-bit field at 4288.
    VeryShortString C_System_Conn_UpName;           // 3901
    VeryShortString C_System_Conn_UpUsername;       // 4029
    VeryShortString C_System_Conn_UpPassword;       // 4157
    std::uint8_t Reserved4285[3];                   // 4285
    std::int32_t C_System_Conn_UpHangUpAfter;       // 4288
    // TSchedule takes 284 bytes, here 4292 to 4575. The record has six of them; this is the one
    // inside the block, and the others start at 22543, 23101, 24187, 24471 and 27245.
    TSchedule C_System_Conn_Schedule;               // 4292
    // Fields with Mode in their name differ in type: here a ByteBool, at 157 and 166 a plain byte,
    // at 25661 a 32-bit integer, elsewhere an enumeration. Look at the type before comparing one
    // with a number.
    ByteBool C_Mail_Security_Relay_RelayMode;       // 4576
    ShortString<255> C_Mail_Security_Relay_IPList;  // 4577
    // The ETRN switch belongs to this block, but its schedule is at 24471 in the outer record.
    // Replacing TMailConfig as a whole therefore changes one without the other.
    ByteBool C_Mail_ETRN_Active;                    // 4833
    std::uint8_t Reserved4834[2];                   // 4834
    // Number of entries in use of the following old ETRN list; the SMTP service moves the entries
    // to etrn.dat once and sets this to 0.
    std::int32_t OldETRNCount;  // 4836
    // Old ETRN list, 16 entries of 128 bytes.
    TETRNConfig OldETRN;                               // 4840
    // Starts where the old ETRN list ends: 4840 + 16 * 128 = 6888. The list keeps its 2048 bytes
    // even when OldETRNCount is 0, because its size is part of the file layout.
    ByteBool C_Mail_SMTP_Delivery_UseTLSSSL;           // 6888
    ByteBool C_Mail_Security_Tarpit_Enable;            // 6889
    ByteBool C_Mail_SMTP_Delivery_RetrySMTP;           // 6890
    // Covers 6891 to 6993. A new setting put here has to take its bytes out of the array so that
    // the next field stays at 6994: for one byte at 6891, the array would shrink to 102 and start
    // at 6892. Files written earlier hold whatever was in those bytes, so a new field can't assume
    // a value of its own there.
    std::uint8_t Reserved6891[103];                    // 6891
    ByteBool C_Accounts_Global_Domains_UseUserLimits;  // 6994
    ByteBool C_Mail_Security_Tarpit_CrossSession;      // 6995
    ByteBool C_Mail_Security_Tarpit_CloseConnection;   // 6996
    ByteBool C_AV_Action_CleanInfected;                // 6997
    ByteBool C_Accounts_Policies_Pass_Enable;          // 6998
    // The Pass settings that are single unsigned bytes sit in three places: MinLength and Digits
    // here, NonAlphaNum at 20445 and Alpha at 29584. The switch C_Accounts_Policies_Pass_Enable is
    // at 6998, directly before this field.
    std::uint8_t C_Accounts_Policies_Pass_MinLength;   // 6999
    std::uint8_t C_Accounts_Policies_Pass_Digits;      // 7000
    // Read by the domain list conversion.
    ByteBool DomainListConverted;                      // 7001
    ByteBool Field7002;                                // 7002
    ByteBool C_Mail_Security_Protection_RejectMX;      // 7003
    std::uint8_t Field7004;                            // 7004
    ByteBool C_Mail_Security_Relay_POPSMTP;            // 7005
    ByteBool C_Mail_Filter_BW_Enable;                  // 7006
    ByteBool C_Mail_SMTP_Delivery_InfoToAdmin;         // 7007
    std::uint8_t C_Mail_SMTP_Other_MaxHopCount;        // 7008, default 20
    ByteBool C_Mail_Security_Protection_LocalDomain;   // 7009
    // The two other POPSMTP settings are switches, one at 7005 in this block and one,
    // C_Mail_Security_Relay_POPSMTPGlobal, far away at 28989.
    std::uint16_t C_Mail_Security_Relay_POPSMTPInt;    // 7010, default 45
    std::int32_t C_Mail_SMTP_Delivery_UndelivWarning;  // 7012
    // Last field of the block: 7016 + 4 = 7020, which less 1024 gives the block's size of 5996.
    // DomainCount of the outer record follows at once, so a field added after this one would shift
    // the 28180 bytes behind it.
    std::int32_t C_Mail_SMTP_Delivery_UndelivAfter;    // 7016, default 2880
};

// The order, width and packing of the members are a file format: change one of them, and existing
// settings files would be read into the wrong fields. Members have to be plain data held in place,
// since a pointer would mean nothing after a load. Settings of one service are often far apart,
// and groups list the services in differing orders, so go by member names. Packing at 1 places the
// members without gaps but does not remove padding inside the member types; that is decided where
// those types are defined.
struct TMailServer {
    // A record of zero bytes.
    TMailServer() noexcept;

    // Primary host name of the server; a file whose first byte (the length of this field) is 0 is
    // refused.
    VeryShortString C_Mail_SMTP_General_HostName;        // 0
    // Takes 20 bytes, 128 to 147, directly after the 128 bytes of the host name.
    ShortString<19> Field128;                            // 128
    ByteBool C_AV_Misc_RejectPassProtected;              // 148
    ByteBool C_Mail_SMTP_Delivery_ReturnPath;            // 149
    ByteBool C_System_Tools_Watchdog_GW;                 // 150
    ByteBool C_System_Adv_Ext_DisableSSLTLS;             // 151
    ByteBool C_System_Storage_Accounts_ODBCMultithread;  // 152
    TLoggingType C_System_Log_Services_GW;               // 153
    ByteBool C_Mail_Security_Tarpit_RelayTarpit;         // 154
    ByteBool C_Accounts_Global_Domains_Literals;         // 155
    // Copied to the socket layer at every load.
    ByteBool C_System_Adv_Ext_EnableIPv6;                     // 156
    std::uint8_t C_AS_Challenge_ProcessingMode;               // 157
    ByteBool C_Mail_Security_Relay_RejectLocalUnauth;         // 158
    ByteBool C_Accounts_Policies_Pass_UserAlias;              // 159
    std::uint16_t C_System_Services_GW_Port;                  // 160, default 5229
    std::uint8_t C_GW_General_Disable;                        // 162
    // Sixteen bits, so 65535 is the most, and placed at the odd offset 163.
    // C_System_Tools_AutoArchive_Backup_DeleteOlder at 27529 is a different setting and has 32
    // bits.
    std::uint16_t C_System_Tools_AutoArchive_DeleteOlder;     // 163
    ByteBool C_AV_Misc_ApplyAsLast;                           // 165
    std::uint8_t C_AS_General_ProcessingMode;                 // 166
    // 5269 is the port registered for XMPP between servers, while 5222 at 228 is the one for
    // clients. This field stands apart from the other two IM ports and begins at an odd offset.
    std::uint16_t C_System_Services_IM_AltPort;               // 167, default 5269
    ByteBool C_Mail_SMTP_Other_NoRetryQueue;                  // 169
    ByteBool C_Mail_Security_Protection_CloseDNSBLConn;       // 170
    // The value comes before its switch, which is the byte at 173. The two have to be read as a
    // pair, as a number here does not show whether the switch is on.
    std::uint16_t C_Mail_Security_Tarpit_BlockIPValue;        // 171
    ByteBool C_Mail_Security_Tarpit_BlockIP;                  // 173
    ByteBool C_Mail_SMTP_Other_Dedupe;                        // 174
    ByteBool C_Accounts_Global_Domains_OverrideGlobal;        // 175
    std::uint16_t C_IM_Archive_DeleteAfter;                   // 176
    ByteBool C_IM_Archive_Enable;                             // 178
    ByteBool C_Mail_SMTP_Other_ExternalDelivery;              // 179
    ByteBool C_Mail_SMTP_Delivery_MXReconnectFailure;         // 180
    ByteBool C_System_Adv_Ext_DaytimeServer;                  // 181
    ByteBool Field182;                                        // 182
    std::uint8_t C_AV_General_EveryHour;                      // 183
    ByteBool C_System_Tools_Tunnel_Enable;                    // 184
    ByteBool C_System_Adv_Ext_ChangePassServer;               // 185
    std::uint8_t Reserved186[1];                              // 186
    ByteBool C_Accounts_Policies_Pass_Encrypt;                // 187
    // TDateTime takes 8 bytes, 188 to 195. The offset is a multiple of 4 but not of 8, so a
    // pointer to a naturally aligned 8-byte type would be wrong here too.
    TDateTime Field188;                                       // 188
    ByteBool C_AS_General_Enable;                             // 196
    ByteBool Field197;                                        // 197
    ByteBool C_System_Tools_WatchDog_IM;                      // 198
    ByteBool C_GUI_RequireAuth;                               // 199
    ByteBool Field200;                                        // 200
    // Three bytes, 201 to 203: a length and two characters at most. It is the shortest string
    // declared directly in the record.
    ShortString<2> Field201;                                  // 201
    // A single byte with a limit of 255, whereas C_Accounts_Global_Domains_WarnDomainSize at 23390
    // is an unsigned 32-bit number.
    std::uint8_t C_Accounts_Global_Domains_WarnMailboxUsage;  // 204
    ByteBool C_Mail_SMTP_Other_SMTPPipelining;                // 205
    ByteBool C_IM_General_Disable;                            // 206
    ByteBool C_Accounts_Global_LDAP_Synchronize;              // 207
    ByteBool C_IM_General_Redirectunknown;                    // 208
    ByteBool Field209;                                        // 209
    ByteBool C_AV_Action_QuarantineMode;                      // 210
    ByteBool C_IM_General_Anonymous;                          // 211
    ByteBool C_IM_General_AccountRegistration;                // 212
    ByteBool C_IM_General_ServerOSReport;                     // 213
    TDateTime Field214;                                       // 214
    std::int32_t C_System_Services_IM_ThreadCache;            // 222, default 40
    ByteBool Field226;                                        // 226
    TLoggingType C_System_Log_Services_IM;                    // 227
    std::uint16_t C_System_Services_IM_Port;                  // 228, default 5222
    // 5223 is the port customarily used for XMPP connections that start with TLS at once. Here the
    // TLS port follows the plain one directly, at 228 + 2 = 230.
    std::uint16_t C_System_Services_IM_SSLPort;               // 230, default 5223
    ByteBool C_Mail_Security_Protection_DomainIPShield;       // 232
    // Four bytes, 233 to 236, so the value straddles two aligned 32-bit words: three of its bytes
    // lie in the word at 232 and one in the word at 236. A hex view grouped by words shows it
    // split.
    std::uint32_t C_System_Storage_Accounts_ProModeCache;     // 233, default 10
    ByteBool C_AV_Misc_DisableExternalAV;                     // 237
    ByteBool C_System_Adv_Protocols_DNSCache;                 // 238
    std::uint8_t C_AV_General_ProcessingMode;                 // 239
    std::uint16_t Field240;                                   // 240
    std::uint16_t C_System_Adv_Protocols_SessionTimeOut;      // 242, default 300
    std::uint8_t C_System_Adv_Protocols_ResponseDelay;        // 244
    // The AV_Action settings are split between the outer record and the block: the mode here and
    // the quarantine mode at 210, but the notices to administrator, recipient and sender at 1475,
    // 1541 and 2355, the quarantine switch at 1445 and its address at 3769.
    TAttachmentActionType C_AV_Action_Mode;                   // 245
    std::uint8_t C_AV_Action_ScanAllParts;                    // 246
    // Read by the anti-virus engines.
    ByteBool AVEngineFlag;                         // 247
    // The TLS port comes first here, as it does for IMAP. 636 and 389 are the registered ports for
    // LDAP over TLS and for plain LDAP.
    std::uint16_t C_System_Services_LDAP_SSLPort;  // 248, default 636
    std::uint16_t C_System_Services_LDAP_Port;     // 250, default 389
    // A third SMTP port, next to 25 at 1028 and 465 at 1461 in the block. 366 is the number
    // registered for on-demand mail relay.
    std::uint16_t C_System_Services_SMTP_AltPort;  // 252, default 366
    // Read by the mailbox migration.
    ByteBool MigrationFlag;       // 254
    // Fills byte 255, so that the three directory strings start at 256, 512 and 768 and the block
    // after them at 1024.
    std::uint8_t Reserved255[1];  // 255
    // The defaults of the three directories end in a slash, so a file name can be put straight
    // after them: installation folder, temp/, name. The type does not enforce that ending for a
    // path entered later.
    ShortString<255>
        C_System_Storage_Dir_TempPath;  // 256, default "temp/" under the installation folder
    ShortString<255>
        C_System_Storage_Dir_MailPath;  // 512, default "mail/" under the installation folder
    ShortString<255>
        C_System_Storage_Dir_LogPath;  // 768, default "logs/" under the installation folder
    // The block is held by value and not by pointer, so copying a TMailServer copies it as well,
    // and a reference to Config is valid for as long as the record it belongs to.
    TMailConfig Config;                // 1024 to 7019
    // Capped at 256000; number of domains in the domain table.
    std::int32_t DomainCount;  // 7020
    // Domain names of old settings files, taken over by the domain list when its table is empty.
    TMailOldDomain OldDomains;                    // 7024
    // The old domain block before this field takes 12800 bytes, 7024 to 19823, more than a third
    // of the record. DomainCount may reach 256000, far more names than such a block could hold, so
    // it is not a bound for walking OldDomains.
    VeryVeryShortString Field19824;               // 19824
    VeryVeryShortString Field19888;               // 19888
    VeryVeryVeryShortString Field19952;           // 19952
    std::uint8_t C_AV_General_UpdateNotWeekdays;  // 19984
    TAVScheduleType C_AV_General_UpdateType;      // 19985
    ByteBool C_AV_General_ActiveUpdate;           // 19986
    std::uint16_t C_AV_General_UpdateTime;        // 19987
    // Takes 51 bytes, 19989 to 20039, for 50 characters. An address that fits the 255 characters
    // of C_AV_General_MirrorURL at 31049 may be too long for this field.
    ShortString<50> C_AV_General_ActiveAddress;   // 19989
    TDateTime Field20040;                         // 20040
    VeryVeryVeryShortString Field20048;           // 20048
    VeryShortString Field20080;                   // 20080
    VeryVeryShortString Field20208;               // 20208
    VeryVeryShortString Field20272;               // 20272
    // The time of the first load.
    TDateTime C_SettingsTime;                            // 20336
    TDateTime Field20344;                                // 20344
    VeryVeryShortString Field20352;                      // 20352
    // One byte for the mode, as for GW in the next field. The corresponding modes of SyncML,
    // ActiveSync, WebDAV, SMS and FTP are 32-bit integers, so a helper shared by them can't take
    // the address of this one as an int.
    std::uint8_t C_IM_ProcessingMode;                    // 20416
    std::uint8_t C_GW_ProcessingMode;                    // 20417
    // Puts the next 32-bit field at 20420, a multiple of 4. The two bytes at 20434 do the same for
    // 20436.
    std::uint8_t Reserved20418[2];                       // 20418
    std::int32_t C_System_Tools_Monitor_CPUUsagePerc;    // 20420
    std::int32_t C_System_Tools_Monitor_CPUUsagePeriod;  // 20424
    std::int32_t C_System_Tools_Monitor_FreeMem;         // 20428
    ByteBool C_Accounts_Global_Domains_UseExpiration;    // 20432
    ByteBool C_Accounts_Policies_Login_Enable;           // 20433
    std::uint8_t Reserved20434[2];                       // 20434
    std::int32_t C_Accounts_Policies_Login_Attempts;     // 20436
    std::int32_t C_Accounts_Policies_Login_BlockPeriod;  // 20440
    ByteBool Field20444;                                 // 20444
    // Read together with the byte settings MinLength and Digits at 6999 and 7000 in the block;
    // this one was placed far from them, after the login policy fields.
    std::uint8_t C_Accounts_Policies_Pass_NonAlphaNum;   // 20445
    // Access mode of a fourth per-service address list (no variable).
    ByteBool ServiceAccessMode4;  // 20446
    // Its address list.
    ShortString<255> ServiceIPList4;                    // 20447
    // ServiceIPList4 ends at 20702, as 20447 + 256 = 20703. Its mode stands directly before the
    // list, at 20446.
    VeryVeryShortString Field20703;                     // 20703
    std::uint8_t Field20767;                            // 20767
    TDateTime Field20768;                               // 20768
    VeryVeryShortString Field20776;                     // 20776
    TDateTime Field20840;                               // 20840
    ByteBool C_Accounts_Policies_Pass_DenyExport;       // 20848
    ByteBool C_Accounts_Policies_Pass_AllowAdminPass;   // 20849
    ByteBool C_Accounts_Policies_Pass_Expiration;       // 20850
    std::uint8_t Field20851;                            // 20851
    // The password expiry settings go on at 30788 and 30789 with
    // C_Accounts_Policies_Pass_Notification and C_Accounts_Policies_Pass_NotifyBefore. The expiry
    // switch itself is at 20850, two bytes before this field.
    std::int32_t C_Accounts_Policies_Pass_ExpireAfter;  // 20852
    ByteBool C_Mail_SMTP_Other_LocalDelivery;           // 20856
    ByteBool C_System_Tools_IncludeMailDir;             // 20857
    ByteBool C_System_Services_IM_AccessMode;           // 20858
    ShortString<255> C_System_Services_IM_IPList;       // 20859
    ByteBool C_System_Services_GW_AccessMode;           // 21115
    ShortString<255> C_System_Services_GW_IPList;       // 21116
    std::int32_t C_System_Services_GW_ThreadCache;      // 21372, default 40
    // The Traffic switches run SMTP, POP3, IMAP, IM, GW, Control, and FTP follows apart from them
    // at 21492. The connection limits from 21396 have another order, so one service index does not
    // fit both: position 3, counted from 0, is IM here and Control there.
    ByteBool C_System_Services_SMTP_Traffic;            // 21376
    ByteBool C_System_Services_POP3_Traffic;            // 21377
    ByteBool C_System_Services_IMAP_Traffic;            // 21378
    ByteBool C_System_Services_IM_Traffic;              // 21379
    ByteBool C_System_Services_GW_Traffic;              // 21380
    ByteBool C_System_Services_Control_Traffic;         // 21381
    ByteBool C_Mail_SMTP_Delivery_DoNoTruncate;         // 21382
    ByteBool C_AV_Filters_BlockFiles;                   // 21383
    // 21 and 990 are the registered ports for the FTP control connection and for FTP over TLS.
    std::uint16_t C_System_Services_FTP_Port;           // 21384, default 21
    std::uint16_t C_System_Services_FTP_SSLPort;        // 21386, default 990
    ByteBool C_FTPService_Active;                       // 21388
    TLoggingType C_System_Log_Services_FTP;             // 21389
    TLoggingType C_System_Log_Services_IMAP;            // 21390
    TLoggingType C_System_Log_Services_LDAP;            // 21391
    std::int32_t C_AV_MaxThreads;                       // 21392
    // Eight incoming limits of four bytes each, in the order SMTP, POP3, IMAP, Control, FTP, LDAP,
    // IM, GW. The bandwidth fields from 21760 keep this order 364 bytes further on: GW is at 21424
    // here and at 21788 there. Socks has its own limit at 34882.
    std::int32_t C_System_Services_SMTP_MaxInConn;      // 21396, default 256
    std::int32_t C_System_Services_POP3_MaxInConn;      // 21400, default 256
    std::int32_t C_System_Services_IMAP_MaxInConn;      // 21404, default 256
    std::int32_t C_System_Services_Control_MaxInConn;   // 21408, default 256
    std::int32_t C_System_Services_FTP_MaxInConn;       // 21412, default 256
    std::int32_t C_System_Services_LDAP_MaxInConn;      // 21416, default 256
    std::int32_t C_System_Services_IM_MaxInConn;        // 21420, default 256
    std::int32_t C_System_Services_GW_MaxInConn;        // 21424, default 256
    VeryVeryShortString Field21428;                     // 21428
    ByteBool C_System_Services_FTP_Traffic;             // 21492
    // Here the list comes first and its access mode after it: 21493 + 256 = 21749.
    ShortString<255> C_System_Services_FTP_IPList;      // 21493
    ByteBool C_System_Services_FTP_AccessMode;          // 21749
    std::uint8_t Reserved21750[2];                      // 21750
    std::int32_t C_System_Services_FTP_ThreadCache;     // 21752, default 40
    std::int32_t C_System_Services_FTP_MaxOutConn;      // 21756
    // LDAP has a place in this bandwidth group and in the connection limits, but none among the
    // Traffic switches and none among the MonitorData fields. Code that goes through the services
    // group by group has to allow for the missing entry.
    std::int32_t C_System_Services_SMTP_Bandwidth;      // 21760
    std::int32_t C_System_Services_POP3_Bandwidth;      // 21764
    std::int32_t C_System_Services_IMAP_Bandwidth;      // 21768
    std::int32_t C_System_Services_Control_Bandwidth;   // 21772
    std::int32_t C_System_Services_FTP_Bandwidth;       // 21776
    std::int32_t C_System_Services_LDAP_Bandwidth;      // 21780
    std::int32_t C_System_Services_IM_Bandwidth;        // 21784
    std::int32_t C_System_Services_GW_Bandwidth;        // 21788
    TDateTime Field21792;                               // 21792
    VeryVeryShortString Field21800;                     // 21800
    // Belongs to the access mode directly after it, at 21864 + 256 = 22120. The IMAP port, in
    // contrast, is in the block at 1038.
    ShortString<255> C_System_Services_IMAP_IPList;     // 21864
    ByteBool C_System_Services_IMAP_Accessmode;         // 22120
    // Always '/'; path delimiter character.
    char PathDelimiter;  // 22121
    // Always pLinux after a load.
    TPlatform C_OS;                                     // 22122
    ByteBool C_System_Storage_LB_AutoCheckConfig;       // 22123
    std::int32_t C_System_Services_IMAP_ThreadCache;    // 22124, default 40
    std::int32_t C_System_Services_IMAP_MaxOutConn;     // 22128, default 5
    std::int32_t C_System_Logging_General_LogRotation;  // 22132
    std::int32_t C_System_Adv_Protocols_DNSRetry;       // 22136, default 1
    ByteBool C_System_Storage_Mailbox_UseSorting;       // 22140
    // One byte, which leaves the next 32-bit field at 22142, not a multiple of 4. Unlike at 1446
    // or 21750 no filler follows, so from here on alignment of the wider fields is a matter of
    // chance.
    std::uint8_t C_System_Storage_Mailbox_PrefixLen;    // 22141
    // When 0, the DNS cache limit in force.
    std::int32_t C_System_Adv_Protocols_DNSCacheLimit;      // 22142
    // Eight bytes per service, in the order SMTP, POP3, IMAP, IM, Control, FTP, GW. Entry n,
    // counted from 0, starts at 22146 + 8 * n: Control is entry 4 and starts at 22178. This order
    // again differs from that of the connection limits.
    TServiceMonitor C_System_Services_SMTP_MonitorData;     // 22146
    TServiceMonitor C_System_Services_POP3_MonitorData;     // 22154
    TServiceMonitor C_System_Services_IMAP_MonitorData;     // 22162
    TServiceMonitor C_System_Services_IM_MonitorData;       // 22170
    TServiceMonitor C_System_Services_Control_MonitorData;  // 22178
    TServiceMonitor C_System_Services_FTP_MonitorData;      // 22186
    TServiceMonitor C_System_Services_GW_MonitorData;       // 22194
    ByteBool C_Mail_DoNot_Tarpit_IPs;                       // 22202
    ByteBool C_Accounts_Policies_Login_IPRestriction;       // 22203
    // Four single-byte switches, 22204 to 22207, happen to bring the 32-bit field after them to
    // 22208, a multiple of 4.
    ByteBool C_AV_Avast;                                    // 22204
    ByteBool C_AV_Kaspersky;                                // 22205
    ByteBool C_AV_Symantec;                                 // 22206
    ByteBool C_AV_AVG;                                      // 22207
    std::uint32_t C_Mail_Security_Protection_SMTPWait;      // 22208
    ByteBool C_System_Adv_Ext_SNMPServer;                   // 22212
    std::int32_t C_Mail_Filter_MaxThreads;                  // 22213
    // 161 and 13 are the registered ports of SNMP and of the daytime protocol. The switch for SNMP
    // is close by at 22212, that for the daytime server far away at 181.
    std::uint16_t C_System_Adv_Ext_SNMPPort;                // 22217, default 161
    std::uint16_t C_System_Adv_Ext_DayTimePort;             // 22219, default 13
    ByteBool C_Accounts_Global_Domains_DomainKeys;          // 22221
    ByteBool C_Mail_SMTP_Other_SPFSRS;                      // 22222
    // Takes 64 bytes, 22223 to 22286. The switch for SPFSRS is the byte before it, and a further
    // one, C_Mail_SMTP_Other_SPFSRSNDRVerify, is at 31630.
    VeryVeryShortString C_Mail_SMTP_Other_SPFSRSKey;        // 22223
    // At the first run: the text backup/ followed by "yyyymmdd" in double quotes and ".zip".
    ShortString<255> C_System_Tools_AutoBackup_BackupTo;  // 22287
    // Daily at 02:00 at the first run.
    TSchedule C_System_Tools_AutoBackup_Schedule;  // 22543
    // 5 at the first run.
    std::int32_t C_System_Tools_AutoBackup_DeleteAfter;       // 22827
    std::int32_t C_Accounts_Global_Console_ShowAccounts;      // 22831, default 1000
    std::int32_t C_Accounts_Global_Console_AccountsPosition;  // 22835
    TLoggingType C_System_Log_Services_AS;                    // 22839
    // The RemoteServer settings form one unbroken run from 22840 to 23385: switch, number,
    // address, schedule and the repeat switch at its end.
    ByteBool C_System_Tools_RemoteServer_Enable;              // 22840
    std::int32_t C_System_Tools_RemoteServer_MoreThan;        // 22841
    ShortString<255> C_System_Tools_RemoteServer_Email;       // 22845
    TSchedule C_System_Tools_RemoteServer_Schedule;           // 23101
    ByteBool C_System_Tools_RemoteServer_NotifyAgain;         // 23385
    std::int32_t C_WebService_AppMaxThreads;                  // 23386
    std::uint32_t C_Accounts_Global_Domains_WarnDomainSize;   // 23390
    // SQL dialect of the account database (a TDBType).
    std::uint8_t AccountDBType;                               // 23394
    // Eight bytes, 23395 to 23402, that no alignment calls for, since a single-byte switch
    // follows. They still count in every offset after them.
    std::uint8_t Reserved23395[8];                            // 23395
    ByteBool C_Mail_Security_Protection_IgnoreBlankHeloHost;  // 23403
    // The migration settings run from here to 24185 and go on elsewhere:
    // C_System_Tools_Migration_PasswordsOnly is at 31631, MigrationSSL at 33839, and MigrationFlag
    // was already met at 254.
    ByteBool C_System_Tools_Migration_Active;                 // 23404
    ShortString<255> C_System_Tools_Migration_Server;         // 23405
    ShortString<255> C_System_Tools_Migration_InfoAccount;    // 23661
    ShortString<255> C_System_Tools_Migration_LogFile;        // 23917
    // Time stamp kept by the mailbox migration.
    TDateTime MigrationTime;                                          // 24173
    ByteBool C_System_Tools_Migration_NoXEnvelopeTo;                  // 24181
    TMessageProcessType C_System_Tools_Migration_MessageProcessType;  // 24182
    ByteBool C_System_Tools_Migration_NoReceived;                     // 24183
    ByteBool C_System_Tools_Migration_MultiDomain;                    // 24184
    TMigrateService C_System_Tools_Migration_MigrateService;          // 24185
    // A single character with no length byte, unlike the string fields. The plain constructor
    // leaves a NUL here; the ':' comes with the table defaults, so a bare TMailServer is not ready
    // for use as a source of settings.
    char C_Mail_SMTP_Other_MailboxSeparator;                          // 24186, default ':'
    // Two schedules stand back to back: 24187 + 284 = 24471, and 24471 + 284 = 24755, where the
    // SIP port begins. C_System_Conn_Schedule at 4292 in the block is a different field from this
    // one.
    TSchedule C_System_Conn_GlobalSchedule;                           // 24187
    TSchedule C_Mail_ETRN_Schedule;                                   // 24471
    std::uint16_t C_System_Services_SIP_Port;                         // 24755, default 5060
    ByteBool C_System_Services_SIP_Enable;                            // 24757
    ByteBool C_System_Services_SIP_NoRecordRoute;                     // 24758
    ShortString<255>
        C_System_Services_SIP_LocalNet;  // 24759, default
                                         // ",127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*"
    VeryShortString C_System_Services_SIP_RemoteAccessHost;          // 25015
    VeryShortString C_System_Services_SIP_LocalAccessHost;           // 25143
    VeryShortString C_System_Services_SIP_OtherProxy;                // 25271
    // The proxy's address at 25271 and this switch are separate fields, so an address may be
    // present while the switch is off. Test the switch and not whether the string is empty.
    ByteBool C_System_Services_SIP_UseOtherProxy;                    // 25399
    ByteBool C_System_Services_SIP_DisableAnonymousAccess;           // 25400
    ByteBool C_System_Services_SIP_DisableRegistrar;                 // 25401
    ByteBool C_System_Services_SIP_DisableSymmetricResponseRouting;  // 25402
    TLoggingType C_System_Log_Services_SIP;                          // 25403
    VeryShortString C_System_Services_SIP_DebugFile;                 // 25404
    ByteBool C_System_Services_SIP_SDPProxy;                         // 25532
    VeryShortString C_System_Services_SIP_SDPRemoteAccessHost;       // 25533
    // A signed 32-bit number at the odd offset 25661, directly followed by the one-byte TRTPProxy
    // at 25665. Reading either with the other's width would run into a neighbouring field.
    std::int32_t C_System_Services_SIP_Mode;                         // 25661
    TRTPProxy C_System_Services_SIP_RTPProxy;                        // 25665
    std::int32_t C_System_Services_SIP_RTPStart;                     // 25666, default 10000
    std::int32_t C_System_Services_SIP_RTPMax;                       // 25670, default 64
    ByteBool C_System_Services_SIP_Calls;                            // 25674
    VeryShortString C_System_Services_SIP_CallsFile;                 // 25675
    std::int32_t C_System_Services_SIP_MaxCalls;                     // 25803
    // One byte, between the 32-bit call limit that starts at 25803 and the switch at 25808. It has
    // no link with the SIP fields around it, which shows that neighbours in this record need not
    // belong together.
    TBounceBackMode C_Mail_SMTP_Other_BounceBackMode;                // 25807
    ByteBool C_System_Services_SIP_DNSEnabled;                       // 25808
    ByteBool C_Accounts_Global_Domains_Hostname;                     // 25809
    ByteBool C_Accounts_Global_Domains_IPAddress;                    // 25810
    ByteBool C_System_Logging_General_AppendFiles;                   // 25811
    ByteBool C_System_Logging_Syslog_Active;                         // 25812
    VeryShortString C_System_Logging_Syslog_Server;                  // 25813
    // Six group names of 128 bytes follow: AV, AS, Challenge, IM, SIP access and GW, ending at
    // 25941 + 6 * 128 = 26709. The modes of five of them are elsewhere: AV at 239, AS at 166,
    // Challenge at 157, IM at 20416 and GW at 20417.
    VeryShortString C_AV_General_ProcessingGroup;                    // 25941
    VeryShortString C_AS_General_ProcessingGroup;                    // 26069
    VeryShortString C_AS_Challenge_ProcessingGroup;                  // 26197
    VeryShortString C_IM_ProcessingGroup;                            // 26325
    VeryShortString C_System_Services_SIP_AccessGroup;               // 26453
    VeryShortString C_GW_ProcessingGroup;                            // 26581
    ByteBool C_AV_Misc_Outgoing;                                     // 26709
    // Applying this default touches two fields. Because a token is generated, two records that
    // hold nothing but defaults need not be equal byte for byte, and whoever copies or restores
    // the name should take the password along.
    VeryShortString C_GW_SuperUser;  // 26710, default "gwsuperuser"; when it is set so, the next
                                     // field gets a generated token
    VeryShortString C_GW_SuperPass;  // 26838
    ByteBool C_Accounts_Global_Accounts_DisableCache;                      // 26966
    // Not the same limit as C_Mail_SMTP_Other_MaxRecipients at 1458, which is 16 bits wide and
    // starts from 32768 instead of 100.
    std::int32_t C_Mail_SMTP_Other_MaxMTARecipients;                       // 26967, default 100
    std::int32_t C_Accounts_Global_Accounts_AccountCache;                  // 26971, default 128
    std::int32_t C_Accounts_Global_Accounts_DomainCache;                   // 26975
    // The backup settings are scattered: the automatic backup's switch is at 3384, its target,
    // schedule and age from 22287 to 22830, its password at 28857, the contents here and at 27789
    // and 33840, and the database copies from 34108.
    ByteBool C_System_Tools_Backup_Emails;                                 // 26979
    std::int32_t C_System_Tools_Backup_SkipLarger;                         // 26980
    std::int32_t C_System_Tools_Backup_SkipOlder;                          // 26984
    ShortString<255> C_System_Tools_Backup_Dirs;                           // 26988
    // Five more fields carry the AutoArchive_Backup name or use it in part: the age at 27529, the
    // file at 27533, the domains switch at 28051 and the password at 28921, besides this switch.
    // They are interrupted by unrelated settings.
    ByteBool C_System_Tools_AutoArchive_Backup_Active;                     // 27244
    // This schedule of the Challenge reports lies in the middle of the archive backup settings and
    // has nothing to do with the switch before it. It covers 27245 to 27528.
    TSchedule C_AS_Challenge_ReportsSchedule;                              // 27245
    std::int32_t C_System_Tools_AutoArchive_Backup_DeleteOlder;            // 27529
    ShortString<255> C_System_Tools_AutoArchive_Backup_File;               // 27533
    ByteBool C_System_Tools_Backup_Logs;                                   // 27789
    // The list comes before its Grant switch, 27790 + 256 = 28046. For Socks it is the reverse:
    // the switch is at 34625 and the list starts at 34626.
    ShortString<255> C_System_Services_SIP_List;                           // 27790
    ByteBool C_System_Services_SIP_Grant;                                  // 28046
    // Signed and 32 bits wide, where the other port fields are unsigned 16-bit. The type accepts
    // values that are no port, and narrowing hides them: 70597 cut to 16 bits is 5061, because
    // 70597 - 65536 = 5061.
    std::int32_t C_System_Services_SIP_SSLPort;                            // 28047, default 5061
    ByteBool C_System_Tools_AutoArchive_Backup_Domains;                    // 28051
    // The directory cache settings continue with the type at 28056 and the live update switch at
    // 31766, whose name is spelled with GLobal.
    std::int32_t C_Accounts_Global_Accounts_DirectoryCacheExpire;          // 28052, default 1800
    TDirectoryCacheType C_Accounts_Global_Accounts_DirectoryCacheDisable;  // 28056
    TServiceLogTimeFormat C_System_Logging_General_LogTimeFormat;          // 28057
    // Switch and value pairs with the switch first: 28058 and 28059 here, 28069 and 28070 for
    // Spam, 28077 and 28078 for RSET. The earlier BlockIP pair at 171 and 173 has the value first.
    ByteBool C_Mail_Security_Tarpit_Msg_Enabled;                           // 28058
    std::int32_t C_Mail_Security_Tarpit_Msg_Value;                         // 28059
    std::int32_t Field28063;                                               // 28063
    ByteBool C_Accounts_Global_Accounts_MaintenanceLog;                    // 28067
    ByteBool C_System_Sessions_DisableHistory;                             // 28068
    ByteBool C_Mail_Security_Tarpit_Spam;                                  // 28069
    std::int32_t C_Mail_Security_Tarpit_SpamScore;                         // 28070
    ByteBool C_Mail_SMTP_Delivery_RDNSLookup;                              // 28074
    ByteBool C_Mail_Security_Tarpit_DNSBL;                                 // 28075
    ByteBool Field28076;                                                   // 28076
    ByteBool C_Mail_Security_Tarpit_RSET;                                  // 28077
    std::int32_t C_Mail_Security_Tarpit_RSETCount;                         // 28078
    ByteBool C_System_Services_IMAP_FileNameFlags;                         // 28082
    ByteBool C_Mail_Security_Protection_RejectSMTPAuthSender;              // 28083
    // The size of the incoming queue is not next to its switch but at 28853, after the LDAP
    // fields.
    ByteBool C_Mail_SMTP_Delivery_UseIncomingQueue;                        // 28084
    // Four strings with no gap give the LDAP access: host 128 bytes, base and user 256 each,
    // password 128. That ends at 28085 + 768 = 28853. The synchronisation switch is at 207 and an
    // interval at 29187.
    VeryShortString C_Accounts_Global_LDAP_Host;                           // 28085
    ShortString<255> C_Accounts_Global_LDAP_Base;                          // 28213
    ShortString<255> C_Accounts_Global_LDAP_User;                          // 28469
    VeryShortString C_Accounts_Global_LDAP_Pass;                           // 28725
    std::int32_t C_Mail_SMTP_Delivery_IncomingQueueSize;                   // 28853, default 5
    // Two passwords of 64 bytes each, at 28857 and 28921, for two different backups: the file of
    // the first is named at 22287, that of the second at 27533.
    VeryVeryShortString C_System_Tools_AutoBackup_Password;                // 28857
    VeryVeryShortString C_System_Tools_AutoArchive_Backup_Password;        // 28921
    std::int32_t C_AV_MaxFile;                                             // 28985
    ByteBool C_Mail_Security_Relay_POPSMTPGlobal;                          // 28989
    // Four bytes, although its counterpart for domains,
    // C_Accounts_Global_Console_DomainDescription at 1460, is a one-byte enumeration. Code for one
    // can't be pointed at the other.
    std::int32_t C_Accounts_Global_Console_AccountDescription;             // 28990
    ByteBool C_System_Services_SIP_UserCalls;                              // 28994
    // Three prefixes of 64 bytes in a row, at 28995, 29059 and 29123, which end where the interval
    // at 29187 begins.
    VeryVeryShortString C_System_Services_SIP_AwayPrefix;                  // 28995
    VeryVeryShortString C_System_Services_SIP_ResetPrefix;                 // 29059
    VeryVeryShortString C_System_Services_SIP_RedialPrefix;                // 29123
    std::int32_t C_Accounts_Global_ActiveDirectorySyncInterval;            // 29187, default 5
    ByteBool C_System_Services_SIP_ENUM;                                   // 29191
    ByteBool C_System_Logging_General_Archive;                             // 29192
    ShortString<255> C_System_Logging_General_ArchiveTo;                   // 29193
    std::int32_t C_System_Storage_Accounts_ODBCMaxThreads;                 // 29449
    // An on/off switch, not a TLoggingType as the service logs have; the logs for DNS at 34624 and
    // for the API at 34107 are switches as well. They have no levels to compare.
    ByteBool C_System_Log_MailQueue;                                       // 29453
    ByteBool C_Mail_SMTP_Delivery_MDAInternal;                             // 29454
    VeryShortString C_IM_EmailTransportNode;                               // 29455
    ByteBool C_Accounts_Policies_Login_RevealPasswords;                    // 29583
    std::uint8_t C_Accounts_Policies_Pass_Alpha;                           // 29584
    ByteBool C_Accounts_Policies_SuperUser;                                // 29585
    // When empty, a generated token.
    VeryVeryShortString C_Accounts_Policies_SuperUserPassword;  // 29586
    // The switches whose names start with C_Accounts_Global_Domains_Use are at 1466, 6994 and
    // 20432, and the fourth is here.
    ByteBool C_Accounts_Global_Domains_UseDomainLimits;         // 29650
    // From here on the mode and the group of a service stand side by side, 4 + 128 = 132 bytes for
    // a pair: SyncML here, ActiveSync at 31634, WebDAV at 31767, SMS at 31899 and FTP at 32031.
    // The last two pairs touch each other: 31899 + 132 = 32031.
    std::int32_t C_SyncML_ProcessingMode;                       // 29651
    VeryShortString C_SyncML_ProcessingGroup;                   // 29655
    std::int32_t C_System_Adv_Protocols_IMAPTimeout;            // 29783, default 1800
    // The one switch of the record declared as LongBool, four bytes from 29787 to 29790. Changing
    // it to ByteBool would pull everything after it forward by three bytes.
    LongBool C_System_Adv_Notification_Active;                  // 29787
    ShortString<255> C_System_Adv_Notification_Host;            // 29791
    std::uint16_t Field30047;                                   // 30047
    ByteBool C_Accounts_Policies_Login_Block;                   // 30049
    // When above 0, the load hands value minus 1 to the TLS layer as its listener method.
    std::int32_t C_System_Adv_Ext_SSLServerMethod;  // 30050
    // When above 0, the load hands value minus 1 to the TLS layer as its client method.
    std::int32_t C_System_Adv_Ext_SSLClientMethod;            // 30054
    ByteBool C_Accounts_Policies_Login_DisableDomainIPLogin;  // 30058
    ByteBool C_IM_Presence_History;                           // 30059
    // Signed 32-bit; the switch for the presence history is the byte before it. The archive of IM
    // messages has its own pair at 178 and 176, where the number is 16 bits wide.
    std::int32_t C_IM_Presence_HistoryDelete;                 // 30060
    ByteBool C_PushServer_Active;                             // 30064
    // The default 32002 is the number after the two Control defaults, 32000 and 32001. Whoever
    // changes one of the three has to keep them distinct, since two listeners can't normally share
    // an address and port.
    std::uint16_t C_PushServer_Port;                          // 30065, default 32002
    std::int32_t C_System_Services_SIP_ContactExpires;        // 30067
    // The SMS settings are in many places: authentication at 30201, content and replies at 31632
    // and 31633, mode and group from 31899, expiry at 32163, the URL at 33320 and the reply
    // handling from 33841 to 34101.
    ByteBool C_SMSService_Active;                             // 30071
    VeryShortString Field30072;                               // 30072
    TLoggingType C_System_Log_Services_SMS;                   // 30200
    ByteBool C_SMSService_RequireAuth;                        // 30201
    VeryVeryVeryShortString Field30202;                       // 30202
    TLoggingType C_System_Log_Services_SyncPush;              // 30234
    ByteBool C_System_Tools_Watchdog_Control;                 // 30235
    VeryShortString Field30236;                               // 30236
    ByteBool C_Accounts_Policies_Login_AuthWISIDDisable;      // 30364
    // "utf8" at the first run.
    VeryVeryVeryShortString C_System_MySQLDefaultCharset;  // 30365
    ByteBool C_System_Services_Socks_Enabled;              // 30397
    // 1080 is the registered SOCKS port. The rest of the Socks settings, access list, connection
    // limit and log level, follow near the end of the record, from 34625 to 34886.
    std::uint16_t C_System_Services_Socks_Port;            // 30398, default 1080
    VeryShortString C_IM_SocksServerIP;                    // 30400
    // The path is given here and the type of logging after it, at 30528 + 256 = 30784.
    ShortString<255> C_System_SQLLogPath;                  // 30528
    std::int32_t C_System_SQLLogType;                      // 30784
    ByteBool C_Accounts_Policies_Pass_Notification;        // 30788
    std::int32_t C_Accounts_Policies_Pass_NotifyBefore;    // 30789
    ShortString<255> C_SyncML_URL;                         // 30793
    // The URL fields are ShortString<255>, so an address with a long query part may not fit.
    // Besides SyncML and this one they are at 32808, 33064, 33320 and 34935.
    ShortString<255> C_AV_General_MirrorURL;               // 31049
    // Time stamps kept by the configuration upgrade.
    TDateTime UpgradeTimes[40];                                    // 31305
    // The start settings take one byte per service in the order SMTP, POP3, Control, IM, GW. IMAP,
    // FTP and LDAP have none here, so the group can't be indexed like the connection limits.
    TServiceStartup C_System_Services_SMTP_Startup;                // 31625
    TServiceStartup C_System_Services_POP3_Startup;                // 31626
    TServiceStartup C_System_Services_Control_Startup;             // 31627
    TServiceStartup C_System_Services_IM_Startup;                  // 31628
    TServiceStartup C_System_Services_GW_Startup;                  // 31629
    ByteBool C_Mail_SMTP_Other_SPFSRSNDRVerify;                    // 31630
    ByteBool C_System_Tools_Migration_PasswordsOnly;               // 31631
    ByteBool C_SMSService_DeliverContent;                          // 31632
    ByteBool C_SMSService_ReplyMessage;                            // 31633
    std::int32_t C_ActiveSync_ProcessingMode;                      // 31634
    VeryShortString C_ActiveSync_ProcessingGroup;                  // 31638
    // The capital L in GLobal is part of the variable's name. Searching for
    // C_Accounts_Global_Accounts with case respected finds the other cache settings but not this
    // one.
    ByteBool C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate;  // 31766
    std::int32_t C_WebDAV_ProcessingMode;                          // 31767
    VeryShortString C_WebDAV_ProcessingGroup;                      // 31771
    std::int32_t C_SMSService_ProcessingMode;                      // 31899
    VeryShortString C_SMSService_ProcessingGroup;                  // 31903
    std::int32_t C_FTPService_ProcessingMode;                      // 32031
    VeryShortString C_FTPService_ProcessingGroup;                  // 32035
    std::int32_t C_SMSService_ExpireMins;                          // 32163
    VeryShortString C_GW_SharedAccountPrefix;                      // 32167
    ByteBool C_Mail_SMTP_Other_IncomingMessageLimits;              // 32295
    // A cipher list that names every suite one by one can pass 255 characters; one made of short
    // keywords stays well below.
    ShortString<255> C_System_Adv_Ext_SSLCipherList;               // 32296
    VeryShortString C_System_Services_SIP_CallerAlias;             // 32552
    VeryShortString C_System_Services_SIP_CallerName;              // 32680
    ShortString<255> C_ActiveSync_URL;                             // 32808
    ShortString<255> C_Webmail_URL;                                // 33064
    ShortString<255> C_SMSService_URL;                             // 33320
    // Three RTP related settings, of which the dump switch at 33577 and the dump path at 33578
    // form a pair with the switch first.
    ByteBool C_System_Services_SIP_RTCP;                           // 33576
    ByteBool C_System_Services_SIP_RTPDump;                        // 33577
    ShortString<255> C_System_Services_SIP_RTPDumpPath;            // 33578
    ByteBool C_IM_UserHistory;                                     // 33834
    std::int32_t C_PushServer_Heartbeat;                           // 33835
    // TLS use of the mailbox migration connection.
    TRemoteSSL MigrationSSL;                                // 33839
    ByteBool C_System_Tools_Backup_GWAttach;                // 33840
    std::int32_t C_SMSService_SenderReplyExpiration;        // 33841
    ByteBool C_SMSService_SenderReplyConflict;              // 33845
    // The text belongs to the switch directly before it and takes 256 bytes, 33846 to 34101. The
    // reply expiry at 33841 opens this small group.
    ShortString<255> C_SMSService_SenderReplyConflictText;  // 33846
    ByteBool C_Mail_Security_Tarpit_Login;                  // 34102
    // Count of anti-virus update notices processed.
    std::int32_t AVUpdateNoticeCount;                                // 34103
    ByteBool C_System_Log_API;                                       // 34107
    // Three pairs of a switch and a 128-byte string, for AS, Accounts and GW. A pair takes 129
    // bytes, so the switches are at 34108, 34237 and 34366, and the last string ends at 34494.
    ByteBool C_System_Tools_Backup_DB_ASEnabled;                     // 34108
    VeryShortString C_System_Tools_Backup_DB_AS;                     // 34109
    ByteBool C_System_Tools_Backup_DB_AccountsEnabled;               // 34237
    VeryShortString C_System_Tools_Backup_DB_Accounts;               // 34238
    ByteBool C_System_Tools_Backup_DB_GWEnabled;                     // 34366
    VeryShortString C_System_Tools_Backup_DB_GW;                     // 34367
    // These names have 64 bytes each, so 63 characters beside the length, much less than the 240
    // of C_System_Tools_AutoArchive_Path at 3385. The switch that goes with the archive name at
    // 34559 stands after it, at 34623.
    VeryVeryShortString C_System_Tools_AutoArchive_TrailerPath;      // 34495
    VeryVeryShortString C_System_Tools_AutoArchive_IMAPArchiveName;  // 34559
    ByteBool C_System_Tools_AutoArchive_IMAPArchive;                 // 34623
    ByteBool C_System_Log_DNS;                                       // 34624
    // Named IPGrant and not AccessMode as for most services, but placed the same way, directly
    // before its list. The connection limit at 34882 and the log level at 34886 complete the run.
    ByteBool C_System_Services_Socks_IPGrant;                        // 34625
    ShortString<255> C_System_Services_Socks_IPList;                 // 34626
    std::int32_t C_System_Services_Socks_MaxInConn;                  // 34882, default 256
    TLoggingType C_System_Log_Services_Socks;                        // 34886
    // SaveSettings writes the system version text here.
    VeryVeryVeryShortString C_SettingsVersion;        // 34887
    // Covers 34919 to 34926. No alignment calls for it, as the date after it starts at an odd
    // offset; a setting added here has to leave 34927 unmoved.
    std::uint8_t Reserved34919[8];                    // 34919
    TDateTime Field34927;                             // 34927
    ShortString<255> C_Install_URL;                   // 34935
    // Brings the last two 32-bit fields to 35192 and 35196, both multiples of 4, with no filler in
    // between.
    ByteBool C_System_POP3_Locking;                   // 35191
    std::int32_t C_System_Adv_Protocols_HTTPTimeout;  // 35192, default 300
    // Read and written as configuration variable number 800, which has no name.
    std::int32_t Variable800;  // 35196
};

#pragma pack(pop)

// Checks the block by itself, so a wrong member width shows up under its own name and not merely
// as a long series of failing offsets. The number also changes when one of the member types from
// core/DataModel.h changes size.
static_assert(sizeof(TMailConfig) == 5996);
// Needed beside the offset checks, because those would not notice bytes added after the last
// field. The sum is 35196 + 4 = 35200.
static_assert(sizeof(TMailServer) == 35200);
// Holds because of the packing, under which a member adds an alignment of 1 at most. A record may
// therefore begin at any address inside a byte buffer; in return, its wider fields can't be taken
// as aligned even when their offsets are.
static_assert(alignof(TMailServer) == 1);
// This is what permits memcpy between the record and a byte buffer, and the memset in the
// constructor. The hand-written default constructor does not spoil it, but a member with its own
// copy constructor or destructor, such as std::string, would.
static_assert(std::is_trivially_copyable_v<TMailServer>);
// This makes offsetof well defined for the type, and with it the checks below. A virtual function,
// or private data beside the public members, would take the property away.
static_assert(std::is_standard_layout_v<TMailServer>);

// The byte offset of every field.
static_assert(offsetof(TMailServer, C_Mail_SMTP_General_HostName) == 0);
// A member that changes its width fails the check of the next member and those after it too,
// unless a later change makes up for it. Of a long list of errors, look at the first: the culprit
// is the member before it.
static_assert(offsetof(TMailServer, Field128) == 128);
static_assert(offsetof(TMailServer, C_AV_Misc_RejectPassProtected) == 148);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_ReturnPath) == 149);
static_assert(offsetof(TMailServer, C_System_Tools_Watchdog_GW) == 150);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_DisableSSLTLS) == 151);
static_assert(offsetof(TMailServer, C_System_Storage_Accounts_ODBCMultithread) == 152);
static_assert(offsetof(TMailServer, C_System_Log_Services_GW) == 153);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_RelayTarpit) == 154);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_Literals) == 155);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_EnableIPv6) == 156);
static_assert(offsetof(TMailServer, C_AS_Challenge_ProcessingMode) == 157);
static_assert(offsetof(TMailServer, C_Mail_Security_Relay_RejectLocalUnauth) == 158);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_UserAlias) == 159);
static_assert(offsetof(TMailServer, C_System_Services_GW_Port) == 160);
static_assert(offsetof(TMailServer, C_GW_General_Disable) == 162);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_DeleteOlder) == 163);
static_assert(offsetof(TMailServer, C_AV_Misc_ApplyAsLast) == 165);
static_assert(offsetof(TMailServer, C_AS_General_ProcessingMode) == 166);
static_assert(offsetof(TMailServer, C_System_Services_IM_AltPort) == 167);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_NoRetryQueue) == 169);
static_assert(offsetof(TMailServer, C_Mail_Security_Protection_CloseDNSBLConn) == 170);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_BlockIPValue) == 171);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_BlockIP) == 173);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_Dedupe) == 174);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_OverrideGlobal) == 175);
static_assert(offsetof(TMailServer, C_IM_Archive_DeleteAfter) == 176);
static_assert(offsetof(TMailServer, C_IM_Archive_Enable) == 178);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_ExternalDelivery) == 179);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_MXReconnectFailure) == 180);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_DaytimeServer) == 181);
static_assert(offsetof(TMailServer, Field182) == 182);
static_assert(offsetof(TMailServer, C_AV_General_EveryHour) == 183);
static_assert(offsetof(TMailServer, C_System_Tools_Tunnel_Enable) == 184);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_ChangePassServer) == 185);
// Reserved arrays are checked like settings. When bytes are taken from one for a new field, its
// own line has to be adapted and the new field given a line, while the numbers after it must not
// change.
static_assert(offsetof(TMailServer, Reserved186) == 186);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_Encrypt) == 187);
static_assert(offsetof(TMailServer, Field188) == 188);
static_assert(offsetof(TMailServer, C_AS_General_Enable) == 196);
static_assert(offsetof(TMailServer, Field197) == 197);
static_assert(offsetof(TMailServer, C_System_Tools_WatchDog_IM) == 198);
static_assert(offsetof(TMailServer, C_GUI_RequireAuth) == 199);
static_assert(offsetof(TMailServer, Field200) == 200);
// The next check, 204, confirms the three bytes of ShortString<2>: 201 + 3.
static_assert(offsetof(TMailServer, Field201) == 201);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_WarnMailboxUsage) == 204);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_SMTPPipelining) == 205);
static_assert(offsetof(TMailServer, C_IM_General_Disable) == 206);
static_assert(offsetof(TMailServer, C_Accounts_Global_LDAP_Synchronize) == 207);
static_assert(offsetof(TMailServer, C_IM_General_Redirectunknown) == 208);
static_assert(offsetof(TMailServer, Field209) == 209);
static_assert(offsetof(TMailServer, C_AV_Action_QuarantineMode) == 210);
static_assert(offsetof(TMailServer, C_IM_General_Anonymous) == 211);
static_assert(offsetof(TMailServer, C_IM_General_AccountRegistration) == 212);
static_assert(offsetof(TMailServer, C_IM_General_ServerOSReport) == 213);
static_assert(offsetof(TMailServer, Field214) == 214);
static_assert(offsetof(TMailServer, C_System_Services_IM_ThreadCache) == 222);
static_assert(offsetof(TMailServer, Field226) == 226);
static_assert(offsetof(TMailServer, C_System_Log_Services_IM) == 227);
static_assert(offsetof(TMailServer, C_System_Services_IM_Port) == 228);
static_assert(offsetof(TMailServer, C_System_Services_IM_SSLPort) == 230);
static_assert(offsetof(TMailServer, C_Mail_Security_Protection_DomainIPShield) == 232);
static_assert(offsetof(TMailServer, C_System_Storage_Accounts_ProModeCache) == 233);
static_assert(offsetof(TMailServer, C_AV_Misc_DisableExternalAV) == 237);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_DNSCache) == 238);
static_assert(offsetof(TMailServer, C_AV_General_ProcessingMode) == 239);
static_assert(offsetof(TMailServer, Field240) == 240);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_SessionTimeOut) == 242);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_ResponseDelay) == 244);
static_assert(offsetof(TMailServer, C_AV_Action_Mode) == 245);
static_assert(offsetof(TMailServer, C_AV_Action_ScanAllParts) == 246);
static_assert(offsetof(TMailServer, AVEngineFlag) == 247);
static_assert(offsetof(TMailServer, C_System_Services_LDAP_SSLPort) == 248);
static_assert(offsetof(TMailServer, C_System_Services_LDAP_Port) == 250);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_AltPort) == 252);
static_assert(offsetof(TMailServer, MigrationFlag) == 254);
static_assert(offsetof(TMailServer, Reserved255) == 255);
static_assert(offsetof(TMailServer, C_System_Storage_Dir_TempPath) == 256);
static_assert(offsetof(TMailServer, C_System_Storage_Dir_MailPath) == 512);
static_assert(offsetof(TMailServer, C_System_Storage_Dir_LogPath) == 768);
// Names a member through Config, so the result is the block's own offset plus that of the member
// inside it. These lines thus check the position of the block as well as its inner layout: here
// 1024 + 0, two lines on 1024 + 4.
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_Port) == 1024);
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_SSLPort) == 1026);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_Port) == 1028);
static_assert(offsetof(TMailServer, Config.C_System_Services_IMAP_SSLPort) == 1030);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Tarpit_Period) == 1032);
static_assert(offsetof(TMailServer, Config.C_System_Services_Control_Port) == 1036);
static_assert(offsetof(TMailServer, Config.C_System_Services_IMAP_Port) == 1038);
static_assert(offsetof(TMailServer, Config.C_System_Services_Control_SSLPort) == 1040);
static_assert(offsetof(TMailServer, Config.C_System_Conn_UpOlderthan) == 1042);
static_assert(offsetof(TMailServer, Config.Field1044) == 1044);
static_assert(offsetof(TMailServer, Config.Field1045) == 1045);
static_assert(offsetof(TMailServer, Config.Field1046) == 1046);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Tarpit_Count) == 1047);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_General_RelayMailServer) == 1048);
static_assert(offsetof(TMailServer, Config.C_System_Services_BindIPAddress) == 1176);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_General_DNSServer) == 1304);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_General_DeliveryMode) == 1432);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protocols_DenyESMTP) == 1433);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protocols_DenyVRFY) == 1434);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protocols_DenyEXPN) == 1435);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protocols_DenyTelnet) == 1436);
static_assert(offsetof(TMailServer, Config.C_System_Tools_WatchDog_SMTP) == 1437);
static_assert(offsetof(TMailServer, Config.C_System_Tools_WatchDog_POP3) == 1438);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protection_RejectrDNS) == 1439);
static_assert(offsetof(TMailServer, Config.C_System_Tools_Watchdog_Int) == 1440);
static_assert(offsetof(TMailServer, Config.ClearedWithIntegratedAV) == 1444);
static_assert(offsetof(TMailServer, Config.C_AV_Action_UseQuarantine) == 1445);
static_assert(offsetof(TMailServer, Config.Reserved1446) == 1446);
static_assert(offsetof(TMailServer, Config.C_System_Logging_General_DeleteOlder) == 1448);
static_assert(offsetof(TMailServer, Config.C_System_Tools_Monitor_Enable) == 1452);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protection_HELOEHLO) == 1453);
static_assert(offsetof(TMailServer, Config.C_System_Tools_DBMigration_FixUTF8) == 1454);
static_assert(offsetof(TMailServer, Config.Field1455) == 1455);
static_assert(offsetof(TMailServer, Config.Field1456) == 1456);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Other_MaxRecipients) == 1458);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Console_DomainDescription) == 1460);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_SSLPort) == 1461);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_HeaderFooter_Enable) == 1463);
static_assert(offsetof(TMailServer, Config.C_AV_General_IntegratedAV) == 1464);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protection_DNSBL) == 1465);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Domains_UseDiskQuota) == 1466);
static_assert(offsetof(TMailServer, Config.C_GUI_SafeConfirm) == 1467);
static_assert(offsetof(TMailServer, Config.Field1468) == 1468);
static_assert(offsetof(TMailServer, Config.Field1469) == 1469);
static_assert(offsetof(TMailServer, Config.Field1470) == 1470);
static_assert(offsetof(TMailServer, Config.Field1471) == 1471);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AtomicClockSync_Enable) == 1472);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Domains_WelcomeMsgs) == 1473);
static_assert(offsetof(TMailServer, Config.BindToAddresses) == 1474);
static_assert(offsetof(TMailServer, Config.C_AV_Action_InfoToAdmin) == 1475);
static_assert(offsetof(TMailServer, Config.C_System_Adv_Protocols_DNSTimeout) == 1476);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_DaemonAlias) == 1477);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_DaemonName) == 1509);
// Confirms the size of the two 32-byte strings before it: 1477 + 32 + 32 = 1541.
static_assert(offsetof(TMailServer, Config.C_AV_Action_InfoToRecipient) == 1541);
static_assert(offsetof(TMailServer, Config.C_System_Adv_Ext_DisableMultiCPU) == 1542);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Accounts_UseDefaults) == 1543);
static_assert(offsetof(TMailServer, Config.C_System_Adv_Protocols_MaxBadCommands) == 1544);
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_MaxOutConn) == 1548);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_MaxOutConn) == 1552);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_ThreadCache) == 1556);
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_ThreadCache) == 1560);
static_assert(offsetof(TMailServer, Config.C_System_Services_Control_ThreadCache) == 1564);
static_assert(offsetof(TMailServer, Config.C_System_Adv_Protocols_BackLog) == 1566);
static_assert(offsetof(TMailServer, Config.C_System_Tools_Monitor_DiskSize) == 1568);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_LimitMsgSize) == 1572);
static_assert(offsetof(TMailServer, Config.Reserved1573) == 1573);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_MaxMsgSize) == 1576);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Other_SearchInLocalDomains) == 1580);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Other_HeaderFunctions) == 1581);
// The filler after this string can be checked by adding up: 1582 + 256 = 1838, and two more bytes
// give 1840 for the firewall switch.
static_assert(offsetof(TMailServer, Config.Field1582) == 1582);
static_assert(offsetof(TMailServer, Config.Reserved1838) == 1838);
static_assert(offsetof(TMailServer, Config.C_System_Services_Firewall) == 1840);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_AccessMode) == 1841);
static_assert(offsetof(TMailServer, Config.C_System_Services_SMTP_IPList) == 1842);
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_Accessmode) == 2098);
static_assert(offsetof(TMailServer, Config.C_System_Services_POP3_IPList) == 2099);
static_assert(offsetof(TMailServer, Config.C_AV_Action_InfoToSender) == 2355);
static_assert(offsetof(TMailServer, Config.C_System_Storage_Accounts_ODBCConnString) == 2356);
static_assert(offsetof(TMailServer, Config.C_System_Services_Control_AccessMode) == 2612);
static_assert(offsetof(TMailServer, Config.C_System_Services_Control_IPList) == 2613);
static_assert(offsetof(TMailServer, Config.C_System_Log_Services_SMTP) == 2869);
// Goes down two levels, from the record to the block to TRecordExtension. The members of that type
// are checked here only by their place in the whole record, so changing the type shows up as a
// failure in this list.
static_assert(offsetof(TMailServer, Config.Extension.Value1) == 2870);
static_assert(offsetof(TMailServer, Config.Extension.Value2) == 2874);
static_assert(offsetof(TMailServer, Config.Extension.C_System_Logging_General_LogCache) == 2878);
static_assert(offsetof(TMailServer, Config.Extension.C_System_Conn_DialOnDemandExceed) == 2882);
static_assert(offsetof(TMailServer, Config.Extension.Reserved) == 2886);
// Confirms that the extension takes 256 bytes, as 2870 + 256 = 3126; its reserved tail has no end
// check of its own.
static_assert(offsetof(TMailServer, Config.C_System_Log_Services_POP3) == 3126);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_BadMail) == 3127);
static_assert(offsetof(TMailServer, Config.C_System_Logging_General_ODBCLogConn) == 3255);
static_assert(offsetof(TMailServer, Config.C_System_Logging_General_EnableODBCLog) == 3381);
static_assert(offsetof(TMailServer, Config.C_System_Services_LDAP_Enable) == 3382);
static_assert(offsetof(TMailServer, Config.C_System_Log_Services_Control) == 3383);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AutoBackup_Enable) == 3384);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AutoArchive_Path) == 3385);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AutoArchive_Outgoing) == 3626);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AutoArchive_Enable) == 3627);
static_assert(offsetof(TMailServer, Config.C_System_Conn_DialOnDemandHeader) == 3628);
// This byte says nothing by itself about the connection type; byte 3900 has to be looked at first.
// With 3629 set and 3900 clear the variable reads 2.
static_assert(offsetof(TMailServer, Config.DialOnDemandRouter) == 3629);
static_assert(offsetof(TMailServer, Config.C_System_Tools_AutoArchive_DoNotSpam) == 3630);
static_assert(offsetof(TMailServer, Config.C_Accounts_Policies_Login_LoginSettings) == 3631);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Accounts_UserStat) == 3632);
static_assert(offsetof(TMailServer, Config.C_System_Storage_Accounts_StorageMode) == 3633);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protocols_AllowSMTPAuth) == 3634);
static_assert(offsetof(TMailServer, Config.C_System_Log_Services_AV) == 3635);
static_assert(offsetof(TMailServer, Config.C_Mail_Filter_Content_Enable) == 3636);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_HideIP) == 3637);
static_assert(offsetof(TMailServer, Config.C_Accounts_Policies_Login_ConvertChars) == 3638);
static_assert(offsetof(TMailServer, Config.Field3639) == 3639);
static_assert(offsetof(TMailServer, Config.C_System_Logging_General_SystemLogFunction) == 3640);
static_assert(offsetof(TMailServer, Config.C_System_Tools_Monitor_ReportAddress) == 3641);
static_assert(offsetof(TMailServer, Config.C_AV_Action_QuarantineAddress) == 3769);
static_assert(offsetof(TMailServer, Config.Reserved3897) == 3897);
// When byte 3900 is set, the variable reads 1 whatever byte 3629 holds. The field is therefore not
// the variable's value: with 3900 clear and 3629 set the field is false, yet the variable reads 2.
// Code that needs the type should take both bytes into account.
static_assert(offsetof(TMailServer, Config.C_System_Conn_Type) == 3900);
static_assert(offsetof(TMailServer, Config.C_System_Conn_UpName) == 3901);
static_assert(offsetof(TMailServer, Config.C_System_Conn_UpUsername) == 4029);
static_assert(offsetof(TMailServer, Config.C_System_Conn_UpPassword) == 4157);
static_assert(offsetof(TMailServer, Config.Reserved4285) == 4285);
static_assert(offsetof(TMailServer, Config.C_System_Conn_UpHangUpAfter) == 4288);
static_assert(offsetof(TMailServer, Config.C_System_Conn_Schedule) == 4292);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Relay_RelayMode) == 4576);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Relay_IPList) == 4577);
static_assert(offsetof(TMailServer, Config.C_Mail_ETRN_Active) == 4833);
static_assert(offsetof(TMailServer, Config.Reserved4834) == 4834);
// The count has 32 bits, but the list after it has just 16 slots. Slots 0 to 15 start at 4840 to
// 6760; an index of 16 would give 4840 + 16 * 128 = 6888, which is already
// C_Mail_SMTP_Delivery_UseTLSSSL.
static_assert(offsetof(TMailServer, Config.OldETRNCount) == 4836);
static_assert(offsetof(TMailServer, Config.OldETRN) == 4840);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_UseTLSSSL) == 6888);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Tarpit_Enable) == 6889);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_RetrySMTP) == 6890);
static_assert(offsetof(TMailServer, Config.Reserved6891) == 6891);
static_assert(offsetof(TMailServer, Config.C_Accounts_Global_Domains_UseUserLimits) == 6994);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Tarpit_CrossSession) == 6995);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Tarpit_CloseConnection) == 6996);
static_assert(offsetof(TMailServer, Config.C_AV_Action_CleanInfected) == 6997);
static_assert(offsetof(TMailServer, Config.C_Accounts_Policies_Pass_Enable) == 6998);
static_assert(offsetof(TMailServer, Config.C_Accounts_Policies_Pass_MinLength) == 6999);
static_assert(offsetof(TMailServer, Config.C_Accounts_Policies_Pass_Digits) == 7000);
static_assert(offsetof(TMailServer, Config.DomainListConverted) == 7001);
static_assert(offsetof(TMailServer, Config.Field7002) == 7002);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protection_RejectMX) == 7003);
static_assert(offsetof(TMailServer, Config.Field7004) == 7004);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Relay_POPSMTP) == 7005);
static_assert(offsetof(TMailServer, Config.C_Mail_Filter_BW_Enable) == 7006);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_InfoToAdmin) == 7007);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Other_MaxHopCount) == 7008);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Protection_LocalDomain) == 7009);
static_assert(offsetof(TMailServer, Config.C_Mail_Security_Relay_POPSMTPInt) == 7010);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_UndelivWarning) == 7012);
static_assert(offsetof(TMailServer, Config.C_Mail_SMTP_Delivery_UndelivAfter) == 7016);
// Checks the end of the block from the outside, as 1024 + 5996 = 7020. If the block's own size
// check fails, this one fails as well.
static_assert(offsetof(TMailServer, DomainCount) == 7020);
static_assert(offsetof(TMailServer, OldDomains) == 7024);
// Fixes the size of TMailOldDomain at 19824 - 7024 = 12800 bytes. The block has to stay in place
// even when a domain list no longer needs it, for the offsets behind it depend on it.
static_assert(offsetof(TMailServer, Field19824) == 19824);
static_assert(offsetof(TMailServer, Field19888) == 19888);
static_assert(offsetof(TMailServer, Field19952) == 19952);
static_assert(offsetof(TMailServer, C_AV_General_UpdateNotWeekdays) == 19984);
static_assert(offsetof(TMailServer, C_AV_General_UpdateType) == 19985);
static_assert(offsetof(TMailServer, C_AV_General_ActiveUpdate) == 19986);
static_assert(offsetof(TMailServer, C_AV_General_UpdateTime) == 19987);
static_assert(offsetof(TMailServer, C_AV_General_ActiveAddress) == 19989);
static_assert(offsetof(TMailServer, Field20040) == 20040);
static_assert(offsetof(TMailServer, Field20048) == 20048);
static_assert(offsetof(TMailServer, Field20080) == 20080);
static_assert(offsetof(TMailServer, Field20208) == 20208);
static_assert(offsetof(TMailServer, Field20272) == 20272);
static_assert(offsetof(TMailServer, C_SettingsTime) == 20336);
static_assert(offsetof(TMailServer, Field20344) == 20344);
static_assert(offsetof(TMailServer, Field20352) == 20352);
static_assert(offsetof(TMailServer, C_IM_ProcessingMode) == 20416);
static_assert(offsetof(TMailServer, C_GW_ProcessingMode) == 20417);
static_assert(offsetof(TMailServer, Reserved20418) == 20418);
static_assert(offsetof(TMailServer, C_System_Tools_Monitor_CPUUsagePerc) == 20420);
static_assert(offsetof(TMailServer, C_System_Tools_Monitor_CPUUsagePeriod) == 20424);
static_assert(offsetof(TMailServer, C_System_Tools_Monitor_FreeMem) == 20428);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_UseExpiration) == 20432);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_Enable) == 20433);
static_assert(offsetof(TMailServer, Reserved20434) == 20434);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_Attempts) == 20436);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_BlockPeriod) == 20440);
static_assert(offsetof(TMailServer, Field20444) == 20444);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_NonAlphaNum) == 20445);
static_assert(offsetof(TMailServer, ServiceAccessMode4) == 20446);
static_assert(offsetof(TMailServer, ServiceIPList4) == 20447);
static_assert(offsetof(TMailServer, Field20703) == 20703);
static_assert(offsetof(TMailServer, Field20767) == 20767);
static_assert(offsetof(TMailServer, Field20768) == 20768);
static_assert(offsetof(TMailServer, Field20776) == 20776);
static_assert(offsetof(TMailServer, Field20840) == 20840);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_DenyExport) == 20848);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_AllowAdminPass) == 20849);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_Expiration) == 20850);
static_assert(offsetof(TMailServer, Field20851) == 20851);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_ExpireAfter) == 20852);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_LocalDelivery) == 20856);
static_assert(offsetof(TMailServer, C_System_Tools_IncludeMailDir) == 20857);
static_assert(offsetof(TMailServer, C_System_Services_IM_AccessMode) == 20858);
static_assert(offsetof(TMailServer, C_System_Services_IM_IPList) == 20859);
static_assert(offsetof(TMailServer, C_System_Services_GW_AccessMode) == 21115);
static_assert(offsetof(TMailServer, C_System_Services_GW_IPList) == 21116);
static_assert(offsetof(TMailServer, C_System_Services_GW_ThreadCache) == 21372);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_Traffic) == 21376);
static_assert(offsetof(TMailServer, C_System_Services_POP3_Traffic) == 21377);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_Traffic) == 21378);
static_assert(offsetof(TMailServer, C_System_Services_IM_Traffic) == 21379);
static_assert(offsetof(TMailServer, C_System_Services_GW_Traffic) == 21380);
static_assert(offsetof(TMailServer, C_System_Services_Control_Traffic) == 21381);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_DoNoTruncate) == 21382);
static_assert(offsetof(TMailServer, C_AV_Filters_BlockFiles) == 21383);
static_assert(offsetof(TMailServer, C_System_Services_FTP_Port) == 21384);
static_assert(offsetof(TMailServer, C_System_Services_FTP_SSLPort) == 21386);
static_assert(offsetof(TMailServer, C_FTPService_Active) == 21388);
static_assert(offsetof(TMailServer, C_System_Log_Services_FTP) == 21389);
static_assert(offsetof(TMailServer, C_System_Log_Services_IMAP) == 21390);
static_assert(offsetof(TMailServer, C_System_Log_Services_LDAP) == 21391);
// Three one-byte log levels lie between the FTP switch and this field, so 21388 + 1 + 3 = 21392 is
// again a multiple of 4, and the eight connection limits after it are aligned too.
static_assert(offsetof(TMailServer, C_AV_MaxThreads) == 21392);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_MaxInConn) == 21396);
static_assert(offsetof(TMailServer, C_System_Services_POP3_MaxInConn) == 21400);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_MaxInConn) == 21404);
static_assert(offsetof(TMailServer, C_System_Services_Control_MaxInConn) == 21408);
static_assert(offsetof(TMailServer, C_System_Services_FTP_MaxInConn) == 21412);
static_assert(offsetof(TMailServer, C_System_Services_LDAP_MaxInConn) == 21416);
static_assert(offsetof(TMailServer, C_System_Services_IM_MaxInConn) == 21420);
static_assert(offsetof(TMailServer, C_System_Services_GW_MaxInConn) == 21424);
static_assert(offsetof(TMailServer, Field21428) == 21428);
static_assert(offsetof(TMailServer, C_System_Services_FTP_Traffic) == 21492);
static_assert(offsetof(TMailServer, C_System_Services_FTP_IPList) == 21493);
static_assert(offsetof(TMailServer, C_System_Services_FTP_AccessMode) == 21749);
static_assert(offsetof(TMailServer, Reserved21750) == 21750);
static_assert(offsetof(TMailServer, C_System_Services_FTP_ThreadCache) == 21752);
static_assert(offsetof(TMailServer, C_System_Services_FTP_MaxOutConn) == 21756);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_Bandwidth) == 21760);
static_assert(offsetof(TMailServer, C_System_Services_POP3_Bandwidth) == 21764);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_Bandwidth) == 21768);
static_assert(offsetof(TMailServer, C_System_Services_Control_Bandwidth) == 21772);
static_assert(offsetof(TMailServer, C_System_Services_FTP_Bandwidth) == 21776);
static_assert(offsetof(TMailServer, C_System_Services_LDAP_Bandwidth) == 21780);
static_assert(offsetof(TMailServer, C_System_Services_IM_Bandwidth) == 21784);
static_assert(offsetof(TMailServer, C_System_Services_GW_Bandwidth) == 21788);
static_assert(offsetof(TMailServer, Field21792) == 21792);
static_assert(offsetof(TMailServer, Field21800) == 21800);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_IPList) == 21864);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_Accessmode) == 22120);
// A plain char without a length byte, between the IMAP access mode and the one-byte platform
// value. Both this field and C_OS have fixed values according to their notes, so they are not
// settings to be edited.
static_assert(offsetof(TMailServer, PathDelimiter) == 22121);
static_assert(offsetof(TMailServer, C_OS) == 22122);
static_assert(offsetof(TMailServer, C_System_Storage_LB_AutoCheckConfig) == 22123);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_ThreadCache) == 22124);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_MaxOutConn) == 22128);
static_assert(offsetof(TMailServer, C_System_Logging_General_LogRotation) == 22132);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_DNSRetry) == 22136);
static_assert(offsetof(TMailServer, C_System_Storage_Mailbox_UseSorting) == 22140);
static_assert(offsetof(TMailServer, C_System_Storage_Mailbox_PrefixLen) == 22141);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_DNSCacheLimit) == 22142);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_MonitorData) == 22146);
static_assert(offsetof(TMailServer, C_System_Services_POP3_MonitorData) == 22154);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_MonitorData) == 22162);
static_assert(offsetof(TMailServer, C_System_Services_IM_MonitorData) == 22170);
static_assert(offsetof(TMailServer, C_System_Services_Control_MonitorData) == 22178);
static_assert(offsetof(TMailServer, C_System_Services_FTP_MonitorData) == 22186);
static_assert(offsetof(TMailServer, C_System_Services_GW_MonitorData) == 22194);
static_assert(offsetof(TMailServer, C_Mail_DoNot_Tarpit_IPs) == 22202);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_IPRestriction) == 22203);
static_assert(offsetof(TMailServer, C_AV_Avast) == 22204);
static_assert(offsetof(TMailServer, C_AV_Kaspersky) == 22205);
static_assert(offsetof(TMailServer, C_AV_Symantec) == 22206);
static_assert(offsetof(TMailServer, C_AV_AVG) == 22207);
static_assert(offsetof(TMailServer, C_Mail_Security_Protection_SMTPWait) == 22208);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_SNMPServer) == 22212);
static_assert(offsetof(TMailServer, C_Mail_Filter_MaxThreads) == 22213);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_SNMPPort) == 22217);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_DayTimePort) == 22219);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_DomainKeys) == 22221);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_SPFSRS) == 22222);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_SPFSRSKey) == 22223);
// The first-run text has 21 characters: 7 for the folder, 10 for the pattern with its two quotes
// and 4 for the ending. MailServer applies the defaults without a first run, so this text does not
// come from there.
static_assert(offsetof(TMailServer, C_System_Tools_AutoBackup_BackupTo) == 22287);
static_assert(offsetof(TMailServer, C_System_Tools_AutoBackup_Schedule) == 22543);
static_assert(offsetof(TMailServer, C_System_Tools_AutoBackup_DeleteAfter) == 22827);
static_assert(offsetof(TMailServer, C_Accounts_Global_Console_ShowAccounts) == 22831);
static_assert(offsetof(TMailServer, C_Accounts_Global_Console_AccountsPosition) == 22835);
static_assert(offsetof(TMailServer, C_System_Log_Services_AS) == 22839);
static_assert(offsetof(TMailServer, C_System_Tools_RemoteServer_Enable) == 22840);
static_assert(offsetof(TMailServer, C_System_Tools_RemoteServer_MoreThan) == 22841);
static_assert(offsetof(TMailServer, C_System_Tools_RemoteServer_Email) == 22845);
static_assert(offsetof(TMailServer, C_System_Tools_RemoteServer_Schedule) == 23101);
static_assert(offsetof(TMailServer, C_System_Tools_RemoteServer_NotifyAgain) == 23385);
static_assert(offsetof(TMailServer, C_WebService_AppMaxThreads) == 23386);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_WarnDomainSize) == 23390);
// A bare byte, so the compiler does not check what is stored in it; it becomes a TDBType through a
// conversion, and a value outside the enumeration is possible.
static_assert(offsetof(TMailServer, AccountDBType) == 23394);
static_assert(offsetof(TMailServer, Reserved23395) == 23395);
static_assert(offsetof(TMailServer, C_Mail_Security_Protection_IgnoreBlankHeloHost) == 23403);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_Active) == 23404);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_Server) == 23405);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_InfoAccount) == 23661);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_LogFile) == 23917);
// The time stamp is kept by the program, not entered as a setting. Writing back an older copy of
// the whole record therefore puts the older stamp back along with the older settings.
static_assert(offsetof(TMailServer, MigrationTime) == 24173);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_NoXEnvelopeTo) == 24181);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_MessageProcessType) == 24182);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_NoReceived) == 24183);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_MultiDomain) == 24184);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_MigrateService) == 24185);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_MailboxSeparator) == 24186);
static_assert(offsetof(TMailServer, C_System_Conn_GlobalSchedule) == 24187);
static_assert(offsetof(TMailServer, C_Mail_ETRN_Schedule) == 24471);
static_assert(offsetof(TMailServer, C_System_Services_SIP_Port) == 24755);
static_assert(offsetof(TMailServer, C_System_Services_SIP_Enable) == 24757);
static_assert(offsetof(TMailServer, C_System_Services_SIP_NoRecordRoute) == 24758);
static_assert(offsetof(TMailServer, C_System_Services_SIP_LocalNet) == 24759);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RemoteAccessHost) == 25015);
static_assert(offsetof(TMailServer, C_System_Services_SIP_LocalAccessHost) == 25143);
static_assert(offsetof(TMailServer, C_System_Services_SIP_OtherProxy) == 25271);
static_assert(offsetof(TMailServer, C_System_Services_SIP_UseOtherProxy) == 25399);
static_assert(offsetof(TMailServer, C_System_Services_SIP_DisableAnonymousAccess) == 25400);
static_assert(offsetof(TMailServer, C_System_Services_SIP_DisableRegistrar) == 25401);
static_assert(offsetof(TMailServer, C_System_Services_SIP_DisableSymmetricResponseRouting) ==
              25402);
static_assert(offsetof(TMailServer, C_System_Log_Services_SIP) == 25403);
static_assert(offsetof(TMailServer, C_System_Services_SIP_DebugFile) == 25404);
static_assert(offsetof(TMailServer, C_System_Services_SIP_SDPProxy) == 25532);
static_assert(offsetof(TMailServer, C_System_Services_SIP_SDPRemoteAccessHost) == 25533);
static_assert(offsetof(TMailServer, C_System_Services_SIP_Mode) == 25661);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTPProxy) == 25665);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTPStart) == 25666);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTPMax) == 25670);
static_assert(offsetof(TMailServer, C_System_Services_SIP_Calls) == 25674);
static_assert(offsetof(TMailServer, C_System_Services_SIP_CallsFile) == 25675);
static_assert(offsetof(TMailServer, C_System_Services_SIP_MaxCalls) == 25803);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_BounceBackMode) == 25807);
static_assert(offsetof(TMailServer, C_System_Services_SIP_DNSEnabled) == 25808);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_Hostname) == 25809);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_IPAddress) == 25810);
static_assert(offsetof(TMailServer, C_System_Logging_General_AppendFiles) == 25811);
static_assert(offsetof(TMailServer, C_System_Logging_Syslog_Active) == 25812);
static_assert(offsetof(TMailServer, C_System_Logging_Syslog_Server) == 25813);
static_assert(offsetof(TMailServer, C_AV_General_ProcessingGroup) == 25941);
static_assert(offsetof(TMailServer, C_AS_General_ProcessingGroup) == 26069);
static_assert(offsetof(TMailServer, C_AS_Challenge_ProcessingGroup) == 26197);
static_assert(offsetof(TMailServer, C_IM_ProcessingGroup) == 26325);
static_assert(offsetof(TMailServer, C_System_Services_SIP_AccessGroup) == 26453);
static_assert(offsetof(TMailServer, C_GW_ProcessingGroup) == 26581);
static_assert(offsetof(TMailServer, C_AV_Misc_Outgoing) == 26709);
static_assert(offsetof(TMailServer, C_GW_SuperUser) == 26710);
static_assert(offsetof(TMailServer, C_GW_SuperPass) == 26838);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_DisableCache) == 26966);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_MaxMTARecipients) == 26967);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_AccountCache) == 26971);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_DomainCache) == 26975);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_Emails) == 26979);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_SkipLarger) == 26980);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_SkipOlder) == 26984);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_Dirs) == 26988);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_Backup_Active) == 27244);
static_assert(offsetof(TMailServer, C_AS_Challenge_ReportsSchedule) == 27245);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_Backup_DeleteOlder) == 27529);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_Backup_File) == 27533);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_Logs) == 27789);
static_assert(offsetof(TMailServer, C_System_Services_SIP_List) == 27790);
static_assert(offsetof(TMailServer, C_System_Services_SIP_Grant) == 28046);
static_assert(offsetof(TMailServer, C_System_Services_SIP_SSLPort) == 28047);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_Backup_Domains) == 28051);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_DirectoryCacheExpire) == 28052);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_DirectoryCacheDisable) == 28056);
static_assert(offsetof(TMailServer, C_System_Logging_General_LogTimeFormat) == 28057);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_Msg_Enabled) == 28058);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_Msg_Value) == 28059);
static_assert(offsetof(TMailServer, Field28063) == 28063);
static_assert(offsetof(TMailServer, C_Accounts_Global_Accounts_MaintenanceLog) == 28067);
static_assert(offsetof(TMailServer, C_System_Sessions_DisableHistory) == 28068);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_Spam) == 28069);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_SpamScore) == 28070);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_RDNSLookup) == 28074);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_DNSBL) == 28075);
static_assert(offsetof(TMailServer, Field28076) == 28076);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_RSET) == 28077);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_RSETCount) == 28078);
static_assert(offsetof(TMailServer, C_System_Services_IMAP_FileNameFlags) == 28082);
static_assert(offsetof(TMailServer, C_Mail_Security_Protection_RejectSMTPAuthSender) == 28083);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_UseIncomingQueue) == 28084);
static_assert(offsetof(TMailServer, C_Accounts_Global_LDAP_Host) == 28085);
static_assert(offsetof(TMailServer, C_Accounts_Global_LDAP_Base) == 28213);
static_assert(offsetof(TMailServer, C_Accounts_Global_LDAP_User) == 28469);
static_assert(offsetof(TMailServer, C_Accounts_Global_LDAP_Pass) == 28725);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_IncomingQueueSize) == 28853);
static_assert(offsetof(TMailServer, C_System_Tools_AutoBackup_Password) == 28857);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_Backup_Password) == 28921);
static_assert(offsetof(TMailServer, C_AV_MaxFile) == 28985);
static_assert(offsetof(TMailServer, C_Mail_Security_Relay_POPSMTPGlobal) == 28989);
static_assert(offsetof(TMailServer, C_Accounts_Global_Console_AccountDescription) == 28990);
static_assert(offsetof(TMailServer, C_System_Services_SIP_UserCalls) == 28994);
static_assert(offsetof(TMailServer, C_System_Services_SIP_AwayPrefix) == 28995);
static_assert(offsetof(TMailServer, C_System_Services_SIP_ResetPrefix) == 29059);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RedialPrefix) == 29123);
static_assert(offsetof(TMailServer, C_Accounts_Global_ActiveDirectorySyncInterval) == 29187);
static_assert(offsetof(TMailServer, C_System_Services_SIP_ENUM) == 29191);
static_assert(offsetof(TMailServer, C_System_Logging_General_Archive) == 29192);
static_assert(offsetof(TMailServer, C_System_Logging_General_ArchiveTo) == 29193);
static_assert(offsetof(TMailServer, C_System_Storage_Accounts_ODBCMaxThreads) == 29449);
static_assert(offsetof(TMailServer, C_System_Log_MailQueue) == 29453);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Delivery_MDAInternal) == 29454);
static_assert(offsetof(TMailServer, C_IM_EmailTransportNode) == 29455);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_RevealPasswords) == 29583);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_Alpha) == 29584);
static_assert(offsetof(TMailServer, C_Accounts_Policies_SuperUser) == 29585);
// Takes 64 bytes, 29586 to 29649. Since an empty value is replaced by a token, clearing the field
// is not a lasting way to have no password.
static_assert(offsetof(TMailServer, C_Accounts_Policies_SuperUserPassword) == 29586);
static_assert(offsetof(TMailServer, C_Accounts_Global_Domains_UseDomainLimits) == 29650);
static_assert(offsetof(TMailServer, C_SyncML_ProcessingMode) == 29651);
static_assert(offsetof(TMailServer, C_SyncML_ProcessingGroup) == 29655);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_IMAPTimeout) == 29783);
static_assert(offsetof(TMailServer, C_System_Adv_Notification_Active) == 29787);
static_assert(offsetof(TMailServer, C_System_Adv_Notification_Host) == 29791);
static_assert(offsetof(TMailServer, Field30047) == 30047);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_Block) == 30049);
// The stored number is one higher than what the TLS layer receives, which leaves 0 free for no
// choice: 1 is handed over as 0 and 3 as 2, while 0 or a negative number is not handed over. The
// client field at 30054 works the same way but is set on its own.
static_assert(offsetof(TMailServer, C_System_Adv_Ext_SSLServerMethod) == 30050);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_SSLClientMethod) == 30054);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_DisableDomainIPLogin) == 30058);
static_assert(offsetof(TMailServer, C_IM_Presence_History) == 30059);
static_assert(offsetof(TMailServer, C_IM_Presence_HistoryDelete) == 30060);
static_assert(offsetof(TMailServer, C_PushServer_Active) == 30064);
static_assert(offsetof(TMailServer, C_PushServer_Port) == 30065);
static_assert(offsetof(TMailServer, C_System_Services_SIP_ContactExpires) == 30067);
static_assert(offsetof(TMailServer, C_SMSService_Active) == 30071);
static_assert(offsetof(TMailServer, Field30072) == 30072);
static_assert(offsetof(TMailServer, C_System_Log_Services_SMS) == 30200);
static_assert(offsetof(TMailServer, C_SMSService_RequireAuth) == 30201);
static_assert(offsetof(TMailServer, Field30202) == 30202);
static_assert(offsetof(TMailServer, C_System_Log_Services_SyncPush) == 30234);
static_assert(offsetof(TMailServer, C_System_Tools_Watchdog_Control) == 30235);
static_assert(offsetof(TMailServer, Field30236) == 30236);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Login_AuthWISIDDisable) == 30364);
static_assert(offsetof(TMailServer, C_System_MySQLDefaultCharset) == 30365);
static_assert(offsetof(TMailServer, C_System_Services_Socks_Enabled) == 30397);
static_assert(offsetof(TMailServer, C_System_Services_Socks_Port) == 30398);
static_assert(offsetof(TMailServer, C_IM_SocksServerIP) == 30400);
static_assert(offsetof(TMailServer, C_System_SQLLogPath) == 30528);
static_assert(offsetof(TMailServer, C_System_SQLLogType) == 30784);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_Notification) == 30788);
static_assert(offsetof(TMailServer, C_Accounts_Policies_Pass_NotifyBefore) == 30789);
static_assert(offsetof(TMailServer, C_SyncML_URL) == 30793);
static_assert(offsetof(TMailServer, C_AV_General_MirrorURL) == 31049);
// Forty stamps of 8 bytes give 320 bytes, and 31305 + 320 = 31625 is where the start settings
// begin. The number of elements is part of the layout, so a forty-first stamp can't simply be
// appended. Valid indexes are 0 to 39.
static_assert(offsetof(TMailServer, UpgradeTimes) == 31305);
static_assert(offsetof(TMailServer, C_System_Services_SMTP_Startup) == 31625);
static_assert(offsetof(TMailServer, C_System_Services_POP3_Startup) == 31626);
static_assert(offsetof(TMailServer, C_System_Services_Control_Startup) == 31627);
static_assert(offsetof(TMailServer, C_System_Services_IM_Startup) == 31628);
static_assert(offsetof(TMailServer, C_System_Services_GW_Startup) == 31629);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_SPFSRSNDRVerify) == 31630);
static_assert(offsetof(TMailServer, C_System_Tools_Migration_PasswordsOnly) == 31631);
static_assert(offsetof(TMailServer, C_SMSService_DeliverContent) == 31632);
static_assert(offsetof(TMailServer, C_SMSService_ReplyMessage) == 31633);
static_assert(offsetof(TMailServer, C_ActiveSync_ProcessingMode) == 31634);
static_assert(offsetof(TMailServer, C_ActiveSync_ProcessingGroup) == 31638);
static_assert(offsetof(TMailServer, C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate) == 31766);
static_assert(offsetof(TMailServer, C_WebDAV_ProcessingMode) == 31767);
static_assert(offsetof(TMailServer, C_WebDAV_ProcessingGroup) == 31771);
static_assert(offsetof(TMailServer, C_SMSService_ProcessingMode) == 31899);
static_assert(offsetof(TMailServer, C_SMSService_ProcessingGroup) == 31903);
static_assert(offsetof(TMailServer, C_FTPService_ProcessingMode) == 32031);
static_assert(offsetof(TMailServer, C_FTPService_ProcessingGroup) == 32035);
static_assert(offsetof(TMailServer, C_SMSService_ExpireMins) == 32163);
static_assert(offsetof(TMailServer, C_GW_SharedAccountPrefix) == 32167);
static_assert(offsetof(TMailServer, C_Mail_SMTP_Other_IncomingMessageLimits) == 32295);
static_assert(offsetof(TMailServer, C_System_Adv_Ext_SSLCipherList) == 32296);
static_assert(offsetof(TMailServer, C_System_Services_SIP_CallerAlias) == 32552);
static_assert(offsetof(TMailServer, C_System_Services_SIP_CallerName) == 32680);
static_assert(offsetof(TMailServer, C_ActiveSync_URL) == 32808);
static_assert(offsetof(TMailServer, C_Webmail_URL) == 33064);
static_assert(offsetof(TMailServer, C_SMSService_URL) == 33320);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTCP) == 33576);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTPDump) == 33577);
static_assert(offsetof(TMailServer, C_System_Services_SIP_RTPDumpPath) == 33578);
static_assert(offsetof(TMailServer, C_IM_UserHistory) == 33834);
static_assert(offsetof(TMailServer, C_PushServer_Heartbeat) == 33835);
static_assert(offsetof(TMailServer, MigrationSSL) == 33839);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_GWAttach) == 33840);
static_assert(offsetof(TMailServer, C_SMSService_SenderReplyExpiration) == 33841);
static_assert(offsetof(TMailServer, C_SMSService_SenderReplyConflict) == 33845);
static_assert(offsetof(TMailServer, C_SMSService_SenderReplyConflictText) == 33846);
static_assert(offsetof(TMailServer, C_Mail_Security_Tarpit_Login) == 34102);
// A counter that lives among the settings and is saved with them. At 34103 it lacks the 4-byte
// alignment that std::atomic_ref for a 32-bit integer normally asks for, so it can't simply be
// turned into an atomic counter in place.
static_assert(offsetof(TMailServer, AVUpdateNoticeCount) == 34103);
static_assert(offsetof(TMailServer, C_System_Log_API) == 34107);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_ASEnabled) == 34108);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_AS) == 34109);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_AccountsEnabled) == 34237);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_Accounts) == 34238);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_GWEnabled) == 34366);
static_assert(offsetof(TMailServer, C_System_Tools_Backup_DB_GW) == 34367);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_TrailerPath) == 34495);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_IMAPArchiveName) == 34559);
static_assert(offsetof(TMailServer, C_System_Tools_AutoArchive_IMAPArchive) == 34623);
static_assert(offsetof(TMailServer, C_System_Log_DNS) == 34624);
static_assert(offsetof(TMailServer, C_System_Services_Socks_IPGrant) == 34625);
static_assert(offsetof(TMailServer, C_System_Services_Socks_IPList) == 34626);
static_assert(offsetof(TMailServer, C_System_Services_Socks_MaxInConn) == 34882);
static_assert(offsetof(TMailServer, C_System_Log_Services_Socks) == 34886);
// Saving writes to this field, so two settings files can differ here although no setting was
// changed. Leave it out when comparing the contents of two records.
static_assert(offsetof(TMailServer, C_SettingsVersion) == 34887);
static_assert(offsetof(TMailServer, Reserved34919) == 34919);
static_assert(offsetof(TMailServer, Field34927) == 34927);
static_assert(offsetof(TMailServer, C_Install_URL) == 34935);
static_assert(offsetof(TMailServer, C_System_POP3_Locking) == 35191);
static_assert(offsetof(TMailServer, C_System_Adv_Protocols_HTTPTimeout) == 35192);
// With 4 bytes from 35196 the record is full, which the size check confirms. An additional setting
// has to come out of reserved bytes, because appending it would change the size of the record and
// so of the file.
static_assert(offsetof(TMailServer, Variable800) == 35196);

// The process-wide settings record. It starts as zero bytes with the
// compiled-in defaults applied (ApplySettingsTableDefaults without a first
// run), and is filled by the settings load. Readers take no lock: the record
// is settled between loads.
TMailServer& MailServer();

}  // namespace corvane
