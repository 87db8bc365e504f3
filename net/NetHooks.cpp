#include "net/NetHooks.h"

#include <mutex>

#include "net/dns/DNSQueryCache.h"
#include "net/service/ServicesUnit.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/os/LibcapBinding.h"

namespace corvane {

void InstallNetHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitDnsQueryCacheUnit();
        KeepBindCapabilityHook().Set(&RaiseBindServiceCapability);
        InstallSocketTLSOps();
    });
}

}  // namespace corvane
