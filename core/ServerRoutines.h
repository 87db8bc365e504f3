// Small routines shared by many components of the server: list and name
// normalisation, a message-file joiner, the server's host name and greeting
// title, change-log lines, rule-condition tokens and their evaluation, time
// and date parsing, a query-string builder and the script runner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/service/ServiceTable.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Texts and lists

// The part of List before its first ';' (the whole text when there is none).
std::string GetFirstListItem(std::string_view list);

// List unchanged unless it holds a ',' or a blank; then every ',' becomes
// ';' and, unless KeepSpaces, every blank is removed: "a, b" -> "a;b", with
// KeepSpaces "a; b". Used on host names, server lists and address lists.
std::string NormalizeAddressList(std::string_view list, bool keepSpaces);

// Each ';'-item of List with its blanks replaced by '_', the items joined
// with ';' (no trailing ';'); at most 255 characters.
std::string NormalizeListItems(std::string_view list);

// Name lower-cased, blanks replaced by '_', double quotes removed: a lookup
// key for names.
std::string NormalizeNameKey(std::string_view name);

// A file name made from any text (an address): every character other than
// '.', a digit, '@' or an ASCII letter becomes '%' and its code in
// upper-case hexadecimal ("%20" for a blank); then ".tmp" is appended.
std::string EscapeTempFileName(std::string_view text);

// The items of the ';'-list List that apply to Key: a plain item is taken
// as it is; an item Name=Value gives its Value when Name and Key share an
// item (ListsIntersect over ';'). Joined with ';', no trailing one.
std::string SelectListItemsForKey(std::string_view list, std::string_view key);

// Whether the ';'-lists A and B, compared in lower case, share an item
// (empty items never match). With AllowGroups an item of B written as
// [name] also matches an item of A that belongs to the pattern group name
// (through the installed pattern-group matcher; none installed: no match).
bool MatchItemLists(std::string_view listA, std::string_view listB, bool allowGroups);

// The pattern-group test used by MatchItemLists: whether Value (an address,
// host name or IP address) belongs to the group GroupName (given without
// its brackets). Installed by the rules code.
using TPatternGroupMatcherHook = THook<bool(std::string_view value, std::string_view groupName)>;
TPatternGroupMatcherHook& PatternGroupMatcherHook();
// The installed matcher's answer for Value and GroupName (without
// brackets); false when none is installed.
bool MatchPatternGroupName(std::string_view value, std::string_view groupName);

// True when S names a pattern group: '[' first, ']' last and an ASCII
// letter after the '[' ("[Trusted]"; not "[1.2.3.4]" or "[]").
bool IsPatternGroupRef(std::string_view s);

// Reduces a multi-line SMTP reply to its last line: while Reply holds a LF,
// is at least 4 characters long and its fourth character is '-', everything
// up to and including its first LF is deleted.
void KeepLastReplyLine(std::string& reply);

// Whether the extension of Name (from its last '.') begins with ".htm",
// letter case as written.
bool IsHTMLFileName(std::string_view name);

// Appends Name, "=", the URL-encoded Value and "&" to Query.
void AddQueryParam(std::string& query, std::string_view name, std::string_view value);

// ---------------------------------------------------------------------------
// Files

// Appends the whole content of Source to the existing file Dest in 64 KiB
// blocks. False, with an ltError line, when Dest cannot be opened for
// writing ("Can not open file %s for writing"), when Source cannot be opened
// for reading ("Can not open file %s for reading"), or when a read or write
// fails on the way ("Error by joining message to be placed into outgoing
// queue"; Dest then holds what was written).
bool JoinMessageFiles(std::string_view dest, std::string_view source);

// From Counter up, the first name Prefix + Counter in decimal ('0'-padded
// to 5 digits) that does not exist in Folder; Counter ends at that number.
std::string NextNumberedFileName(std::string_view folder, std::string_view prefix,
                                 std::int32_t& counter);

// ---------------------------------------------------------------------------
// Server identity

// The first ';'-item of C_System_Services_BindIPAddress, trimmed, or
// "localhost" when that is empty.
std::string GetServerHostName();

// The machine's host name as RefreshHostName last read it; the first call
// reads it when no read came before. '' when it could not be read.
std::string MachineHostName();
// Reads the machine's host name again into the value MachineHostName
// gives; a name that cannot be read gives ''. Safe from any thread.
void RefreshHostName();

// The server title for greetings and Received headers: the title of the
// per-address title list (entries 1 on) whose key is exactly LocalAddress,
// cut to 127 characters, when LocalAddress is not empty and there is one;
// else the server title.
std::string GetServerBanner(std::string_view localAddress);

// ---------------------------------------------------------------------------
// Change log

// When C_Accounts_Global_Accounts_MaintenanceLog is set, writes Who + " " +
// Action + " " + What, trimmed, to the maintenance log (source "SYSTEM",
// level 1). An empty Who stands for "System", an empty Action for "created"
// (Created) or "updated".
void LogObjectChange(std::string_view who, std::string_view action, std::string_view what,
                     bool created = false);

// ---------------------------------------------------------------------------
// Connections

// The bandwidth limit for a peer: 0 (no limit) when Limit is 0; Limit when
// RemoteAddress is empty (no socket); 0 when the address matches
// C_Mail_Security_Relay_IPList or a line of config/relay.dat; else Limit.
std::uint32_t GetPeerBandwidthLimit(std::uint32_t limit, std::string_view remoteAddress);

// The domain CheckDNSWorking asks for MX records (at most 255 characters);
// "gmail.com" until set.
std::string DNSCheckDomain();
void SetDNSCheckDomain(std::string_view domain);

// The MX lookup of DNSCheckDomain; InstallCoreHooks installs the DNS
// client's DnsCheckMX, which asks the servers of the process's DNS
// properties. True when the lookup succeeded with no error code and at
// least one answer.
using TDNSCheckHook = THook<bool(std::string_view domain)>;
TDNSCheckHook& DNSCheckHook();
// Whether DNS answers: DNSCheckHook for DNSCheckDomain; false without it.
bool CheckDNSWorking();

// ---------------------------------------------------------------------------
// Database

// The database layer's routines for the calls below; installed with the
// database routine table (InstallDBRoutineTable of the store).
struct TDatabaseRoutines {
    // Closes every pooled connection.
    std::function<void()> CloseAllConnections;
    // The schema upgrade with the connection string and the caller's value.
    std::function<bool(std::string_view connection, std::int32_t context)> UpgradeSchema;
    // Releases the routine table again.
    std::function<void()> Release;
};
using TDatabaseRoutinesHook = THook<TDatabaseRoutines()>;
TDatabaseRoutinesHook& DatabaseRoutinesHook();

// When the database layer is loaded, closes its pooled connections inside
// the database gate; true when that ran.
bool CloseDatabaseConnections();

// The schema upgrade of the account database: false for an empty
// Connection; otherwise the layer is loaded when needed, the upgrade runs
// inside the database gate, and a layer loaded only for this call is
// released again. The upgrade's result.
bool UpgradeAccountDatabase(std::int32_t context, std::string_view connection);

// Logs "Starting service <name>" when a service went from stopped to
// running, "Stopping service <name>" for the reverse, as a change by Who.
void LogServiceStartStop(bool wasRunning, bool isRunning, TServiceType service,
                         std::string_view who);

// ---------------------------------------------------------------------------
// Rule conditions

// Appends to Token: "&" (IsAnd) or "|" when AddOperator, OpenCount '(' , the
// character of code 1 (Value) or 0, and CloseCount ')'.
void MakeConditionToken(bool value, bool isAnd, std::int32_t openCount, std::string& token,
                        bool addOperator, std::int32_t closeCount);

// The value of a token expression: operators apply strictly from left to
// right with equal precedence ("a & b | c" is "(a & b) | c"), parentheses
// group, a character other than '&', '|', '(' and ')' is true unless its
// code is 0. An empty expression is false; so is one nested deeper than
// kMaxConditionDepth.
bool EvaluateConditionExpression(std::string_view expression);
constexpr std::int32_t kMaxConditionDepth = 256;

// ---------------------------------------------------------------------------
// Time

// Time as "hh:nn"; "00:00" when it cannot be formatted.
std::string FormatTimeHHNN(TDateTime time);

// The time of day of "hh:nn" or "hh.nn" (minutes 0 without a separator; an
// empty part counts 0); 0 when the parts are no numbers or form no time of
// day.
TDateTime ParseTimeHHNN(std::string_view text);

// The file date (Unix seconds of the local time) of an IMAP date-time such
// as "17-Jul-1996 02:44:25 -0700" (the zone is not applied); the current
// time when a part does not read.
std::int32_t ParseIMAPDateTime(std::string_view text);

// ---------------------------------------------------------------------------
// Scripts

// Runs the installation's scripts/php.sh with Script as its one argument
// and hands its standard output back in Output; true when it ran and ended
// with exit code 0. Both are quoted for the shell; a Script holding '|' is
// refused (false), since the command runner would cut the line there.
bool RunPHPScript(std::string_view script, std::string& output);

}  // namespace corvane
