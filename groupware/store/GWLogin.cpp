/*
 * Decides who a groupware login is and creates the database rows a first login needs.
 * CheckGroupwareLogin tries the anonymous name, then the super user, then the mail accounts, and
 * fills the identity only once a check has passed. For a mail account without an owner ID,
 * CreateOwner writes the owner, its group and the default folders. The two parsers split a method
 * text into the method and challenge that the check takes.
 */
#include "groupware/store/GWLogin.h"

#include <cstring>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// An empty result means no owner or a failed statement alike. Lower-casing here matches
// CreateOwner, which stores the address in lower case.
std::string OwnerIDOf(std::string_view address) {
    const std::string sql = FormatGWStatement("OWNERID", {EscapeGWText(LowerCase(address))});
    if (sql.empty()) return {};
    std::string text = GWSelectToText(sql);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return {};
    const std::vector<std::string> rows = SplitResultRows(text);
    return rows.empty() ? std::string() : Trim(GetResultField(rows[0], "own_id", columns));
}

std::string Cut255(std::string_view text) {
    return std::string(text.substr(0, 255));
}

}  // namespace

std::string GetOwnerID(std::string_view email, bool followAlias) {
    std::string id = OwnerIDOf(email);
    if (!id.empty() || !followAlias) return id;
    TUserSetting account;
    if (!FindAccount(email, account)) return id;
    std::string primary;
    GetAccountAddress(account, primary);
    // When the primary address equals the email, the lookup above has already failed for it, so a
    // second one is spared.
    if (LowerCase(primary) != LowerCase(email)) id = OwnerIDOf(primary);
    return id;
}

bool CreateOwnerGroup(const TGWFolderWriter& writer, std::string_view ownerID,
                      std::string_view email) {
    const std::string groupID = NewUniqueID();
    const std::string address = EscapeGWText(email);
    const std::string sql = FormatGWStatement(
        "LOGINCREATEGROUP", {EscapeGWText(groupID), EscapeGWText(ownerID), address, address});
    if (sql.empty() || !GWExecSQL(sql)) return false;
    CreateDefaultFolders(writer, groupID);
    return true;
}

bool CreateOwner(std::string_view email, const TGWFolderWriter& writer, std::string& ownerID) {
    const std::string address = LowerCase(email);
    {
        // One thread of this process at a time; another process that wins
        // the race is caught by the unique index on the address.
        TGlobalLockGuard lock(tlStandard);
        ownerID = OwnerIDOf(address);
        // Another thread may have created the owner since the caller looked; the group is then
        // left to that thread.
        if (!ownerID.empty()) return true;
        ownerID = NewUniqueID();
        const std::string sql = FormatGWStatement(
            "LOGINCREATEOWNER", {EscapeGWText(ownerID), EscapeGWText(address), "8", "16"});
        if (sql.empty() || !GWExecSQL(sql)) {
            // Tells a lost race from a real failure: an ID found now belongs to the other
            // process's row, and the group is left to that process.
            ownerID = OwnerIDOf(address);
            return !ownerID.empty();
        }
    }
    // The group and its folders are written outside the lock: the writer
    // may be a session's, whose lock comes before the standard lock.
    if (CreateOwnerGroup(writer, ownerID, address)) return true;
    ownerID.clear();
    return false;
}

// Checks the response against the configured super password. Methods not listed are refused, so a
// new one stays refused until it is added here.
bool CheckGWSuperUserResponse(TAuthenticationType method, std::string_view response,
                              std::string_view challenge) {
    switch (method) {
        case gmPASS:
        case gmMD5:
        case gmCRAMMD5:
        case gmSHA1:
            return CheckLoginResponse(method, response, challenge,
                                      MailServer().C_GW_SuperPass.view(), {});
        default:
            return false;
    }
}

bool CheckGroupwareLogin(std::string_view email, std::string_view password,
                         TAuthenticationType method, std::string_view challenge, bool isRemote,
                         std::string_view peerAddress, const TGWFolderWriter& writer,
                         TGWLoginIdentity& identity) {
    // Reset first, so a refused login leaves nothing of an earlier one in a reused object. The
    // memset requires that Account stay plain data without owning members.
    identity = TGWLoginIdentity();
    std::memset(static_cast<void*>(&identity.Account), 0, sizeof identity.Account);
    if (MailServer().C_GW_General_Disable) return false;
    // An empty name counts as anonymous. That path returns before the password and account checks
    // and leaves OwnerID empty.
    if (email.empty()) email = kGWAnonymous;
    if (email == kGWAnonymous) {
        identity.Email = std::string(kGWAnonymous);
        identity.Anonymous = true;
        identity.GroupwareAccess = true;
        return true;
    }
    const std::string superUser(MailServer().C_GW_SuperUser.view());
    // The name is compared exactly, and an empty setting turns this login off. A wrong password
    // ends here; a mail account of the same name is not tried.
    if (!superUser.empty() && email == superUser) {
        if (!CheckGWSuperUserResponse(method, password, challenge)) return false;
        identity.Email = superUser;
        identity.SuperUser = true;
        identity.GroupwareAccess = true;
        identity.Account.Variant.User.Admin = 1;
        return true;
    }
    TUserSetting account;
    std::string domain;
    if (!AuthenticateAccount(method, email, password, challenge, account, domain, {}, false, true,
                             true, nullptr, peerAddress))
        return false;
    if (!ValidateAccountAccess(account, catOther, domain, peerAddress)) return false;
    const std::string address = LowerCase(MainAlias(account) + "@" + domain);
    std::string ownerID = GetOwnerID(address, false);
    if (ownerID.empty() && !CreateOwner(address, writer, ownerID)) return false;
    // A refusal for catOther above ends any account login; one for catGW stops only remote
    // callers, while a local one gets in with GroupwareAccess false.
    const bool access = ValidateAccountAccess(account, catGW, domain, peerAddress);
    if (isRemote && !access) return false;
    identity.Email = address;
    identity.OwnerID = std::move(ownerID);
    identity.Account = account;
    identity.GroupwareAccess = access;
    return true;
}

std::string GWLoginPeerAddress(const TCalendarConnection* connection) {
    return connection ? connection->Name : std::string(kGWLocalPeer);
}

bool IsPlainRemoteConnection(const TCalendarConnection* connection) {
    return connection && !connection->Secure && !IsLoopbackHost(connection->Name);
}

// Takes the first two fields, trimmed and cut to 255 bytes, and drops the rest: "M | c1 | x" gives
// "M" and "c1". An empty name means gmPASS.
void ParseLoginUserMethod(std::string_view text, TAuthenticationType& method,
                          std::string& challenge) {
    const std::size_t bar = text.find('|');
    const std::string name = Cut255(Trim(text.substr(0, bar)));
    std::string_view rest =
        bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    rest = rest.substr(0, rest.find('|'));
    challenge = Cut255(Trim(rest));
    method = name.empty() ? gmPASS : StrToAuthenticationType(name);
}

// Unlike ParseLoginUserMethod it neither trims nor cuts, and the challenge keeps later bars:
// "M|a|b" gives "a|b". An empty name means gmCRAMMD5.
void ParseAuthenticateMethod(std::string_view text, TAuthenticationType& method,
                             std::string& challenge) {
    const std::size_t bar = text.find('|');
    const std::string_view name = text.substr(0, bar);
    challenge = bar == std::string_view::npos ? std::string() : std::string(text.substr(bar + 1));
    method = name.empty() ? gmCRAMMD5 : StrToAuthenticationType(name);
}

}  // namespace corvane
