#include "sip/SIPServices.h"

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "db/StatementLog.h"
#include "sip/SIPTransport.h"

namespace corvane {

TSIPServiceSeams& SIPServiceSeams() {
    static TSIPServiceSeams seams;
    return seams;
}

void StartSIPServices(TCustomWinSocket* udpSocket, bool /*firstRun*/) {
    const TMailServer& s = MailServer();
    if (!s.C_System_Services_SIP_Enable) return;
    // The debug log, once.
    if (s.C_System_Log_Services_SIP != ltNo && !SIPDebugLog().Ready) {
        std::string name = s.C_System_Services_SIP_DebugFile.str();
        if (name.empty()) name = "\"yyyymmdd\".log";
        const std::string folder = ResolvePath(s.C_System_Storage_Dir_LogPath.str(), "", true);
        InitDebugStruct(JoinPathIfRelative(folder + "sip/", name), &SIPDebugLog(), 0, 4);
    }
    if (udpSocket != nullptr) SetSIPUDPSocket(udpSocket);
}

void RunSIPHousekeeping() {}

void HandleSIPDatagram(TServerClientWinSocket* socket) {
    TSIPUDPServer::ReceiveDatagram(socket);
}

TServerClientThread* MakeSIPConnectionThread(TServerClientWinSocket* socket, bool tls) {
    return new TSIPTCPServerThread(socket, tls);
}

void FillSIPStatistics(TStatistics& /*stats*/) {}

void AppendSIPSessionList(TServiceType /*service*/, bool /*history*/, std::string& /*text*/) {}

void CloseSIPItem(TServiceType /*service*/, std::int64_t /*item*/) {}

}  // namespace corvane
