/*
 * Pushes a change of one contact item into the LDAP directory, or all of the user's contacts when
 * the user's own entry is missing there. SyncContactsToLDAP checks arguments and settings, has the
 * host setting parsed, gets a connection from OpenProtected, binds, and hands the bound handle to
 * a TContactMirror built for that call. The mirror looks for the owner entry first, because the
 * answer decides between a full export and work on the single item. It borrows the handle, which
 * SyncContactsToLDAP unbinds on every path after a successful open.
 */
#include "groupware/directory/LDAPContacts.h"

#include <sys/time.h>

#include <exception>
#include <string>

#include "core/LogUnit.h"
#include "groupware/convert/LDIFContacts.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/versit/VersitUnit.h"
#include "net/ldap/LDAPBinding.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr int kLDAPNoSuchObject = LDAP_NO_SUCH_OBJECT;  // 32
// How long one directory operation may take.
constexpr long kOperationSeconds = 60;

void LogDirectory(TLogType kind, std::string_view text) {
    WriteLog(GetThreadNumber(), kind, "SYSTEM", "Groupware LDAP contacts: " + std::string(text), 1);
}

// The number always comes first, so a log line is useful even when the loaded library has no
// ldap_err2string or gives no text. Code 32 gives "32" alone, or "32 " followed by the library's
// words.
std::string ErrorText(int code) {
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    const char* text = api.ldap_err2string != nullptr ? api.ldap_err2string(code) : nullptr;
    return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}

// The owner name: the entry's group title, else its group id.
std::string OwnerName(const TGroupSession& entry) {
    return entry.VirtualFolderID.empty() ? entry.GroupID : entry.VirtualFolderID;
}

// One call's connection and owner entry.
class TContactMirror {
  public:
    TContactMirror(LDAP* ld, std::string ownerDN, std::string ownerName, std::string sessionID)
        : api_(LDAPEntryPoints()),
          ld_(ld),
          ownerDN_(std::move(ownerDN)),
          ownerName_(std::move(ownerName)),
          sessionID_(std::move(sessionID)) {}

    // The search result code of the owner entry (LDAP_NO_SUCH_OBJECT when
    // it is missing).
    int FindOwnerEntry() {
        // "1.1" is LDAP's way of asking for no attributes: only the presence of the entry matters
        // here. It sits in a writable array because the C API takes char pointers that are not
        // const.
        char noAttributes[] = "1.1";
        char* attributes[] = {noAttributes, nullptr};
        LDAPMessage* result = nullptr;
        const int rc = api_.ldap_search_s(ld_, ownerDN_.c_str(), LDAP_SCOPE_BASE, "(objectclass=*)",
                                          attributes, 0, &result);
        // A result can come back along with an error code, so freeing depends on the pointer and
        // not on rc.
        if (result != nullptr) api_.ldap_msgfree(result);
        return rc;
    }

    // The schema of inetOrgPerson demands both cn and sn, so the one owner name fills both. On
    // failure ownerIsNew_ stays false, and later items are searched for before they are added.
    bool AddOwnerEntry() {
        TLDIFObject ldif;
        ldif.AddProperty("objectClass", "inetOrgPerson", veNone);
        ldif.AddProperty("cn", ownerName_, veNone);
        ldif.AddProperty("sn", ownerName_, veNone);
        const int rc = ApplyLDIFToLDAP(ld_, ownerDN_, ldif.FormatProperties(), true);
        if (rc != LDAP_SUCCESS) LogDirectory(ltError, "owner entry not added: " + ErrorText(rc));
        // Below an entry this call has just made there is nothing to find.
        ownerIsNew_ = rc == LDAP_SUCCESS;
        return rc == LDAP_SUCCESS;
    }

    bool ExportAllContacts() {
        std::string list = GWGetContactList(sessionID_, "0", "", "");
        THeaderIndexList header;
        // The header has to be read before the rows are split, as GetResultField uses it to find
        // the ITM_ID column.
        ReadResultHeader(list, header);
        TStringArray rows;
        SplitStringEx(list, '\n', rows, true);
        // One contact that fails does not stop the export. The others are still tried and the
        // result turns false.
        bool all = true;
        for (const std::string& row : rows) {
            if (row.empty()) continue;
            const std::string id = GetResultField(row, "ITM_ID", header);
            if (!SyncContactItem(id, lstAdd)) all = false;
        }
        return all;
    }

    // A delete needs only the uid search, so it works for items the store no longer has. For
    // lstAdd and lstModify the item is read from the store and written as a whole entry in place
    // of the old one.
    bool SyncContactItem(std::string_view itemID, std::uint8_t action) {
        if (action == lstDelete) {
            const std::string dn = FindContactEntryDN(itemID);
            if (dn.empty()) return false;
            return api_.ldap_delete_s(ld_, dn.c_str()) == LDAP_SUCCESS;
        }
        // The vCard is fetched and checked before anything is deleted. An item without a vCard or
        // formatted name therefore leaves its present entry in the directory untouched.
        const std::string vcard = GWGetvCard(sessionID_, std::string(itemID), "");
        if (vcard.empty()) return false;
        TvCard card;
        card.Parse(vcard, false, false);
        if (card.FormattedName.empty()) return false;
        // The old entry must go first: its DN may equal the new one, and then the add would be
        // refused. The delete's own result is not looked at, since the add below decides the
        // outcome.
        if (!ownerIsNew_)
            if (const std::string old = FindContactEntryDN(itemID); !old.empty())
                api_.ldap_delete_s(ld_, old.c_str());
        // An inetOrgPerson must have sn, so the formatted name stands in for a missing family
        // name.
        if (card.Name.LastName.empty()) card.Name.LastName = card.FormattedName;

        std::string dn = "cn=" + EscapeLDAPDNValue(card.FormattedName);
        for (const TvCardEmail& email : card.Emails) {
            if (email.Address.empty()) continue;
            dn += "+mail=" + EscapeLDAPDNValue(email.Address);
            break;
        }
        dn += "," + ownerDN_;
        TLDIFObject ldif;
        ldif.AddProperty("objectClass", "inetOrgPerson", veNone);
        // FindContactEntryDN depends on this uid. Names and addresses change, and with them the
        // DN, but the item id still leads to the entry.
        ldif.AddProperty("uid", itemID, veNone);
        const int rc = ApplyLDIFToLDAP(ld_, dn, ldif.FormatProperties() + VCardToLDIF(card), true);
        return rc == LDAP_SUCCESS;
    }

    // The DN of the first entry below the owner entry whose uid is ItemID;
    // '' when there is none.
    std::string FindContactEntryDN(std::string_view itemID) {
        // Escaping makes an id of "*" match only a literal star. Unescaped, it would match any
        // entry with a uid, and the caller deletes what is found.
        const std::string filter = "(uid=" + EscapeLDAPFilterValue(itemID) + ")";
        char noAttributes[] = "1.1";
        char* attributes[] = {noAttributes, nullptr};
        LDAPMessage* result = nullptr;
        const int rc = api_.ldap_search_s(ld_, ownerDN_.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                          attributes, 0, &result);
        std::string dn;
        if (rc == LDAP_SUCCESS && result != nullptr) {
            if (LDAPMessage* entry = api_.ldap_first_entry(ld_, result)) {
                // The DN text is allocated by the library and must be copied before ldap_memfree.
                // The entry itself is part of the result, so the result is freed only after the
                // last use of both.
                if (char* text = api_.ldap_get_dn(ld_, entry)) {
                    dn = text;
                    api_.ldap_memfree(text);
                }
            }
        }
        if (result != nullptr) api_.ldap_msgfree(result);
        return dn;
    }

  private:
    const TLDAPEntryPoints& api_;
    // Borrowed: the mirror has no destructor that closes it, and it must not be used after
    // SyncContactsToLDAP unbinds.
    LDAP* ld_;
    std::string ownerDN_;
    std::string ownerName_;
    std::string sessionID_;
    // True only after this object has added the owner entry itself. It saves one search per
    // contact during the first export.
    bool ownerIsNew_ = false;
};

// The connection handle with the call's time limits; nullptr when the
// library refuses.
LDAP* OpenDirectory(const TLDAPContactServer& server) {
    LDAP* ld = LDAPInit(server.Host, server.Port, server.UseSSL);
    if (ld == nullptr) return nullptr;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    timeval limit{kOperationSeconds, 0};
    api.ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    // Referrals are not followed, so the operations stay with the configured server.
    api.ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    return ld;
}

// Opens a connection that may carry the bind password: TLS by ldaps or
// StartTLS, or plain where the setting asks for it. nullptr (after a log
// line) when none may be had.
LDAP* OpenProtected(const TLDAPContactServer& server, bool hasPassword) {
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    LDAP* ld = OpenDirectory(server);
    if (ld == nullptr) {
        LogDirectory(ltError, "cannot open a connection to " + server.Host + ":" +
                                  std::to_string(server.Port));
        return nullptr;
    }
    // With ldaps the connection is already TLS, and StartTLS on top of it would be refused.
    if (server.UseSSL) return ld;
    // A library without the StartTLS entry point is treated like a server that does not support
    // it.
    const int tls = api.ldap_start_tls_s != nullptr ? api.ldap_start_tls_s(ld, nullptr, nullptr)
                                                    : LDAP_NOT_SUPPORTED;
    if (tls == LDAP_SUCCESS) return ld;
    // The handle is finished with in both cases below, so it is released before they part.
    api.ldap_unbind_s(ld);
    if (!server.PlainConfigured && hasPassword) {
        LogDirectory(ltError, "StartTLS refused by " + server.Host + ":" +
                                  std::to_string(server.Port) + " (" + ErrorText(tls) +
                                  "); a bind without TLS needs the host written as ldap://");
        return nullptr;
    }
    LogDirectory(ltError, "warning: binding to " + server.Host + ":" + std::to_string(server.Port) +
                              " without TLS (StartTLS: " + ErrorText(tls) + ")");
    // A failed StartTLS may leave the connection unusable: start again.
    ld = OpenDirectory(server);
    if (ld == nullptr)
        LogDirectory(ltError, "cannot open a connection to " + server.Host + ":" +
                                  std::to_string(server.Port));
    return ld;
}

}  // namespace

TLDAPContactServer ParseLDAPContactServer(std::string_view setting) {
    TLDAPContactServer server;
    const std::string trimmed = Trim(setting);
    server.PlainConfigured = LowerCase(trimmed).rfind("ldap://", 0) == 0;
    std::uint16_t port = 389;
    bool useSSL = false;
    std::string rest = ParseLDAPURL(trimmed, port, useSSL);
    // A path or a trailing slash after the address is not part of it.
    if (const size_t slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    std::string address;
    std::string host;
    std::uint16_t parsedPort = port;
    ParseHostPort(rest, port, address, parsedPort, host);
    server.Host = address.empty() ? host : address;
    // Only an IPv6 address still holds a colon at this point. Brackets keep its colons apart from
    // the one before a port.
    if (server.Host.find(':') != std::string::npos) server.Host = "[" + server.Host + "]";
    server.Port = parsedPort != 0 ? parsedPort : port;
    server.UseSSL = useSSL;
    return server;
}

std::string BuildOwnerDN(const TGWSessionObject& session, std::int32_t entryIndex,
                         std::string_view base) {
    if (entryIndex < 0 || static_cast<size_t>(entryIndex) >= session.GroupSessions.size())
        return {};
    const std::string owner = OwnerName(session.GroupSessions[static_cast<size_t>(entryIndex)]);
    std::string dn = "cn=" + EscapeLDAPDNValue(owner);
    // The base is already a DN, so it is appended unescaped; escaping would turn its separating
    // commas into data.
    if (!base.empty()) dn += "," + std::string(base);
    return dn;
}

bool SyncContactsToLDAP(TGWSessionObject* session, std::int32_t entryIndex, std::string_view itemID,
                        std::uint8_t flag) {
    if (session == nullptr || entryIndex < 0 ||
        static_cast<size_t>(entryIndex) >= session->GroupSessions.size())
        return false;
    // An unknown kind, such as 7, is turned away here, before the configuration is read or a
    // connection opened.
    if (flag != lstAdd && flag != lstModify && flag != lstDelete) return false;
    const TGWConfig config = GWConfig();
    // Callers test the switch too; without it nothing leaves the server.
    if (!config.CalendarLDAPActive) return false;
    if (!LoadLDAPLibrary()) return false;
    const TLDAPContactServer server = ParseLDAPContactServer(config.CalendarLDAPHost);
    if (server.Host.empty()) return false;
    const TGroupSession entry = session->GroupSessions[static_cast<size_t>(entryIndex)];

    LDAP* ld = OpenProtected(server, !config.CalendarLDAPPass.empty());
    if (ld == nullptr) return false;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    bool ok = false;
    // The handle is a plain pointer with no owner object, so exceptions are caught here to make
    // sure the unbind below runs.
    try {
        const int bound = api.ldap_bind_s(ld, config.CalendarLDAPUser.c_str(),
                                          config.CalendarLDAPPass.c_str(), LDAP_AUTH_SIMPLE);
        if (bound != LDAP_SUCCESS) {
            LogDirectory(ltError,
                         "bind as " + config.CalendarLDAPUser + " refused: " + ErrorText(bound));
        } else {
            TContactMirror mirror(ld, BuildOwnerDN(*session, entryIndex, config.CalendarLDAPBase),
                                  OwnerName(entry), entry.EntrySessionID);
            // Only the "no such object" code starts an export; other search errors take the single
            // item path. The export reads the store's present contacts, so itemID and flag are not
            // needed for it, even when the change was a delete.
            if (mirror.FindOwnerEntry() == kLDAPNoSuchObject) {
                mirror.AddOwnerEntry();
                ok = mirror.ExportAllContacts();
            } else {
                ok = mirror.SyncContactItem(itemID, flag);
            }
        }
    } catch (const std::exception& e) {
        LogDirectory(ltError, e.what());
        ok = false;
    } catch (...) {
        // A store routine that cannot answer yet, or any other fault: the
        // change is not mirrored.
        ok = false;
    }
    api.ldap_unbind_s(ld);
    return ok;
}

}  // namespace corvane
