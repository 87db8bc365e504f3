#include "sip/SIPHosts.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/MailServerRecord.h"
#include "mail/rules/DNSChecks.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::int32_t kDnsTypeSRV = 33;
constexpr std::int32_t kDnsTypeNAPTR = 35;

struct TConnectionList {
    std::mutex Lock;
    std::vector<std::shared_ptr<TSIPConnection>> Items;
};

TConnectionList& Connections() {
    static TConnectionList list;
    return list;
}

// The first line of an answer text.
std::string_view FirstAnswerLine(std::string_view answers) {
    const std::size_t end = answers.find_first_of("\r\n");
    return answers.substr(0, end);
}

}  // namespace

bool IsOwnSIPHost(std::string_view host, std::uint16_t port) {
    const TMailServer& s = MailServer();
    if (host != s.C_System_Services_SIP_LocalAccessHost.view() &&
        host != s.C_System_Services_SIP_RemoteAccessHost.view())
        return false;
    if (port == 0) return true;
    return port == s.C_System_Services_SIP_Port ||
           static_cast<std::int32_t>(port) == s.C_System_Services_SIP_SSLPort;
}

bool IsLocalSIPHost(std::string_view host) {
    return IsOwnSIPHost(host, 0) || IsLocalServerAddress(host);
}

bool IsInLocalNet(std::string_view address) {
    if (address.empty()) return true;
    std::string ip(address);
    if (IsHostName(ip)) ip = ResolveHostName(ip);
    // Items are separated by ';'; a ',' counts as one too (the stored
    // default begins with one, which would hide its first item).
    const std::string list = MailServer().C_System_Services_SIP_LocalNet.str() + ";";
    std::size_t start = 0;
    for (std::size_t semi = list.find_first_of(";,"); semi != std::string::npos;
         start = semi + 1, semi = list.find_first_of(";,", start)) {
        const std::string item = Trim(std::string_view(list).substr(start, semi - start));
        if (!item.empty() && MatchIPMask(ip, item)) return true;
    }
    return false;
}

std::string GetLocalIPList() {
    return GetLocalIPAddresses();
}

std::string ResolveSIPHost(std::string_view host, std::string_view transport) {
    const std::string original(host);
    if (host.empty() || IsIPAddressOrMask(host)) return original;
    std::string service;
    std::string srvName;
    if (transport == "UDP") {
        service = "SIP+D2U";
        srvName = "_sip._udp.";
    } else if (transport == "TCP") {
        service = "SIP+D2T";
        srvName = "_sip._tcp.";
    } else if (transport == "TLS") {
        service = "SIPS+D2T";
        srvName = "_sips._tls.";
    }
    const std::string naptr = DnsLookupAsText(host, kDnsTypeNAPTR);
    if (!naptr.empty()) {
        // The records as the DNS gave them; the first that offers the
        // transport names the SRV name in its replacement.
        const std::size_t at = service.empty() ? std::string::npos : naptr.find(service);
        if (at == std::string::npos) return original;
        const std::string rest =
            SIPSingleBlanks(FirstAnswerLine(std::string_view(naptr).substr(at)));
        srvName = std::string(WordAt(rest, 1));
        if (srvName.empty()) return original;
    } else {
        srvName += original;
    }
    const std::string srv = DnsLookupAsText(srvName, kDnsTypeSRV);
    const std::string line = SIPSingleBlanks(TrimView(FirstAnswerLine(srv)));
    std::string target(WordAt(line, 3));
    // A target of "." says the service is not offered there.
    if (target.ends_with('.')) target.pop_back();
    if (target.empty()) return original;
    return target + ":" + std::string(WordAt(line, 2));
}

std::string ResolveSIPHostName(std::string_view host) {
    if (MailServer().C_System_Services_SIP_DNSEnabled) {
        const std::string resolved = ResolveSIPHost(host, "UDP");
        return resolved.substr(0, resolved.find(':'));
    }
    return ResolveHostName(host);
}

std::string GetSIPLocalHost(const TSIPInfo* info, std::string_view host, TSIPHostType kind,
                            std::string_view sourceIP, bool* isRelayed, bool invert) {
    const TMailServer& s = MailServer();
    std::string source(sourceIP);
    if (source.empty() && info != nullptr) source = info->RemoteAddress;
    const std::string destHost = IsHostName(host) ? ResolveSIPHostName(host) : std::string(host);
    const bool destLocal = IsInLocalNet(destHost);
    const bool sourceLocal = IsInLocalNet(source);
    if (kind == siphtSDP) {
        if (isRelayed != nullptr) *isRelayed = false;
        const TRTPProxy mode = s.C_System_Services_SIP_RTPProxy;
        const bool relayed = mode == rtpAll || (mode == rtpExternal && !(destLocal && sourceLocal));
        if (!relayed) return source;
        std::string result;
        if (destLocal)
            result = s.C_System_Services_SIP_LocalAccessHost.str();
        else if (!s.C_System_Services_SIP_RemoteAccessHost.empty())
            result = s.C_System_Services_SIP_RemoteAccessHost.str();
        else
            result = s.C_System_Services_SIP_SDPRemoteAccessHost.str();
        if (!result.empty()) {
            if (IsHostName(result)) result = ResolveHostName(result);
            if (isRelayed != nullptr) *isRelayed = true;
        }
        return result;
    }
    bool useRemote = kind == siphtDestination ? !destLocal : !sourceLocal;
    if (invert) useRemote = !useRemote;
    std::string result = useRemote ? s.C_System_Services_SIP_RemoteAccessHost.str()
                                   : s.C_System_Services_SIP_LocalAccessHost.str();
    if (result.empty()) {
        const std::string list = GetLocalIPList();
        result = list.substr(0, list.find(';'));
    }
    return result;
}

std::shared_ptr<TSIPConnection> RegisterSIPConnection(TCustomWinSocket* socket, bool useTLS) {
    auto connection = std::make_shared<TSIPConnection>();
    connection->Socket = socket;
    connection->Address = socket->GetRemoteAddress();
    connection->Port = static_cast<std::uint16_t>(socket->GetRemotePort());
    connection->UseTLS = useTLS;
    TConnectionList& list = Connections();
    std::lock_guard<std::mutex> guard(list.Lock);
    list.Items.push_back(connection);
    return connection;
}

void UnregisterSIPConnection(const std::shared_ptr<TSIPConnection>& connection) {
    if (!connection) return;
    {
        std::lock_guard<std::timed_mutex> io(connection->IOLock);
        connection->Open = false;
    }
    TConnectionList& list = Connections();
    std::lock_guard<std::mutex> guard(list.Lock);
    std::erase(list.Items, connection);
}

bool WriteSIPConnection(TSIPConnection& connection, std::string_view msg) {
    std::unique_lock<std::timed_mutex> io(connection.IOLock, std::defer_lock);
    if (!io.try_lock_for(std::chrono::milliseconds(kSIPConnectionWriteWait))) return false;
    if (!connection.Open || connection.Socket == nullptr) return false;
    std::size_t sent = 0;
    while (sent < msg.size()) {
        const std::int32_t n = connection.Socket->SendBuf(
            msg.data() + sent, static_cast<std::int32_t>(msg.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendOnSIPConnection(std::string_view msg, std::string_view host, std::uint16_t port,
                         bool useTLS) {
    std::shared_ptr<TSIPConnection> found;
    {
        TConnectionList& list = Connections();
        std::lock_guard<std::mutex> guard(list.Lock);
        for (const std::shared_ptr<TSIPConnection>& c : list.Items) {
            if (c->UseTLS == useTLS && c->Port == port && c->Address == host) {
                found = c;
                break;
            }
        }
    }
    if (!found) return false;
    try {
        return WriteSIPConnection(*found, msg);
    } catch (...) {
        return false;
    }
}

}  // namespace corvane
