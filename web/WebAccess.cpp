#include "web/WebAccess.h"

#include <optional>

#include "net/socket/SocketUtils.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AuthUnit.h"
#include "store/GroupLists.h"
#include "web/WebRequestMapping.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// The account check of one request, run at most once however many rules
// ask for it, so that one wrong password counts as one failed log-in.
struct TLoginCheck {
    TLoginCheck(std::string_view user, std::string_view password, std::string_view localAddress)
        : User(user), Password(password), LocalAddress(localAddress) {}
    std::string_view User, Password, LocalAddress;
    std::optional<bool> Passed;
    TUserSetting Setting;
    std::string Domain;

    bool Run() {
        if (!Passed) {
            Passed = !User.empty() && AuthenticateAccount(gmPASS, User, Password, {}, Setting,
                                                          Domain, LocalAddress, false, false, true);
        }
        return *Passed;
    }
};

bool LoginPasses(const TWebAccess& rule, TLoginCheck& check, bool isGroup, std::string_view group) {
    if (check.User.empty() || !check.Run()) return false;
    if (isGroup) {
        const std::string address = MainAlias(check.Setting) + "@" + check.Domain;
        const bool own = group == "[" + address + "]";
        if (!own && !IsGroupMember(address, group, true)) return false;
    }
    if (rule.AUTHUSERS) return true;
    if (rule.AUTHDOMAINADMIN) return check.Setting.Variant.User.DomainAdmin;
    if (rule.AUTHADMIN) return check.Setting.Variant.User.Admin;
    return true;
}

}  // namespace

bool DecodeBasicCredentials(std::string_view authorization, std::string& user,
                            std::string& password) {
    user.clear();
    password.clear();
    if (LowerCase(WordAt(authorization, 0, " \t")) != "basic") return false;
    const std::string decoded = Base64Decode(WordAt(authorization, 1, " \t"));
    const std::size_t colon = decoded.find(':');
    user = LowerCase(Trim(std::string_view(decoded).substr(0, colon)));
    if (colon != std::string::npos) password = Trim(std::string_view(decoded).substr(colon + 1));
    return true;
}

bool CheckWebLogin(const TWebAccess& rule, std::string_view user, std::string_view password,
                   std::string_view localAddress, bool isGroup, std::string_view group) {
    TLoginCheck check(user, password, localAddress);
    return LoginPasses(rule, check, isGroup, group);
}

TWebAccessResult CheckWebAccess(std::int32_t site, std::string_view header, std::string_view uri,
                                std::string_view remoteAddress, std::string_view localAddress) {
    TWebAccessResult result;
    std::vector<TWebAccess> rules;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        const TWebHost* host = WebSiteAt(site);
        if (host == nullptr || host->ACCESS.empty()) return result;
        rules = host->ACCESS;
    }
    std::string user, password;
    DecodeBasicCredentials(GetHeaderValue(header, "Authorization: "), user, password);
    TLoginCheck check(user, password, localAddress);
    const std::string lowerURI = LowerCase(uri);
    for (const TWebAccess& rule : rules) {
        if (!rule.URI.empty() && !MatchWildcard(lowerURI, LowerCase(rule.URI))) continue;
        if (!rule.IP.empty() && MatchIPMask(remoteAddress, rule.IP) == rule.IPNOT) continue;
        if (!rule.NAME.empty()) {
            result.CredentialsUsed = true;
            if (StartsWithBracket(rule.NAME)) {
                if (!LoginPasses(rule, check, true, rule.NAME)) continue;
            } else if (rule.NAME != user ||
                       !CheckLoginResponse(gmPASS, password, {}, rule.PASS, {})) {
                continue;
            }
        } else if (rule.AUTHDOMAINADMIN || rule.AUTHADMIN || rule.AUTHUSERS) {
            result.CredentialsUsed = true;
            if (!LoginPasses(rule, check, false, {})) continue;
        }
        result.Matched = true;
        if (rule.MODE == wimDeny) {
            if (result.CredentialsUsed)
                result.AuthRequired = true;
            else
                result.Forbidden = true;
        }
        return result;
    }
    // Nothing decided, but credential rules applied: without the right
    // credentials the request does not pass.
    if (result.CredentialsUsed) result.AuthRequired = true;
    return result;
}

}  // namespace corvane
