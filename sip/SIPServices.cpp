#include "sip/SIPServices.h"

#include <map>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SessionRegistry.h"
#include "db/StatementLog.h"
#include "net/socket/SocketUtils.h"
#include "platform/codec/CRC32.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPTransport.h"

namespace corvane {

namespace {

// The media dump folder when none is set.
constexpr std::string_view kSIPRTPDumpDefault = "logs/sip/rtpdump/";

// "Name <address>" trimmed (the name may be empty).
std::string NamedAddress(std::string_view name, std::string_view address) {
    return Trim(std::string(name) + " " + ExtractAddress(address, false));
}

}  // namespace

TSIPServiceSeams& SIPServiceSeams() {
    static TSIPServiceSeams seams;
    return seams;
}

void StartSIPServices(TCustomWinSocket* udpSocket, bool /*firstRun*/) {
    TMailServer& s = MailServer();
    if (!s.C_System_Services_SIP_Enable) return;
    TSIPProxySeams& seams = SIPProxySeams();
    if (s.C_System_Services_SIP_RTPDumpPath.empty())
        s.C_System_Services_SIP_RTPDumpPath = kSIPRTPDumpDefault;
    // The debug log, once.
    if (s.C_System_Log_Services_SIP != ltNo && !SIPDebugLog().Ready) {
        std::string name = s.C_System_Services_SIP_DebugFile.str();
        if (name.empty()) name = "\"yyyymmdd\".log";
        const std::string folder = ResolvePath(s.C_System_Storage_Dir_LogPath.str(), "", true);
        InitDebugStruct(JoinPathIfRelative(folder + "sip/", name), &SIPDebugLog(), 0, 4);
    }
    if (s.C_System_Services_SIP_RTPProxy != rtpNone) seams.StartRTPRelay.CallIfSet();
    // The location service and the call list live for the whole process.
    SIPLocationService();
    SIPCallList();
    seams.LoadSIPRules.CallIfSet();
    if (udpSocket != nullptr) SetSIPUDPSocket(udpSocket);
    if (SIPPrimaryNodeHost().empty()) seams.LoadGateways.CallIfSet(true);
}

std::string SIPClusterPrimaryHost() {
    const std::string primary = ClusterPrimaryNode();
    if (primary.empty()) return {};
    std::string address, host;
    std::uint16_t port = 0;
    ParseHostPort(primary, 0, address, port, host);
    if (host.empty()) host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    if (host.empty()) return {};
    return host + ":" + std::to_string(MailServer().C_System_Services_SIP_Port);
}

void RunSIPHousekeeping() {
    SIPLocationService().ExpireBindings();
    SIPProxySeams().RefreshGatewayRegistrations.CallIfSet();
    SIPCallList().ExpireCalls();
    SIPProxySeams().DialerHousekeeping.CallIfSet();
}

void HandleSIPDatagram(TServerClientWinSocket* socket) {
    TSIPUDPServer::ReceiveDatagram(socket);
}

void QueueSIPDatagram(TServerClientWinSocket* socket) {
    TSIPUDPServer::QueueDatagram(socket);
}

void StopSIPDatagramWorkers() {
    TSIPUDPServer::StopWorkers();
}

TServerClientThread* MakeSIPConnectionThread(TServerClientWinSocket* socket, bool tls) {
    return new TSIPTCPServerThread(socket, tls);
}

void FillSIPStatistics(TStatistics& stats) {
    TSIPLocationService& locations = SIPLocationService();
    TSIPCallsObject& calls = SIPCallList();
    stats.Server = static_cast<std::uint32_t>(locations.Count());
    stats.ServerConns = static_cast<std::uint32_t>(locations.TotalCreated());
    stats.ServerPeak = static_cast<std::uint32_t>(locations.Peak());
    const auto current = static_cast<std::uint32_t>(calls.Count());
    const auto peak = static_cast<std::uint32_t>(calls.PeakCalls());
    stats.Client = current;
    stats.FailedVirus = current;
    stats.ClientPeak = peak;
    stats.FailedCF = peak;
    stats.FailedStaticFilter = static_cast<std::uint32_t>(calls.TotalCalls());
}

void AppendSIPSessionList(TServiceType service, bool history, std::string& text) {
    if (history || !MailServer().C_System_Services_SIP_Enable) return;
    TSessionArray records;
    const auto blank = [service] {
        TSession record{};
        record.Service = service;
        record.IsServer = true;
        return record;
    };
    if (service == stSIPCall) {
        std::map<std::string, TSIPCall> calls;
        for (TSIPCall& call : SIPCallList().Snapshot()) calls.emplace(call.CallID, std::move(call));
        for (const auto& [id, call] : calls) {
            TSession record = blank();
            record.Id = CalcStringCRC32(id);
            record.Handle = record.Id;
            record.Start = call.Start;
            record.IP = id;
            record.Info =
                Trim(NamedAddress(call.CallerName, call.Caller) + " " +
                     NamedAddress(call.CalleeName, call.CalleeAddress) + " " + call.GatewayName);
            records.push_back(record);
        }
    } else if (service == stSIP) {
        std::map<std::string, TSession> locations;
        SIPLocationService().ForEachLocation([&](const TSIPLocation& location) {
            TSession record = blank();
            record.Id = static_cast<std::uint32_t>(location.SessionNumber);
            record.Handle = static_cast<std::uint32_t>(location.Id);
            record.Start = location.Created;
            if (!location.Bindings.empty()) record.IP = location.Bindings.front().SourceAddress;
            std::string info = location.Key;
            if (!location.PhoneAliases.empty()) info += " (" + location.PhoneAliases + ")";
            record.Info = info;
            locations.emplace(location.Key, record);
        });
        for (const auto& [key, record] : locations) records.push_back(record);
    } else {
        return;
    }
    text += CopySessionArray(records);
}

void CloseSIPItem(TServiceType service, std::int64_t item) {
    if (service == stSIP && item > 0 && item <= INT32_MAX)
        SIPLocationService().UnregisterLocation(static_cast<std::int32_t>(item));
    else if (service == stSIPCall && item >= 0 && item <= UINT32_MAX)
        SIPCallList().CloseCallSession(static_cast<std::uint32_t>(item));
}

}  // namespace corvane
