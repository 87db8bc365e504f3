#include "sip/SIPServices.h"

#include <array>

#include "net/pipe/StatisticsCounters.h"

namespace corvane {

namespace {

// The largest datagram a SIP message may use.
constexpr std::int32_t kSIPDatagramSize = 65536;

// The session of one SIP connection: it ends at once, so the listener
// frees the socket.
class TSIPConnectionThread : public TServerClientThread {
  public:
    TSIPConnectionThread(TServerClientWinSocket* socket, bool tls)
        : TServerClientThread(false, socket), tls_(tls) {}

  protected:
    void ClientExecute() override {
        if (TServerClientWinSocket* socket = ClientSocket()) socket->Close();
    }

  private:
    [[maybe_unused]] bool tls_;
};

}  // namespace

TSIPServiceSeams& SIPServiceSeams() {
    static TSIPServiceSeams seams;
    return seams;
}

void StartSIPServices(TCustomWinSocket* /*udpSocket*/, bool /*firstRun*/) {}

void RunSIPHousekeeping() {}

void HandleSIPDatagram(TServerClientWinSocket* socket) {
    if (socket == nullptr) return;
    std::array<char, kSIPDatagramSize> buffer;
    const std::int32_t count = socket->ReceiveBuf(buffer.data(), kSIPDatagramSize);
    if (count <= 0) return;
    if (TStatistics* stats = SIPServiceSeams().Statistics.CallOr(nullptr))
        AddStatisticsCounter(stats->MessageOut, 1);
}

TServerClientThread* MakeSIPConnectionThread(TServerClientWinSocket* socket, bool tls) {
    return new TSIPConnectionThread(socket, tls);
}

void FillSIPStatistics(TStatistics& /*stats*/) {}

void AppendSIPSessionList(TServiceType /*service*/, bool /*history*/, std::string& /*text*/) {}

void CloseSIPItem(TServiceType /*service*/, std::int64_t /*item*/) {}

}  // namespace corvane
