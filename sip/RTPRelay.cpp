#include "sip/RTPRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "core/ServiceListeners.h"
#include "db/StatementLog.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"
#include "sip/RTPDump.h"
#include "sip/SIPCalls.h"
#include "sip/SIPMessage.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"

namespace corvane {

namespace {

constexpr std::size_t kText63 = 63;
constexpr std::size_t kText127 = 127;
constexpr int kWaitMs = 5000;

std::uint32_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Template with each "%N:s" / "%N:d" replaced by argument N.
std::string FillTemplate(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 64);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 3 < format.size()) {
            std::size_t j = i + 1;
            std::size_t n = 0;
            bool digits = false;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
                n = n * 10 + static_cast<std::size_t>(format[j] - '0');
                ++j;
                digits = true;
            }
            if (digits && j + 1 < format.size() && format[j] == ':' &&
                (format[j + 1] == 's' || format[j + 1] == 'd') && n < args.size()) {
                out += args[n];
                i = j + 1;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void LogRelay(std::string_view format, const std::vector<std::string>& args) {
    if (!SIPDebugLogging()) return;
    AppendLogLine(FillTemplate(format, args) + "\r\n", &SIPDebugLog(), 0, 0);
}

std::vector<std::string> EntryLogArgs(const TRTPData& d, TDateTime t) {
    return {d.RelayIP, std::to_string(d.LocalPort),  d.TargetHost, std::to_string(d.TargetPort),
            d.CallID,  FormatDateTime("hh:nn:ss", t)};
}

TStatistics* Statistics() {
    return SIPServiceSeams().Statistics.CallOr(nullptr);
}

}  // namespace

struct TRTPRelay::TState {
    mutable std::recursive_mutex Lock;
    std::array<TRTPData, kRTPSlots> Table{};
    fd_set Set{};
    int MaxFd = -1;
    bool Changed = false;
    TSocketEvent Event;
    TRTPRelayOptions Options;
    std::function<TDateTime()> Clock = [] { return Now(); };
    std::thread Thread;
    std::atomic<bool> Started{false};
    std::atomic<bool> Stop{false};
    std::atomic<std::uint64_t> Passes{0};

    TDateTime Time() const { return Clock(); }

    // Looks up the entry of (CallID, Contact, key); -1 when none.
    int Find(std::string_view callID, std::string_view contact, std::int32_t key) const {
        for (int i = 0; i < kRTPSlots; ++i) {
            const TRTPData& d = Table[static_cast<std::size_t>(i)];
            if (d.LastActive > 0 && d.StreamKey == key && d.CallID == callID &&
                d.Contact == contact)
                return i;
        }
        return -1;
    }

    // A re-offer: a new SDP address for a known entry lets its peer latch
    // again.
    void Update(int index, std::string_view host, std::uint16_t port) {
        TRTPData& d = Table[static_cast<std::size_t>(index)];
        if (d.IsRTCP && port != 0) ++port;
        if (d.TargetPort == port && d.SDPHost == host) return;
        SetSIPText(d.TargetHost, host, kText63);
        SetSIPText(d.SDPHost, host, kText63);
        d.TargetPort = port;
        if (d.Peer >= 0) Table[static_cast<std::size_t>(d.Peer)].Latched = false;
    }

    // A UDP socket bound to the first free port of the range: exactly
    // PortCount ports from PortStart.
    int BindPort(std::uint16_t& bound) const {
        const std::int32_t start = Options.PortStart;
        for (std::int32_t i = 0; i < Options.PortCount; ++i) {
            const std::int32_t port = start + i;
            if (port <= 0 || port > 65535) break;
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            if (!Options.BindAddress.empty() &&
                ::inet_pton(AF_INET, Options.BindAddress.c_str(), &a.sin_addr) != 1) {
                ::close(fd);
                return -1;
            }
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                bound = static_cast<std::uint16_t>(port);
                return fd;
            }
            ::close(fd);
        }
        return -1;
    }

    int Add(std::string_view callID, std::string_view contact, std::int32_t mediaIndex,
            std::string_view host, std::uint16_t port, std::string_view relayIP, bool rtcp) {
        int slot = -1;
        for (int i = 0; i < kRTPSlots; ++i)
            if (Table[static_cast<std::size_t>(i)].LastActive <= 0) {
                slot = i;
                break;
            }
        if (slot < 0) return -1;
        std::uint16_t bound = 0;
        const int fd = BindPort(bound);
        if (fd < 0 || fd >= FD_SETSIZE) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        TRTPData& d = Table[static_cast<std::size_t>(slot)];
        d = TRTPData{};
        SetSIPText(d.RelayIP, relayIP, kText63);
        d.LocalPort = bound;
        SetSIPText(d.TargetHost, host, kText63);
        SetSIPText(d.SDPHost, host, kText63);
        d.TargetPort = static_cast<std::uint16_t>(rtcp && port != 0 ? port + 1 : port);
        d.IsRTCP = rtcp;
        SetSIPText(d.CallID, callID, kText127);
        SetSIPText(d.Contact, contact, kText127);
        d.StreamKey = mediaIndex + (rtcp ? kRTCPKeyOffset : 0);
        const TDateTime t = Time();
        d.LastActive = t > 0 ? t : 1e-9;
        d.StartTick = MonotonicMs();
        d.CreatedUnix = static_cast<std::int64_t>(std::time(nullptr));
        d.Socket = fd;
        LogRelay("RTP NAT Add (%0:s:%1:d -> %2:s:%3:d) %4:s %5:s", EntryLogArgs(d, t));
        if (!rtcp && Options.Record && !d.Recording) StartRecording(d);
        // The peer: the lowest other used slot of the same stream.
        for (int i = 0; i < kRTPSlots; ++i) {
            if (i == slot) continue;
            TRTPData& p = Table[static_cast<std::size_t>(i)];
            if (p.LastActive <= 0 || p.StreamKey != d.StreamKey || p.CallID != d.CallID) continue;
            d.SendSocket = p.Socket;
            p.SendSocket = d.Socket;
            d.Peer = i;
            p.Peer = slot;
            d.Latched = false;
            p.Latched = false;
            break;
        }
        Changed = true;
        Rebuild();
        return slot;
    }

    void Rebuild() {
        FD_ZERO(&Set);
        MaxFd = -1;
        for (const TRTPData& d : Table)
            if (d.LastActive > 0 && d.Socket >= 0) {
                FD_SET(d.Socket, &Set);
                if (d.Socket > MaxFd) MaxFd = d.Socket;
            }
    }

    bool Delete(std::string_view callID) {
        bool removed = false;
        const TDateTime t = Time();
        for (int i = 0; i < kRTPSlots; ++i) {
            TRTPData& d = Table[static_cast<std::size_t>(i)];
            if (d.LastActive <= 0 || d.CallID != callID) continue;
            LogRelay("RTP NAT Delete (%0:s:%1:d -> %2:s:%3:d) %4:s %5:s", EntryLogArgs(d, t));
            if (d.Recording) FinishRecording(d);
            if (d.Socket >= 0) ::close(d.Socket);
            // A peer left in another call (a forked call) must not send
            // through the closed socket.
            for (TRTPData& p : Table)
                if (p.LastActive > 0 && p.Peer == i) {
                    p.Peer = -1;
                    p.SendSocket = -1;
                }
            d = TRTPData{};
            removed = true;
            Changed = true;
        }
        if (removed) Rebuild();
        return removed;
    }

    // The datagram from Source reached slot S: accept it when it comes
    // from the party the stream belongs to, latching its port once.
    bool Accept(int s, const sockaddr_storage& source, TDateTime t) {
        TRTPData& d = Table[static_cast<std::size_t>(s)];
        if (d.Peer < 0) return false;
        TRTPData& p = Table[static_cast<std::size_t>(d.Peer)];
        const std::string address = SockAddrToIPText(&source);
        std::uint16_t port = 0;
        if (source.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&source)->sin_port);
        else if (source.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&source)->sin6_port);
        if (d.Latched) return address == d.SourceHost && port == d.SourcePort;
        // The party that sends here is the one whose SDP made the peer.
        if (address != p.SDPHost) return false;
        d.Latched = true;
        SetSIPText(d.SourceHost, address, kText63);
        d.SourcePort = port;
        SetSIPText(p.TargetHost, address, kText63);
        p.TargetPort = port;
        LogRelay(
            "RTP NAT Pair from %6:s:%7:d (%0:s:%1:d -> %2:s:%3:d) - (%4:s:%5:d -> %6:s:%7:d) "
            "%8:s %9:s",
            {d.RelayIP, std::to_string(d.LocalPort), d.TargetHost, std::to_string(d.TargetPort),
             p.RelayIP, std::to_string(p.LocalPort), p.TargetHost, std::to_string(p.TargetPort),
             p.CallID, FormatDateTime("hh:nn:ss", t)});
        return true;
    }

    void Relay(int s, std::uint8_t* buffer, TDateTime t) {
        TRTPData& d = Table[static_cast<std::size_t>(s)];
        sockaddr_storage source{};
        socklen_t len = sizeof source;
        const ssize_t n = ::recvfrom(d.Socket, buffer, kRTPBufferSize, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&source), &len);
        if (n <= 0) return;
        TStatistics* stats = Statistics();
        if (stats != nullptr) {
            AddServerIn(*stats, n);
            AddStatisticsCounter(stats->MessageFailed, 1);
        }
        if (!Accept(s, source, t)) return;
        if (d.Recording) WriteRecordingPacket(d, buffer, static_cast<std::size_t>(n));
        if (d.SendSocket >= 0 && d.TargetPort != 0) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(d.TargetPort);
            if (::inet_pton(AF_INET, d.TargetHost.c_str(), &to.sin_addr) == 1 &&
                ::sendto(d.SendSocket, buffer, static_cast<std::size_t>(n), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&to), sizeof to) > 0 &&
                stats != nullptr) {
                AddServerOut(*stats, n);
                AddStatisticsCounter(stats->FailedGL, 1);
            }
        }
        d.LastActive = t;
    }

    // A call goes when every one of its RTP entries has been silent too
    // long.
    void Sweep(TDateTime t) {
        const TDateTime limit = kRTPIdleSeconds / 86400.0;
        for (int i = 0; i < kRTPSlots; ++i) {
            const TRTPData& d = Table[static_cast<std::size_t>(i)];
            if (d.LastActive <= 0 || d.IsRTCP || t - d.LastActive <= limit) continue;
            bool allIdle = true;
            for (const TRTPData& o : Table)
                if (o.LastActive > 0 && !o.IsRTCP && o.CallID == d.CallID &&
                    t - o.LastActive <= limit)
                    allIdle = false;
            if (allIdle) {
                const std::string callID = d.CallID;
                Delete(callID);
            }
        }
    }

    void Run() {
        std::vector<std::uint8_t> buffer(kRTPBufferSize);
        const TDateTime started = Time();
        while (!Stop) {
            fd_set set;
            int maxFd = Event.ReadHandle;
            {
                std::lock_guard<std::recursive_mutex> guard(Lock);
                set = Set;
                if (MaxFd > maxFd) maxFd = MaxFd;
                Changed = false;
            }
            // The wake-up event is part of the set: a new entry, a
            // deletion or Wake ends the wait at once.
            const int eventFd = Event.ReadHandle;
            if (eventFd >= 0 && eventFd < FD_SETSIZE) FD_SET(eventFd, &set);
            timeval tv{kWaitMs / 1000, 0};
            const int ready = ::select(maxFd + 1, &set, nullptr, nullptr, &tv);
            if (Stop) break;
            if (ready > 0 && eventFd >= 0 && FD_ISSET(eventFd, &set)) Event.ResetEvent();
            {
                std::lock_guard<std::recursive_mutex> guard(Lock);
                const TDateTime t = Time();
                // A changed table makes this pass's descriptors stale.
                if (!Changed && ready > 0)
                    for (int i = 0; i < kRTPSlots; ++i) {
                        const TRTPData& d = Table[static_cast<std::size_t>(i)];
                        if (d.LastActive > 0 && d.Socket >= 0 && FD_ISSET(d.Socket, &set))
                            Relay(i, buffer.data(), t);
                    }
                if ((t - started) * 86400.0 > kRTPSweepDelaySeconds) Sweep(t);
            }
            ++Passes;
        }
    }
};

TRTPRelay::TRTPRelay() : state_(std::make_unique<TState>()) {}

TRTPRelay::~TRTPRelay() {
    if (state_->Started) {
        state_->Stop = true;
        state_->Event.SetEvent();
        if (state_->Thread.joinable()) state_->Thread.join();
    }
    std::lock_guard<std::recursive_mutex> guard(state_->Lock);
    for (const TRTPData& d : state_->Table)
        if (d.LastActive > 0) state_->Delete(std::string(d.CallID));
}

bool TRTPRelay::Start(const TRTPRelayOptions& options) {
    {
        std::lock_guard<std::recursive_mutex> guard(state_->Lock);
        state_->Options = options;
    }
    bool expected = false;
    if (state_->Started.compare_exchange_strong(expected, true))
        state_->Thread = std::thread([this] { state_->Run(); });
    return true;
}

bool TRTPRelay::Allocate(std::string_view callID, std::string_view contact, std::int32_t mediaIndex,
                         std::string_view remoteHost, std::uint16_t remotePort,
                         std::string_view relayIP, std::uint16_t& localPort) {
    bool result = false;
    try {
        std::lock_guard<std::recursive_mutex> guard(state_->Lock);
        const bool rtcp = state_->Options.RelayRTCP;
        const int found = state_->Find(callID, contact, mediaIndex);
        if (found >= 0) {
            result = true;
            state_->Update(found, remoteHost, remotePort);
            localPort = state_->Table[static_cast<std::size_t>(found)].LocalPort;
            if (rtcp) {
                const int r = state_->Find(callID, contact, mediaIndex + kRTCPKeyOffset);
                if (r >= 0) state_->Update(r, remoteHost, remotePort);
            }
        } else {
            const int slot =
                state_->Add(callID, contact, mediaIndex, remoteHost, remotePort, relayIP, false);
            if (slot >= 0) {
                localPort = state_->Table[static_cast<std::size_t>(slot)].LocalPort;
                result = true;
            }
            // The RTCP entry only beside an RTP entry: an RTCP port
            // alone is no port to write into the SDP.
            if (slot >= 0 && rtcp)
                state_->Add(callID, contact, mediaIndex, remoteHost, remotePort, relayIP, true);
        }
    } catch (...) {
        result = false;
    }
    if (result) {
        if (remotePort == 0) localPort = 0;
        state_->Event.SetEvent();
    }
    return result;
}

bool TRTPRelay::Delete(std::string_view callID) {
    bool removed = false;
    try {
        std::lock_guard<std::recursive_mutex> guard(state_->Lock);
        removed = state_->Delete(callID);
    } catch (...) {
        removed = false;
    }
    if (removed) state_->Event.SetEvent();
    return removed;
}

void TRTPRelay::SetClock(std::function<TDateTime()> clock) {
    std::lock_guard<std::recursive_mutex> guard(state_->Lock);
    state_->Clock = std::move(clock);
}

void TRTPRelay::Wake() {
    state_->Event.SetEvent();
}

std::uint64_t TRTPRelay::Passes() const {
    return state_->Passes;
}

int TRTPRelay::UsedSlots() const {
    std::lock_guard<std::recursive_mutex> guard(state_->Lock);
    int n = 0;
    for (const TRTPData& d : state_->Table)
        if (d.LastActive > 0) ++n;
    return n;
}

TRTPData TRTPRelay::Slot(int index) const {
    std::lock_guard<std::recursive_mutex> guard(state_->Lock);
    if (index < 0 || index >= kRTPSlots) return {};
    TRTPData d = state_->Table[static_cast<std::size_t>(index)];
    d.DumpFile = nullptr;
    return d;
}

TRTPRelay& RTPRelay() {
    // Lives until the process ends, as its thread does.
    static TRTPRelay* relay = new TRTPRelay();
    return *relay;
}

std::string SIPRelayBindAddress() {
    std::string addresses = Trim(MailServer().Config.C_System_Services_BindIPAddress.view());
    if (addresses.empty()) addresses = "*";
    std::string certificate;
    ReadServiceBindings("SIP", addresses, certificate);
    const std::vector<std::string> items = SplitListItems(addresses);
    if (items.size() != 1) return {};
    const std::string address = Trim(items.front().substr(0, items.front().find('|')));
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? address : std::string();
}

bool StartRTPRelay() {
    const TMailServer& s = MailServer();
    TRTPRelayOptions o;
    o.BindAddress = SIPRelayBindAddress();
    o.PortStart = s.C_System_Services_SIP_RTPStart != 0 ? s.C_System_Services_SIP_RTPStart : 10000;
    o.PortCount = s.C_System_Services_SIP_RTPMax != 0 ? s.C_System_Services_SIP_RTPMax : 64;
    o.RelayRTCP = s.C_System_Services_SIP_RTCP;
    o.Record = s.C_System_Services_SIP_RTPDump;
    return RTPRelay().Start(o);
}

bool AllocateRTPRelay(std::string_view callID, std::string_view contact, std::int32_t mediaIndex,
                      std::string_view remoteHost, std::uint16_t remotePort,
                      std::string_view relayIP, std::uint16_t& localPort) {
    return RTPRelay().Allocate(callID, contact, mediaIndex, remoteHost, remotePort, relayIP,
                               localPort);
}

bool DeleteRTPRelay(std::string_view callID) {
    return RTPRelay().Delete(callID);
}

void InstallRTPRelaySeam() {
    SIPProxySeams().StartRTPRelay.Set([] { StartRTPRelay(); });
}

}  // namespace corvane
