#include "groupware/directory/DirectoryConnection.h"

#include "core/LogUnit.h"
#include "platform/text/StringUnit.h"
#include "store/AuthUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kStartTLSScheme = "ldap+tls://";

}  // namespace

TDirectoryServer ParseDirectoryServerText(std::string_view server) {
    TDirectoryServer out;
    std::string text = Trim(server);
    if (LowerCase(text.substr(0, kStartTLSScheme.size())) == kStartTLSScheme) {
        out.StartTLS = true;
        text.erase(0, kStartTLSScheme.size());
    }
    ParseDirectoryServer(text, out.Host, out.Port, out.UseSSL);
    if (out.UseSSL) out.StartTLS = false;
    return out;
}

bool IsPlainRemoteBind(const TDirectoryServer& server, std::string_view password) {
    return !password.empty() && !server.Host.empty() && !server.UseSSL && !server.StartTLS &&
           !IsLoopbackHost(server.Host);
}

bool TDirectoryConnection::Open(std::string_view server, std::string_view bindDN,
                                std::string_view password) {
    Close();
    if (!LoadLDAPLibrary()) return false;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    if (!api.ldap_bind_s || !api.ldap_unbind_s) return false;
    const TDirectoryServer target = ParseDirectoryServerText(server);
    if (target.Host.empty()) return false;
    ld_ = LDAPInit(target.Host, target.Port, target.UseSSL);
    if (!ld_) return false;
    if (target.StartTLS) {
        using TStartTLS = int (*)(LDAP*, LDAPControl**, LDAPControl**);
        auto startTLS =
            reinterpret_cast<TStartTLS>(GetProcAddress(LDAPLibraryHandle(), "ldap_start_tls_s"));
        if (!startTLS || startTLS(ld_, nullptr, nullptr) != LDAP_SUCCESS) {
            WriteLog(0, ltError, "SYSTEM",
                     "LDAP: StartTLS refused by " + target.Host + ", no bind made", 1);
            Close();
            return false;
        }
    } else if (IsPlainRemoteBind(target, password)) {
        WriteLog(0, ltError, "SYSTEM",
                 "LDAP warning: the bind password goes to " + target.Host +
                     " without TLS (use ldaps:// or ldap+tls://)",
                 1);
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
    ld_ = nullptr;
}

std::int32_t TDirectoryConnection::Delete(std::string_view dn) {
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    if (!ld_) return LDAP_PARAM_ERROR;
    if (!api.ldap_delete_s) return LDAP_NOT_SUPPORTED;
    const std::string text(dn);
    return api.ldap_delete_s(ld_, text.c_str());
}

}  // namespace corvane
