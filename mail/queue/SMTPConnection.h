// The record of one message on its way through the server.
//
// TSMTPConnection is filled by the SMTP session while it receives a
// message, stored beside the message file in the incoming queue, given its
// verdicts by the processing stages (anti-virus, anti-spam, filters,
// rules) and read by local delivery and the outgoing queue; server-made
// messages (bounces, notices, list mail) build a fresh one each. Besides
// the envelope it holds one TSMTPAttribute per recipient: the recipient's
// verdict and facts cached about it. Verdicts are read and written only
// through the accessors of mail/queue/RecipientAttributes.h.
//
// A record belongs to one thread at a time and is not locked. It is a
// plain value: copying it copies every text and attribute; Socket and
// Dedupe are references owned elsewhere and are copied as references.
// Texts with a stated width are ShortString<N> and are cut at N characters
// without notice; the fields from ReservedByte to ResultFlags are the
// 4,132-byte block of the incoming queue item (mail/queue/QueueItemBlock.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "platform/rtl/ShortString.h"
#include "store/AccountRecord.h"

namespace corvane {

class TCustomWinSocket;
class TDedupeObject;

// The protocol state of the session or of a queued message. stData: data
// is being received into FileName; processing sets stDataDone before
// delivery and stNone when it refuses the message. (Scoped: the service
// types use stNone too.)
enum class TSMTPState : std::uint8_t {
    stNone,
    stMail,
    stRcpt,
    stData,
    stDataDone,
    stDisconnect,
    stDataSent,
    stHelo,
    stEtrn,
    stEtrnDone,
    stEhlo,
    stRcptAll,
    stAtrn,
    stAtrnDone
};

// The fate of a recipient's copy.
enum TSMTPAction : std::uint16_t { sacNone, sacDelete, sacSpam, sacQuarantine, sacReject };

// Selects one member of a TSMTPAttribute.
enum TSMTPAttr : std::uint8_t {
    saAction,
    saFlags,
    saNotify,
    saFolder,
    saHeader,
    saReason,
    saMatchingRule,
    saIsSpam,
    saBypass,
    saWhitelisted,
    saTrash,
    saASSupport,
    saQASupport,
    saLocality,
    saChallengeRecipient,
    saMailboxPath,
    saMailboxPathSet
};

// Whether a recipient is local, as cached in TSMTPAttribute::Locality.
enum TLocalityLevel : std::uint16_t { loNotSet, loLocalUser, loLocalDomain, loNotLocal };

// The stop verdict of a filtering stage.
enum TFilterResult : std::uint8_t { fltNone, fltDelete, fltReject };

// Reason bits (TSMTPAttribute::Reason and the message-wide reason), named as
// the reason texts name them.
enum : std::uint16_t {
    srSpamAssassin = 0x0001,
    srBayes = 0x0002,
    srBody = 0x0004,
    srCharset = 0x0008,
    srStaticFilter = 0x0010,
    srContentFilter = 0x0020,
    srAntiSpam = 0x0040,
    srRules = 0x0080,
    srAntiVirus = 0x0100,
    srBypass = 0x0200,
    srHash = 0x0400,
    srQuarantine = 0x0800,
    srSender = 0x1000,
    srBlacklist = 0x2000,
    srQuellwave = 0x4000,
    srDedupe = 0x8000,
};

// The name of one reason bit in reason texts ("SpamAssassin" for 0x0001 ...
// "Dedupe" for 0x8000); '' for a value that is not exactly one bit.
std::string_view ReasonBitName(std::uint16_t bit) noexcept;

// ResultFlags bits; each is counted once per processed message into the
// service statistic named beside it (mail/queue/ResultStatistics.h).
enum : std::int32_t {
    rfRules = 0x0001,           // FailedFilter: message rules deleted or rejected it
    rfGreylist = 0x0002,        // FailedGL: greylisting refused the client
    rfTarpit = 0x0004,          // FailedTarpit: the tarpit refused the client
    rfDNSBL = 0x0008,           // FailedRBL: a DNS block list refused the client
    rfVirus = 0x0010,           // FailedVirus: a virus was found
    rfStaticFilter = 0x0020,    // FailedStaticFilter: a static filter rejected it
    rfContentFilter = 0x0040,   // FailedCF: a content filter deleted or rejected it
    rfSpamRefused = 0x0080,     // FailedSpamRefused: a copy deleted or refused as spam
    rfSpam = 0x0100,            // FailedSpam: a copy was marked as spam
    rfSpamQuarantine = 0x0200,  // FailedSpamQuarantine: a copy was quarantined
    rfCloudSpam = 0x0400,       // FailedCTSpam: the cloud classification said spam
    rfCloudBulk = 0x0800,       // FailedCTBulk: the cloud classification said bulk
    rfRuleScore = 0x1000,       // FailedSA: the rule-based scoring engine added a score
};

// One recipient's verdict and cached facts. Word members are 0 or 1 where
// they are flags; text members are owned by the element.
struct TSMTPAttribute {
    std::uint16_t Action = sacNone;  // a TSMTPAction
    std::int32_t Flags = 0;          // bits set by the message rules
    std::string Notify;              // the DSN NOTIFY value of the recipient
    std::string Folder;              // target folder set by a rule
    std::string Header;              // header text a rule adds
    std::uint16_t Reason = 0;        // reason bits
    std::uint16_t Bypass = 0;        // which checks let the recipient through
    std::uint16_t IsSpam = 0;
    std::uint16_t Reserved = 0;  // selected by no TSMTPAttr member; always 0
    std::uint16_t Whitelisted = 0;
    std::uint16_t Trash = 0;            // the copy is to be thrown away
    std::uint16_t Locality = loNotSet;  // cached TLocalityLevel
    std::uint16_t ASSupport = 0;        // cached: 0 unknown, 1 no, 2 yes
    std::uint16_t QASupport = 0;        // cached: 0 unknown, 1 no, 2 yes
    std::string ChallengeRecipient;     // cached owner of the quarantine data
    std::string MatchingRule;           // title of the rule that matched
    std::string MailboxPath;            // cached mailbox folder
    std::uint16_t MailboxPathSet = 0;   // 1 once MailboxPath was computed
};

using TSMTPAttributes = std::vector<TSMTPAttribute>;

// Bits of TSMTPConnection::AVStatus.
enum : std::uint8_t {
    avsScanned = 0x01,     // something was scanned
    avsInfected = 0x02,    // a virus or a blocked file type was found
    avsPassword = 0x04,    // an engine met password-protected content
    avsClean = 0x08,       // every item was scanned and found clean
    avsScanFailed = 0x10,  // an item could not be scanned: the message is kept back
};

// One transaction or queued message. The comment after each field says
// what ResetSMTPConnection does to it: "lists" always cleared, "message"
// cleared unless only the lists are reset, "kept" untouched.
struct TSMTPConnection {
    ShortString<255> FileName;              // message; path of the message file
    TSMTPState State = TSMTPState::stNone;  // message
    std::int32_t DataOffset = 0;            // message; start of the message in its file
    std::uint16_t ReceivedCount = 0;        // kept; "Received: " lines counted (hops)
    std::uint8_t AVStatus = 0;              // message; anti-virus status bits
    ShortString<63> VirusName;              // kept
    std::uint16_t RecipientIndex = 0;       // kept; recipient being delivered (0-based)
    ShortString<127> CurrentRecipient;      // kept; recipient command being handled
    bool Injected = false;                  // kept; filled without an SMTP session
    ShortString<63> ClientIP;               // kept
    ShortString<127> EnvID;                 // message; DSN ENVID
    ShortString<31> DSNRet;                 // message; DSN RET ("FULL" or "HDRS")
    ShortString<127> CheckpointID;          // message; CHECKPOINT transaction id
    std::uint32_t CheckpointResume = 0;     // kept; continues a file on disk
    TCustomWinSocket* Socket = nullptr;     // kept; not owned
    std::string CommandLine;                // lists
    TDedupeObject* Dedupe = nullptr;        // message (dropped, not freed)
    std::string Recipients;                 // lists; every address followed by ';'
    std::string ParentRecipients;           // lists
    TSMTPAttributes Attributes;             // lists; may be shorter than RecipientCount

    // The persisted block, in its order.
    std::uint8_t ReservedByte = 0;           // kept; always 0
    ShortString<63> Host;                    // kept
    ShortString<255> MailFrom;               // message; "<>" for the null sender
    bool Authenticated = false;              // kept
    bool SSL = false;                        // message
    bool SenderIsLocal = false;              // message
    bool SenderAccountLoaded = false;        // message
    bool LocalClient = false;                // kept
    bool SessionFlag = false;                // kept
    TUserSetting SenderAccount;              // kept; the local sender's account
    std::int32_t MessageSize = 0;            // message
    std::uint32_t DeclaredSize = 0;          // kept; SIZE= of MAIL
    bool ESMTP = false;                      // message
    bool MsgTrash = false;                   // message; message-wide Trash
    bool HostSet = false;                    // message; Host came from a queue line
    std::int32_t Flags = 0;                  // message; outgoing queue flags
    ShortString<63> ReservedText1;           // kept; always empty
    ShortString<31> MessageID;               // message
    bool MsgWhitelisted = false;             // message; message-wide Whitelisted
    bool MsgIsSpam = false;                  // message; message-wide IsSpam
    std::uint32_t SpamProbability = 0;       // message
    std::int32_t SpamScore = 0;              // message; hundredths
    std::int32_t SpamTests = 0;              // message
    std::uint16_t MsgReason = 0;             // message; message-wide Reason
    std::uint16_t MsgBypass = 0;             // message; message-wide Bypass
    std::uint16_t MsgAction = sacNone;       // message; message-wide Action
    bool IsListMessage = false;              // message
    ShortString<127> ListFile;               // message
    std::uint16_t RecipientCount = 0;        // message
    std::uint16_t NestingLevel = 0;          // message; times fed back into the queue
    ShortString<31> OrigMsgID;               // message
    ShortString<255> SenderAccountAddress;   // message
    ShortString<63> ReservedText2;           // kept; always empty
    std::int32_t RuleScore = 0;              // message; hundredths
    std::int32_t OtherScore = 0;             // kept; hundredths
    bool ActionDiverged = false;             // message
    bool ReasonDiverged = false;             // message
    bool BypassDiverged = false;             // message
    bool IsSpamDiverged = false;             // message
    bool WhitelistedDiverged = false;        // message
    bool TrashDiverged = false;              // message
    ShortString<255> QuarantineCache;        // lists
    ShortString<63> FilterTitle;             // kept
    bool LocalDeliveryDone = false;          // message
    std::uint16_t ParentRecipientCount = 0;  // message
    std::int32_t ResultFlags = 0;            // kept
    // message; not stored in the queue item: the delivery journal of the
    // incoming queue item being processed (DeliveryJournalFile), where
    // local delivery records each recipient it finished; empty outside the
    // queue.
    std::string DeliveryJournal;
    // message; not stored: the recipient local delivery is serving while
    // DeliveryJournal is set; the mailbox store notes its file for it.
    std::string DeliveryJournalRecipient;
};

// The peer address of Conn's socket when one is attached (an error of the
// socket layer gives ''), else ClientIP.
std::string GetConnectionRemoteIP(const TSMTPConnection& conn);

// Makes the non-empty items of the ';'-list List (trimmed) Conn's
// recipients, each followed by ';', with RecipientCount their number (at
// most 65,535) and Attributes emptied. The plain form of loading a
// recipient list, without the diversions of SetConnectionRecipientsHook.
void LoadRecipientList(TSMTPConnection& conn, std::string_view list);

// Resets Conn for its next message. Always: CommandLine, Recipients,
// ParentRecipients and QuarantineCache are emptied and Attributes
// released. Unless ListsOnly: a message still being received (State
// stData) has its partial file kept with a pending-recipients file beside
// it when CheckpointID is set (written before the lists are emptied), or
// deleted otherwise (a failed delete is ignored); then every field marked
// "message" is cleared. Fields marked "kept" keep their values.
void ResetSMTPConnection(TSMTPConnection& conn, bool listsOnly);

}  // namespace corvane
