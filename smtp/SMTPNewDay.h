// The SMTP service's once-a-day maintenance: a thread started by the
// housekeeping pass on its first pass after midnight, which runs the day's
// work once and ends. The work, in this order: the Bayesian training
// folders and the flush of the word store, the expiry of content hashes
// and the rule statistics; the domains' quota warnings and expiry; a walk
// over every account that forwards or deletes old messages, sends the
// account-expiry and password-expiry notices, disables or deletes expired
// accounts and sends the mailing lists' daily digests; and the expiry of
// challenge-response and grey-list data.
//
// Every "today" and every age is taken from StartTime, truncated to whole
// days. The walk deletes only what the settings ask for: an account with
// U_DeleteExpire once it is no longer valid, messages with U_DeleteOlder
// and at least one day; each deletion is written to the SMTP log (source
// "SYSTEM") with the account and the setting that decided it. Changes to
// account records (disabling and deleting) are made after the walk over a
// domain (over the whole store with SQL storage), so the walk never reads
// a store it is rewriting, never meets an account twice and cannot loop on
// an account whose deletion fails. A mailbox folder is deleted only when
// it lies inside its domain's mailbox root; an expired account whose
// deletion is refused (or fails) is disabled for receiving instead.
//
// One maintenance thread runs at a time: StartSMTPNewDayThread refuses to
// start another while one runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/Thread.h"

namespace corvane {

struct TUserSetting;
struct TDomainConfig;

// The actor the day's changes to accounts and domains are recorded with.
inline constexpr std::string_view kAccountExpirationActor = "System/AccountExpiration";

// What one day's work did, for the log and for callers that check it.
struct TNewDayCounts {
    std::int32_t AccountsVisited = 0;    // users and lists handed to their step
    std::int32_t MessagesForwarded = 0;  // message files forwarded
    std::int32_t MessagesDeleted = 0;    // message files deleted by age
    std::int32_t AccountNotices = 0;     // account-expiry notices sent
    std::int32_t PasswordNotices = 0;    // password-expiry notices sent
    std::int32_t AccountsDisabled = 0;   // expired accounts disabled for receiving
    std::int32_t AccountsDeleted = 0;    // expired accounts deleted
    std::int32_t DeletesRefused = 0;     // deletions refused (unsafe mailbox path, failed removal)
    std::int32_t DigestLists = 0;        // lists whose digest step ran
    std::int32_t QuotaWarnings = 0;      // domain close-to-quota warnings sent
    std::int32_t DomainNotices = 0;      // domain expiry notices sent
    std::int32_t DomainsDeleted = 0;     // expired domains deleted
    std::int32_t SettingsSaved = 0;      // settings saves after deleted domains
};

// The account filter of the walk in SQL storage (unless password-expiry
// notices are on): users with one of the options that need the walk, and
// mailing lists.
inline constexpr std::string_view kDailyWalkFilter =
    "((U_Type = 0 AND (U_DeleteOlder = '1' OR U_ForwardOlder = '1' OR U_DeleteExpire = '1' Or "
    "U_AccountValid = '1')) OR (U_Type = 1))";

// Whether Setting passes kDailyWalkFilter, decided on the record itself
// (U_DeleteOlder, U_ForwardOlder, U_DeleteExpire or U_AccountValid of a
// user; every mailing list). The enumeration's filter routine is not asked:
// it reads account variables only once the configuration interface is up,
// which a service process need not have started, and its expression
// language binds OR tighter than '=', so the text would not read as meant.
bool PassesDailyWalkFilter(const TUserSetting& setting);

// Whether a message file dated FileDate is Days old on Today (both
// date-times; only their days count): D is the day of FileDate + Days; in
// at-least mode Today's day >= D, in exact mode Today's day = D. A Days
// value below 1 is never old (so 0 cannot select today's mail).
bool IsMessageOlder(TDateTime fileDate, std::int32_t days, bool atLeast, TDateTime today);

// Whether the mailbox path of an expired account may be deleted as part of
// Domain: a path without '/' once trimmed and stripped of its outer '/'
// holds no folder of its own (Folder ''); a path with a ".." segment, an
// absolute path or one whose folder does not lie strictly inside mail root
// + Domain + "/" is refused (false). Otherwise true with Folder the
// mailbox folder to delete.
bool ExpiredMailboxFolder(std::string_view mailboxPath, std::string_view domain,
                          std::string& folder);

// The day's work, runnable on any thread (the thread below runs it once).
class TSMTPNewDayWork {
  public:
    // The moment the work began; every day and age is taken from it.
    TDateTime StartTime = 0;
    // The transaction record of the forwarded messages and the notices.
    TSMTPConnection WorkConnection;
    TNewDayCounts Counts;

    // Runs the whole day's work with StartTime as it is (set it first).
    void RunDailyWork();

    // The anti-spam upkeep: training folders, the word store's flush, the
    // content hashes and the rule statistics (each only when installed).
    void NewDayBayesWork();
    // The domains from the last to the first: quota warning, then expiry;
    // the settings are saved and the services told once when any domain
    // was deleted.
    void DomainDailyMaintenance();
    // The walk over every account (a pass per domain in file storage, one
    // filtered pass in SQL storage).
    void DailyAccountMaintenance();

    // The steps of one domain, for DomainDailyMaintenance: the warning is
    // sent once per crossing of the threshold (quota.dat of the domain's
    // configuration folder keeps the state); expiry returns true when the
    // domain at Index was deleted.
    void CheckDomainQuotaWarning(std::string_view domain, const TDomainConfig& config);
    bool CheckDomainExpiry(std::int32_t index, std::string_view domain,
                           const TDomainConfig& config);

    // Whether the account-expiry / password-expiry notice of Setting is
    // due today.
    bool IsAccountNoticeDue(const TUserSetting& setting) const;
    bool IsPasswordNoticeDue(const TUserSetting& setting) const;

    // Forwards (DoForward) or deletes (DoDelete) the message files Folder +
    // "*" + Extension of the user Setting of Domain as its settings say,
    // then logs the two summary lines. Raises only what the file layer
    // raises.
    void CleanOldMessages(const TUserSetting& setting, std::string_view domain,
                          std::string_view folder, std::string_view extension, bool doForward,
                          bool doDelete);

    // Deletes the expired account Setting (record RecordNo of Domain): its
    // record, then its mailbox folder when the path names one inside the
    // domain's mailbox root. False, nothing deleted, when the path is
    // refused or the record could not be removed (both logged).
    bool DeleteExpiredAccount(std::string_view domain, const TUserSetting& setting,
                              std::int32_t recordNo);

  private:
    struct TPendingChange;
    class TAccountPass;
    void UserDailyMaintenance(TAccountPass& pass, const TUserSetting& setting,
                              std::string_view domain, std::int32_t recordNo);
    void ListDailyMaintenance(const TUserSetting& setting, std::string_view domain);
    void RunAccountPass(std::string_view domain, bool filtered);
    std::int32_t Today() const;
};

// The day's maintenance thread: enters and leaves the standard global lock
// (so it waits for a thread holding it), sets StartTime to now and runs the
// day's work once; it frees itself when done.
class TSMTPNewDayThread : public TThread, public TSMTPNewDayWork {
  public:
    TSMTPNewDayThread();
    ~TSMTPNewDayThread() override;

  protected:
    void Execute() override;
    void DoTerminate() override;

  private:
    friend bool StartSMTPNewDayThread();
    // Set for the thread StartSMTPNewDayThread started: its end clears the
    // running flag.
    bool holdsRunningFlag_ = false;
};

// Starts the day's maintenance thread (it frees itself when done). False,
// and nothing started, while an earlier maintenance thread still runs, or
// when the thread could not be created.
bool StartSMTPNewDayThread();

// Whether a maintenance thread started by StartSMTPNewDayThread still runs.
bool SMTPNewDayThreadRunning();

}  // namespace corvane
