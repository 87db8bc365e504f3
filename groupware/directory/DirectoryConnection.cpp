/*
 * Keeps one LDAP handle in ld_ from connection to unbind. Open drops any earlier handle, takes the
 * transport from the parsed server text and leaves ld_ set only when the bind succeeded; its
 * failing paths end with ld_ null. Delete works on that handle, so it needs a successful Open
 * first.
 */
#include "groupware/directory/DirectoryConnection.h"

#include "core/LogUnit.h"
#include "groupware/directory/LDAPContacts.h"
#include "store/AuthUnit.h"

namespace corvane {

namespace {

void LogConnection(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", "LDAP: " + std::string(text), 1);
}

}  // namespace

bool TDirectoryConnection::Open(std::string_view server, std::string_view bindDN,
                                std::string_view password) {
    Close();
    if (!LoadLDAPLibrary()) return false;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    // Checked before anything is connected, because Close could not release a handle without the
    // unbind call.
    if (!api.ldap_bind_s || !api.ldap_unbind_s) return false;
    const TLDAPContactServer target = ParseLDAPContactServer(server);
    if (target.Host.empty()) return false;
    const std::string where = target.Host + ":" + std::to_string(target.Port);
    ld_ = LDAPInit(target.Host, target.Port, target.UseSSL);
    if (!ld_) return false;
    std::string bareHost = target.Host;
    // Only the loopback test sees the host without its brackets: "[::1]" is compared as "::1",
    // while LDAPInit and the log text keep target.Host.
    if (bareHost.size() > 2 && bareHost.front() == '[')
        bareHost = bareHost.substr(1, bareHost.size() - 2);
    if (!target.UseSSL && !IsLoopbackHost(bareHost)) {
        const int tls =
            api.ldap_start_tls_s ? api.ldap_start_tls_s(ld_, nullptr, nullptr) : LDAP_NOT_SUPPORTED;
        if (tls != LDAP_SUCCESS) {
            Close();
            if (!password.empty() && !target.PlainConfigured) {
                LogConnection("StartTLS refused by " + where +
                              "; a bind without TLS needs the host written as ldap://");
                return false;
            }
            if (!password.empty()) LogConnection("warning: binding to " + where + " without TLS");
            // A failed StartTLS may leave the connection unusable: start again.
            ld_ = LDAPInit(target.Host, target.Port, false);
            if (!ld_) return false;
        }
    }
    const std::string dn(bindDN);
    const std::string pw(password);
    if (api.ldap_bind_s(ld_, dn.c_str(), pw.c_str(), LDAP_AUTH_SIMPLE) != LDAP_SUCCESS) {
        Close();
        return false;
    }
    return true;
}

void TDirectoryConnection::Close() {
    if (!ld_) return;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    if (api.ldap_unbind_s) api.ldap_unbind_s(ld_);
    // Reset so that a second Close, from Open or the destructor, finds nothing to unbind.
    ld_ = nullptr;
}

std::int32_t TDirectoryConnection::Delete(std::string_view dn) {
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    // No handle means that Open has not succeeded or Close has run.
    if (!ld_) return LDAP_PARAM_ERROR;
    if (!api.ldap_delete_s) return LDAP_NOT_SUPPORTED;
    const std::string text(dn);
    return api.ldap_delete_s(ld_, text.c_str());
}

}  // namespace corvane
