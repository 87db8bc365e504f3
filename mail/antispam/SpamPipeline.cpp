/*
 * Scores a message for spam and turns the score into a verdict for each recipient. A run prepares
 * the recipients, tries the bypasses, tests size and direction, runs the scoring stages inside the
 * thread gate, applies the score and may then learn the message. The stages add hundredths of a
 * point to conn.SpamScore and collect reason bits in a TStageState, and later stages look at the
 * score reached so far, so their order matters. Neighbouring parts are reached through hooks with
 * a fallback. Threads share the learning counters, guarded by a mutex, and the Bayes store, used
 * under tlFile.
 */
#include "mail/antispam/SpamPipeline.h"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/antispam/BayesScoring.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RecipientAttributes.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The calling thread's nesting in the anti-spam gate.
thread_local std::int32_t spamGateNesting = 0;

// The most characters of text parts the bypass keywords are looked for in.
constexpr std::int32_t kKeywordTextChars = 65536;

// The daily learning counters. The day change, the limit test and the
// count of one message are one step under Guard, so that two threads at a
// day change cannot both restart the counters and two at the limit cannot
// both pass it.
struct TLearningState {
    std::mutex Guard;
    TSpamLearningCounts Counts;
};
// The local static is built on first use, once even when two threads arrive together.
TLearningState& LearningState() {
    static TLearningState state;
    return state;
}

// Holds a slot of the anti-spam gate for its lifetime.
class TSpamGateGuard {
  public:
    TSpamGateGuard() { AntiSpamThreadGate(true); }
    ~TSpamGateGuard() { AntiSpamThreadGate(false); }
    // A copy would leave the gate a second time when destroyed, with no enter to match.
    TSpamGateGuard(const TSpamGateGuard&) = delete;
    TSpamGateGuard& operator=(const TSpamGateGuard&) = delete;
};

std::uint32_t LearningDay() {
    // A set hook supplies the day in place of BayesToday, so a day change can be brought about at
    // will.
    return SpamLearningDayHook().IsSet() ? SpamLearningDayHook().CallOr(0u) : BayesToday();
}

// Whether a message of the class may still be learned today; when it may,
// it is counted. A new day restarts both counters first.
bool ReserveLearning(bool isSpam, std::int32_t maxPerDay) {
    const std::uint32_t today = LearningDay();
    TLearningState& s = LearningState();
    std::lock_guard<std::mutex> guard(s.Guard);
    // Any different day restarts the counters, an earlier one as well.
    if (s.Counts.Day != today) s.Counts = TSpamLearningCounts{today, 0, 0};
    std::uint32_t& count = isSpam ? s.Counts.Spam : s.Counts.Genuine;
    // Zero or less means no daily limit. The test for a positive value has to come first, since a
    // negative one cast to unsigned would turn into a huge number.
    if (maxPerDay > 0 && count > static_cast<std::uint32_t>(maxPerDay)) return false;
    ++count;
    return true;
}

// Whether learning is allowed in this process: not in the POP3 and IMAP
// service and not on a node of a shared installation.
bool LearningAllowedHere() {
    const TServiceType running = RunningServiceType();
    if (running == stPOP3 || running == stIMAP) return false;
    return !GetServerPaths().SharedHostSwitch;
}

// Learns Conn's message in the loaded store as spam or genuine: the daily
// limit, the X-Spam-IndexStatus field, the store (from WordList, or the
// message file tokenized anew when WordList is null) and the archive copy.
// The store is looked up again under tlFile, which keeps it from being
// replaced while it learns.
void LearnMessage(TSMTPConnection& conn, const TWordList* wordList, bool isSpam,
                  const TSpamSettings& settings) {
    // The message is counted before the work starts, so it uses up a place even when the store
    // turns out to be null below.
    if (!ReserveLearning(isSpam, settings.MaxIndexMessagesPerDay)) return;
    std::string fileName = conn.FileName.str();
    // The header edit may leave a different file name, and the connection has to follow it because
    // tokenizing and archiving read conn.FileName.
    if (RemoveMessageHeader(fileName, "X-Spam-IndexStatus: ", isSpam ? "1" : "0", false, true))
        conn.FileName = fileName;
    {
        TGlobalLockGuard lock(tlFile);
        TDBWordList* store = BayesStoreHook().CallOr(nullptr, false);
        if (!store) return;
        if (wordList)
            store->Learn(*wordList, 1, isSpam, false);
        else
            LearnMessageFile(store, conn.FileName.str(), isSpam, false);
    }
    // Runs after tlFile is released, so that copying a file does not hold up other users of the
    // store. It is reached only when there was a store to learn in.
    if (settings.ArchiveIndexedMessages) {
        const std::string folder = SpamFolderPath() + "archive/" + (isSpam ? "spam/" : "genuine/");
        ForceDirectories(folder);
        const std::string source = conn.FileName.str();
        CopyFileSafe(source, folder + FileNameOf(source), false, false, true);
    }
}

// Whether Text holds Item as one whole entry of a list separated by ';',
// ',' or blanks.
bool ListHoldsItem(std::string_view text, std::string_view item) {
    // Two separators in a row make an empty entry, which an empty item would match.
    if (item.empty()) return false;
    std::size_t start = 0;
    // For "a;b" the entries start at 0 and 2; the last one ends at 3, start becomes 4 and the loop
    // stops. The equal case lets an empty entry after a final separator be read without running
    // past the end.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";, \t", start);
        if (end == std::string_view::npos) end = text.size();
        if (SameText(text.substr(start, end - start), item)) return true;
        start = end + 1;
    }
    return false;
}

// The lower-cased text that the bypass keywords are looked for in: the
// text parts, then the decoded Subject.
std::string KeywordText(const TSMTPConnection& conn) {
    std::string text;
    std::int32_t lines = 0;
    ExtractMessageText(conn.FileName.str(), text, kKeywordTextChars, lines);
    // The Subject is added after the limit on the text parts has been applied, so a long body
    // cannot crowd it out.
    text += DecodeMimeWords(GetFileHeaderField(conn.FileName.str(), "Subject: "));
    return LowerCase(text);
}

bool HoldsBypassKeyword(const TSMTPConnection& conn, const std::string& keywords) {
    TStringArray items;
    SplitToArray(keywords, ';', items, true);
    std::string text;
    bool loaded = false;
    for (const std::string& raw : items) {
        // An empty keyword is found in any text and would let every message bypass the scoring.
        if (raw.empty()) continue;
        // The message file is read at most once, and not at all when the list holds only empty
        // entries.
        if (!loaded) {
            text = KeywordText(conn);
            loaded = true;
        }
        if (text.find(LowerCase(raw)) != std::string::npos) return true;
    }
    return false;
}

// The quarantine rule for a message with a local sender.
bool LocalDomainRuleAllows(const TSMTPConnection& conn, std::int32_t index,
                           const TSpamSettings& settings) {
    if (!conn.SenderIsLocal) return true;
    if (settings.SpamChallengeLocalDomains == 1) return true;
    if (settings.SpamChallengeLocalDomains == 0) return false;
    const std::string senderDomain = GetAddressDomain(ExtractAddress(conn.MailFrom.str(), true));
    const std::string recipientDomain = GetAddressDomain(GetRecipientAt(conn.Recipients, index));
    return !SameText(senderDomain, recipientDomain);
}

// Stop ends the run with the message already marked. Score goes on to the recipient tests.
// ScoreWithoutLists skips those, so that neither a roster, an address book nor a whitelist can
// exempt a sender who merely claims a local address.
enum class TBypassOutcome { Stop, Score, ScoreWithoutLists };

// The message-wide bypass tests 1 to 7.
TBypassOutcome MessageBypassTests(TSMTPConnection& conn, const TSpamSettings& s) {
    // The first test that holds decides, so the order settles which bypass code is recorded. Each
    // Stop marks the message itself, because the caller then returns without applying a score.
    const bool trusted = conn.LocalClient || conn.Authenticated;
    if (s.BypassLocalIPs && trusted) {
        MarkMessageClean(conn, srBypass, sbTrustedClient, true);
        return TBypassOutcome::Stop;
    }
    if (s.BypassLocalDomains && conn.SenderIsLocal) {
        MarkMessageClean(conn, srBypass, sbLocalSender, true);
        return TBypassOutcome::Stop;
    }
    // A failed pass means that the bypass list matched. The fallback is true, so with no hook
    // installed nobody is bypassed here.
    if (!PassesListFileHook().CallOr(true, conn, SpamFolderPath() + "spambypass.dat",
                                     std::string_view())) {
        MarkMessageClean(conn, srBypass, sbBypassList, true);
        return TBypassOutcome::Stop;
    }
    if (!Trim(s.BypassKeywords).empty() && HoldsBypassKeyword(conn, s.BypassKeywords)) {
        MarkMessageClean(conn, srBypass, sbKeyword, true);
        return TBypassOutcome::Stop;
    }
    if (s.SpamQReports || s.SpamFReports) {
        const std::string reportSender = ExtractAddress(s.SpamReportMailSender, true);
        // Bounces carry an empty envelope sender, which would equal an empty report address; hence
        // the test for empty.
        if (!reportSender.empty() &&
            SameText(reportSender, ExtractAddress(conn.MailFrom.str(), true))) {
            const std::string ip = conn.ClientIP.str();
            const TServerPaths paths = GetServerPaths();
            // The sender address alone proves nothing, so the client must also be this machine,
            // the shared host or a listed node. The test for an empty ip keeps an unknown client
            // from matching an unset SharedHost.
            if (ip == "127.0.0.1" || (!ip.empty() && ip == paths.SharedHost) ||
                ListHoldsItem(paths.NodeMatchText, ip)) {
                MarkMessageClean(conn, srBypass, sbServerReport, true);
                return TBypassOutcome::Stop;
            }
        }
    }
    if (s.SpamSkipBypassLocalUntrusted && !trusted) {
        // A loaded sender account already settles the question and saves the domain lookup.
        bool claimsLocal = conn.SenderAccountLoaded;
        if (!claimsLocal) {
            const std::string domain = GetAddressDomain(SpamSenderKey(conn));
            claimsLocal = !domain.empty() && IsLocalDomain(domain, false);
        }
        if (claimsLocal) {
            // Only the reason and the bypass bit are recorded; the verdict is left to the scoring.
            AddMessageReason(conn, srBypass);
            AddMessageBypass(conn, sbUntrustedLocal);
            return TBypassOutcome::ScoreWithoutLists;
        }
    }
    // Asked here only while users share their lists. With separate users RecipientBypassTests asks
    // the address book of each recipient instead.
    if (s.SpamChallengeSeparateUsers == 0 && s.SpamBypassGroupware &&
        CheckGlobalAddressBookHook().CallOr(false, conn)) {
        MarkMessageClean(conn, srBypass, sbAddressBook, true);
        return TBypassOutcome::Stop;
    }
    return TBypassOutcome::Score;
}

// Bypass test 8, per recipient; true when at least one recipient is left
// undecided.
bool RecipientBypassTests(TSMTPConnection& conn, const TSpamSettings& s) {
    bool undecided = false;
    bool messageAsked = false;
    TDBBWLResult messageAnswer = bwlNone;
    const bool lists = s.SpamBList || s.SpamWList || s.SpamChallenge;
    // The quarantine needs both lists, even when their own switches are off.
    const bool checkBlack = s.SpamBList || s.SpamChallenge;
    const bool checkWhite = s.SpamWList || s.SpamChallenge;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        if (s.SpamBypassIMRoster) {
            std::string path;
            GetRecipientMailboxPath(conn, i, path);
            // The roster is asked before the sender lists, so a sender on it gets past a blacklist
            // entry.
            if (IsSenderInIMRoster(path, SpamSenderKey(conn))) {
                MarkRecipientClean(conn, i, srBypass, sbRoster, true);
                continue;
            }
        }
        if (s.SpamChallengeSeparateUsers > 0 && s.SpamBypassGroupware &&
            CheckRecipientAddressBookHook().CallOr(false, conn, i)) {
            MarkRecipientClean(conn, i, srBypass, sbAddressBook, true);
            continue;
        }
        // With no list to ask, the recipient is still undecided, which keeps the scoring going.
        if (!lists) {
            undecided = true;
            continue;
        }
        TDBBWLResult answer;
        if (s.SpamChallengeSeparateUsers > 0) {
            answer = LookupSenderListsForRecipientHook().CallOr(bwlNone, conn, i, checkBlack,
                                                                checkWhite);
        } else {
            // With shared lists the answer is the same for all recipients, so it is fetched once,
            // and only when a recipient gets this far.
            if (!messageAsked) {
                messageAnswer =
                    LookupSenderListsForMessageHook().CallOr(bwlNone, conn, checkBlack, checkWhite);
                messageAsked = true;
            }
            answer = messageAnswer;
        }
        if (answer == bwlWHitelist) {
            MarkRecipientClean(conn, i, srBypass, sbWhitelist, true);
        } else if (answer == bwlBlacklist) {
            MarkRecipientSpamBySettings(conn, i, srBlacklist, 0);
        } else {
            undecided = true;
        }
    }
    // False when each recipient was decided above, and also for an empty recipient list; the
    // caller then ends the run without scoring.
    return undecided;
}

// The size and direction test; true when the message is to be scored.
bool SizeAndDirectionAllowScoring(TSMTPConnection& conn, const TSpamSettings& s) {
    // The division rounds down: with a limit of 100, a size of 102399 gives 99 and is scored,
    // while 102400 gives 100 and is not. A limit of zero or less turns the test off.
    if (s.IgnoreMessagesLarger > 0 && conn.MessageSize / 1024 >= s.IgnoreMessagesLarger) {
        AddMessageBypass(conn, sbSize);
        AddMessageReason(conn, srBypass);
        return false;
    }
    bool goesOn = false;
    if (s.OutgoingRules == osrIgnore) {
        // One local recipient is enough to go on; ApplySpamScore later sets the score of the
        // others to 0 one by one.
        for (std::int32_t i = 0; i < conn.RecipientCount && !goesOn; ++i)
            goesOn = IsRecipientLocal(conn, i);
        if (!goesOn) {
            AddMessageBypass(conn, sbOutgoing);
            AddMessageReason(conn, srBypass);
        }
        return goesOn;
    }
    // A recipient that is not local keeps the scoring going even if filtering does not apply to
    // it. The message stops here only when its recipients are all local and unserved.
    for (std::int32_t i = 0; i < conn.RecipientCount && !goesOn; ++i)
        goesOn = IsRecipientASSupported(conn, i) || !IsRecipientLocal(conn, i);
    if (!goesOn) {
        AddMessageBypass(conn, sbNotApplicable);
        AddMessageReason(conn, srBypass);
    }
    return goesOn;
}

// The pipeline's own body scan while the content filters' preparation is
// not installed: the tokens of the message file.
void PrepareScanLocally(TSMTPConnection& conn, TContentFilterRecord& record) {
    // A word list made earlier is kept, because a new one would lose its URLOnly mark.
    if (!record.WordList) record.WordList = std::make_unique<TWordList>();
    // Growth of the list tells whether this message gave any tokens.
    const std::size_t before = record.WordList->Words.size();
    record.WordList->ParseMessageFile(conn.FileName.str(), false);
    record.TokensAdded = record.WordList->Words.size() > before;
    record.Prepared = true;
}

void StageLog(const char* text) {
    LogMailQueue(text);
}

// What the gated stages leave for the steps after them.
struct TStageState {
    // The caller keeps this state outside its try block, so bits set by finished stages are still
    // there when a later stage throws.
    std::uint16_t Reasons = 0;
    bool AutoLearnThis = false;
    // Remembered so that the rule stage can take exactly these points out again.
    std::int32_t BayesPoints = 0;
    std::string Charset;
    // Tells a charset that was looked for and found empty from one not yet looked for.
    bool CharsetLooked = false;
};

// Steps 7 to 13: the scoring stages, run inside the gate.
void RunScoringStages(TSMTPConnection& conn, const TSpamSettings& s,
                      std::shared_ptr<TContentFilterRecord>& record, TStageState& st) {
    // Goes into the caller's pointer at once, so a stage that throws later still leaves the record
    // behind.
    record = std::make_shared<TContentFilterRecord>();
    record->UseGlobalFilters = MailServer().Config.C_Mail_Filter_Content_Enable != 0;
    record->NeedSpamTokens = true;
    const std::string skip = LowerCase(Trim(s.SkipIndexingForCharsets));
    if (!skip.empty()) {
        // Created ahead of the scan because URLOnly has to be set before the message is tokenized.
        record->WordList = std::make_unique<TWordList>();
        st.Charset = LowerCase(GetMessageFileCharset(conn.FileName.str()));
        st.CharsetLooked = true;
        // The added semicolons make whole names match: with "koi8-r;big5" the charset "big5" is
        // found, while "big" is not, since ";big;" does not occur.
        if (!st.Charset.empty() &&
            (';' + skip + ';').find(';' + st.Charset + ';') != std::string::npos)
            record->WordList->URLOnly = true;
    }

    const std::int32_t charsetPoints = SpamScoreHundredths(s.CharsetSpamScore);
    // Charges a charset already known to be skipped. The same test after the scan catches a
    // URLOnly mark set during it, and the srCharset bit keeps the points from being added twice.
    if (s.CharsetSpam && record->WordList && record->WordList->URLOnly) {
        st.AutoLearnThis = false;
        st.Reasons |= srCharset;
        conn.SpamScore += charsetPoints;
        conn.OtherScore += charsetPoints;
        conn.SpamTests |= stfCharsetSpam;
    }

    StageLog("Bayesian Begin");
    if (PrepareSpamScanHook().IsSet())
        PrepareSpamScanHook().CallIfSet(conn, *record);
    else
        PrepareScanLocally(conn, *record);
    if (s.SpamBayesian && record->WordList) {
        double p = 0;
        bool scored = false;
        {
            // The store is opened and used under one hold of tlFile, so a
            // training run or a reload cannot replace it in between.
            TGlobalLockGuard lock(tlFile);
            if (TDBWordList* store = BayesStoreHook().CallOr(nullptr, true)) {
                ScoreWordList(record->WordList.get(), store, p, SM_CHISQUARED,
                              s.SpamBayesianIgnoreMissing);
                scored = true;
            }
        }
        if (scored) {
            // Clamped before the cast, because converting a negative double to an unsigned type is
            // undefined. The stored value is in ten-thousandths: 0.98765 becomes 9876.
            p = std::clamp(p, 0.0, 1.0);
            conn.SpamProbability = static_cast<std::uint32_t>(std::trunc(p * 10000.0));
            // With SpamBayesianNoTag the probability is still stored, and handed to the rules
            // later, but it adds no points of its own.
            if (p >= s.SpamPercentage && !s.SpamBayesianNoTag) {
                st.BayesPoints = BayesScoreHundredths(conn.SpamProbability, s.SpamPercentage);
                if (st.BayesPoints > 0) {
                    st.Reasons |= srBayes;
                    conn.SpamScore += st.BayesPoints;
                }
            }
        }
    }
    // Taken after the Bayes points, so that OtherScore receives just the charset points added from
    // here on. Those charged before the scan have been put into it already.
    const std::int32_t s1 = conn.SpamScore;
    StageLog("Bayesian End");

    if (s.CharsetSpam && record->WordList && record->WordList->URLOnly &&
        (st.Reasons & srCharset) == 0) {
        st.AutoLearnThis = false;
        st.Reasons |= srCharset;
        conn.SpamScore += charsetPoints;
        conn.SpamTests |= stfCharsetSpam;
    }
    if (s.MissingCharset && record->WordList && record->WordList->MissingCharset) {
        st.Reasons |= srCharset;
        conn.SpamScore += SpamScoreHundredths(s.MissingCharsetScore);
        conn.SpamTests |= stfMissingCharset;
    }
    conn.OtherScore += conn.SpamScore - s1;

    if (record->HtmlParts > 0 || s.SpamBlankMail || s.SpamReceivedHeader || s.SpamBList) {
        if (RunSpamBodyTestsHook().CallOr(false, conn, record->HtmlParts, record->TextParts,
                                          record->TokensAdded))
            st.Reasons |= srBody;
    }
    StageLog("Sender Filters Begin");
    RunSpamSenderTestsHook().CallIfSet(conn, st.Reasons);
    StageLog("Sender Filters End");

    StageLog("SpamAssassin Begin");
    // The rules are left out once the score has reached the spam threshold, unless
    // SpamAssassinMarked is set. The comparison is in hundredths: with a threshold of 5.0 a score
    // of 500 skips them.
    if (s.SpamAssassinEnabled &&
        (s.SpamAssassinMarked || 100.0 * s.SAScoreValue > static_cast<double>(conn.SpamScore))) {
        // The rules receive the probability itself through the parameters, so the points already
        // given for it come out first and are not counted on top. BayesPoints is 0 when none were
        // given.
        if (s.SpamBayesian) conn.SpamScore -= st.BayesPoints;
        if (!SpamRulesLoaded()) LoadSpamRulesHook().CallIfSet();
        if (!st.CharsetLooked) st.Charset = GetMessageFileCharset(conn.FileName.str());
        TSAProcessParams params;
        params.MaxTextBytes = s.SpamMaxTextBytes;
        params.BayesProbability = conn.SpamProbability / 10000.0;
        params.HtmlPartCount = record->HtmlParts;
        params.TextPartCount = record->TextParts;
        params.ClientIP = conn.ClientIP.str();
        params.Charset = CompactCharsetName(st.Charset);
        params.SPFSender = conn.MailFrom.str();
        params.HeloName = conn.Host.str();
        params.EnvelopeSender = conn.MailFrom.str();
        params.Boundaries = record->Text;
        params.ExtraScore = 0.0;
        params.Reason = GetMessageReason(conn);
        const double points = EvaluateRules(conn.FileName.str(), params, s.SpamAssassinReporting);
        // Rounded, not cut off: 2.3 times 100 is slightly below 230 as a double and still gives
        // 230.
        conn.RuleScore = static_cast<std::int32_t>(std::nearbyint(100.0 * points));
        // Compared with zero rather than tested for being positive, so a negative total lowers the
        // score.
        if (conn.RuleScore != 0) {
            st.Reasons |= srSpamAssassin;
            conn.SpamScore += conn.RuleScore;
            conn.ResultFlags |= rfRuleScore;
        }
    }
    StageLog("SpamAssassin End");

    StageLog("Quellwave Begin");
    if (s.CommTouch && s.SpamAssassinEnabled &&
        (s.CommTouchForce || ClampSpamScore(conn.SpamScore) <= s.CommTouchScoreLimit))
        RunSpamCloudCheckHook().CallIfSet(conn, st.Reasons);
    StageLog("Quellwave End");

    StageLog("Content Hash Begin");
    // Asked last, and only while no earlier step has given the message an action.
    if (GetMessageAction(conn) == sacNone && s.SpamHashActive &&
        CheckContentHashHook().CallOr(false, conn))
        st.Reasons |= srHash;
    StageLog("Content Hash End");
}

// The class automatic learning gives the scored message: 1 spam, 0
// genuine, -1 not learned.
int LearningClass(const TSMTPConnection& conn, bool trustedGenuine) {
    if (trustedGenuine) return 0;
    const TSARuleSettings& rules = CurrentRuleSet()->Settings;
    // The clamp caps the score at SpamAssassinMaxScore, so a spam threshold above that maximum is
    // never reached.
    const double score = ClampSpamScore(conn.SpamScore) / 100.0;
    // With thresholds of 12 and 0.1, a score of 1200 is learned as spam, 10 as genuine and 500 not
    // at all, which keeps doubtful messages out of the store.
    if (score >= rules.AutoLearnThresholdSpam) return 1;
    if (score <= rules.AutoLearnThresholdNonSpam) return 0;
    return -1;
}

void RunSpamChecksUnguarded(TSMTPConnection& conn, std::shared_ptr<TContentFilterRecord>& record,
                            const TSpamSettings& s) {
    // Has to come before the next statement, which reads BayesAutoLearn from the loaded rule set.
    if (s.SpamAssassinEnabled && !SpamRulesLoaded()) LoadSpamRulesHook().CallIfSet();

    const bool autoLearn = CurrentRuleSet()->Settings.BayesAutoLearn;
    const bool trustedGenuine =
        autoLearn && s.IndexGenuineAuth && (conn.LocalClient || conn.Authenticated);
    // The stages add to these fields, so points left by an earlier run would be counted again.
    conn.SpamScore = 0;
    conn.RuleScore = 0;
    conn.OtherScore = 0;
    SetMessageBypass(conn, 0);

    // Needed before the bypass tests: the roster test uses the stored mailbox path, and the later
    // steps use locality and support.
    PrepareSpamRecipients(conn);

    const TBypassOutcome outcome = MessageBypassTests(conn, s);
    if (outcome == TBypassOutcome::Stop) return;
    // For ScoreWithoutLists the first half is false, so the recipient tests are not even called.
    if (outcome == TBypassOutcome::Score && !RecipientBypassTests(conn, s)) return;

    if (!SizeAndDirectionAllowScoring(conn, s)) {
        if (trustedGenuine && LearningAllowedHere()) {
            // The store is only probed here, since a pointer got without tlFile must not be used;
            // LearnMessage fetches it again. The word list is null because nothing has been
            // scanned, so the message file is tokenized there.
            if (BayesStoreHook().CallOr(nullptr, false)) LearnMessage(conn, nullptr, false, s);
        }
        // No stage has added points, but this call still records for each exempt recipient why it
        // was not scored.
        ApplySpamScore(conn, false, false);
        return;
    }

    TStageState st;
    st.AutoLearnThis = autoLearn;
    StageLog("Thread Pool Enter Begin");
    {
        // The inner block ends before the verdicts and the learning, so the slot is held for the
        // scoring stages alone.
        TSpamGateGuard gate;
        StageLog("Thread Pool Enter End");
        try {
            RunScoringStages(conn, s, record, st);
        } catch (...) {
            // The stages end here; the verdicts use the score reached so far.
        }
        StageLog("AS Thread Session End");
    }
    ApplySpamScore(conn, false, false);
    AddMessageReason(conn, st.Reasons);

    StageLog("Bayesian Indexing Begin");
    // The stages may have ended early, so neither the record nor its word list can be taken for
    // granted.
    if (record && record->WordList && (st.AutoLearnThis || trustedGenuine) &&
        LearningAllowedHere()) {
        if (BayesStoreHook().CallOr(nullptr, false)) {
            const int kind = LearningClass(conn, trustedGenuine);
            // Uses the tokens of the scan, which saves reading the message a second time.
            if (kind >= 0) LearnMessage(conn, record->WordList.get(), kind == 1, s);
        }
    }
    StageLog("Bayesian Indexing End");
}

}  // namespace

std::int32_t ClampSpamScore(std::int32_t score) {
    // A negative maximum is raised to 0, because std::clamp is undefined when its lower bound is
    // above the upper one.
    const std::int32_t maxScore = std::max<std::int32_t>(0, SpamSettings()->SpamAssassinMaxScore);
    return std::clamp(score, 0, maxScore);
}

std::int32_t SpamScoreHundredths(double points) {
    // Digits past the hundredths are cut off towards zero: 2.509 gives 250 and -1.239 gives -123.
    const double value = std::trunc(100.0 * points);
    // The comparisons are negated so that NaN, for which they are all false, returns here instead
    // of reaching the cast. Values out of range stop at the limits, since casting them would be
    // undefined.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (!(value < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// Two straight lines meet at 3 points on the threshold: below it the points rise from 0 to 3,
// above it from 3 to 10. With a threshold of 0.5, 2500 gives 0.25 * 6 = 1.5, so 150, and 7500
// gives 3 + 0.25 * 14 = 6.5, so 650.
std::int32_t BayesScoreHundredths(std::uint32_t probability, double percentage) {
    const double x = probability / 10000.0;
    const double t = percentage;
    double points;
    if (x >= t) {
        // A threshold of 1 leaves no range above it, and the slope would divide by zero.
        if (t >= 1.0) return SpamScoreHundredths(3.0);
        const double slope = 7.0 / (1.0 - t);
        points = 3.0 + (x - t) * slope;
    } else {
        if (t <= 0.0) return 0;
        const double slope = 3.0 / t;
        points = x * slope;
    }
    return SpamScoreHundredths(points);
}

// Takes the score in points, not hundredths, and tries deletion or refusal first. Quarantine beats
// the spam mark only when its threshold is at least as high: with spam at 5 and quarantine at 7, 6
// gives spam and 8 quarantine; with quarantine at 3, 4 gives quarantine and 6 spam.
TSMTPAction GetActionForScore(bool asSupported, bool qaSupported, double score) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const TSpamSettings& s = *settings;
    if (s.SADelete && s.SADeleteScore <= score && asSupported)
        return s.SpamRefuse == 1 ? sacReject : sacDelete;
    const bool quarantine = s.SAQuarantine && qaSupported && s.SAQuarantineScore <= score;
    if (s.SAScore && s.SAScoreValue <= score && asSupported) {
        if (quarantine && s.SAQuarantineScore >= s.SAScoreValue) return sacQuarantine;
        return sacSpam;
    }
    if (quarantine) return sacQuarantine;
    return sacNone;
}

// Compares the clamped score, in points, with the thresholds for each recipient. Whitelisted
// recipients are left out even with reevaluate; those already in the trash or marked as spam are
// judged again only with it. markClean decides whether a recipient that reaches no threshold is
// marked explicitly.
void ApplySpamScore(TSMTPConnection& conn, bool reevaluate, bool markClean) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const TSpamSettings& s = *settings;
    const double score = ClampSpamScore(conn.SpamScore) / 100.0;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        if (IsRecipientWhitelisted(conn, i)) {
            if (markClean) MarkRecipientClean(conn, i, 0, 0, false);
            continue;
        }
        if (!reevaluate && (IsRecipientTrash(conn, i) || IsRecipientSpam(conn, i))) continue;

        const bool local = IsRecipientLocal(conn, i);
        const bool asSupported = IsRecipientASSupported(conn, i);
        double r = score;
        // A recipient that is not local keeps the full score unless OutgoingRules is osrIgnore,
        // whether or not filtering applies to it.
        if (!local) {
            if (s.OutgoingRules == osrIgnore) {
                r = 0;
                AddRecipientReason(conn, i, srBypass);
                AddRecipientBypass(conn, i, sbOutgoing);
            }
        } else if (!asSupported) {
            r = 0;
            AddRecipientReason(conn, i, srBypass);
            AddRecipientBypass(conn, i, sbNotApplicable);
        }

        bool decided = false;
        bool markedSpam = false;
        if (s.SADelete && s.SADeleteScore <= r) {
            // The spam flag is set here because a decided recipient no longer enters the spam
            // branch below.
            if (s.SAScore && s.SAScoreValue <= r) SetRecipientIsSpam(conn, i, true);
            if (s.SpamRefuse == 1)
                MarkRecipientRejected(conn, i, 0, 0);
            else
                MarkRecipientDeleted(conn, i, 0, 0);
            decided = true;
        }
        // The support test still matters when r is 0: with a threshold of 0, a local recipient
        // without filtering would otherwise be marked.
        if (!decided && s.SAScore && s.SAScoreValue <= r &&
            (asSupported || (!local && s.OutgoingRules != osrIgnore))) {
            MarkRecipientSpam(conn, i, 0, 0);
            decided = true;
            markedSpam = true;
        }
        // Quarantine can replace a spam mark but not a deletion, as markedSpam is set only by the
        // branch above. With spam at 5 and quarantine at 7, a score of 8 is first marked spam and
        // then quarantined, while 6 stays spam.
        if (s.SAQuarantineScore <= r && s.SAQuarantine && s.SpamChallenge &&
            (!decided || (markedSpam && s.SAQuarantineScore >= s.SAScoreValue))) {
            // The first obstacle found is the one recorded: quarantine not applicable, then the
            // rule for local senders, then a missing owner address.
            std::uint16_t skipped = 0;
            if (!IsRecipientQASupported(conn, i)) {
                skipped = sbQuarantineNotApplicable;
            } else if (!LocalDomainRuleAllows(conn, i, s)) {
                skipped = sbQuarantineLocal;
            } else {
                std::string owner;
                GetRecipientChallengeAddress(conn, i, owner);
                if (owner.empty()) skipped = sbQuarantineOwner;
            }
            if (skipped != 0) {
                AddRecipientReason(conn, i, srBypass);
                AddRecipientBypass(conn, i, skipped);
            } else {
                MarkRecipientQuarantined(conn, i, 0, 0);
            }
            // Set even when the quarantine was skipped, so that markClean does not mark a
            // recipient whose score did reach a threshold.
            decided = true;
        }
        if (!decided && markClean) MarkRecipientClean(conn, i, 0, 0, false);
    }
}

void RunSpamChecks(TSMTPConnection& conn, std::shared_ptr<TContentFilterRecord>& record) {
    // A run that stops at a bypass creates no record, and one left from an earlier message must
    // not be taken for its result.
    record.reset();
    try {
        // Holding the pointer keeps these settings alive for the whole run, even if others are
        // loaded meanwhile.
        const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
        RunSpamChecksUnguarded(conn, record, *settings);
    } catch (...) {
        // The pipeline never raises to the queue.
    }
    if (record) {
        // Tokens and text are needed only during the run; the rest of the record stays for the
        // caller.
        record->WordList.reset();
        record->Text.clear();
        // Clearing alone would keep the string's memory, so its release is asked for separately.
        record->Text.shrink_to_fit();
    }
}

bool AntiSpamThreadGate(bool enter) {
    TThreadSession* gate = AntiSpamGate();
    // The counter belongs to the calling thread, so an enter and its leave have to be made on the
    // same thread. Without a gate a null pool is passed.
    return GateEnterLeave(gate ? gate->Pool.get() : nullptr, enter, spamGateNesting);
}

// The copy is made under the lock, so the day and both counts belong together.
TSpamLearningCounts SpamLearningCounts() {
    TLearningState& s = LearningState();
    std::lock_guard<std::mutex> guard(s.Guard);
    return s.Counts;
}

void ResetSpamLearningCounts() {
    TLearningState& s = LearningState();
    std::lock_guard<std::mutex> guard(s.Guard);
    s.Counts = TSpamLearningCounts{};
}

// The roster test and the test for a claimed local address both use this key, so they judge the
// same sender.
std::string SpamSenderKey(TSMTPConnection& conn) {
    if (GetMessageSenderKeyHook().IsSet())
        return GetMessageSenderKeyHook().CallOr(std::string(), conn);
    return LowerCase(ExtractAddress(conn.MailFrom.str(), true));
}

namespace {
std::atomic<bool> gInPOP3Service{false};
std::atomic<bool> gBayesFileCheck{false};
}  // namespace

bool InPOP3Service() {
    return gInPOP3Service.load();
}
void SetInPOP3Service(bool value) {
    gInPOP3Service.store(value);
}
void RequestBayesFileCheck() {
    gBayesFileCheck.store(true);
}
bool TakeBayesFileCheck() {
    // Reading and clearing are one step, so a request is taken by one caller only. Several
    // requests made before that count as one.
    return gBayesFileCheck.exchange(false);
}

// Until this has run, PrepareSpamRecipients gets the fallback false from the support hooks and
// stores every recipient as unserved.
void InstallSpamPipelineHooks() {
    RunSpamChecksHook().Set([](TSMTPConnection& conn) {
        // Turns the out parameter into the hook's return value, which is null when the run ended
        // before the scoring stages.
        std::shared_ptr<TContentFilterRecord> record;
        RunSpamChecks(conn, record);
        return record;
    });
    IsAntiSpamSupportedHook().Set(&IsAntiSpamSupported);
    IsQuarantineSupportedHook().Set(&IsQuarantineSupported);
    ApplySpamScoreHook().Set(&ApplySpamScore);
    ClampSpamScoreHook().Set(&ClampSpamScore);
}

}  // namespace corvane
