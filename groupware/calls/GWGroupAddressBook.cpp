// The group address book: a contacts folder of a group, flagged FdrGAL,
// that holds one contact per user account among the group's users and one
// distribution list per account group among them, kept up to date by the
// call syncgroupuserscontacts.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "groupware/convert/ContactVersit.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWLogin.h"
#include "groupware/versit/VersitTypes.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// One member of the run: a person under its bare lower-case address, an
// account group under "[" + its address + "]".
struct TGroupUserSync {
    std::string Member;  // the address, without brackets
    std::string ItemID;  // the group's list contact in the folder
    bool Found = false;  // a person contact with the address exists
    bool IsGroup = false;
};
using TGroupUserMap = std::map<std::string, TGroupUserSync>;

void AddMember(TGroupUserMap& members, const std::string& address, bool group) {
    if (address.empty()) return;
    const std::string key = group ? "[" + address + "]" : address;
    if (members.count(key)) return;
    TGroupUserSync& m = members[key];
    m.Member = address;
    m.IsGroup = group;
}

// The local member accounts of a member text, bare and lower-cased, in
// their order, each once.
std::vector<std::string> LocalMembers(const std::string& text) {
    std::vector<std::string> lines, out;
    ScanMemberText(text, &lines, {}, false);
    for (const std::string& line : lines) {
        const std::string address =
            LowerCase(ExtractAddress(Trim(line.substr(0, line.find(';'))), true));
        if (address.empty() || !IsLocalDomain(address, false)) continue;
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    return out;
}

void CollectGroupMembers(const std::string& groupID, const std::string& extraGroup,
                         TGroupUserMap& members) {
    std::string rows = GWSelectToText(FormatGWStatement("GROUPUSER", {EscapeGWText(groupID)}));
    std::vector<std::string> columns;
    if (!ReadResultHeader(rows, columns)) return;
    const std::vector<std::string> list = SplitResultRows(rows);
    if (list.empty()) return;
    std::string text;
    for (const std::string& row : list) {
        const std::string grantee = Trim(GetResultField(row, "frtemail", columns));
        if (grantee.empty()) continue;
        text += grantee + ";";
        const std::string lower = LowerCase(grantee);
        if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']' &&
            lower.find('@') != std::string::npos)
            AddMember(members, lower.substr(1, lower.size() - 2), true);
    }
    if (!Trim(extraGroup).empty()) {
        const std::string group = LowerCase(Trim(extraGroup));
        AddMember(members, group, true);
        text += "[" + group + "];";
    }
    for (const std::string& address : LocalMembers(text)) AddMember(members, address, false);
}

// The id of the group's address-book folder, made when there is none.
std::string AddressBookFolder(const std::string& sessionID, std::string folderID) {
    if (!folderID.empty()) return folderID;
    std::string rows = GWGetFolderList(sessionID, "FdrGAL");
    std::vector<std::string> columns;
    if (ReadResultHeader(rows, columns))
        for (const std::string& row : SplitResultRows(rows))
            if (Trim(GetResultField(row, "fdrgal", columns)) == "1")
                return Trim(GetResultField(row, "fdr_id", columns));
    GWAddFolder(sessionID, "Contacts", GWConstant("CONTACTCLASSCONTACT"), "FdrGAL=1");
    return "Contacts";
}

// A value of a hand-built card: escaped as a versit text value.
std::string CardValue(std::string_view value) {
    return EscapedVersitText(value, vf8bit);
}

// The display name of a group account: the name text after its first ";"
// (else the text before it, else the first alias), its first ASCII letter
// upper-cased.
std::string GroupDisplayName(const TUserSetting& account) {
    const std::string name(account.NameComment.view());
    const size_t semicolon = name.find(';');
    std::string display =
        semicolon == std::string::npos ? std::string() : Trim(name.substr(semicolon + 1));
    if (display.empty()) display = Trim(name.substr(0, semicolon));
    if (display.empty()) display = MainAlias(account);
    if (!display.empty() && display[0] >= 'a' && display[0] <= 'z')
        display[0] = static_cast<char>(display[0] - 'a' + 'A');
    return display;
}

void WriteGroupList(const std::string& folderSession, const TGroupUserSync& member,
                    const TUserSetting& account) {
    std::vector<std::string> addresses;
    std::string lines;
    for (const std::string& address : LocalMembers("[" + member.Member + "]")) {
        TUserSetting person;
        if (!FindAccount(address, person)) continue;
        addresses.push_back(address);
        lines += "member;cn=" + QuoteAttributeValue(AccountFullName(person)) +
                 ":mailto:" + address + "\r\n";
    }
    if (!member.ItemID.empty() && SameListMembers(addresses, folderSession, member.ItemID)) return;
    const std::string card = "begin:vcard\r\nkind:group\r\nuid:" + CardValue(member.Member) +
                             "\r\nfn:" + CardValue(GroupDisplayName(account)) + "\r\n" + lines +
                             "end:vcard\r\n";
    GWAddvCard(folderSession, card, member.ItemID, ";SETUID");
}

void WritePerson(TGWSessionObject& session, const std::string& sessionID,
                 const std::string& folderSession, const std::string& address,
                 const TUserSetting& account) {
    std::string last, first;
    SplitAccountName(account, last, first);
    std::string owner = GetOwnerID(address, false);
    if (owner.empty()) owner = GWCreateUser(sessionID, address);
    // The contact belongs to the member; the session's own identity comes
    // back when the run ends, on every path.
    session.OwnerID = owner;
    const std::string card = "begin:vcard\r\nfn:" + CardValue(AccountFullName(account)) +
                             "\r\nn:" + CardValue(last) + ";" + CardValue(first) +
                             "\r\nemail:" + CardValue(address) +
                             "\r\nimpp:xmpp:" + CardValue(address) + "\r\nend:vcard\r\n";
    GWAddvCard(folderSession, card, {}, {});
}

// Restores the session's owner id when it goes.
class TOwnerRestore {
  public:
    explicit TOwnerRestore(TGWSessionObject& session)
        : session_(session), owner_(session.OwnerID) {}
    ~TOwnerRestore() { session_.OwnerID = owner_; }
    TOwnerRestore(const TOwnerRestore&) = delete;
    TOwnerRestore& operator=(const TOwnerRestore&) = delete;

  private:
    TGWSessionObject& session_;
    std::string owner_;
};

}  // namespace

bool GWSyncGroupUsersContacts(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    try {
        // The session stays locked for the whole run, so no other call of
        // it sees the owner ids the member contacts are written with.
        TGWSessionCall call(arg1);
        if (!call) return false;
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        const std::string groupID = s.GroupSessions[index].GroupID;
        s.LastError = 2;
        if (s.Anonymous) return false;

        TGroupUserMap members;
        CollectGroupMembers(groupID, arg2, members);
        const std::string folderID = AddressBookFolder(arg1, Trim(arg3));
        const std::string folderSession = GWOpenFolder(arg1, folderID);
        if (folderSession.empty()) return true;

        // Person contacts of local addresses that are no members go.
        std::string persons = GWGetContactDetailList(
            folderSession, "ItmClass='" + EscapeGWText(GWConstant("CONTACTCLASSCONTACT")) + "'",
            "LctEmail1", {});
        std::vector<std::string> columns;
        if (ReadResultHeader(persons, columns))
            for (const std::string& row : SplitResultRows(persons)) {
                const std::string email = LowerCase(
                    ExtractAddress(Trim(GetResultField(row, "lctemail1", columns)), true));
                if (email.empty() || !IsLocalDomain(email, false)) continue;
                const auto member = members.find(email);
                if (member != members.end())
                    member->second.Found = true;
                else
                    GWDeleteContact(folderSession, Trim(GetResultField(row, "itm_id", columns)),
                                    false, {});
            }
        // Lists of account groups that are no members go.
        std::string lists = GWGetContactList(
            folderSession, "ItmClass='" + EscapeGWText(GWConstant("CONTACTCLASSLIST")) + "'",
            "ItmUID", {});
        if (ReadResultHeader(lists, columns))
            for (const std::string& row : SplitResultRows(lists)) {
                const std::string uid = LowerCase(Trim(GetResultField(row, "itmuid", columns)));
                if (uid.empty()) continue;
                const std::string id = Trim(GetResultField(row, "itm_id", columns));
                const auto member = members.find("[" + uid + "]");
                if (member != members.end())
                    member->second.ItemID = id;
                else
                    GWDeleteContact(folderSession, id, false, {});
            }

        const TOwnerRestore restore(s);
        for (const auto& [key, member] : members) {
            TUserSetting account;
            const bool exists = FindAccount(member.Member, account);
            if (member.IsGroup && exists &&
                (account.Kind == aaMailingList || account.Kind == aaGroup)) {
                WriteGroupList(folderSession, member, account);
                continue;
            }
            if (!exists || member.Found) continue;
            if (member.IsGroup && members.count(member.Member)) continue;  // written as a person
            WritePerson(s, arg1, folderSession, member.Member, account);
        }
        GWCloseFolder(folderSession);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
