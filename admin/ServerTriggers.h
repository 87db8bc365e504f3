// The local work of the server administration object's triggers and server
// calls: configuration and reload notices, the "Now" triggers of the
// services' timed tasks, a raw service message, the text calls into the
// SIP, SMS, SOCKS and push functions of the running services, the
// account-migration queue, the configuration upgrade tasks and the
// attachment-link conversion of one message file.
//
// The administration side only sends: a trigger is one service message
// (PipeApiCall: message, WParam, LParam) to the process of one service, a
// text call one numbered text request whose reply is one text. Each
// trigger answers whether its message was delivered, so a service that does
// not run gives false; a text call to a service that does not run gets an
// empty reply (false, or the empty text).
//
// The routines are named after the object's methods and live in namespace
// ServerTriggers; texts are the narrowed (UTF-8) bytes the object passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// The parts of a parcel-link request that the content-filter action takes:
// the message file, the account and folder that store the attachments, the
// expiration in days, anonymous access, and the header file, footer file
// and groupware parameters of the links.
struct TParcelLinkRequest {
    std::string File;
    std::string Account;
    std::string Folder;
    std::int32_t Expiration = 0;
    bool Anonymous = false;
    std::string HeaderFile;
    std::string FooterFile;
    std::string GroupwareParams;
};

// Hooks to the code not part of this layer yet; each is installed by the
// start-up of that code, and without it the call answers as said below.
//
// The account-migration queue: queues the accounts (Single: the one entry
// Name:Password:Third; else every non-empty line of List) and signals the
// POP3 service; false when an entry failed or the signal was not
// delivered. Without a hook: false.
using TMigrationQueueHook =
    THook<bool(bool single, std::string_view name, std::string_view password,
               std::string_view third, std::string_view list, bool accountsMode)>;
TMigrationQueueHook& MigrationQueueHook();
// The start of the migration's finishing phase: 0 started, 1 accounts still
// wait to be migrated, 2 everything is finished. Without a hook: -1.
using TMigrationFinishHook = THook<std::int32_t()>;
TMigrationFinishHook& MigrationFinishHook();
// The parcel-link action of the content filters on one message file: its
// attachments are stored for download and replaced by links. False when the
// action is switched off or the message could not be converted. Without a
// hook: false.
using TParcelLinkHook = THook<bool(const TParcelLinkRequest& request)>;
TParcelLinkHook& ParcelLinkHook();

namespace ServerTriggers {

// ---------------------------------------------------------------------------
// Triggers: true when the service message was delivered.

// The configuration-update notice (message 1280, WParam 0) to the SMTP,
// POP3, Calendar, IM and Control services; services that do not run are
// skipped. Always true.
bool UpdateConfiguration();
// A maintenance-log line, then message 1299 to the Control service.
bool ReloadServices();
// Message 1290 (0, 0) to Control.
bool ConnectNow();
// Message 1440 (3, 0) to SMTP.
bool SpamCompactDB();
// Message 1280 (6, 0) to Control.
bool AntiSpamUpdate();
// Message 1280 (3, 0) to Control.
bool AntiVirusUpdate();
// Message 1280 (1, Index) to SMTP: ETRN for entry Index.
bool ETRNNow(std::int32_t index);
// Message 1280 (7, Index) to Control: the FTP synchronisation of entry
// Index.
bool FTPSyncNow(std::int32_t index);
// Message 1280 (1, Index) to POP3: collect remote account Index.
bool RemoteAccountNow(std::int32_t index);
// Message 1280 (4, 0) to Control.
bool RemoteServerWatchdogNow();
// Message 1280 (5, Index) to Control: run task event Index.
bool TaskEventNow(std::int32_t index);
// Msg with WParam and LParam to the service whose TServiceType is the low
// byte of Service; false for a low byte that names no service.
bool PostServiceMessage(std::int32_t service, std::int32_t msg, std::int32_t wParam,
                        std::int32_t lParam);

// ---------------------------------------------------------------------------
// Server calls

// Trains the spam indexer from the spam administrator Account and tells
// the SMTP service (APISpamIndexNow); Code receives the interface's code.
// True when it is 0 or more.
bool SpamIndexNow(std::string_view account, std::int32_t& code);
// Text call 4111 "SIPReferCall" to the IM service; true when the reply
// read as a number is not 0.
bool SIPReferCall(std::string_view arg1, std::string_view arg2, std::string_view arg3);
// Text call 4112 "SMSHTTP", Text, "1" or "0" to the Control service; true
// when the reply read as a number is not 0.
bool SMSHTTP(std::string_view text, bool flag);
// Text calls 4112 "SOCKSCall" and "SyncPush" with four arguments to the
// Control service: the reply text.
std::string SOCKSCall(std::string_view arg1, std::string_view arg2, std::string_view arg3,
                      std::string_view arg4);
std::string SyncPush(std::string_view arg1, std::string_view arg2, std::string_view arg3,
                     std::string_view arg4);
// The configuration upgrade tasks from Version for this installation
// (ProcessUpgradeTasks of api/ConfigUpgrade with the installation folder).
bool ProcessUpgradeTasks(std::string_view version);
// Queues messages-only migrations: with Single the one entry
// Account:Password:Third, else one entry per non-empty line of List; the
// POP3 service is signalled (message 1536, WParam 3). True when every entry
// was queued and the signal delivered.
bool Migration_MigrateMessages(bool single, std::string_view account, std::string_view password,
                               std::string_view third, std::string_view list);
// The same for whole accounts (entries Account:Password:, signal WParam
// 1).
bool Migration_MigrateMessagesAccounts(bool single, std::string_view account,
                                       std::string_view password, std::string_view list);
// Starts the migration's finishing phase: 0 started, 1 accounts still wait,
// 2 everything is finished; -1 without the migration code.
std::int32_t Migration_Finish();
// Converts the attachments of the message File into download links stored
// for Location (account, '/', folder: only the first '/' splits; both
// parts trimmed), expiring after Expiration days; Params is a list of
// name=value items separated by '&' of which "headerfile", "footerfile"
// and "gwparams" are used. The action's answer.
bool ParcelLink(std::string_view file, std::string_view location, std::int32_t expiration,
                bool anonymous, std::string_view params);
// The request ParcelLink hands to the action.
TParcelLinkRequest MakeParcelLinkRequest(std::string_view file, std::string_view location,
                                         std::int32_t expiration, bool anonymous,
                                         std::string_view params);

}  // namespace ServerTriggers
}  // namespace corvane
