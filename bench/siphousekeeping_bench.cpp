// The SIP housekeeping tick with 10,000 registrations and 1,000 calls,
// none of them due: the registrations' expiry walk, the calls' expiry walk
// and the other steps of RunSIPHousekeeping, each tick under the global
// lock as the daemon's timer runs it. The anchor is the same two walks
// (an expiry test per entry) over std::unordered_map tables of the same
// sizes. BM_SIPTrackDuringHousekeeping times one call message through the
// call tracker while another thread runs the tick without a pause: the
// latency a SIP message sees while the housekeeping holds the lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "platform/rtl/SysDateTime.h"
#include "sip/SIPCalls.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServices.h"

namespace {

using namespace corvane;

constexpr int kRegistrations = 10000;
constexpr int kCalls = 1000;

std::string Invite(int i) {
    return "INVITE sip:bob@sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-" +
           std::to_string(i) + "\r\nFrom: <sip:c" + std::to_string(i) +
           "@client.test>;tag=1\r\nTo: <sip:bob@sip.test>\r\nCall-ID: hk-" + std::to_string(i) +
           "\r\nCSeq: 1 INVITE\r\n\r\n";
}

// The registrations and calls, made once per process.
void Fill() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    CreateGlobalLocks(true);
    MailServer().C_System_Services_SIP_Enable = true;
    for (int i = 0; i < kRegistrations; ++i) {
        const std::string user = "u" + std::to_string(i);
        TSIPInfo info;
        info.Scheme = "sip:";
        info.Msg = "REGISTER sip:sip.test SIP/2.0\r\nCall-ID: r" + std::to_string(i) +
                   "\r\nContact: <sip:" + user + "@192.0.2.1:" + std::to_string(1024 + i % 60000) +
                   ">;expires=3600\r\n\r\n";
        info.RemoteAddress = "192.0.2.1";
        info.RemotePort = static_cast<std::uint16_t>(1024 + i % 60000);
        info.Transport = "UDP";
        SIPLocationService().RegisterLocation(info, "r" + std::to_string(i), "sip.test", user,
                                              user + "@sip.test");
    }
    for (int i = 0; i < kCalls; ++i) SIPCallList().TrackSIPMessage(Invite(i), nullptr);
}

void BM_SIPHousekeepingTick(benchmark::State& state) {
    Fill();
    for (auto _ : state) RunSIPHousekeeping();
    state.counters["registrations"] = SIPLocationService().Count();
    state.counters["calls"] = SIPCallList().Count();
}
BENCHMARK(BM_SIPHousekeepingTick)->Unit(benchmark::kMicrosecond);

struct TEntry {
    TDateTime Expires;
    TDateTime LastActivity;
    int Status;
};

void BM_AnchorUnorderedMapWalk(benchmark::State& state) {
    std::unordered_map<std::string, TEntry> registrations;
    std::unordered_map<std::string, TEntry> calls;
    const TDateTime now = Now();
    for (int i = 0; i < kRegistrations; ++i)
        registrations.emplace("u" + std::to_string(i) + "@sip.test", TEntry{now + 1, now, 0});
    for (int i = 0; i < kCalls; ++i) calls.emplace("hk-" + std::to_string(i), TEntry{0, now, 2});
    for (auto _ : state) {
        const TDateTime t = Now();
        std::size_t due = 0;
        for (auto& [key, e] : registrations) due += e.Expires < t;
        for (auto& [key, e] : calls) due += e.Status == 2 && e.LastActivity + 5.0 / 24 < t;
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_AnchorUnorderedMapWalk)->Unit(benchmark::kMicrosecond);

void BM_SIPTrackDuringHousekeeping(benchmark::State& state) {
    Fill();
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) RunSIPHousekeeping();
    });
    const std::string ringing = "SIP/2.0 180 Ringing\r\nCall-ID: hk-7\r\nCSeq: 1 INVITE\r\n\r\n";
    for (auto _ : state) SIPCallList().TrackSIPMessage(ringing, nullptr);
    stop = true;
    ticker.join();
}
BENCHMARK(BM_SIPTrackDuringHousekeeping)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AnchorSIPTrackAlone(benchmark::State& state) {
    Fill();
    const std::string ringing = "SIP/2.0 180 Ringing\r\nCall-ID: hk-7\r\nCSeq: 1 INVITE\r\n\r\n";
    for (auto _ : state) SIPCallList().TrackSIPMessage(ringing, nullptr);
}
BENCHMARK(BM_AnchorSIPTrackAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
