// Service notices and small server helpers: telling the service processes
// to reload their configuration, the anti-virus engine's update notice, SMS
// through the Control service's HTTP gateway, template placeholders, the
// numeric conditions of rules, the access-mode decision of the anti-spam
// settings, names of remote-account data files, the product news check and
// the system statistics record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "net/service/ServiceTable.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Reload notices

// Sends the configuration-update message (1280, 0, 0) to stSMTP, stPOP3,
// stIM and stCalendar, in this order, waiting for each; then to stControl
// when IncludeControl.
void NotifyServicesReload(bool includeControl);

// Asks stSMTP, stPOP3, stIM, stCalendar and stControl, in this order, to
// reload before the pooled connections close (1280, 257, 0), then closes
// the pooled database connections. Used after a configuration upgrade.
void ReloadServicesAndCloseDB();

// (PipeApiCall, the numbered call these notices use, is in core/ServiceControl.)

// ---------------------------------------------------------------------------
// Anti-virus active update

// The senders whose update notices are accepted: a ';'-list of addresses
// (compared bare, without regard to letter case). Empty accepts none.
void SetActiveUpdateSources(std::string_view list);
std::string ActiveUpdateSources();

// Handles an anti-virus update notice delivered locally. Acts only when
// C_AV_General_ActiveUpdate is on, Recipient (bare) is the update account
// C_AV_General_ActiveAddress, Sender (bare) is one of the accepted sources,
// the message's Subject begins with "Antivirus Active Update" (letter case
// ignored) and FileName is not the file handled last by this process. Then
// the active-update counter of the settings grows by one, the settings are
// saved, Control is asked to reload (1280, 0, 0) and "Active Update
// activated" or "Active Update could not be activated" is logged. The
// result is whether the reload request went through; false when it did
// not act.
bool ProcessActiveUpdateMessage(std::string_view fileName, std::string_view recipient,
                                std::string_view sender);
// Forgets the file handled last (tests).
void ResetActiveUpdateState();

// ---------------------------------------------------------------------------
// SMS through the HTTP gateway

// The Control service's text call (pipe code 4106): Function with one
// argument, the reply in Reply; false when the call failed. InstallCoreHooks
// installs the pipe client's PipeCallControl.
using TControlTextCallHook =
    THook<bool(std::string& reply, std::string_view function, std::string_view argument)>;
TControlTextCallHook& ControlTextCallHook();

// The query that SendSMSViaHTTP hands to the gateway: "data=" + the
// URL-encoded Text (CR LF made one blank, then each pair of blanks one
// blank) + "&number=" + the URL-encoded number (Number before '?') +
// "&sender=" + the URL-encoded bare Sender + "&" + the extra parameters
// (Number after '?', further '?' read as '&', repeated names removed;
// "maxmsgs=1&" in front when it has none; with a User the user parameter
// set to it and "authenticated=1&" in front).
std::string BuildSMSQuery(std::string_view number, std::string_view text, std::string_view sender,
                          std::string_view user);
// Sends an SMS through the Control service's gateway call "SMSHTTP" with
// the query of BuildSMSQuery. False for an empty Text or when the call
// failed.
bool SendSMSViaHTTP(std::string_view number, std::string_view text, std::string_view sender,
                    std::string_view user);

// ---------------------------------------------------------------------------
// Small helpers

// Replaces every "%%" + Name + "%%" in Text by Value with '&', '"', '<' and
// '>' escaped ("&amp;" first); left to right, a replacement is not searched
// again. Text is unchanged when it holds no placeholder.
void ReplaceTemplateVariable(std::string& text, std::string_view name, std::string_view value);

// True when Count is 1; then the last character of S is removed.
bool DropSingleTrailingChar(std::string& s, std::int32_t count);

// Whether Value meets Condition: an optional operator ("<", "<=", "=",
// "==", ">", ">="; none means '>') and a number (one that does not read
// counts 0). Compared as unsigned 32-bit numbers.
bool CompareNumberCondition(std::string_view condition, std::int32_t value);

// The access-mode decision of the anti-spam settings of domains: Mode is
// the access-mode byte (bit 0 and the value R of the other bits), Enabled
// the engine's switch.
bool CheckDomainFeatureAccess(std::uint8_t mode, bool enabled, bool a, bool b, bool c, bool d);

// Folder + "/remote." + the first ';'-item of Name + "." + a random number
// below 65,535 in upper-case hexadecimal (even digit count) + ".dat".
std::string MakeRemoteDataFileName(std::string_view folder, std::string_view name);

// ---------------------------------------------------------------------------
// Product news and statistics

// Downloads the product-news document (ProductsXMLUrl of the product
// information), and finds the element TagName: Url and Date get its "url"
// and "date" attributes, Content its text. False when the download failed
// or there is no such element.
bool FetchProductNews(std::string_view tagName, std::string& url, std::string& date,
                      std::string& content);

// The account figures GetSystemStats cannot see from this layer: the
// number of accounts of all domains, of Domain (when not empty), and the
// mailbox folder and domain of Account (when not empty; false when it is
// not found). Installed by the store's hook installer (InstallStoreHooks).
struct TSysStatsAccounts {
    std::uint32_t AllAccounts = 0;
    std::uint32_t DomainAccounts = 0;
    bool AccountFound = false;
    std::string AccountMailbox;  // folder of the account's mailbox
    std::string AccountDomain;
};
using TSysStatsAccountsHook =
    THook<void(std::string_view domain, std::string_view account, TSysStatsAccounts& figures)>;
TSysStatsAccountsHook& SysStatsAccountsHook();

// Clears Stats and fills it: the server-wide fields, the domain fields when
// Domain is not empty (the mail store + Domain + "/"), the account fields
// when Account is not empty and found. True.
bool GetSystemStats(TSysStats& stats, std::string_view domain, std::string_view account);

}  // namespace corvane
