// The media relay against a plain receive-and-send forwarding loop: 32
// two-party streams on loopback, each burst one 172-byte RTP datagram per
// stream (packets per second), and one datagram at a time through one
// stream (the time per datagram: the relay's added latency against the
// direct send and the plain loop). The relay runs with and without call
// recording. Modes: 0 direct (no forwarder), 1 plain loop, 2 relay,
// 3 relay with recording.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "sip/RTPRelay.h"
#include "testsupport/UdpReceiver.h"

namespace corvane {
namespace {

// Sends datagrams from sender sockets to receiver sockets, either straight or through a forwarder,
// and waits for their arrival. Streams builds the sockets and the forwarder that the mode asks
// for, and reduces the modes to one table of ports to send to. The two benchmarks therefore run
// the same loop in every mode: send to SendTo[i], then wait on Receivers[i]. Index i means the
// same stream in all the tables, and a failed set-up must be noticed before the first send.
constexpr int kStreams = 32;
constexpr std::size_t kPacket = 172;

// The result of the send is not looked at: a datagram that never left shows up as a timeout in
// ReceiveOne.
void SendTo(int fd, std::uint16_t port, const char* data, std::size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Waits at most 2 seconds, so a lost datagram ends the benchmark with an error instead of hanging
// it.
bool ReceiveOne(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    char buf[4096];
    return ::recv(fd, buf, sizeof buf, 0) > 0;
}

// The anchor: one thread, select() over the forwarding sockets, each
// datagram passed on to its stream's receiver.
class PlainLoop {
  public:
    // The thread starts last, because Run reads the sockets and descriptors without a lock; they
    // must be complete by then and stay unchanged afterwards.
    PlainLoop(const std::vector<std::uint16_t>& targets) : targets_(targets) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            sockets_.push_back(std::make_unique<testing::UdpReceiver>());
            fds_.push_back(sockets_.back()->Fd());
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainLoop() {
        // Run sees the flag once its select returns, after 100 ms at the latest when nothing
        // arrives. The join must come before the members go, as the thread still uses them.
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port(std::size_t i) const { return sockets_[i]->Port(); }

  private:
    void Run() {
        char buf[4096];
        while (!stop_) {
            // select overwrites the set with the ready descriptors and may change the timeout, so
            // both are made anew on every pass.
            fd_set set;
            FD_ZERO(&set);
            int maxFd = -1;
            for (const int fd : fds_) {
                FD_SET(fd, &set);
                maxFd = std::max(maxFd, fd);
            }
            timeval tv{0, 100000};
            // Zero is the timeout and a negative value an error; both lead back to the test of
            // stop_.
            if (::select(maxFd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!FD_ISSET(fds_[i], &set)) continue;
                // One datagram is taken per ready socket and pass; further ones make the next
                // select return at once. MSG_DONTWAIT keeps one socket without data from holding
                // up all the streams.
                const ssize_t n = ::recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) SendTo(fds_[i], targets_[i], buf, static_cast<std::size_t>(n));
            }
        }
    }
    std::vector<std::uint16_t> targets_;
    std::vector<std::unique_ptr<testing::UdpReceiver>> sockets_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Senders and receivers of the streams, and where senders send to.
struct Streams {
    std::vector<std::unique_ptr<testing::UdpReceiver>> SenderSockets, ReceiverSockets;
    // Plain descriptors of the sockets above, valid only as long as those objects live.
    std::vector<int> Senders, Receivers;
    // Inside this struct the name SendTo means this table and hides the free function of that
    // name.
    std::vector<std::uint16_t> SenderPorts, ReceiverPorts, SendTo;
    std::unique_ptr<PlainLoop> Loop;
    std::unique_ptr<TRTPRelay> Relay;
    std::string DumpFolder;

    // On failure error is filled and SendTo stays shorter than kStreams, so callers must test
    // error before they index it.
    explicit Streams(int mode, std::string& error) {
        for (int i = 0; i < kStreams; ++i) {
            SenderSockets.push_back(std::make_unique<testing::UdpReceiver>());
            Senders.push_back(SenderSockets.back()->Fd());
            SenderPorts.push_back(SenderSockets.back()->Port());
            ReceiverSockets.push_back(std::make_unique<testing::UdpReceiver>());
            Receivers.push_back(ReceiverSockets.back()->Fd());
            ReceiverPorts.push_back(ReceiverSockets.back()->Port());
        }
        if (mode == 0) {
            SendTo = ReceiverPorts;
        } else if (mode == 1) {
            Loop = std::make_unique<PlainLoop>(ReceiverPorts);
            for (int i = 0; i < kStreams; ++i) SendTo.push_back(Loop->Port(i));
        } else {
            TRTPRelayOptions o;
            o.PortStart = 41000;
            // Each call allocates two ports, 64 for the 32 streams, which leaves 200 of the 264
            // spare.
            o.PortCount = 2 * kStreams + 200;  // room for ports taken by others
            o.Record = mode == 3;
            if (o.Record) {
                DumpFolder = std::filesystem::temp_directory_path() /
                             ("rtprelay-bench-" + std::to_string(::getpid()));
                // This is a setting of the whole process, and it is in place before the relay
                // starts.
                MailServer().C_System_Services_SIP_RTPDumpPath = DumpFolder + "/";
            }
            Relay = std::make_unique<TRTPRelay>();
            Relay->Start(o);
            for (int i = 0; i < kStreams; ++i) {
                const std::string call = "bench-" + std::to_string(i);
                std::uint16_t toSender = 0;
                std::uint16_t toReceiver = 0;
                // Both parties are allocated under the same call id, which makes the two ports one
                // stream. Each allocation names the party's own address and port.
                if (!Relay->Allocate(call, "<sip:a@127.0.0.1>", 0, "127.0.0.1", SenderPorts[i],
                                     "127.0.0.1", toSender) ||
                    !Relay->Allocate(call, "<sip:b@127.0.0.1>", 0, "127.0.0.1", ReceiverPorts[i],
                                     "127.0.0.1", toReceiver)) {
                    error = "no relay port";
                    return;
                }
                // The sender sends to the port written into its peer's SDP.
                SendTo.push_back(toReceiver);
            }
        }
    }
    ~Streams() {
        // The relay goes before the folder, so that it is no longer recording there when the
        // folder is removed.
        Relay.reset();
        Loop.reset();
        if (!DumpFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(DumpFolder, ec);
        }
    }
};

// The mode is used as an index unchecked: it must be 0 to 3, the range both benchmarks register.
const char* ModeName(int mode) {
    static const char* names[] = {"direct", "plain loop", "relay", "relay+recording"};
    return names[mode];
}

void BM_Burst32Streams(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    std::string error;
    Streams s(mode, error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string packet(kPacket, 'x');
    // The first byte of an RTP header with version 2 and no padding, extension or contributing
    // sources.
    packet[0] = static_cast<char>(0x80);
    for (auto _ : state) {
        // All 32 datagrams are sent before the first is awaited, so a forwarder has a whole burst
        // to work on. Arrival order does not matter, since each receiver's socket holds its
        // datagram until its turn.
        for (int i = 0; i < kStreams; ++i)
            SendTo(s.Senders[i], s.SendTo[i], packet.data(), packet.size());
        for (int i = 0; i < kStreams; ++i)
            if (!ReceiveOne(s.Receivers[i])) {
                state.SkipWithError("a datagram was lost");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * kStreams);
    state.SetLabel(ModeName(mode));
}
BENCHMARK(BM_Burst32Streams)->DenseRange(0, 3)->UseRealTime();

// Only one datagram is under way at a time, so the iteration time is the full path from send to
// receipt. All 32 streams are set up nevertheless, and the forwarder handles stream 0 with the
// others idle.
void BM_OneDatagram(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    std::string error;
    Streams s(mode, error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string packet(kPacket, 'x');
    packet[0] = static_cast<char>(0x80);
    for (auto _ : state) {
        SendTo(s.Senders[0], s.SendTo[0], packet.data(), packet.size());
        if (!ReceiveOne(s.Receivers[0])) {
            state.SkipWithError("the datagram was lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(ModeName(mode));
}
BENCHMARK(BM_OneDatagram)->DenseRange(0, 3)->UseRealTime();

}  // namespace
}  // namespace corvane
