#include "core/NetSettings.h"

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "net/dns/DNSQueryCache.h"
#include "net/dns/DNSQueryUnit.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

void ApplySocketSettings(const TMailServer& settings) {
    SetDefaultSocketTimeout(
        SocketTimeoutFromSetting(settings.C_System_Adv_Protocols_SessionTimeOut));
    SetIPv6Enabled(settings.C_System_Adv_Ext_EnableIPv6 != 0);
}

void ApplyTLSSettings(const TMailServer& settings, std::string_view configFolder) {
    SetSSLCipherList(settings.C_System_Adv_Ext_SSLCipherList.view());
    const std::int32_t server = settings.C_System_Adv_Ext_SSLServerMethod;
    const std::int32_t client = settings.C_System_Adv_Ext_SSLClientMethod;
    if (server > 0 && IsKnownSSLMethod(server - 1))
        SetDefaultListenerMethod(static_cast<TSSLMethod>(server - 1));
    if (client > 0 && IsKnownSSLMethod(client - 1))
        SetDefaultClientMethod(static_cast<TSSLMethod>(client - 1));
    SetCertificateBaseFolder(configFolder);
    SetCAFileName("ca.pem");
    SetCAFolderName("_certs/");
}

void ApplyDnsSettings(const TMailServer& settings) {
    // As a plain function pointer, so that the installed log can be told.
    const TDnsLogProc log = settings.C_System_Log_DNS != 0 ? &LogDnsQuery : nullptr;
    DnsLogHook().Set(log);
    if (settings.C_System_Adv_Protocols_DNSCacheLimit > 0)
        SetDnsCacheLimit(settings.C_System_Adv_Protocols_DNSCacheLimit);
    // The settings load has given both their defaults already; a record
    // that has not been through it still gets a working resolver.
    const std::int32_t timeOut = settings.Config.C_System_Adv_Protocols_DNSTimeout != 0
                                     ? settings.Config.C_System_Adv_Protocols_DNSTimeout
                                     : 3;
    const std::int32_t retry = settings.C_System_Adv_Protocols_DNSRetry != 0
                                   ? settings.C_System_Adv_Protocols_DNSRetry
                                   : 1;
    SetDnsQuerySettings(settings.Config.C_Mail_SMTP_General_DNSServer.view(), timeOut, retry,
                        settings.C_System_Adv_Protocols_DNSCache != 0);
}

}  // namespace corvane
