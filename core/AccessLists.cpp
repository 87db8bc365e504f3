/*
 * Decides whether a client address is named by a list, admitted to a service or allowed to log in.
 * The checks meet in MatchAddressList, which tries the items of a text first and then the lines of
 * an optional file. CheckServiceAccess takes list and mode from the settings record and turns the
 * match into a verdict, and CheckIPLoginRestriction sends an account's line down the same path as
 * an allow list. CheckDomainShield stands alone and is also a step in matching name items.
 */
#include "core/AccessLists.h"

#include <vector>

#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A name item: the domain-shield test (shielding on), then the host name
// resolved to its first IPv4 address.
bool MatchNameItem(std::string_view address, std::string_view item, bool shield) {
    std::string name(item);
    if (shield) {
        if (const std::size_t at = name.find('@'); at != std::string::npos) {
            name.erase(0, at + 1);
            if (name.empty()) return false;
        }
        // The hook is asked first, so domainshield.dat is read only for local domains. A miss here
        // is not final: the name is still resolved.
        if (LocalDomainHook().CallOr(false, std::string_view(name)) &&
            CheckDomainShield(name, address))
            return true;
    }
    const std::string resolved = ResolveHostName(name);
    return !resolved.empty() && resolved == UnmapIPv4Address(address);
}

bool MatchListItems(std::string_view address, std::string_view list, bool shield) {
    for (const std::string& item : SplitListItems(list)) {
        // Addresses and masks are picked out first, so they never reach the group matcher or the
        // resolver.
        if (IsIPAddressOrMask(item)) {
            if (MatchIPMask(address, item)) return true;
        } else if (IsPatternGroupRef(item)) {
            // Drops the brackets: "[Trusted]" has 9 characters, and substr(1, 7) gives "Trusted".
            if (MatchPatternGroupName(address, std::string_view(item).substr(1, item.size() - 2)))
                return true;
        } else if (MatchNameItem(address, item, shield)) {
            return true;
        }
    }
    return false;
}

struct TServiceList {
    // True when the list names the admitted addresses, false when it names the refused ones.
    bool AllowList;
    std::string List;
};

// Any nonzero mode makes an allow list, zero a deny list. The text is copied, so the result does
// not refer to the settings record.
TServiceList ServiceList(TServiceType service, std::string_view customList) {
    const TMailServer& s = MailServer();
    switch (service) {
        case stSMTP:
            return {s.Config.C_System_Services_SMTP_AccessMode != 0,
                    std::string(s.Config.C_System_Services_SMTP_IPList.view())};
        case stPOP3:
            return {s.Config.C_System_Services_POP3_Accessmode != 0,
                    std::string(s.Config.C_System_Services_POP3_IPList.view())};
        case stControl:
            return {s.Config.C_System_Services_Control_AccessMode != 0,
                    std::string(s.Config.C_System_Services_Control_IPList.view())};
        case stIM:
            return {s.C_System_Services_IM_AccessMode != 0,
                    std::string(s.C_System_Services_IM_IPList.view())};
        case stCalendar:
            return {s.C_System_Services_GW_AccessMode != 0,
                    std::string(s.C_System_Services_GW_IPList.view())};
        case stSocks:
            return {s.C_System_Services_Socks_IPGrant != 0,
                    std::string(s.C_System_Services_Socks_IPList.view())};
        case stIMAP:
            return {s.C_System_Services_IMAP_Accessmode != 0,
                    std::string(s.C_System_Services_IMAP_IPList.view())};
        case stFTP:
            return {s.C_System_Services_FTP_AccessMode != 0,
                    std::string(s.C_System_Services_FTP_IPList.view())};
        case stSIP:
            return {s.C_System_Services_SIP_Grant != 0,
                    std::string(s.C_System_Services_SIP_List.view())};
        // The caller's list is an allow list, so an empty one admits nobody.
        case stNone:
            return {true, std::string(customList)};
        // An empty deny list names no address, so CheckServiceAccess admits everyone. customList
        // is not used here.
        default:
            return {false, {}};
    }
}

}  // namespace

// The one hook instance, built on first use, so it can be installed during static initialisation
// too.
TLocalDomainHook& LocalDomainHook() {
    static TLocalDomainHook hook;
    return hook;
}

bool MatchAddressList(std::string_view address, std::string_view list, std::string_view fileName) {
    if (address.empty()) return false;
    // Read once, so the text and every file line are judged under the same setting.
    const bool shield = MailServer().C_Mail_Security_Protection_DomainIPShield != 0;
    if (MatchListItems(address, list, shield)) return true;
    if (fileName.empty()) return false;
    for (const std::string& line : ReadConfigLines(fileName))
        if (MatchListItems(address, line, shield)) return true;
    return false;
}

bool CheckServiceAccess(std::string_view address, TServiceType service,
                        std::string_view customList) {
    const TServiceList s = ServiceList(service, customList);
    const bool listed = MatchAddressList(address, s.List);
    return s.AllowList ? listed : !listed;
}

bool CheckDomainShield(std::string_view domain, std::string_view address) {
    std::string key, value;
    for (const std::string& line : ReadConfigLines(ConfigFolder() + "domainshield.dat")) {
        if (!SplitConfigLine(line, key, value) || !SameText(key, domain)) continue;
        for (const std::string& item : SplitListItems(value))
            if (MatchIPMask(address, item)) return true;
        // The first line for the domain decides; later lines with the same key are not looked at.
        return false;
    }
    return false;
}

bool CheckIPLoginRestriction(std::string_view account, std::string_view address) {
    std::string key, value;
    for (const std::string& line : ReadConfigLines(ConfigFolder() + "iplogin.dat")) {
        if (!SplitConfigLine(line, key, value) || !SameText(key, account)) continue;
        // The first line for the account decides. A line with an empty list admits no address,
        // unlike a missing line, which leaves the account unrestricted.
        return CheckServiceAccess(address, stNone, value);
    }
    return true;
}

}  // namespace corvane
