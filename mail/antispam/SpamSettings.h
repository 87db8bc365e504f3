// The anti-spam settings: one record that holds a value for every key of
// spam.dat in the anti-spam folder, the routine that reads and writes that
// file, and the process-wide current copy that the anti-spam stages, the
// SMTP service and the administration interface read.
//
// spam.dat is a text of "Key=Value" lines. Keys are compared without regard
// to letter case and a key given twice takes its last value; lines of no
// known key are ignored (and gone after the next write). Every write puts
// all keys, in the order of the record, one line each ended by a line feed.
// Flags are on only for "1"; decimals are written with two decimals after a
// point; SpamPercentage is held as a fraction and SpamAssassinMaxScore in
// hundredths of a point. A number key whose value is no number, or a
// SpamUpdateTime that is no time of day, keeps its default and the read
// goes on.
//
// The file is replaced whole (a temporary file renamed over it), under a
// lock between processes, with mode 0600: it holds the password of the
// anti-spam database connection. A text value holding a line break is
// refused, so that no value can add a line of its own.
//
// Readers take SpamSettings(): a shared, immutable copy that stays valid
// while a later read replaces the current one. It is read again first
// whenever spam.dat has changed on disk since the last read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

#ifndef CORVANE_SPAM_UPDATE_URL
#define CORVANE_SPAM_UPDATE_URL "https://update.corvane.invalid/update/spam.xml"
#endif

namespace corvane {

// The shortest and the longest length of the character n-grams that the
// Bayesian tokenizer cuts from CJK text.
struct TSpamTokenLength {
    std::int32_t Shortest = 2;
    std::int32_t Longest = 2;
    bool operator==(const TSpamTokenLength&) const = default;
};

// One range of 16-bit character codes, Low to High inclusive.
struct TSpamCharacterRange {
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
    bool operator==(const TSpamCharacterRange&) const = default;
};

// Treatment of mail for recipients that are not local (OutgoingRules).
enum TOutgoingSpamRules : std::uint8_t { osrStandard, osrIgnore, osrReject };

// The settings of spam.dat, each member named after its key, with the
// values a process starts with. "Stored only" keys are kept so that a write
// gives them back.
struct TSpamSettings {
    // Bayesian filtering on: the pipeline scores messages against the word store, the training
    // folders are processed and the store is flushed.
    bool SpamBayesian = true;
    // When on, the Bayesian probability adds nothing to the message's score.
    bool SpamBayesianNoTag = false;
    // Words not in the store are left out of the score; off: they count with the neutral
    // probability 0.5.
    bool SpamBayesianIgnoreMissing = true;
    // Most words the store may hold; learning adds no new word beyond it; 0 means no limit.
    std::int32_t SpamBayesMaxWords = 100000;
    // A compacting save drops words not used for this many days.
    std::int32_t SpamBayesCompactDays = 60;
    // Bayesian probability at or above which a message counts as spam, as a fraction (the file
    // holds percent).
    double SpamPercentage = 0.9;
    // Spam gets AddSubjectString put in front of its subject.
    bool AddSubject = true;
    // The subject mark.
    std::string AddSubjectString = "[Spam]";
    // Treatment of non-local recipients, a TOutgoingSpamRules value: osrStandard (0), osrIgnore
    // (1, not scored), osrReject (2).
    std::uint8_t OutgoingRules = 0;
    // Learned message files are also copied under SpamFolderPath archive/spam/ or
    // archive/genuine/.
    bool ArchiveIndexedMessages = false;
    // Messages of this size or larger bypass the anti-spam checks; 0 means no limit.
    std::int32_t IgnoreMessagesLarger = 128;
    // With the rule engine's auto-learning on, mail from local or authenticated clients is learned
    // as genuine.
    bool IndexGenuineAuth = true;
    // Limit of the messages learned per class and day; 0 means no limit.
    std::int32_t MaxIndexMessagesPerDay = 0;
    // Mail from a local or authenticated client bypasses the checks.
    bool BypassLocalIPs = true;
    // ';'-separated words; a message whose text or Subject holds one bypasses the checks.
    std::string BypassKeywords;
    // ';'-separated words that add BlockKeywordScore.
    std::string BlockKeywords;
    // Score added for a block keyword.
    double BlockKeywordScore = 10.00;
    // Mail with a local sender bypasses the checks.
    bool BypassLocalDomains = false;
    // ';'-separated words the Bayesian tokenizer never takes.
    std::string WordStopList = "fw;re";
    // The mailbox spam folder is in use: spam is stored into it and the daily clean-up removes its
    // old messages.
    bool UseSpamFolder = true;
    // Messages of a mailbox spam folder older than this are deleted; 0 turns the clean-up off.
    std::int32_t DeleteSpamMailOlder = 7;
    // The spam folder is an IMAP folder named by SpamIMAPFolder.
    bool SpamUseIMAP = true;
    // Recipients that are not user accounts take no part in the checks and the quarantine.
    bool SpamBypassNonUsers = true;
    // Senders found in the recipient's or the global address book bypass the checks.
    bool SpamBypassGroupware = true;
    // Senders in the recipient's IM roster bypass the checks (IsSenderInIMRoster).
    bool SpamBypassIMRoster = false;
    // A message that claims a local sender from a client neither local nor authenticated skips the
    // list bypasses.
    bool SpamSkipBypassLocalUntrusted = true;
    // Name of the IMAP spam folder (UTF-8; see SpamIMAPFolderUTF7).
    std::string SpamIMAPFolder = "Spam";
    // Most messages in the anti-spam stages at once (AntiSpamThreadGate).
    std::int32_t SpamMaxThreads = 8;
    // ';'-separated charsets whose messages the Bayesian tokenizer reads for URLs only.
    std::string SkipIndexingForCharsets = "gb2312;big5";
    // A message whose charset is listed in SkipIndexingForCharsets gets CharsetSpamScore.
    bool CharsetSpam = true;
    // A message with 8-bit text in a part without a declared charset gets MissingCharsetScore.
    bool MissingCharset = true;
    // Stored only: read and written back; nothing acts on it.
    bool SpamUpdate = true;
    // Stored only: read and written back; nothing acts on it.
    std::uint8_t SpamUpdateDays = 0;
    // Stored only: read and written back; nothing acts on it.
    TDateTime SpamUpdateTime = 3.0 / 24;
    // Learning goes into the custom word store beside spam.db (its file name followed by ".usr");
    // scoring adds both.
    bool SpamUseCustomDB = true;
    // Stored only; the address of the anti-spam update list.
    std::string SpamUpdateURL = CORVANE_SPAM_UPDATE_URL;
    // Stored only: read and written back; nothing acts on it.
    std::string SpamUpdateProxy;
    // Pruning records of the word store, each three numbers (days, genuine count, spam count)
    // joined by ',', the records joined by ';'.
    std::string SpamFilterRecords = "7,0,1";
    // The HTML test for external image sources on.
    bool SpamHTMLExternalURL = true;
    // The HTML test for HTML without text on.
    bool SpamHTMLNoText = true;
    // The HTML test for scripts on.
    bool SpamHTMLScript = true;
    // The test for HTML without or unlike its text alternative on.
    bool SpamHTMLEqual = true;
    // The test for embedded images on.
    bool SpamHTMLEmbeddedImage = true;
    // The blank-message test on.
    bool SpamBlankMail = true;
    // The test of the Received header field on.
    bool SpamReceivedHeader = true;
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamReset = 0;
    // 1: a message at the delete score is rejected instead of deleted.
    std::int32_t SpamRefuse = 0;
    // When not empty, the incoming queue hands refused messages to its refuse step.
    std::string SpamRefusePath;
    // List of further HTML test words, split at ';'.
    std::string SpamHTMLOtherFilters;
    // The DNS test of the envelope sender's domain on; a domain that fails it gets
    // SpamNoSenderDomainScore.
    bool SpamNoSenderDomain = false;
    // Its score.
    double SpamNoSenderDomainScore = 1.50;
    // The test whether the HELO host name resolves to the client's address on; a mismatch gets
    // SpamHELOIPScore.
    bool SpamHELOIP = false;
    // Its score.
    double SpamHELOIPScore = 1.50;
    // The test whether the sender's host accepts SMTP on port 25 on.
    bool SpamRemoteSMTP = false;
    // Its score.
    double SpamRemoteSMTPScore = 1.50;
    // Time the port-25 test waits for the connection.
    std::int32_t SpamRemoteSMTPConnectTimeout = 3000;
    // Challenge-response on.
    bool SpamChallenge = false;
    // Quarantine of mail with a local sender: 1 allows it, 0 refuses it, other values allow it
    // when the sender's domain differs from the recipient's.
    std::int32_t SpamChallengeLocalDomains = 0;
    // Messages of expired challenges are handed on as spam.
    bool SpamChallengeMoveToSpam = false;
    // Challenge-response option for outgoing mail.
    bool SpamAddOutgoing = true;
    // Stored only: read and written back; nothing acts on it.
    bool SpamChallengeMarked = false;
    // Stored only: read and written back; nothing acts on it.
    bool SpamChallengeUnMarked = false;
    // Quarantine folders and rows are made but no challenge mail is sent.
    bool SpamChallengeManual = true;
    // Life of pending challenges; 0 turns the expiry off.
    std::int32_t SpamChallengeExpires = 7;
    // Base address of the challenge web page (ends with '/'); empty: the server's own address.
    std::string SpamChallengeURL;
    // Database connection string of the anti-spam tables (senders, IPs).
    std::string SpamChallengeConnection = "spam/antispam.db;;;;7;3";
    // Envelope sender of challenge messages.
    std::string SpamChallengeEmailFrom = "<>";
    // From header of challenge messages.
    std::string SpamChallengeMailFrom = "Challenge Response <>";
    // Stored only: read and written back; nothing acts on it.
    std::string SpamReportMailFrom = "Spam Report <>";
    // Sender address of the spam reports; with quarantine or spam-folder reports on, a message
    // whose envelope sender is this address and that comes from the local host bypasses the
    // checks.
    std::string SpamReportMailSender = "<>";
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamReportsDebugLevel = 0;
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamReportsLogLevel = 0;
    // Stored only: read and written back; nothing acts on it.
    bool SpamChallengePerc = false;
    // Stored only: read and written back; nothing acts on it.
    bool SpamChallengeOldCompatibility = false;
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamChallengeSpam = 90;
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamChallengeGenuine = 30;
    // 0: the sender lists are shared by all users; 1 or more: kept per owner; 2 also matches
    // entries of the owner's domain.
    std::int32_t SpamChallengeSeparateUsers = 1;
    // Stored only: read and written back; nothing acts on it.
    bool SpamChallengeSAPerc = false;
    // Stored only: read and written back; nothing acts on it.
    double SpamChallengeSASpam = 10.00;
    // Stored only: read and written back; nothing acts on it.
    double SpamChallengeSAGenuine = 2.00;
    // A sender gets one challenge mail per quarantine folder.
    bool SpamChallengeSendOnce = true;
    // Font file of the challenge image.
    std::string SpamChallengeFont;
    // Font size of the challenge image.
    std::int32_t SpamChallengeFontSize = 22;
    // The rule-based scoring engine on.
    bool SpamAssassinEnabled = true;
    // The rule engine runs also when the score has reached the spam threshold.
    bool SpamAssassinMarked = true;
    // Folder of the rule files; empty: rules/ in SpamFolderPath.
    std::string SpamAssassinRulesPath;
    // Rule statistics file.
    std::string SpamAssassinRulesStats;
    // The rule engine writes its report header fields into the message.
    bool SpamAssassinReporting = false;
    // Each rule test compiles its own pattern instead of sharing one under a lock.
    bool SpamAssassinThreadRegex = false;
    // The rule loader skips the custom rule files.
    bool SpamAssassinNoCustom = false;
    // Highest score a message can reach, in hundredths (the file holds points).
    std::int32_t SpamAssassinMaxScore = 1000;
    // Limit of the message text extracted for the rule engine.
    std::int32_t SpamMaxTextBytes = 1536;
    // The cloud classification check on.
    bool CommTouch = true;
    // Run the cloud check whatever the score so far (see CommTouchScoreLimit).
    bool CommTouchForce = false;
    // Host and port of the classification daemon.
    std::string CommTouchServer = "localhost:8088";
    // Score added when the cloud check confirms spam.
    double CommTouchHighestScore = 10.00;
    // Score added for its bulk answer.
    double CommTouchHighScore = 7.00;
    // Score added for its unknown and non-spam answers (may be negative; also in
    // CommTouchScoreLimit).
    double CommTouchLowScore = 0.00;
    // The spam threshold SAScoreValue applies.
    bool SAScore = true;
    // The spam score.
    double SAScoreValue = 3.00;
    // The quarantine threshold SAQuarantineScore applies.
    bool SAQuarantine = false;
    // The quarantine score.
    double SAQuarantineScore = 2.40;
    // The delete threshold SADeleteScore applies.
    bool SADelete = true;
    // The delete score.
    double SADeleteScore = 10.00;
    // Greylisting on.
    bool SpamGLActive = false;
    // Time a client must wait before a retry is accepted.
    std::int32_t SpamGLAllow = 120;
    // Time a pending greylisting entry stays valid.
    std::int32_t SpamGLPending = 24;
    // Time a sender that passed greylisting stays accepted; 0 keeps it.
    std::int32_t SpamGLAuthorized = 30;
    // Text after "451 4.7.1 " in the reply to a greylisted recipient; empty gives "Please try
    // again later".
    std::string SpamGLResponse;
    // How the greylisting key is formed.
    std::uint8_t SpamGLMode = 1;
    // 1: a pass counts for every recipient of the recipient's domain.
    std::uint8_t SpamGLOwnerMode = 0;
    // When the same recipient is greylisted a second time before the next message transfer, the
    // reply is sent and the connection closed.
    bool SpamGLDisconnect = true;
    // Score of the charset test.
    double CharsetSpamScore = 2.00;
    // Score of the missing-charset test.
    double MissingCharsetScore = 2.00;
    // Score of the external-source test.
    double SpamHTMLExternalURLScore = 1.50;
    // Score of the no-text test.
    double SpamHTMLNoTextScore = 1.50;
    // Score of the script test.
    double SpamHTMLScriptScore = 1.50;
    // Score of SpamHTMLEqual.
    double SpamHTMLEqualScore = 1.50;
    // Score of the embedded-image test.
    double SpamHTMLEmbeddedImageScore = 1.00;
    // Score of SpamHTMLOtherFilters.
    double SpamHTMLOtherFiltersScore = 1.50;
    // Score of the blank-message test.
    double SpamBlankMailScore = 1.00;
    // Score of the Received test.
    double SpamReceivedHeaderScore = 1.00;
    // The content-hash stage on.
    bool SpamHashActive = false;
    // Score of a content-hash hit.
    double SpamHashScore = 3.00;
    // Count at which the content hash hits.
    std::int32_t SpamHashThreshold = 10;
    // A content-hash count restarts when its last copy is older than this.
    std::int32_t SpamHashThresholdExpire = 10;
    // Life of a content hash.
    std::int32_t SpamHashExpire = 360;
    // Text hashed: 0 Subject and From, 1 those and the text parts, 2 the text parts.
    std::int32_t SpamHashMode = 0;
    // The black-list lookup on.
    bool SpamBList = false;
    // Black-listed mail is deleted, else marked as spam.
    bool SpamBDelete = true;
    // The white-list lookup on.
    bool SpamWList = true;
    // With this or SpamFReports on, mail of the reports' sender SpamReportMailSender from the
    // local host bypasses the checks.
    bool SpamQReports = true;
    // Stored only: read and written back; nothing acts on it.
    std::int32_t SpamQReportsMode = 0;
    // See SpamQReports.
    bool SpamFReports = true;
    // Stored only: read and written back; nothing acts on it.
    std::string SpamLang;
    // The Bayesian tokenizer cuts CJK text into character n-grams.
    bool SpamAsianBayesianEnable = false;
    // Shortest and longest n-gram length.
    TSpamTokenLength SpamAsianBayesianTokenLen;
    // Character ranges that count as CJK, pairs of low and high character code.
    std::vector<TSpamCharacterRange> SpamAsianBayesianCharacterRange{{19968, 40959}};

    // Values derived from the ones above after every read of the file (a
    // write leaves them as they are).
    //
    // SpamIMAPFolder in IMAP modified UTF-7, at most 255 characters: the
    // name of the IMAP spam folder.
    std::string SpamIMAPFolderUTF7 = "Spam";
    // (SAScoreValue - CommTouchLowScore - 0.01) x 100 truncated toward zero,
    // in hundredths: the cloud check runs only while the score so far is at
    // most this (unless CommTouchForce). 299 with the defaults.
    std::int32_t CommTouchScoreLimit = 0;
};

// The number of keys of spam.dat.
inline constexpr std::size_t kSpamSettingsKeyCount = 138;

// The keys of spam.dat in the order in which a write puts them.
const std::vector<std::string_view>& SpamSettingsKeys();

// ---------------------------------------------------------------------------
// The text of spam.dat

// Applies the "Key=Value" lines of Text (split at LF, CR LF or a lone CR)
// onto Settings: a key not in Text keeps its value. Derived values are not
// touched. Never fails; what cannot be read takes its default.
void ReadSpamSettingsText(std::string_view text, TSpamSettings& settings);

// The text of spam.dat for Settings: every key, in order, "Key=Value" and a
// line feed.
std::string SpamSettingsText(const TSpamSettings& settings);

// The first key whose text value holds a CR or an LF, '' when none does. A
// write refuses such settings.
std::string_view SpamSettingsLineBreakKey(const TSpamSettings& settings);

// Recomputes SpamIMAPFolderUTF7 (through the store's EncodeIMAPUTF7 hook;
// while that is not installed the UTF-8 name is taken as it is) and
// CommTouchScoreLimit.
void ComputeDerivedSpamSettings(TSpamSettings& settings);

// ---------------------------------------------------------------------------
// The process-wide settings

// The anti-spam folder, ending with '/': the spam folder of the path
// settings, or the relative "spam/" while that is empty. Asked anew on
// every call.
std::string SpamFolderPath();

// SpamFolderPath() + "spam.dat".
std::string SpamSettingsFileName();

// The current settings: the defaults until a read. When spam.dat (the
// default file) has changed on disk since the last read, it is read again
// first (as LoadSaveSpamConfig("", false) does; a read error is logged and
// the copy before it stays). The copy never changes; hold it for as long
// as it is used.
std::shared_ptr<const TSpamSettings> SpamSettings();

// Reads (Save false) or writes (Save true) the current settings; an empty
// Path means SpamSettingsFileName().
//
// Read: the lines of the file are applied onto a copy of the current
// settings, its derived values are computed and it becomes the current
// copy; a missing or unreadable file changes nothing. Either way the
// Bayesian store is marked for a check (BayesStoreCheckPending), the rules
// for a reload (SpamRulesLoaded cleared) and SpamMaxThreads is offered to
// the anti-spam gate. True when a file was read. A read error after the
// file was opened (or a file over 16 MB) raises EInOutError and changes
// nothing: the settings never mix two versions of the file.
//
// Write: the current settings replace the file. False, with the file as it
// was, when it cannot be written (a missing folder, no permission, a full
// disk) or a text value holds a line break; the reason is logged.
bool LoadSaveSpamConfig(std::string_view path, bool save);

// The owner that a process running as root gives spam.dat when it writes
// it: the service user, so that a service that dropped its privileges can
// still read the file.
struct TSpamFileOwner {
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Writes Settings as the changes of a caller that read the current copy,
// changed some values and hands the record back: under the lock between
// processes the file is read again, each key whose value in Settings
// differs from the current copy takes the value of Settings (the others
// keep what the file holds, so changes of another process are kept), the
// file is replaced and read back as the current copy. Owner, when given,
// is applied while the process runs as root. False, with the file as it
// was, when the file cannot be locked or written or a text value holds a
// line break (logged); a read error raises EInOutError.
bool SaveSpamSettings(const TSpamSettings& settings,
                      const std::optional<TSpamFileOwner>& owner = std::nullopt);

// Whether the Bayesian store must check spam.db on disk again: set by every
// read of spam.dat; the store clears it when it has checked.
bool BayesStoreCheckPending();
void SetBayesStoreCheckPending(bool pending);

// Whether the rule engine has its rule files loaded: cleared by every read
// of spam.dat; the rule engine sets it when it has loaded them.
bool SpamRulesLoaded();
void SetSpamRulesLoaded(bool loaded);

// Puts the defaults back as the current copy, sets both flags as after a
// read and forgets the state of the file (tests).
void ResetSpamSettings();

// Adds the read of spam.dat to every settings load (the side-file step of
// the settings loader). Called once by the mail layer's hook installer.
void InstallSpamSettingsHooks();

// ---------------------------------------------------------------------------
// The IM roster test

// Whether SenderAddress is a contact in the IM roster of the mailbox at
// MailboxPath (ending with '/'): its file ~im/roster.dat holds a line whose
// first ';'-field, trimmed, is the sender's bare address lower-cased. False
// for an empty mailbox path, an empty sender (the null sender is nobody's
// contact) or a roster that cannot be opened.
bool IsSenderInIMRoster(std::string_view mailboxPath, std::string_view senderAddress);

}  // namespace corvane
