// The texts the server puts into the messages it composes itself (delivery
// notifications, bounces and their transcripts, quota and expiry warnings,
// virus notices, monitor alerts, catalog and list-server replies, return
// receipts), and their replacement from strings.dat.
//
// Each text is a process-wide TServerText holding its built-in English
// default until a line of strings.dat in the configuration folder replaces
// it. The texts with %s or %d are format strings for the code that composes
// the message. Replacement goes through a text registry that binds a key to
// a text; LoadServerStrings registers every key below in a registry of its
// own and applies the file.
//
// strings.dat holds one key=value line per replacement. Keys are matched
// without regard to case; the value is the text between the first and the
// second '=' in string-literal form: 'quoted text' is taken as it stands,
// #13 outside quotes adds the character with that code (so #13#10 is CR LF),
// anything else outside quotes is ignored:
//     stTooManyHops='too many relays'#13#10
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A process-wide replaceable text. The settings load may replace it while
// other threads compose messages with it, so it is read as a copy.
class TServerText {
  public:
    explicit TServerText(std::string_view defaultText)
        : value_(defaultText), default_(defaultText) {}
    TServerText(const TServerText&) = delete;
    TServerText& operator=(const TServerText&) = delete;

    std::string Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Set(std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.assign(text);
    }
    operator std::string() const { return Get(); }
    // The built-in text.
    const std::string& Default() const { return default_; }

  private:
    mutable std::mutex mutex_;
    std::string value_;
    const std::string default_;
};

// The same for a UTF-16 text.
class TServerWideText {
  public:
    explicit TServerWideText(std::u16string_view defaultText)
        : value_(defaultText), default_(defaultText) {}
    TServerWideText(const TServerWideText&) = delete;
    TServerWideText& operator=(const TServerWideText&) = delete;

    std::u16string Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Set(std::u16string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.assign(text);
    }
    operator std::u16string() const { return Get(); }
    const std::u16string& Default() const { return default_; }

  private:
    mutable std::mutex mutex_;
    std::u16string value_;
    const std::u16string default_;
};

// ---------------------------------------------------------------------------
// The text registry

// One binding: the key in lower case (at most 127 characters) and the text
// it replaces; exactly one of the two references is set.
struct TTextRegistryEntry {
    std::string Key;
    TServerText* TextRef = nullptr;
    TServerWideText* WideTextRef = nullptr;
};

// Count entries in use of Entries; Entries grows by 100 when Count reaches
// its length.
struct TTextRegistry {
    std::int32_t Count = 0;
    std::vector<TTextRegistryEntry> Entries;
};

// Every operation below works on the process-wide default registry when
// Registry is nullptr (each call on it is serialised).

// Empties the registry (Count 0, no entries).
void ClearTextRegistry(TTextRegistry* registry = nullptr);

// Appends an entry binding the lower-cased Key (cut to 127 characters) to
// Text. No duplicate check: the first entry of a key wins in lookups.
void RegisterText(std::string_view key, TServerText& text, TTextRegistry* registry = nullptr);
void RegisterWideText(std::string_view key, TServerWideText& text,
                      TTextRegistry* registry = nullptr);

// The index of the first entry whose key equals the lower-cased Key; -1
// when none.
std::int32_t FindRegisteredText(std::string_view key, TTextRegistry* registry = nullptr);

// When Key is registered, gives its text Value (as UTF-8 for a narrow text).
void SetRegisteredText(std::string_view key, std::u16string_view value,
                       TTextRegistry* registry = nullptr);

// The text of a value in string-literal form: quoted parts as they stand
// (a quote ends the part; an unterminated part is dropped), '#' and decimal
// digits outside quotes the character of that code (UTF-8 encoded above
// 127; code 0, a code above U+10FFFF or a '#' without digits adds nothing),
// every other character outside quotes ignored.
std::string DecodeStringLiteral(std::string_view value);

// Applies the configuration folder's strings.dat to the texts below; does
// nothing when the file does not exist. A text replaced once stays replaced
// when a later strings.dat no longer names it. Runs inside the settings
// load.
void LoadServerStrings();

// The texts, with their keys (the variable names) and built-in defaults.
// Name, default text.
#define CORVANE_SERVER_TEXTS(X)                                                                    \
    X(stApprovalRequest, "Approval request for list: %s from user: %s")                            \
    X(stDeliveryID, "(id %s) ")                                                                    \
    X(stDeliveryNotification, "Delivery notification (success)")                                   \
    X(stDeliveryTo, "Your message %swas successfully delivered to:")                               \
    X(stRelayed, "Delivery notification (mail relayed)")                                           \
    X(stRelayedTo, "Your message %swas successfully relayed to %s. The message was addressed to:") \
    X(stRelayedText,                                                                               \
      "Unfortunately, the remote mail system does not support confirmation of actual "             \
      "delivery. Unless the delivery fails, this will be the only delivery status "                \
      "notification sent.")                                                                        \
    X(stSystemWarning, "Warning: system report")                                                   \
    X(stServiceMonitorConn,                                                                        \
      "Service Monitor has detected that traffic on %s %s exceeded the 5 min. average of %s "      \
      "connections by %sx")                                                                        \
    X(stServiceMonitorData,                                                                        \
      "Service Monitor has detected that traffic on %s %s exceeded the 5 min. average of %s kB "   \
      "by %sx")                                                                                    \
    X(stDiskSpace, "System Monitor has detected that only %s MB of disk space are free on %s")     \
    X(stCPUUsage,                                                                                  \
      "System Monitor has detected a %s%% CPU utilization on %s for the last %s minutes")          \
    X(stMemoryUsage, "System Monitor has detected that only %s kB of memory are free on %s")       \
    X(stRemoteServerMonitorSubject, "Warning: remote server %s is not responding")                 \
    X(stRemoteServerMonitorSubjectBack, "Information: remote server %s is responding again")       \
    X(stRemoteServerDown,                                                                          \
      "Remote Server Monitor has detected that the server %s is not responding")                   \
    X(stRemoteServerDownBack,                                                                      \
      "Remote Server Monitor has detected that the server %s is responding again")                 \
    X(stRemoteServerDownSince, "The server has not been responding since %s")                      \
    X(stRemoteServerDownSinceBack, "The server was not responding since %s")                       \
    X(stReportURL, "Report: %s")                                                                   \
    X(stReportURLLastUpdate, "Last update: %s")                                                    \
    X(stReportURLSize, "Size: %s")                                                                 \
    X(stAccountExpire,                                                                             \
      "Your account %s will expire in %s days\r\nPlease, contact the postmaster of the domain")    \
    X(stDomainExpire,                                                                              \
      "Your domain %s will expire in %s days\r\nPlease, contact the administrator of the server")  \
    X(stTrafficDelayApplied, "Traffic limit reached, delivery of the message has been delayed")    \
    X(stCatalogMessage, "Catalog server response")                                                 \
    X(stCatalogFile, "Enclosed item %s [%s] from the catalog %s")                                  \
    X(stCatalogDir, "The %s catalog contains the following files:")                                \
    X(stCatalogDirItem, "%s, %s bytes, %s")                                                        \
    X(stCatalogDirDirItem, "%s")                                                                   \
    X(stCatalogNoPass, "Incorrect password")                                                       \
    X(stCatalogNoItem, "Catalog or item %s not found")                                             \
    X(stCatalogNoFile, "File %s not found")                                                        \
    X(stCatalogNoRights, "Insufficient rights")                                                    \
    X(stDeliveryProblems, "Delivery unsuccessful: ")                                               \
    X(stUnknownUser, "Unknown recipient ")                                                         \
    X(stMaxList, "The message is too long")                                                        \
    X(stMaxSizeString, "Mailbox has exceeded the limit")                                           \
    X(stRASessionProblems, "Remote account download problems")                                     \
    X(stRASessionProblemsDesc, "Messages of the remote account %s could not be downloaded: %s")    \
    X(stRemoteAccountProblem, "Remote account problem: ")                                          \
    X(stRemoteAccountProblemText,                                                                  \
      "There was a problem with your remote account connection or authentication.\r\nPlease, "     \
      "check your settings and make sure all is set properly.")                                    \
    X(stWarningSpace, "Warning: mailbox close to quota")                                           \
    X(stWarningSpaceText,                                                                          \
      "Your mailbox is close to its quota. Please, empty your mailbox or you will not be able "    \
      "to receive new messages.")                                                                  \
    X(stWarningDomainSpace, "Warning: domain close to quota")                                      \
    X(stWarningDomainSpaceText,                                                                    \
      "Your domain is close to its quota. Please, empty some mailboxes or this domain will not "   \
      "be able to receive new messages.")                                                          \
    X(stReturnedMail, "Returned mail: ")                                                           \
    X(stResponseError, "response error")                                                           \
    X(stServerDisconnected, "permanent problems with the remote server")                           \
    X(stCouldNotSend, "Warning: could not send message for past %s hours")                         \
    X(stInfoMess, "Unknown recipient: %s from: %s")                                                \
    X(stMailRejected, "Mail has been rejected or forwarded")                                       \
    X(stFollowingAddress, "  ----- The following addresses had permanent fatal errors -----")      \
    X(stFollowingAddressTransient,                                                                 \
      "  ----- The following addresses had transient non-fatal errors -----")                      \
    X(stOriginalMessageAt, "The original message was received at %s")                              \
    X(stCouldNotSSLVerify, "could not verify SSL connection to %s (%s)")                           \
    X(stTranscript, "  ----- Transcript of session follows -----")                                 \
    X(stWhileTalkingTo, "... while talking to %s")                                                 \
    X(stConnectionError, "... connection error: connection reset by peer/timeout")                 \
    X(stRelayAuthNotSent, "relay credentials not sent to %s: %s")                                  \
    X(stRelayAuthNoStartTLS, "the server offers no STARTTLS")                                      \
    X(stRelayAuthNoTLS, "the session is not encrypted")                                            \
    X(stRelayAuthUnverified, "its TLS certificate is not verified (%s)")                           \
    X(stRelayAuthNoMechanism, "none of its AUTH mechanisms can be used")                           \
    X(stWhileMXTo, "... while issuing MX query to %s")                                             \
    X(stCouldNotConnectHost, "could not connect and send the mail to %s")                          \
    X(stCouldNotConnectToDNSServer, "could not connect to DNS %s")                                 \
    X(stTooManyHops, "too many hops")                                                              \
    X(stWarningOnlyA, "Warning: message still undelivered after %s hours")                         \
    X(stWarningOnlyB, "Will keep trying until message is %s days old")                             \
    X(stWarnLine, "    **********************************************")                            \
    X(stWarnLineA, "    **      THIS IS A WARNING MESSAGE ONLY      **")                           \
    X(stWarnLineB, "    **  YOU DO NOT NEED TO RESEND YOUR MESSAGE  **")                           \
    X(stVirusAlert, "Warning: antivirus system report")                                            \
    X(stVirusError, "====================================================================")        \
    X(stVirusSystem, "The following message has been detected by the antivirus system")            \
    X(stVirusResponse, "The antivirus module has responded with the following error code: ")       \
    X(stVirusName, "The virus found was: ")                                                        \
    X(stSenderVirus, "The message was sent from: ")                                                \
    X(stRecipientVirus, "The message was sent to: ")                                               \
    X(stVirusRemoved,                                                                              \
      "There was a file infected with a virus in this message.\r\nThe file %s was removed by "     \
      "the antivirus system.\r\n")                                                                 \
    X(stVirusUpdateProblem, "Warning: antivirus update problem")                                   \
    X(stVirusUpdateProblemBody, "The antivirus database could not be updated: %s")                 \
    X(stMailBoxSize, "The size of this mailbox has exceeded the mailbox limit")                    \
    X(stMailListSize, "The size of the message exceeded the message size limit")                   \
    X(stRRA, "A message which requested delivery confirmation recently arrived at this server.")   \
    X(stRRB,                                                                                       \
      "Note: This Return Receipt only acknowledges that the message was received by the "          \
      "server. There is no guarantee that the content has been read or understood.")               \
    X(stRRC, "Message Recipient: %s")                                                              \
    X(cLSError, "Unknown list server command: ")                                                   \
    X(cLSListError, "List server command error: ")                                                 \
    X(cLSChangedModeTo, "User %s has been successfully changed to %s in the the mailing list: ")   \
    X(cLSNoSuchMailingList, "No such mailing list: ")                                              \
    X(cLSBLWLUpdated, "Rules for %s were successfully updated with email: %s")                     \
    X(cLSJoin, "User %s has been successfully subscribed to the mailing list: ")                   \
    X(cLSConfirm, "User %s [%s] has been added for the confirmation to the mailing list: ")        \
    X(cLSConfirmA,                                                                                 \
      "Please, reply to this message so the user can be subscribed/unsubscribed to/from the "      \
      "mailing list.")                                                                             \
    X(cLSLeave, "User %s has been successfully unsubscribed from the mailing list: ")              \
    X(cLSNoLeave, "User %s was not found in the mailing list: ")                                   \
    X(cLSAlready, "User %s is already subscribed to the mailing list: ")                           \
    X(cLSMaxMembers,                                                                               \
      "User %s cannot be subscribed to the mailing list: %s. Max number of members exceeded.")     \
    X(cLSRights, "You do not have the sufficient rights to perform the command: ")                 \
    X(cLSPassword, "Incorrect password")                                                           \
    X(cLSNotAllowed, "User %s is not an allowed subscriber for the mailing list: ")                \
    X(cLSListServer, "List server report: ")                                                       \
    X(lsAddress, "Address: ")                                                                      \
    X(lsAllRecipients, "All members of the mailing list: ")                                        \
    X(lsAllRecipientsTotal, "Members total: ")                                                     \
    X(lsAllLists, "All public mailing lists served by this list server: ")                         \
    X(lsAllWhich, "List of all subscribed mailing lists for: ")                                    \
    X(lsMaxMembers, "Mailing list %s exceeds the max number of members (%d)")                      \
    X(clsMessageDailyList, "Daily messages from mailing list %s: ")                                \
    X(clsMessages, "Messages: ")                                                                   \
    X(clsMessageItem, "Message %d")                                                                \
    X(clsMessageDelimiter, "----------------------------")                                         \
    X(stDigestList, "Digest list: ")

#define CORVANE_DECLARE_SERVER_TEXT(name, text) extern TServerText name;
CORVANE_SERVER_TEXTS(CORVANE_DECLARE_SERVER_TEXT)
#undef CORVANE_DECLARE_SERVER_TEXT

// Key and text of every built-in text, in the order above.
struct TServerTextEntry {
    std::string_view Key;
    TServerText* Text;
};
const std::vector<TServerTextEntry>& ServerTexts();

// Format with each "%s" or "%d" filled by the next of Values, in order;
// "%%" gives '%', and a placeholder without a value left stands as written.
std::string FormatServerText(std::string_view format, std::initializer_list<std::string> values);

}  // namespace corvane
