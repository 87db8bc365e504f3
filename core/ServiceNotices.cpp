/*
 * Sends reload requests to the server's processes, turns an anti-virus update mail into such a
 * request, and holds helpers for SMS queries, templates, number conditions, product news and
 * storage figures. Other processes are reached through SendServiceMessage, PipeApiCall and the
 * control text hook. The active update source list and the last handled file name are shared
 * between threads under one mutex. The remaining helpers do not depend on one another's state.
 */
#include "core/ServiceNotices.h"

#include "core/ServiceControl.h"

#include <filesystem>
#include <mutex>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ProductInfo.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "net/http/DownloadURL.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysRandom.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr TServiceType kReloadOrder[] = {stSMTP, stPOP3, stIM, stCalendar};

// Guards the two strings below, which are handed out by reference, so hold it as long as the
// reference is in use. It is not recursive: calling IsAcceptedSource or ActiveUpdateSources while
// holding it would deadlock.
std::mutex& ActiveUpdateMutex() {
    static std::mutex m;
    return m;
}
std::string& LastActiveUpdateFile() {
    static std::string name;
    return name;
}
std::string& ActiveUpdateSourceList() {
    static std::string list;
    return list;
}

// Letter case is ignored. An address that comes out empty matches nothing, not even another empty
// one, so an unset update address never matches an empty recipient.
bool SameBareAddress(std::string_view a, std::string_view b) {
    const std::string x = LowerCase(ExtractAddress(Trim(a), true));
    return !x.empty() && x == LowerCase(ExtractAddress(Trim(b), true));
}

bool IsAcceptedSource(std::string_view sender) {
    std::string list;
    {
        std::lock_guard<std::mutex> lock(ActiveUpdateMutex());
        list = ActiveUpdateSourceList();
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (SameBareAddress(std::string_view(list).substr(start, end - start), sender)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reload notices

void NotifyServicesReload(bool includeControl) {
    for (TServiceType s : kReloadOrder) SendServiceMessage(s, WM_ServiceReload, SR_Reload, 0);
    if (includeControl) SendServiceMessage(stControl, WM_ServiceReload, SR_Reload, 0);
}

void ReloadServicesAndCloseDB() {
    // Results are ignored, so a process that does not answer cannot keep the connections from
    // being closed. The notices must go out before the close.
    for (TServiceType s : kReloadOrder) PipeApiCall(s, WM_ServiceReload, SR_BeforePoolClose, 0);
    PipeApiCall(stControl, WM_ServiceReload, SR_BeforePoolClose, 0);
    CloseDatabaseConnections();
}

// ---------------------------------------------------------------------------
// Anti-virus active update

void SetActiveUpdateSources(std::string_view list) {
    std::lock_guard<std::mutex> lock(ActiveUpdateMutex());
    ActiveUpdateSourceList() = std::string(list);
}

std::string ActiveUpdateSources() {
    std::lock_guard<std::mutex> lock(ActiveUpdateMutex());
    return ActiveUpdateSourceList();
}

void ResetActiveUpdateState() {
    std::lock_guard<std::mutex> lock(ActiveUpdateMutex());
    LastActiveUpdateFile().clear();
}

// False means that the message was no valid notice, was handled already, or that the control call
// failed. In the last case the notice count has still been raised.
bool ProcessActiveUpdateMessage(std::string_view fileName, std::string_view recipient,
                                std::string_view sender) {
    const std::string name(fileName.substr(0, 255));
    TMailServer& s = MailServer();
    // Only a notice sent by an accepted source to the update account counts;
    // anyone can write the subject line.
    if (!s.C_AV_General_ActiveUpdate) return false;
    if (!SameBareAddress(s.C_AV_General_ActiveAddress.view(), recipient)) return false;
    // Has to stay outside the locked block below, because IsAcceptedSource takes the same mutex.
    if (!IsAcceptedSource(sender)) return false;
    {
        // Test and store share one lock, so two threads cannot both go on with the same file. Only
        // the latest name is kept: after files A, B, A the second A passes again. As the name is
        // stored before the subject is read and the control process is called, a failure there is
        // not retried for that file until another name or ResetActiveUpdateState replaces it.
        std::lock_guard<std::mutex> lock(ActiveUpdateMutex());
        if (name == LastActiveUpdateFile()) return false;
        LastActiveUpdateFile() = name;
    }
    const std::string subject = LowerCase(Trim(GetHeaderField(name, "Subject:")));
    if (subject.rfind("antivirus active update", 0) != 0) return false;
    ++s.AVUpdateNoticeCount;
    SaveSettings(true, false, "");
    const bool ok = PipeApiCall(stControl, WM_ServiceReload, SR_Reload, 0);
    WriteLog(0, ltSMTP, "SYSTEM",
             std::string("Active Update ") + (ok ? "activated" : "could not be activated"), 1);
    return ok;
}

// ---------------------------------------------------------------------------
// SMS

TControlTextCallHook& ControlTextCallHook() {
    static TControlTextCallHook hook;
    return hook;
}

// The number may bring its own parameters after a question mark: 123?a=1?b=2 without a user gives
// number=123 and, at the end, maxmsgs=1&a=1&b=2.
std::string BuildSMSQuery(std::string_view number, std::string_view text, std::string_view sender,
                          std::string_view user) {
    // One pass: CR LF to a blank, then each pair of blanks to one.
    std::string body = StrReplace(text, "\r\n", " ", ReplaceAll);
    body = StrReplace(body, "  ", " ", ReplaceAll);
    std::string num(number);
    std::string extra;
    const std::size_t q = num.find('?');
    if (q != std::string::npos) {
        extra = StrReplace(std::string_view(num).substr(q + 1), "?", "&", ReplaceAll);
        num.resize(q);
        extra = RemoveDuplicateQueryParams(extra);
    }
    // The ampersand put in front makes the search match whole parameter names, even the first:
    // maxmsgs=5 is kept, while xmaxmsgs=5 does not count.
    if (('&' + LowerCase(extra)).find("&maxmsgs=") == std::string::npos)
        extra = "maxmsgs=1&" + extra;
    if (!user.empty()) {
        extra = GetOrSetUrlParam("user", extra, '&', true, user, true);
        extra = "authenticated=1&" + extra;
    }
    return "data=" + URLEncode(body) + "&" + "number=" + URLEncode(num) + "&" +
           "sender=" + URLEncode(ExtractAddress(sender, true)) + "&" + extra;
}

bool SendSMSViaHTTP(std::string_view number, std::string_view text, std::string_view sender,
                    std::string_view user) {
    if (text.empty()) return false;
    std::string reply;
    return ControlTextCallHook().CallOr(false, reply, "SMSHTTP",
                                        BuildSMSQuery(number, text, sender, user));
}

// ---------------------------------------------------------------------------
// Small helpers

void ReplaceTemplateVariable(std::string& text, std::string_view name, std::string_view value) {
    const std::string placeholder = "%%" + std::string(name) + "%%";
    if (text.find(placeholder) == std::string::npos) return;
    // The ampersand has to be replaced first; done later, it would also change the entities made
    // by the other steps.
    std::string v = StrReplace(value, "&", "&amp;", ReplaceAll);
    v = StrReplace(v, "\"", "&quot;", ReplaceAll);
    v = StrReplace(v, "<", "&lt;", ReplaceAll);
    v = StrReplace(v, ">", "&gt;", ReplaceAll);
    text = StrReplace(text, placeholder, v, ReplaceAll);
}

// The result tells that count was 1, not that a character was removed: an empty string gives true
// as well.
bool DropSingleTrailingChar(std::string& s, std::int32_t count) {
    if (count != 1) return false;
    if (!s.empty()) s.pop_back();
    return true;
}

// Compares unsigned 32-bit numbers, so a value of -1 counts as 4294967295. A bare number means
// greater than: condition 10 holds from 11 on. An unknown operator such as <> gives false.
bool CompareNumberCondition(std::string_view condition, std::int32_t value) {
    std::string c = Trim(condition.substr(0, 255));
    std::string op;
    while (!c.empty() && (c[0] == '<' || c[0] == '>' || c[0] == '=')) {
        op += c[0];
        c.erase(0, 1);
    }
    // 64 bits leave room for the neighbouring number: >4294967295 becomes >=4294967296, which is
    // answered with false instead of wrapping to >=0.
    std::int64_t n = static_cast<std::uint32_t>(StrToNum(Trim(c), true));
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    if (op.empty()) op = '>';
    // Strict comparisons become inclusive ones on the neighbouring number.
    if (op == ">") {
        n += 1;
        op = ">=";
    } else if (op == "<") {
        n -= 1;
        op = "<=";
        // No unsigned number is below 0; without this exit, -1 would become 4294967295 and <0
        // would hold for every value.
        if (n < 0) return false;
    }
    if (op == ">=") return n <= 0xFFFFFFFFLL && v >= static_cast<std::uint32_t>(n);
    if (op == "<=") return v <= static_cast<std::uint32_t>(n);
    if (op == "=" || op == "==") return v == static_cast<std::uint32_t>(n);
    return false;
}

// Nothing is granted unless enabled is set. The bits above bit 0 are compared as one value, so 4
// and 8 together match no case. With enabled set, mode 5 (bit 0 plus 4) gives true for b alone,
// false for a and b, and d for a alone.
bool CheckDomainFeatureAccess(std::uint8_t mode, bool enabled, bool a, bool b, bool c, bool d) {
    const bool bit0 = (mode & 1) != 0;
    const std::uint8_t r = mode & 0xFE;
    if (!a && !b) return enabled;
    if (!a && b) return enabled && bit0 && (r == 0 || r == 4);
    if (a && b) return enabled && ((bit0 && (r == 0 || r == 8)) || (!bit0 && c));
    if (!bit0) return enabled;
    if (r == 0 || r == 2 || r == 8) return enabled;
    if (r == 4) return enabled && d;
    return false;
}

std::string MakeRemoteDataFileName(std::string_view folder, std::string_view name) {
    return std::string(folder) + "/remote." + GetFirstListItem(name) + "." +
           IntToHexEven(Random(65535)) + ".dat";
}

// ---------------------------------------------------------------------------
// Product news and statistics

bool FetchProductNews(std::string_view tagName, std::string& url, std::string& date,
                      std::string& content) {
    const std::string address = ProductInformation().ProductsXmlUrl;
    // Every false return leaves url, date and content untouched.
    if (address.empty()) return false;
    const std::string file = DownloadURL(address, false, {}, {}, 0, {}, nullptr, false, nullptr);
    if (file.empty()) return false;
    const std::string text = LoadFileToString(file, true);
    TXMLObject tree;
    tree.ParseXML(text);
    // The element may stand at any depth.
    std::vector<const TXMLObject*> pending{&tree};
    // Children queue up behind their parent's level, so the match nearest the root wins. The loop
    // uses an index because push_back may reallocate the vector and invalidate iterators. A match
    // beyond the first 100000 nodes is not found.
    for (std::size_t i = 0; i < pending.size() && i < 100000; ++i) {
        const TXMLObject* node = pending[i];
        if (node != &tree && node->Name == tagName) {
            url = node->GetAttribute("url");
            date = node->GetAttribute("date");
            content = node->GetValue();
            return true;
        }
        for (const auto& child : node->Children) pending.push_back(child.get());
    }
    return false;
}

TSysStatsAccountsHook& SysStatsAccountsHook() {
    static TSysStatsAccountsHook hook;
    return hook;
}

// Always returns true. Fields of a domain or account that was not asked for, or of an account not
// found, keep their initial values.
bool GetSystemStats(TSysStats& stats, std::string_view domain, std::string_view account) {
    stats = TSysStats{};
    const TMailServer& s = MailServer();
    const std::string mail(s.C_System_Storage_Dir_MailPath.view());
    TSysStatsAccounts figures;
    SysStatsAccountsHook().CallIfSet(domain.substr(0, 255), account.substr(0, 255), figures);
    std::int64_t size = 0, count = 0;
    stats.DomainCount = static_cast<std::uint32_t>(s.DomainCount);
    stats.AccountCount = figures.AllAccounts;
    GetFolderTotals(mail, size, count, false);
    stats.MailFiles = static_cast<std::uint32_t>(count);
    stats.MailBytes = size;
    stats.MailBytesAgain = size;
    stats.MailFreeBytes = GetDiskFreeSpace(mail);
    stats.MailTotalBytes = GetDiskTotalSpace(mail);
    // Cleared before each further folder so that no figure carries over from the one before.
    size = count = 0;
    GetFolderTotals(OutgoingQueuePath(), size, count, false);
    stats.QueueFiles = static_cast<std::uint32_t>(count);
    stats.QueueBytes = size;
    if (!domain.empty()) {
        size = count = 0;
        // The mail path must end with a slash, since the domain is appended directly: /mail/ and
        // x.org give /mail/x.org/.
        GetFolderTotals(mail + std::string(domain.substr(0, 255)) + "/", size, count, false);
        stats.DomainAccounts = figures.DomainAccounts;
        stats.DomainFiles = static_cast<std::uint32_t>(count);
        stats.DomainBytes = size;
    }
    // Needs no domain argument: AccountDomainBytes covers the account's own domain as reported by
    // the hook.
    if (!account.empty() && figures.AccountFound) {
        size = count = 0;
        GetFolderTotals(figures.AccountMailbox, size, count, false);
        stats.AccountFiles = static_cast<std::uint32_t>(count);
        stats.AccountBytes = size;
        size = count = 0;
        GetFolderTotals(mail + figures.AccountDomain + "/", size, count, false);
        stats.AccountDomainBytes = size;
    }
    return true;
}

}  // namespace corvane
