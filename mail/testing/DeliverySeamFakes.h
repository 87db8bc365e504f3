// Fakes of every delivery seam for tests (mail/queue/DeliverySeams.h).
//
// While a FakeDeliverySeams lives, every seam is installed with a fake
// that counts its calls and answers as a message that is "not spam, no
// virus, no rule": no virus, no spam verdict, no filter or rule result,
// nothing listed, no tarpit. Actions that were asked for succeed and are
// recorded (DeliverLocal, the outgoing queue, bounces, sends), so a test
// can see what the code under test handed on. A test changes the public
// answers before it runs the code. The destructor removes every seam.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane::testing {

// The seams are shared by the whole program and the fakes hold a pointer to this object, so let
// one object live at a time: a second would take over all seams, and the first to die would remove
// them. The mutex protects the recorded calls but not the public answers, which must therefore be
// set before other threads run.
class FakeDeliverySeams {
  public:
    FakeDeliverySeams() { Install(); }
    // Runs before the members are destroyed, so the seams are gone by the time the mutex and the
    // lists are. Threads still inside a fake must have ended by then.
    ~FakeDeliverySeams() { ResetDeliverySeams(); }
    // A copy would not be known to the installed fakes, which point at the original, and its
    // destructor would remove the seams while the original is still in use.
    FakeDeliverySeams(const FakeDeliverySeams&) = delete;
    FakeDeliverySeams& operator=(const FakeDeliverySeams&) = delete;

    // Answers.
    bool VirusFound = false;
    bool ScanFailed = false;  // the scan could not be done (avsScanFailed)
    // The fakes read these answers at the moment of the call, so a test may change one between two
    // steps and the next call sees it.
    bool AntiSpamSupported = true;
    bool QuarantineSupported = true;
    std::string ChallengeRecipient;
    std::string MailboxPath;
    std::int32_t StaticFilterAnswer = 0;
    TFilterResult ContentFilterAnswer = fltNone;
    std::uint8_t RulesAnswer = 0;
    bool ListFilePasses = true;
    // One switch for the delivery, sending, queueing, bounce and tarpit actions that report
    // success. Set to false, they all fail together, but their calls are still counted and their
    // recipients still recorded.
    bool ActionsSucceed = true;
    // An empty name makes the reverse lookup fail; any other text is handed out and the lookup
    // succeeds.
    std::string ReverseName;
    std::string SharedFolderPath;       // what ResolveIMAPFolder answers
    std::int32_t FilterFileAnswer = 1;  // what MatchContentFilterFile answers
    bool ExternalFilterAnswer = true;   // what RunExternalFilterCondition answers

    // How often the seam of that name (as DeliverySeamStates names it) was
    // called.
    int Calls(const std::string& seam) const {
        std::lock_guard<std::mutex> guard(mutex_);
        // Looks up without inserting, so a seam that was not called gives 0. A misspelled name
        // gives 0 too, so the text must match the one passed to Count.
        const auto it = calls_.find(seam);
        return it == calls_.end() ? 0 : it->second;
    }
    // The names of the seams called, in the order of the calls.
    std::vector<std::string> Order() const {
        std::lock_guard<std::mutex> guard(mutex_);
        // Returns a copy made under the lock, so a test can walk through it while other threads go
        // on recording.
        return order_;
    }
    // Forgets the calls counted and recorded so far.
    void ClearCalls() {
        // All three records are cleared under one lock, so they cannot disagree afterwards. The
        // answers keep their values.
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
        order_.clear();
        handed_.clear();
    }
    // The recipient lists handed to DeliverLocal, PutIntoOutgoingQueue and
    // DeliverMessageFile, in order.
    std::vector<std::string> Handed() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return handed_;
    }

  private:
    void Count(const std::string& seam) {
        std::lock_guard<std::mutex> guard(mutex_);
        // A name not seen before starts at 0. The count and the order change under the same lock,
        // so the counts always add up to the length of the order list.
        ++calls_[seam];
        order_.push_back(seam);
    }
    void Hand(std::string recipients) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Locks separately from Count. With several threads, the entries here need not line up
        // with the delivery calls in Order.
        handed_.push_back(std::move(recipients));
    }

    // Each fake counts its call first and then answers, so calls that report failure are seen too.
    // The text given to Count is the name a test passes to Calls.
    void Install() {
        EvaluateRecipientRulesHook().Set(
            [this](TSMTPConnection&, TRecipientRuleFile, const TUserSetting*, std::string&) {
                Count("EvaluateRecipientRules");
                return std::uint8_t{0};
            });
        // Reports that no redirect took place and leaves the recipient text and the flag as the
        // caller set them.
        ApplyRedirectHook().Set([this](TSMTPConnection&, std::string&, bool, bool&) {
            Count("ApplyRedirect");
            return false;
        });
        // No recipient counts as an SRS address, and the output text is not written. A test that
        // needs real SRS recipients has to install its own function after this object is made.
        ValidateSRSAddressHook().Set([this](std::string_view, std::string_view, std::string&) {
            Count("ValidateSRSAddress");
            return false;
        });
        SenderDomainHasMXHook().Set([this](std::string_view) {
            Count("SenderDomainHasMX");
            return true;
        });
        // Nothing is listed, and the output text keeps what the caller put there.
        CheckDNSBLHook().Set([this](std::string_view, std::string&) {
            Count("CheckDNSBL");
            return false;
        });
        CheckListPostingRightsHook().Set([this](TSMTPConnection&, const TUserSetting&) {
            Count("CheckListPostingRights");
            return true;
        });
        CheckGreylistHook().Set([this](TSMTPConnection&, const TUserSetting&, bool) {
            Count("CheckGreylist");
            return true;
        });
        VerifyAddressByCalloutHook().Set(
            [this](TSMTPConnection&, std::string_view, std::string_view) {
                Count("VerifyAddressByCallout");
                return std::int32_t{2};
            });
        CheckPOPBeforeSMTPHook().Set([this](const TUserSetting&, std::string_view, bool) {
            Count("CheckPOPBeforeSMTP");
            return false;
        });
        CheckAccountSendLimitsHook().Set([this](TSMTPConnection&) {
            Count("CheckAccountSendLimits");
            return true;
        });
        SendUnknownRecipientNoticeHook().Set(
            [this](TSMTPConnection&, std::string_view, std::string_view) {
                Count("SendUnknownRecipientNotice");
            });
        StartIncomingQueueThreadHook().Set([this] { Count("StartIncomingQueueThread"); });
        ScanMessageForVirusesHook().Set([this](TSMTPConnection& conn, std::string&) {
            Count("ScanMessageForViruses");
            // The name is stored on the connection besides the returned result, since the result
            // itself can only say yes or no.
            if (VirusFound) conn.VirusName = "EICAR-Test-File";
            // The flag is added with OR, so status bits set earlier stay. It does not depend on
            // VirusFound: a failed scan alone returns false, and the flag is then the one sign
            // that the message was not checked.
            if (ScanFailed) conn.AVStatus |= avsScanFailed;
            return VirusFound;
        });
        RunSpamChecksHook().Set([this](TSMTPConnection&) {
            Count("RunSpamChecks");
            // An empty pointer, so code that reads the spam result must cope with having no
            // record.
            return std::shared_ptr<TContentFilterRecord>();
        });
        ApplySpamScoreHook().Set([this](TSMTPConnection&, bool, bool) { Count("ApplySpamScore"); });
        ClampSpamScoreHook().Set([this](std::int32_t score) {
            Count("ClampSpamScore");
            // Raises negative scores to 0 and sets no upper limit: -5 gives 0, while 250 stays
            // 250.
            return score < 0 ? 0 : score;
        });
        ProcessQuarantineHook().Set([this](TSMTPConnection&) { Count("ProcessQuarantine"); });
        RecordTrainedSenderHook().Set(
            [this](TSMTPConnection&, std::string_view, bool) { Count("RecordTrainedSender"); });
        LogSpamResultHook().Set(
            [this](TSMTPConnection&, std::string_view) { Count("LogSpamResult"); });
        FormatReasonTextHook().Set(
            [this](std::uint16_t, const TSMTPConnection&, std::uint16_t, std::int32_t) {
                Count("FormatReasonText");
                return std::string();
            });
        // The empty result means that no tagged copy exists, so the test can tell from the count
        // alone that one was asked for.
        MakeSpamTaggedCopyHook().Set([this](TSMTPConnection&, std::string_view) {
            Count("MakeSpamTaggedCopy");
            return std::string();
        });
        IsAntiSpamSupportedHook().Set([this](std::string_view, const TUserSetting*, bool) {
            Count("IsAntiSpamSupported");
            return AntiSpamSupported;
        });
        IsQuarantineSupportedHook().Set([this](std::string_view, const TUserSetting*, bool) {
            Count("IsQuarantineSupported");
            return QuarantineSupported;
        });
        GetChallengeRecipientHook().Set([this](std::string_view, const TUserSetting*, bool) {
            Count("GetChallengeRecipient");
            return ChallengeRecipient;
        });
        GetAddressMailboxPathHook().Set([this](std::string_view, const TUserSetting*, bool) {
            Count("GetAddressMailboxPath");
            return MailboxPath;
        });
        StaticFiltersLoadedHook().Set([this] {
            Count("StaticFiltersLoaded");
            // True although nothing is loaded, so that code which asks this first still goes on to
            // RunStaticFilters and gets StaticFilterAnswer.
            return true;
        });
        RunStaticFiltersHook().Set([this](TSMTPConnection&, std::string&) {
            Count("RunStaticFilters");
            return StaticFilterAnswer;
        });
        // Gives the answer alone: the text, the flag and the filter record stay as the caller
        // passed them.
        ApplyContentFiltersHook().Set(
            [this](TSMTPConnection&, std::string&, bool&, TContentFilterRecord*) {
                Count("ApplyContentFilters");
                return ContentFilterAnswer;
            });
        ApplyMessageRulesHook().Set([this](TSMTPConnection&, std::string&) {
            Count("ApplyMessageRules");
            return RulesAnswer;
        });
        PassesListFileHook().Set([this](TSMTPConnection&, std::string_view, std::string_view) {
            Count("PassesListFile");
            return ListFilePasses;
        });
        TarpitAppliesHook().Set([this](TSMTPConnection&) {
            Count("TarpitApplies");
            return false;
        });
        // Reports the outcome but keeps no state, so IsTarpitted still answers false for the same
        // address afterwards.
        TarpitAddressHook().Set([this](std::string_view, char, std::int32_t) {
            Count("TarpitAddress");
            return ActionsSucceed;
        });
        IsTarpittedHook().Set([this](std::string_view) {
            Count("IsTarpitted");
            return false;
        });
        CountTarpitEventHook().Set(
            [this](std::string_view, std::int32_t, std::int32_t& count, std::int32_t) {
                Count("CountTarpitEvent");
                // Always written, so the caller has a defined count. It starts from 0 each time:
                // repeated events do not add up and cannot reach a limit.
                count = 0;
                return true;
            });
        DecrementTarpitCountHook().Set([this](std::string_view, std::int32_t) {
            Count("DecrementTarpitCount");
            return true;
        });
        ExpandMessageVariablesHook().Set(
            [this](TSMTPConnection&, std::string_view text, bool, bool) {
                Count("ExpandMessageVariables");
                // The text comes back with its variables unexpanded, so a test can compare it with
                // what it put in. The view is turned into a string because the result has to
                // outlive the call.
                return std::string(text);
            });
        ConvertSenderDomainHook().Set([this](TSMTPConnection&) { Count("ConvertSenderDomain"); });
        GetAttachmentNamesHook().Set([this](TSMTPConnection&) {
            Count("GetAttachmentNames");
            return std::string();
        });
        GetVirusDatabaseDateHook().Set([this](std::string&) {
            Count("GetVirusDatabaseDate");
            return false;
        });
        // Unlike most of the fakes, this one also records whom the message was for. The list is
        // taken from the connection as it stands at the time of the call, as this seam gets no
        // recipient list of its own.
        DeliverLocalHook().Set(
            [this](TSMTPConnection& conn, bool, bool, std::string_view, bool, bool) {
                Count("DeliverLocal");
                Hand(conn.Recipients);
                return ActionsSucceed;
            });
        // Counted but not entered in Handed. The same holds for the account deliveries further
        // down.
        StoreInMailboxHook().Set([this](TSMTPConnection&, std::string_view, const TUserSetting&,
                                        bool, std::string_view, std::uint32_t, bool) {
            Count("StoreInMailbox");
            return ActionsSucceed;
        });
        SendMessageCopiesHook().Set([this](TSMTPConnection&, std::string_view, std::string_view,
                                           TAccountType, bool) { Count("SendMessageCopies"); });
        DeliverToAccountHook().Set(
            [this](TSMTPConnection&, const TUserSetting&, std::string_view, std::int32_t) {
                Count("DeliverToAccount");
                return ActionsSucceed;
            });
        DeliverToUnknownRecipientHook().Set(
            [this](TSMTPConnection&, std::string_view, std::string_view) {
                Count("DeliverToUnknownRecipient");
                return ActionsSucceed;
            });
        ArchiveMessageHook().Set(
            [this](std::string_view, bool, std::string_view) { Count("ArchiveMessage"); });
        ExpandAccountVariablesHook().Set(
            [this](TSMTPConnection&, const TUserSetting&, std::string_view text) {
                Count("ExpandAccountVariables");
                return std::string(text);
            });
        // Leaves the configuration as the caller made it; together with the false answer below, no
        // recipient gets tags.
        LoadTagsFileHook().Set([this](TSMTPConnection&, TTagsConfig&) { Count("LoadTagsFile"); });
        TagsApplyToRecipientHook().Set([this](TSMTPConnection&, std::int32_t, const TTagsConfig&) {
            Count("TagsApplyToRecipient");
            return false;
        });
        ApplyTagsHook().Set([this](TSMTPConnection&, const TTagsConfig&, std::string_view) {
            Count("ApplyTags");
            return std::string();
        });
        SendMessageAsIMHook().Set(
            [this](std::string_view, std::string_view, std::string_view, bool) {
                Count("SendMessageAsIM");
                return ActionsSucceed;
            });
        SendMessageAsSMSHook().Set(
            [this](TSMTPConnection&, std::string_view) { Count("SendMessageAsSMS"); });
        SetConnectionRecipientsHook().Set(
            [this](TSMTPConnection& conn, std::string_view list, bool, std::string_view) {
                Count("SetConnectionRecipients");
                // More than a counter: the list is loaded into the connection, because the code
                // that runs afterwards works with the recipients found there. Without this, a test
                // would go on with the old ones.
                LoadRecipientList(conn, list);
            });
        PutIntoOutgoingQueueHook().Set(
            [this](TSMTPConnection&, std::string_view recipients, std::string_view, bool) {
                Count("PutIntoOutgoingQueue");
                // Copies the text, since the view may end with the call while the record is read
                // later. This happens before the result is known, so a refused hand-over is listed
                // as well.
                Hand(std::string(recipients));
                return ActionsSucceed;
            });
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection&, std::string_view recipients, bool, bool, bool) {
                Count("DeliverMessageFile");
                Hand(std::string(recipients));
                return ActionsSucceed;
            });
        // A bounce shows up in Calls and Order but not in Handed, which holds recipients of
        // deliveries alone.
        BounceMessageHook().Set([this](TSMTPConnection&, const TProcessMessage&) {
            Count("BounceMessage");
            return ActionsSucceed;
        });
        SendDSNHook().Set([this](TSMTPConnection&, TDSNType, std::string_view, std::string_view) {
            Count("SendDSN");
        });
        ReverseDNSNameHook().Set([this](std::string_view, std::string& name) {
            Count("ReverseDNSName");
            // Written even when empty, so a name left over from an earlier lookup cannot be
            // mistaken for the answer.
            name = ReverseName;
            return !ReverseName.empty();
        });
        MakeSRSAddressHook().Set(
            [this](std::string_view sender, std::string_view, std::string_view) {
                Count("MakeSRSAddress");
                // The sender passes unchanged, so tests of the queue see the envelope sender they
                // put in, whatever domain and key are handed over.
                return std::string(sender);
            });
        CheckDialupTriggerHook().Set([this](std::string_view, bool) {
            Count("CheckDialupTrigger");
            return false;
        });
        SMTPServiceStateHook().Set([this] {
            Count("SMTPServiceState");
            // A value-initialised state, so each member has its default.
            return TSMTPServiceState{};
        });
        ShouldBounceHook().Set([this](TSMTPConnection&) {
            Count("ShouldBounce");
            // True, so that code which asks first goes on to the bounce, where BounceMessage
            // counts it.
            return true;
        });
        FormatMessageSummaryHook().Set(
            [this](TSMTPConnection&, TDeliveryErr, std::uint8_t, double) {
                Count("FormatMessageSummary");
                return std::string();
            });
        // No address counts as a no-reply one, and making one below returns the address as given,
        // so addresses pass through both unchanged.
        IsNoReplyAddressHook().Set([this](std::string_view) {
            Count("IsNoReplyAddress");
            return false;
        });
        MakeNoReplyAddressHook().Set([this](std::string_view address) {
            Count("MakeNoReplyAddress");
            return std::string(address);
        });
        SendIMMessageHook().Set(
            [this](std::string_view, std::string_view, std::string_view, std::string_view) {
                Count("SendIMMessage");
                return ActionsSucceed;
            });
        // Reports that the text could not be decoded and writes none of the three outputs, so the
        // caller must not read them after a false.
        DecodeSMSQueueTextHook().Set([this](std::string_view, std::string&, std::string&, bool&) {
            Count("DecodeSMSQueueText");
            return false;
        });
        // Gives an empty result whatever is passed in; a test of the encrypted path needs its own
        // function here.
        EncryptMessageSMIMEHook().Set([this](std::string_view, std::string_view, std::string_view) {
            Count("EncryptMessageSMIME");
            return std::string();
        });
        NotifyMailboxChangeHook().Set(
            [this](std::string_view, std::string_view) { Count("NotifyMailboxChange"); });
        ResolveIMAPFolderHook().Set([this](std::string_view, std::string_view, bool) {
            Count("ResolveIMAPFolder");
            return SharedFolderPath;
        });
        // Makes the fakes of the four account kinds below, which share one signature and differ in
        // name only. The name is kept as a pointer, which is fine for the string literals used
        // here but would dangle for a temporary string. Both captures are by value because the
        // returned function outlives this call.
        const auto accountKind = [this](const char* name) {
            return [this, name](TSMTPConnection&, const TUserSetting&, std::string_view) {
                Count(name);
                return ActionsSucceed;
            };
        };
        DeliverToExecutableHook().Set(accountKind("DeliverToExecutable"));
        DeliverToNotificationHook().Set(accountKind("DeliverToNotification"));
        DeliverToCatalogHook().Set(accountKind("DeliverToCatalog"));
        DeliverToListServerHook().Set(accountKind("DeliverToListServer"));
        // Not made by accountKind, as it takes a reply type and returns nothing.
        RunAutoresponderHook().Set([this](TSMTPConnection&, const TUserSetting&, TReplyType,
                                          std::string_view) { Count("RunAutoresponder"); });
        MatchContentFilterFileHook().Set([this](TSMTPConnection&, std::string_view) {
            Count("MatchContentFilterFile");
            return FilterFileAnswer;
        });
        RunExternalFilterConditionHook().Set(
            [this](TSMTPConnection&, TExternalFilterType, std::string_view) {
                Count("RunExternalFilterCondition");
                return ExternalFilterAnswer;
            });
    }

    // Mutable because the const readers have to lock it too. It is not recursive, so Count and
    // Hand must not be called with it held.
    mutable std::mutex mutex_;
    std::map<std::string, int> calls_;
    // Filled by DeliverLocal, PutIntoOutgoingQueue and DeliverMessageFile alone, one entry per
    // call, so it is usually shorter than order_.
    std::vector<std::string> handed_;
    std::vector<std::string> order_;
};

}  // namespace corvane::testing
