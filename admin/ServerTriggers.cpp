/*
 * Passes administration requests on to the running services and to hooks set elsewhere, doing
 * little work of its own. Most triggers send one pipe message to one service and return whether
 * the call went through. The server calls send a function name with text arguments and read the
 * text reply, while migration and parcel links go through hooks that fall back to a failure value
 * when nothing is set. No state is kept here apart from the three hooks.
 */
#include "admin/ServerTriggers.h"

#include "config/APIConfiguration.h"
#include "config/ConfigUpgrade.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// Made on first use and never deleted, so the hook can still be reached while other static objects
// are being destroyed at exit. The two hooks below are built the same way.
TMigrationQueueHook& MigrationQueueHook() {
    static TMigrationQueueHook* const hook = new TMigrationQueueHook;
    return *hook;
}

TMigrationFinishHook& MigrationFinishHook() {
    static TMigrationFinishHook* const hook = new TMigrationFinishHook;
    return *hook;
}

TParcelLinkHook& ParcelLinkHook() {
    static TParcelLinkHook* const hook = new TParcelLinkHook;
    return *hook;
}

namespace ServerTriggers {
namespace {

// The longest message file name the message record holds.
constexpr std::size_t kMaxMessageFileName = 255;

// The reply counts as a number: "1" is true and "0" is false.
bool IsTrueReply(const std::string& reply) {
    return StrToNum(reply) != 0;
}

// Slot 0 carries the function name and slots 1 to 4 its arguments; unused ones are passed as empty
// text.
std::string ControlExtCall(std::string_view function, std::string_view a1, std::string_view a2,
                           std::string_view a3, std::string_view a4) {
    TPipeTextArgs args;
    args[0] = function;
    args[1] = a1;
    args[2] = a2;
    args[3] = a3;
    args[4] = a4;
    std::string reply;
    // A failed call gives an empty text, so callers cannot tell it from a service that answered
    // with nothing. Clearing drops whatever the call may have left in the reply.
    if (!PipeCallControlExt(reply, args)) reply.clear();
    return reply;
}

}  // namespace

// ---------------------------------------------------------------------------
// Triggers

bool UpdateConfiguration() {
    // Posting gives no result to check, so this trigger returns true every time.
    PostConfigUpdateToServices();
    return true;
}

bool ReloadServices() {
    return ReloadAllServices();
}

bool ConnectNow() {
    return PipeApiCall(stControl, WM_ServiceDialUp, 0, 0);
}

bool SpamCompactDB() {
    return PipeApiCall(stSMTP, WM_ServiceSpam, 3, 0);
}

bool AntiSpamUpdate() {
    return PipeApiCall(stControl, WM_ServiceReload, SR_AntiSpamUpdate, 0);
}

bool AntiVirusUpdate() {
    return PipeApiCall(stControl, WM_ServiceReload, SR_AntiVirusUpdate, 0);
}

bool ETRNNow(std::int32_t index) {
    // The same request code goes to stPOP3 in RemoteAccountNow; the service it is sent to decides
    // which of the two jobs is meant.
    return PipeApiCall(stSMTP, WM_ServiceReload, SR_ETRNOrRemoteAccounts, index);
}

bool FTPSyncNow(std::int32_t index) {
    return PipeApiCall(stControl, WM_ServiceReload, SR_FTPSync, index);
}

bool RemoteAccountNow(std::int32_t index) {
    return PipeApiCall(stPOP3, WM_ServiceReload, SR_ETRNOrRemoteAccounts, index);
}

bool RemoteServerWatchdogNow() {
    return PipeApiCall(stControl, WM_ServiceReload, SR_RemoteWatchdog, 0);
}

bool TaskEventNow(std::int32_t index) {
    return PipeApiCall(stControl, WM_ServiceReload, SR_TaskEvent, index);
}

bool PostServiceMessage(std::int32_t service, std::int32_t msg, std::int32_t wParam,
                        std::int32_t lParam) {
    // Only the low byte counts: 257 is taken as 1, and -1 becomes 255. The range check must come
    // before the cast to TServiceType, so that only values below stNone are sent on.
    const std::uint8_t kind = static_cast<std::uint8_t>(service & 0xFF);
    if (kind >= stNone) return false;
    return PipeApiCall(static_cast<TServiceType>(kind), msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Server calls

bool SpamIndexNow(std::string_view account, std::int32_t& code) {
    code = APISpamIndexNow(account);
    return code >= 0;
}

bool SIPReferCall(std::string_view arg1, std::string_view arg2, std::string_view arg3) {
    std::string reply;
    // False stands for two cases, a call that failed and a reply that says no.
    if (!PipeCallIM(reply, "SIPReferCall", arg1, arg2, arg3)) return false;
    return IsTrueReply(reply);
}

bool SMSHTTP(std::string_view text, bool flag) {
    return IsTrueReply(ControlExtCall("SMSHTTP", text, flag ? "1" : "0", {}, {}));
}

std::string SOCKSCall(std::string_view arg1, std::string_view arg2, std::string_view arg3,
                      std::string_view arg4) {
    return ControlExtCall("SOCKSCall", arg1, arg2, arg3, arg4);
}

std::string SyncPush(std::string_view arg1, std::string_view arg2, std::string_view arg3,
                     std::string_view arg4) {
    return ControlExtCall("SyncPush", arg1, arg2, arg3, arg4);
}

bool ProcessUpgradeTasks(std::string_view version) {
    // The qualifier is needed: inside this namespace the plain name finds this one-argument
    // function and hides the outer one that takes the folder.
    return corvane::ProcessUpgradeTasks(version, InstallFolder());
}

bool Migration_MigrateMessages(bool single, std::string_view account, std::string_view password,
                               std::string_view third, std::string_view list) {
    // The last argument tells the hook which of the two migration calls was made: false here, true
    // for the accounts form, which also leaves the third text empty.
    return MigrationQueueHook().CallOr(false, single, account, password, third, list, false);
}

bool Migration_MigrateMessagesAccounts(bool single, std::string_view account,
                                       std::string_view password, std::string_view list) {
    return MigrationQueueHook().CallOr(false, single, account, password, std::string_view(), list,
                                       true);
}

std::int32_t Migration_Finish() {
    // The answer is -1 when no hook is set.
    return MigrationFinishHook().CallOr(-1);
}

// Splits the location at its first slash only and trims both halves: "one / In/Old" gives the
// account "one" and the folder "In/Old".
TParcelLinkRequest MakeParcelLinkRequest(std::string_view file, std::string_view location,
                                         std::int32_t expiration, bool anonymous,
                                         std::string_view params) {
    TParcelLinkRequest r;
    r.File = std::string(file.substr(0, kMaxMessageFileName));
    const std::size_t slash = location.find('/');
    // Without a slash, find returns npos and substr takes the whole text, so all of it is the
    // account and the folder is left unset.
    r.Account = Trim(location.substr(0, slash));
    if (slash != std::string_view::npos) r.Folder = Trim(location.substr(slash + 1));
    r.Expiration = expiration;
    r.Anonymous = anonymous;
    // The three optional values share one text, separated by '&' and looked up by name, so their
    // order does not matter.
    r.HeaderFile = GetOrSetUrlParam("headerfile", params, '&', false, {}, false);
    r.FooterFile = GetOrSetUrlParam("footerfile", params, '&', false, {}, false);
    r.GroupwareParams = GetOrSetUrlParam("gwparams", params, '&', false, {}, false);
    return r;
}

bool ParcelLink(std::string_view file, std::string_view location, std::int32_t expiration,
                bool anonymous, std::string_view params) {
    return ParcelLinkHook().CallOr(
        false, MakeParcelLinkRequest(file, location, expiration, anonymous, params));
}

}  // namespace ServerTriggers
}  // namespace corvane
