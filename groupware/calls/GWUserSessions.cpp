#include "groupware/calls/GWUserSessions.h"

#include <cstring>
#include <exception>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWLogin.h"
#include "groupware/store/GWSessionFolders.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

std::string OpenGroupwareSession(std::string_view email, std::string_view password,
                                 std::string_view clientText, TAuthenticationType method,
                                 std::string_view challenge,
                                 const TCalendarConnection* connection) {
    TGWLoginIdentity identity;
    const TGWFolderWriter atOnce;
    if (!CheckGroupwareLogin(email, password, method, challenge, connection != nullptr,
                             GWLoginPeerAddress(connection), atOnce, identity))
        return {};
    auto session = std::make_shared<TGWSessionObject>();
    // Filled before it enters the table: no other call sees it half made.
    const TDateTime now = Now();
    session->SessionID = NewSessionKey();
    session->LoginTime = now;
    session->LastAccess = now;
    session->ThreadNumber = GetThreadNumber();
    session->ClientInfo = std::string(clientText.substr(0, 255));
    session->Expiration = 1.0 / 6.0;
    session->GroupwareAccess = identity.GroupwareAccess;
    session->Anonymous = identity.Anonymous;
    session->SuperUser = identity.SuperUser;
    session->DefaultFoldersChecked = false;
    InitSessionOwner(*session, identity.OwnerID, identity.Email, identity.Account);
    if (!AddGWSessionObject(session)) return {};
    return session->SessionID;
}

void InitSessionOwner(TGWSessionObject& session, std::string_view ownerID, std::string_view email,
                      const TUserSetting& account) {
    session.OwnerID = std::string(ownerID);
    session.Account = account;
    session.Email = std::string(email);
    session.Administrator = !session.Anonymous && account.Variant.User.Admin != 0;
    session.GroupSessions.clear();
    session.Holidays.clear();
    session.LastError = 0;
}

std::string GWLoginUser(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                        const std::string& arg4, TCalendarConnection* connection) {
    try {
        // A password crosses the network only inside TLS.
        if (IsPlainRemoteConnection(connection)) return {};
        TAuthenticationType method;
        std::string challenge;
        ParseLoginUserMethod(arg4, method, challenge);
        return OpenGroupwareSession(arg1, arg2, arg3, method, challenge, connection);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAuthenticate(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4,
                           TCalendarConnection* connection) {
    try {
        TAuthenticationType method;
        std::string challenge;
        ParseAuthenticateMethod(arg4, method, challenge);
        if (connection) {
            // A connection's challenge answers one login: a response seen
            // on the wire cannot be played again.
            challenge = connection->Challenge;
            connection->Challenge.clear();
        }
        if (challenge.empty()) return {};
        return OpenGroupwareSession(arg1, arg2, arg3, method, challenge, connection);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAuthenticateChallenge(TCalendarConnection* connection) {
    try {
        // A connection keeps the challenge for its next authenticate call.
        std::string challenge = NewChallenge();
        if (connection) connection->Challenge = challenge;
        return challenge;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWUserLoggedOn(const std::string& arg1) {
    return GetGWSessionObject(arg1) != nullptr;
}

bool GWSubstituteUser(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        call->LastError = 2;
        if (!call->SuperUser) return false;
        TUserSetting account;
        if (!FindAccount(arg2, account)) return false;
        call->Account = account;
        call->SuperUser = false;
        std::string ownerID = GetOwnerID(arg2, false);
        if (ownerID.empty()) CreateOwner(arg2, SessionFolderWriter(*call), ownerID);
        InitSessionOwner(*call, ownerID, arg2, account);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWLogoutUser(const std::string& arg1) {
    try {
        const TGWSessionRef session = GetGWSessionObject(arg1);
        if (!session) return false;
        RemoveGWSessionObject(session->SessionID);
        TGWSessionCall call(session);
        call->GroupSessions.clear();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWCreateUser(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        call->LastError = 2;
        if (!call->SuperUser) return {};
        const std::string address = LowerCase(arg2);
        std::string ownerID = GetOwnerID(address, false);
        if (!ownerID.empty()) return ownerID;
        call->LastError = 4;
        ownerID = NewUniqueID();
        const std::string groupID = NewUniqueID();
        const std::string owner = FormatGWStatement(
            "LOGINCREATEOWNER", {EscapeGWText(ownerID), EscapeGWText(address), "8", "16"});
        const std::string group =
            FormatGWStatement("LOGINCREATEGROUP", {EscapeGWText(groupID), EscapeGWText(ownerID),
                                                   EscapeGWText(address), EscapeGWText(address)});
        if (owner.empty() || group.empty()) return {};
        TGWTransaction tx(*call);
        ExecOrQueueSQL(*call, owner, false);
        ExecOrQueueSQL(*call, group, false);
        CreateDefaultFolders(SessionFolderWriter(*call), groupID);
        if (tx.End()) return ownerID;
        // A login of the address may have made its owner meanwhile.
        return GetOwnerID(address, false);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWLock(const std::string& arg1) {
    try {
        // A level of the session's transaction that spans calls: the
        // session's lock is held only while each call runs.
        TGWSessionCall call(arg1);
        if (!call) return false;
        call->Transactions.BeginLevel();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWUnlock(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        if (call->Transactions.Depth == 0) return true;
        return GWEndTransaction(*call, false);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
