// The seams of mail delivery: one hook (platform/rtl/Hook.h) for each entry
// point that the queue, processing and delivery code calls and that is
// built in a folder of its own (filters, rules, list files, anti-spam and
// anti-virus, mailbox delivery, delivery reports, SRS, dial-up) or in
// a service above the mail layer (the SMTP service, instant messaging, the
// SMS gateway, groupware).
//
// Each entry point is declared here once. The code that implements it
// installs its routine (`XHook().Set(&Routine)`) from its layer's hook
// installer: InstallMailHooks (mail/MailHooks.h) for the mail layer's own
// folders, the service layer's installer for a service's routine; callers
// always go through the hook, so there is no second way in. Until a hook
// is installed it answers as its contract says under "unset": the neutral
// answer for a check (no virus, not spam, no rule matched, nothing listed)
// and failure for an action that was asked for (nothing delivered, nothing
// queued, nothing sent), so a missing routine never reports work as done.
// Tests install the fakes of mail/testing/DeliverySeamFakes.h.
//
// Elsewhere: the generated-message sender is SendGeneratedMessageHook
// (core/SystemSender.h), and SMS over the HTTP gateway is SendSMSViaHTTP
// (core/ServiceNotices.h); neither is declared again here. Code of this
// layer that already exists is called directly, without a seam: the
// anti-spam settings (SpamSettings(), mail/antispam/SpamSettings.h), DKIM
// signing and checking and SPF (mail/senderauth/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "mail/queue/ProcessMessage.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/Hook.h"

namespace corvane {

struct TStatistics;
struct TUserSetting;
// The per-message record of the content filters' body scan, which the
// anti-spam stage fills and the content filters reuse
// (mail/queue/ContentFilterRecord.h).
struct TContentFilterRecord;

// ---------------------------------------------------------------------------
// Incoming queue threads

// Starts one more incoming queue thread when the configured number allows.
// Unset: no thread starts; items wait in the queue folder.
using TStartIncomingQueueThreadHook = THook<void()>;
TStartIncomingQueueThreadHook& StartIncomingQueueThreadHook();

// ---------------------------------------------------------------------------
// Anti-virus

// Scans the message file of Conn with the integrated anti-virus; sets
// VirusName and AVStatus and appends the scan's text to ScanText. True
// when a virus was found. Unset: false (no virus).
using TScanMessageForVirusesHook = THook<bool(TSMTPConnection& conn, std::string& scanText)>;
TScanMessageForVirusesHook& ScanMessageForVirusesHook();

// ---------------------------------------------------------------------------
// Anti-spam

// Runs the anti-spam stages on the message: scores, ResultFlags bits
// 0x400, 0x800 and 0x1000, per-recipient verdicts through the accessors of
// mail/queue/RecipientAttributes.h. Gives back the record of its body scan
// for the content filters (nullptr when none). Unset: nullptr, nothing
// marked.
using TRunSpamChecksHook = THook<std::shared_ptr<TContentFilterRecord>(TSMTPConnection& conn)>;
TRunSpamChecksHook& RunSpamChecksHook();

// Applies the spam, reject and quarantine thresholds again to every
// recipient that is not whitelisted (those already marked too when
// JudgeMarked); with MarkClean a recipient that no threshold catches is
// marked clean. Unset: nothing changes.
using TApplySpamScoreHook = THook<void(TSMTPConnection& conn, bool judgeMarked, bool markClean)>;
TApplySpamScoreHook& ApplySpamScoreHook();
// A spam score in hundredths clamped to 0 up to the configured maximum.
// Unset: the score, but never below 0.
using TClampSpamScoreHook = THook<std::int32_t(std::int32_t score)>;
TClampSpamScoreHook& ClampSpamScoreHook();

// Handles the recipients whose action is sacQuarantine (challenge-response
// quarantine). Unset: nothing happens.
using TProcessQuarantineHook = THook<void(TSMTPConnection& conn)>;
TProcessQuarantineHook& ProcessQuarantineHook();

// Records the recipients of Conn's delivered message as trained senders of
// its sender (Status "1" for a delivered message; Force also for senders
// that are listed already). Unset: nothing is recorded.
using TRecordTrainedSenderHook =
    THook<void(TSMTPConnection& conn, std::string_view status, bool force)>;
TRecordTrainedSenderHook& RecordTrainedSenderHook();

// Writes the anti-spam result line of every recipient. Unset: no line.
using TLogSpamResultHook = THook<void(TSMTPConnection& conn, std::string_view reply)>;
TLogSpamResultHook& LogSpamResultHook();

// The reason text of Reason and Bypass bits (RecipientIndex -1: the whole
// message). Unset: ''.
using TFormatReasonTextHook = THook<std::string(std::uint16_t reason, const TSMTPConnection& conn,
                                                std::uint16_t bypass, std::int32_t recipientIndex)>;
TFormatReasonTextHook& FormatReasonTextHook();

// A copy of the message file FileName of Conn whose Subject carries
// "AddSubjectString=" (expanded for Conn); the copy's name, '' on failure.
// Unset: ''.
using TMakeSpamTaggedCopyHook =
    THook<std::string(TSMTPConnection& conn, std::string_view fileName)>;
TMakeSpamTaggedCopyHook& MakeSpamTaggedCopyHook();

// The per-recipient facts that TSMTPAttribute caches, for an address with
// its account record (nullptr: none given; LoadAccount: look it up).
// Whether anti-spam applies. Unset: false.
using TIsAntiSpamSupportedHook =
    THook<bool(std::string_view address, const TUserSetting* account, bool loadAccount)>;
TIsAntiSpamSupportedHook& IsAntiSpamSupportedHook();
// Whether quarantine applies. Unset: false.
using TIsQuarantineSupportedHook =
    THook<bool(std::string_view address, const TUserSetting* account, bool loadAccount)>;
TIsQuarantineSupportedHook& IsQuarantineSupportedHook();
// The address that owns the recipient's quarantine data. Unset: ''.
using TGetChallengeRecipientHook =
    THook<std::string(std::string_view address, const TUserSetting* account, bool loadAccount)>;
TGetChallengeRecipientHook& GetChallengeRecipientHook();
// The recipient's mailbox folder. Unset: ''.
using TGetAddressMailboxPathHook =
    THook<std::string(std::string_view address, const TUserSetting* account, bool loadAccount)>;
TGetAddressMailboxPathHook& GetAddressMailboxPathHook();

// ---------------------------------------------------------------------------
// Static filters, content filters, message rules

// Whether the global static filter list exists. Unset: false.
using TStaticFiltersLoadedHook = THook<bool()>;
TStaticFiltersLoadedHook& StaticFiltersLoadedHook();
// Runs the static filters over the message: the first non-zero answer (1
// refuse, 2 delete, 3 spam, 4 nothing; others refuse and reject), Reply
// set with it; 0 when none answered. Unset: 0.
using TRunStaticFiltersHook = THook<std::int32_t(TSMTPConnection& conn, std::string& reply)>;
TRunStaticFiltersHook& RunStaticFiltersHook();

// Runs the global content filters over the message, reusing the anti-spam
// scan Record when given (nullptr: the filters scan on their own). Reply
// and UseReply start '' and false and may be set. Unset: fltNone.
using TApplyContentFiltersHook = THook<TFilterResult(TSMTPConnection& conn, std::string& reply,
                                                     bool& useReply, TContentFilterRecord* record)>;
TApplyContentFiltersHook& ApplyContentFiltersHook();

// Runs the message rules (global, domain and account rule files): 0
// nothing, 1 delete, 2 reject; Title gets the last rule title met. Unset: 0.
using TApplyMessageRulesHook = THook<std::uint8_t(TSMTPConnection& conn, std::string& title)>;
TApplyMessageRulesHook& ApplyMessageRulesHook();

// ---------------------------------------------------------------------------
// List files and the tarpit

// True when the list file does not exist or no line matches the message
// (Address, when not empty, instead of the envelope). Unset: true (nothing
// is listed, so no check is bypassed).
using TPassesListFileHook =
    THook<bool(TSMTPConnection& conn, std::string_view listFile, std::string_view address)>;
TPassesListFileHook& PassesListFileHook();
// Whether the session's client may be tarpitted. Unset: false.
using TTarpitAppliesHook = THook<bool(TSMTPConnection& conn)>;
TTarpitAppliesHook& TarpitAppliesHook();
// Tarpits IP for Minutes (0: the configured period) with the reason Flag;
// true when stored. Unset: false.
using TTarpitAddressHook = THook<bool(std::string_view ip, char flag, std::int32_t minutes)>;
TTarpitAddressHook& TarpitAddressHook();
// Whether IP is on the tarpit list with an entry that has not expired.
// Unset: false (nobody is tarpitted).
using TIsTarpittedHook = THook<bool(std::string_view ip)>;
TIsTarpittedHook& IsTarpittedHook();
// Counts one event of counter CounterIndex (0: offences across sessions,
// 1: connections within the last minute) for Key: Count receives the
// events counted before this one while the key's entry lives (0 when none
// does), the counter becomes Count + 1 and the entry expires Minutes later
// (0: the configured tarpit period). Unset: nothing is counted, Count 0,
// false.
using TCountTarpitEventHook = THook<bool(std::string_view key, std::int32_t counterIndex,
                                         std::int32_t& count, std::int32_t minutes)>;
TCountTarpitEventHook& CountTarpitEventHook();
// Takes one event of counter CounterIndex back from Key's entry, when it
// has one. Unset: nothing changes, false.
using TDecrementTarpitCountHook = THook<bool(std::string_view key, std::int32_t counterIndex)>;
TDecrementTarpitCountHook& DecrementTarpitCountHook();

// ---------------------------------------------------------------------------
// Recipient checks of the SMTP session

// The rule files that a recipient is checked against.
enum TRecipientRuleFile : std::uint8_t {
    rrfGlobal,   // filter.dat (bypass list gabypass.dat)
    rrfDomain,   // the recipient domain's rule file (dabypass.dat)
    rrfHelo,     // heloehlo.dat, on the HELO name
    rrfAccount,  // the recipient account's rules (uabypass.dat)
};
// Evaluates the rule file Kind for Conn's current recipient (Account: the
// recipient's account for rrfAccount, else nullptr): 0 nothing, 1 the
// message is trash, 2 denied; Title gets the matching rule's title.
// Unset: 0 (no rule matched).
using TEvaluateRecipientRulesHook =
    THook<std::uint8_t(TSMTPConnection& conn, TRecipientRuleFile kind, const TUserSetting* account,
                       std::string& title)>;
TEvaluateRecipientRulesHook& EvaluateRecipientRulesHook();
// Applies redirect.dat to Recipient (Trusted: the client is authenticated
// or trusted); true when it rewrote Recipient. LiftRefusal is set when the
// matching line lifts an earlier refusal. Unset: false (no redirection).
using TApplyRedirectHook =
    THook<bool(TSMTPConnection& conn, std::string& recipient, bool trusted, bool& liftRefusal)>;
TApplyRedirectHook& ApplyRedirectHook();
// Whether Address is an SRS address that is valid under Key; Decoded gets
// the address it stands for. Unset: false (no SRS address is valid).
using TValidateSRSAddressHook =
    THook<bool(std::string_view address, std::string_view key, std::string& decoded)>;
TValidateSRSAddressHook& ValidateSRSAddressHook();
// Whether the sender domain Domain has an MX record. Unset: true.
using TSenderDomainHasMXHook = THook<bool(std::string_view domain)>;
TSenderDomainHasMXHook& SenderDomainHasMXHook();
// Whether IP is listed by a zone of rbl.dat; Text gets the listing's text
// (the zone or its answer). Unset: false (not listed).
using TCheckDNSBLHook = THook<bool(std::string_view ip, std::string& text)>;
TCheckDNSBLHook& CheckDNSBLHook();
// Whether Conn's sender may post to the list or group Account. Unset: true.
using TCheckListPostingRightsHook = THook<bool(TSMTPConnection& conn, const TUserSetting& account)>;
TCheckListPostingRightsHook& CheckListPostingRightsHook();
// Greylisting of Conn's current recipient (Account: its account record,
// CheckSupport: it was found as an account); false when the recipient is
// greylisted. Unset: true (accepted).
using TCheckGreylistHook =
    THook<bool(TSMTPConnection& conn, const TUserSetting& account, bool checkSupport)>;
TCheckGreylistHook& CheckGreylistHook();
// Asks a server of the backup or distributed domain Domain whether it
// takes Recipient: 0 unknown, 1 try later, 2 accepted. Unset: 2.
using TVerifyAddressByCalloutHook =
    THook<std::int32_t(TSMTPConnection& conn, std::string_view recipient, std::string_view domain)>;
TVerifyAddressByCalloutHook& VerifyAddressByCalloutHook();
// POP-before-SMTP: whether a POP3 or IMAP log-in from IP came recently
// (of Account, or with Global of any account). Unset: false.
using TCheckPOPBeforeSMTPHook =
    THook<bool(const TUserSetting& account, std::string_view ip, bool global)>;
TCheckPOPBeforeSMTPHook& CheckPOPBeforeSMTPHook();
// Whether the sender account's send limits allow one more message to a
// remote recipient. Unset: true.
using TCheckAccountSendLimitsHook = THook<bool(TSMTPConnection& conn)>;
TCheckAccountSendLimitsHook& CheckAccountSendLimitsHook();
// Sends the notice of an unknown recipient Recipient to the domain's
// administrator address AdminAddress. Unset: nothing is sent.
using TSendUnknownRecipientNoticeHook =
    THook<void(TSMTPConnection& conn, std::string_view recipient, std::string_view adminAddress)>;
TSendUnknownRecipientNoticeHook& SendUnknownRecipientNoticeHook();

// ---------------------------------------------------------------------------
// Message templates and transforms

// Text with the message placeholders and directives expanded for Conn;
// NoExternal forbids the directives that run commands or read files (it
// must be true for text that came from a message). Unset: Text unchanged.
using TExpandMessageVariablesHook = THook<std::string(TSMTPConnection& conn, std::string_view text,
                                                      bool noExternal, bool urlEncodeValues)>;
TExpandMessageVariablesHook& ExpandMessageVariablesHook();
// Applies headerconvert.dat to the envelope sender and the From field.
// Unset: nothing changes.
using TConvertSenderDomainHook = THook<void(TSMTPConnection& conn)>;
TConvertSenderDomainHook& ConvertSenderDomainHook();
// The file names of the attachments of Conn's message, separated by ", ".
// Unset: ''.
using TGetAttachmentNamesHook = THook<std::string(TSMTPConnection& conn)>;
TGetAttachmentNamesHook& GetAttachmentNamesHook();
// The date text of the anti-virus database of the active engines; false
// when none reports one. Unset: false.
using TGetVirusDatabaseDateHook = THook<bool(std::string& date)>;
TGetVirusDatabaseDateHook& GetVirusDatabaseDateHook();

// ---------------------------------------------------------------------------
// Local delivery and mailboxes

// Delivers the message to all its recipients (local ones by account kind,
// remote ones into the outgoing queue); Sender is credited in the
// statistics ('' = SenderAccountAddress). True when every recipient was
// served. Unset: false, nothing delivered.
using TDeliverLocalHook = THook<bool(TSMTPConnection& conn, bool deleteFileAfter, bool resetAfter,
                                     std::string_view sender, bool direct, bool applyTransforms)>;
TDeliverLocalHook& DeliverLocalHook();
// Stores Conn.FileName in Account's mailbox for the recipient Address.
// Unset: false.
using TStoreInMailboxHook =
    THook<bool(TSMTPConnection& conn, std::string_view address, const TUserSetting& account,
               bool toSpamFolder, std::string_view folder, std::uint32_t flags, bool isSpam)>;
TStoreInMailboxHook& StoreInMailboxHook();
// Sends copies of SourceFile to the addresses and folders of CopyList.
// Unset: no copies.
using TSendMessageCopiesHook =
    THook<void(TSMTPConnection& conn, std::string_view sourceFile, std::string_view copyList,
               TAccountType accountType, bool useContentFilters)>;
TSendMessageCopiesHook& SendMessageCopiesHook();

// Delivers the message to the local account Account (any kind) for the
// recipient Address, the Index-th of Conn's recipients; true when served.
// Unset: false, nothing delivered.
using TDeliverToAccountHook = THook<bool(TSMTPConnection& conn, const TUserSetting& account,
                                         std::string_view address, std::int32_t index)>;
TDeliverToAccountHook& DeliverToAccountHook();
// Serves a recipient of a local domain without an account (or whose
// account takes no mail) by the domain's unknown-user handling; true when
// served. Unset: false.
using TDeliverToUnknownRecipientHook =
    THook<bool(TSMTPConnection& conn, std::string_view mailbox, std::string_view domain)>;
TDeliverToUnknownRecipientHook& DeliverToUnknownRecipientHook();
// Puts a copy of the message file into the mail archive, as sent mail
// (Outgoing) or received mail of Address. Unset: no copy.
using TArchiveMessageHook =
    THook<void(std::string_view fileName, bool outgoing, std::string_view address)>;
TArchiveMessageHook& ArchiveMessageHook();
// The expansion of a text that names the receiving account: the message
// variables, then the account's placeholders. Unset: Text unchanged.
using TExpandAccountVariablesHook =
    THook<std::string(TSMTPConnection& conn, const TUserSetting& account, std::string_view text)>;
TExpandAccountVariablesHook& ExpandAccountVariablesHook();

// The account kinds whose delivery is built on its own. Each answers
// whether the recipient Address (the account's address as the message
// named it) was served by Account. Unset: false, nothing delivered.
// An executable account: its program, library or URL runs on the message.
using TDeliverToExecutableHook =
    THook<bool(TSMTPConnection& conn, const TUserSetting& account, std::string_view address)>;
TDeliverToExecutableHook& DeliverToExecutableHook();
// A notification account: a notice of the message goes to its targets.
using TDeliverToNotificationHook =
    THook<bool(TSMTPConnection& conn, const TUserSetting& account, std::string_view address)>;
TDeliverToNotificationHook& DeliverToNotificationHook();
// A catalog account: the message is a request to the catalog.
using TDeliverToCatalogHook =
    THook<bool(TSMTPConnection& conn, const TUserSetting& account, std::string_view address)>;
TDeliverToCatalogHook& DeliverToCatalogHook();
// A list server (or a list or group with the list-server flag): the
// message holds commands to the list server.
using TDeliverToListServerHook =
    THook<bool(TSMTPConnection& conn, const TUserSetting& account, std::string_view address)>;
TDeliverToListServerHook& DeliverToListServerHook();

// Why an automatic answer goes out.
enum class TReplyType : std::uint8_t {
    rtMaxSize,  // the message was too large
    rtRespond,  // the account's autoresponder or a return receipt
};
// Answers Conn's message received by Recipient (an account of Account)
// with the account's automatic answer of kind Mode, when its settings
// ask for one; never to a null sender. Unset: no answer.
using TRunAutoresponderHook = THook<void(TSMTPConnection& conn, const TUserSetting& account,
                                         TReplyType mode, std::string_view recipient)>;
TRunAutoresponderHook& RunAutoresponderHook();

// The filter tests of static routes. Whether Conn's message matches the
// first filter of the content filter file FileName: 1 its conditions hold,
// 0 they do not, -1 the file holds no filter. Unset: 0.
using TMatchContentFilterFileHook =
    THook<std::int32_t(TSMTPConnection& conn, std::string_view fileName)>;
TMatchContentFilterFileHook& MatchContentFilterFileHook();
// Whether the external filter Command (a library, program or URL by Type)
// matches Conn's message. Unset: false.
using TRunExternalFilterConditionHook =
    THook<bool(TSMTPConnection& conn, TExternalFilterType type, std::string_view command)>;
TRunExternalFilterConditionHook& RunExternalFilterConditionHook();

// The header and footer texts of a message (from the sender's domain's
// tags.dat) and the directions in which they are added.
struct TTagsConfig {
    std::string Header;           // the header value (file names)
    std::string Footer;           // the footer value (file names)
    std::int32_t Directions = 0;  // bits 1, 2, 4, 8 by sender and recipient locality
    bool SenderLocal = false;     // the sender is local
};
// Fills Tags for Conn's message. Unset: no texts.
using TLoadTagsFileHook = THook<void(TSMTPConnection& conn, TTagsConfig& tags)>;
TLoadTagsFileHook& LoadTagsFileHook();
// Whether Tags apply to the recipient Index. Unset: false.
using TTagsApplyToRecipientHook =
    THook<bool(TSMTPConnection& conn, std::int32_t index, const TTagsConfig& tags)>;
TTagsApplyToRecipientHook& TagsApplyToRecipientHook();
// A copy of FileName with Tags' header and footer texts; its name, '' (or
// FileName itself) when no copy was made. Unset: ''.
using TApplyTagsHook =
    THook<std::string(TSMTPConnection& conn, const TTagsConfig& tags, std::string_view fileName)>;
TApplyTagsHook& ApplyTagsHook();

// Sends the message file as an instant message to the first of the
// ';'-list Recipients (Sender '' = the message's From); with DeleteFile
// the file is deleted afterwards. True when the IM service took it.
// Unset: false.
using TSendMessageAsIMHook = THook<bool(std::string_view fileName, std::string_view recipients,
                                        std::string_view sender, bool deleteFile)>;
TSendMessageAsIMHook& SendMessageAsIMHook();
// Sends Conn's message as an SMS to the "sms:" address Recipient. Unset:
// nothing is sent.
using TSendMessageAsSMSHook = THook<void(TSMTPConnection& conn, std::string_view recipient)>;
TSendMessageAsSMSHook& SendMessageAsSMSHook();

// ---------------------------------------------------------------------------
// The outgoing queue and generated messages

// Loads the ';'-list Recipients as Conn's recipients (with Divert,
// instant-message and SMS addresses go their own way; a non-empty Sender
// becomes the envelope sender of remote recipients). Unset: the list is
// loaded as it is (LoadRecipientList, mail/queue/SMTPConnection.h).
using TSetConnectionRecipientsHook = THook<void(TSMTPConnection& conn, std::string_view recipients,
                                                bool divert, std::string_view sender)>;
TSetConnectionRecipientsHook& SetConnectionRecipientsHook();
// Queues Conn.FileName for the ';'-list Recipients; false when a queue
// file could not be made. Unset: false.
using TPutIntoOutgoingQueueHook = THook<bool(TSMTPConnection& conn, std::string_view recipients,
                                             std::string_view statSender, bool noSRS)>;
TPutIntoOutgoingQueueHook& PutIntoOutgoingQueueHook();
// Delivers the finished message file Conn.FileName to Recipients (local
// delivery's result). Unset: false.
using TDeliverMessageFileHook =
    THook<bool(TSMTPConnection& conn, std::string_view recipients, bool deleteFileAfter,
               bool direct, bool applyTransforms)>;
TDeliverMessageFileHook& DeliverMessageFileHook();

// ---------------------------------------------------------------------------
// Delivery reports

// The kinds of delivery status notification.
enum TDSNType : std::uint8_t { dsntDelivered, dsntRelayed, dsntSMSRetry, dsntFatal };

// Sends a "Returned mail" report of a refused message to its sender; true
// when one was sent. Unset: false.
using TBounceMessageHook = THook<bool(TSMTPConnection& conn, const TProcessMessage& result)>;
TBounceMessageHook& BounceMessageHook();
// Sends a DSN about Conn's message for the ';'-list Recipients (Host: the
// remote host for dsntRelayed and dsntFatal). Unset: nothing is sent.
using TSendDSNHook = THook<void(TSMTPConnection& conn, TDSNType kind, std::string_view recipients,
                                std::string_view host)>;
TSendDSNHook& SendDSNHook();

// ---------------------------------------------------------------------------
// Sender authentication and DNS

// The reverse-DNS name of IP; false when there is none. Unset: false.
using TReverseDNSNameHook = THook<bool(std::string_view ip, std::string& name)>;
TReverseDNSNameHook& ReverseDNSNameHook();
// The SRS form of Sender at Domain under Key. Unset: Sender unchanged.
using TMakeSRSAddressHook =
    THook<std::string(std::string_view sender, std::string_view domain, std::string_view key)>;
TMakeSRSAddressHook& MakeSRSAddressHook();

// ---------------------------------------------------------------------------
// Dial-up

// Asks for a dial-up connection for the queue file MessageFile ('' with
// Force: unconditionally); true when the request was sent. Unset: false.
using TCheckDialupTriggerHook = THook<bool(std::string_view messageFile, bool force)>;
TCheckDialupTriggerHook& CheckDialupTriggerHook();

// ---------------------------------------------------------------------------
// Services above the mail layer

// What the SMTP service of this process tells delivery.
struct TSMTPServiceState {
    bool Running = false;               // the SMTP service runs in this process
    bool HeaderConvertFile = false;     // headerconvert.dat existed when it started
    bool TrafficDelay = false;          // outgoing traffic must wait
    std::string OwnAddresses;           // its local addresses, ";127.0.0.1;localhost"
    TStatistics* Statistics = nullptr;  // its statistics record while it runs
};
// Unset: no SMTP service runs here (all false, no statistics).
using TSMTPServiceStateHook = THook<TSMTPServiceState()>;
TSMTPServiceStateHook& SMTPServiceStateHook();
// The bounce decision by C_Mail_SMTP_Other_BounceBackMode. Unset: true.
using TShouldBounceHook = THook<bool(TSMTPConnection& conn)>;
TShouldBounceHook& ShouldBounceHook();
// The SMTP log's summary line of a processed message. Unset: ''.
using TFormatMessageSummaryHook =
    THook<std::string(TSMTPConnection& conn, TDeliveryErr err, std::uint8_t kind, double value)>;
TFormatMessageSummaryHook& FormatMessageSummaryHook();
// Whether Address is a generated no-reply address. Unset: false.
using TIsNoReplyAddressHook = THook<bool(std::string_view address)>;
TIsNoReplyAddressHook& IsNoReplyAddressHook();
// The no-reply form of a local address. Unset: Address unchanged.
using TMakeNoReplyAddressHook = THook<std::string(std::string_view address)>;
TMakeNoReplyAddressHook& MakeNoReplyAddressHook();
// Hands an XMPP message to the IM service; true when it took it. Unset:
// false.
using TSendIMMessageHook = THook<bool(std::string_view from, std::string_view to,
                                      std::string_view subject, std::string_view body)>;
TSendIMMessageHook& SendIMMessageHook();
// Decodes the text of an SMS queue file for the queue listing: the
// recipient number, the text and whether it is binary; false when it is no
// SMS. Unset: false.
using TDecodeSMSQueueTextHook =
    THook<bool(std::string_view text, std::string& number, std::string& smsText, bool& binary)>;
TDecodeSMSQueueTextHook& DecodeSMSQueueTextHook();
// Encrypts a message file for the certificates into a new file with the
// given header lines in clear; the new name, '' on failure. Unset: ''.
using TEncryptMessageSMIMEHook = THook<std::string(
    std::string_view fileName, std::string_view certificates, std::string_view clearHeaders)>;
TEncryptMessageSMIMEHook& EncryptMessageSMIMEHook();
// Tells the groupware listeners that a message was added to a mailbox
// folder of Owner (Info: the file and the folder as IMAP shows it).
// Unset: nobody is told.
using TNotifyMailboxChangeHook = THook<void(std::string_view owner, std::string_view info)>;
TNotifyMailboxChangeHook& NotifyMailboxChangeHook();
// Resolves the IMAP folder name Folder for the account address Owner as
// another account's shared folder or a public folder (with OwnOnly
// nothing but the owner's own folders, which the mailbox storage resolves
// itself) and gives back its directory when Owner holds the insert right
// 'i' on it; '' when it does not resolve or the right is missing. Unset:
// '' (the message goes to the inbox).
using TResolveIMAPFolderHook =
    THook<std::string(std::string_view owner, std::string_view folder, bool ownOnly)>;
TResolveIMAPFolderHook& ResolveIMAPFolderHook();

// ---------------------------------------------------------------------------

// The name of every seam above (its accessor without "Hook"), with whether
// it is installed; for the start-up's check that every seam is set.
struct TSeamState {
    std::string_view Name;
    bool Installed;
};
std::vector<TSeamState> DeliverySeamStates();

// Removes every seam (tests).
void ResetDeliverySeams();

}  // namespace corvane
