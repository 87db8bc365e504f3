// XMPP messages between logged-in users and offline delivery, driven by
// one python3-slixmpp process per run against corvane-imd (DIGEST-MD5) and,
// as the anchor in the same run, a private prosody on loopback
// (SCRAM-SHA-1), both after STARTTLS:
//
// - Pairs: jane sends john 2,000 chat messages in one burst; the manual
//   time is the time until john has them all (items_per_second is
//   messages per second), and latency_us the mean time from send to
//   receipt of 200 messages sent one after the other.
// - Ten pairs: jane0..jane9 each send their john 1,000 chat messages, all
//   at once; the manual time is the time until every john has his
//   (items_per_second is messages per second over all pairs); then each
//   pair, all ten side by side, sends 100 messages one after the other,
//   and latency_us is the mean time from send to receipt.
// - Offline: jane sends 10,000 chat messages to bob, who is away, and
//   waits for the server's answer to a ping behind them; the manual time is
//   bob's login (connect, TLS, SASL, bind, presence) until he has them all.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/XMPPBenchServers.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

using corvane::bench::IMDaemon;
using corvane::bench::Prosody;

constexpr int kBurst = 2000;
constexpr int kPingPongs = 200;
constexpr int kOffline = 10000;
constexpr int kPairs = 10;
constexpr int kPerPair = 1000;
constexpr int kPairPings = 100;

constexpr const char* kDriver = R"PY(
import asyncio, ssl, sys, time, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
port, mode, count, pings, password = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), \
    int(sys.argv[4]), sys.argv[5]
loop = asyncio.get_event_loop()
class C(slixmpp.ClientXMPP):
    def __init__(s, jid):
        super().__init__(jid, password)
        s.ready = loop.create_future()
        s.received = 0
        s.want = 0
        s.waiter = None
        s.add_event_handler('session_start', s.started)
        s.register_handler(Callback('messages', StanzaPath('message'), s.got))
        s.ssl_context.check_hostname = False
        s.ssl_context.verify_mode = ssl.CERT_NONE
    async def started(s, e):
        s.send_presence()
        if not s.ready.done():
            s.ready.set_result(True)
    def got(s, msg):
        if msg.xml.get('type') == 'error':
            return
        s.received += 1
        if s.waiter is not None and s.received >= s.want and not s.waiter.done():
            s.waiter.set_result(time.perf_counter())
    def expect(s, n):
        s.want = s.received + n
        s.waiter = loop.create_future()
        return s.waiter
    async def login(s):
        s.connect(('127.0.0.1', port), force_starttls=True)
        await asyncio.wait_for(s.ready, 60)
kPairs = 10
async def main():
    jane = C(('jane0' if mode == 'pairs' else 'jane') + '@im.test/bench')
    await jane.login()
    if mode == 'pair':
        john = C('john@im.test/bench')
        await john.login()
        await asyncio.sleep(0.2)
        latencies = []
        for i in range(pings):
            done = john.expect(1)
            start = time.perf_counter()
            jane.send_message(mto='john@im.test/bench', mbody='ping %d' % i, mtype='chat')
            latencies.append(await asyncio.wait_for(done, 60) - start)
        done = john.expect(count)
        start = time.perf_counter()
        for i in range(count):
            jane.send_message(mto='john@im.test/bench', mbody='message %d' % i, mtype='chat')
        end = await asyncio.wait_for(done, 300)
        print(end - start, 1e6 * sum(latencies) / len(latencies))
        john.disconnect()
    elif mode == 'pairs':
        janes, johns = [jane], []
        for i in range(1, kPairs):
            c = C('jane%d@im.test/bench' % i)
            await c.login()
            janes.append(c)
        for i in range(kPairs):
            c = C('john%d@im.test/bench' % i)
            await c.login()
            johns.append(c)
        await asyncio.sleep(0.2)
        dones = [j.expect(count) for j in johns]
        start = time.perf_counter()
        for n in range(count):
            for i in range(kPairs):
                janes[i].send_message(mto='john%d@im.test/bench' % i, mbody='message %d' % n,
                                      mtype='chat')
        end = max(await asyncio.wait_for(asyncio.gather(*dones), 300))
        async def one_by_one(sender, receiver, to):
            latencies = []
            for n in range(pings):
                done = receiver.expect(1)
                sent = time.perf_counter()
                sender.send_message(mto=to, mbody='ping %d' % n, mtype='chat')
                latencies.append(await asyncio.wait_for(done, 60) - sent)
            return latencies
        latencies = sum(await asyncio.gather(*[
            one_by_one(janes[i], johns[i], 'john%d@im.test/bench' % i) for i in range(kPairs)]),
            [])
        print(end - start, 1e6 * sum(latencies) / len(latencies))
        for c in janes[1:] + johns:
            c.disconnect()
    else:
        for i in range(count):
            jane.send_message(mto='bob@im.test', mbody='offline %d' % i, mtype='chat')
        iq = jane.make_iq_get(queryxmlns='urn:xmpp:ping', ito='im.test')
        try:
            await iq.send(timeout=300)
        except Exception:
            pass
        bob = C('bob@im.test/home')
        done = bob.expect(count)
        start = time.perf_counter()
        await bob.login()
        end = await asyncio.wait_for(done, 300)
        print(end - start, 0)
        bob.disconnect()
    jane.disconnect()
loop.run_until_complete(main())
)PY";

// One run of the driver: its two figures, or false when it failed.
bool RunDriver(std::uint16_t port, const char* mode, int count, int pings,
               const corvane::testing::TempDir& dir, double& seconds, double& latencyUs) {
    const std::string script = dir.File("driver.py");
    std::ofstream(script) << kDriver;
    const std::string out = corvane::testing::ToolOutput(
        "/usr/bin/python3 " + script + " " + std::to_string(port) + " " + mode + " " +
        std::to_string(count) + " " + std::to_string(pings) + " " +
        corvane::bench::kXMPPBenchPassword + " 2>/dev/null");
    return std::sscanf(out.c_str(), "%lf %lf", &seconds, &latencyUs) == 2 && seconds > 0;
}

// Runs the message driver in Mode (Messages per sender, Pings round trips)
// against a server with Users; items processed are Items per iteration.
template <class Server>
void RunMessages(benchmark::State& state, const std::vector<std::string>& users, const char* mode,
                 int messages, int pings, std::int64_t items) {
    Server server(users);
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    corvane::testing::TempDir dir;
    double latency = 0;
    for (auto _ : state) {
        double seconds = 0, us = 0;
        if (!RunDriver(server.Port(), mode, messages, pings, dir, seconds, us)) {
            state.SkipWithError((std::string("the ") + mode + " driver failed").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        latency += us;
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["latency_us"] = latency / static_cast<double>(state.iterations());
}

template <class Server>
void RunPairs(benchmark::State& state) {
    RunMessages<Server>(state, {"john", "jane"}, "pair", kBurst, kPingPongs, kBurst);
}

template <class Server>
void RunTenPairs(benchmark::State& state) {
    std::vector<std::string> users;
    for (int i = 0; i < kPairs; ++i) {
        users.push_back("jane" + std::to_string(i));
        users.push_back("john" + std::to_string(i));
    }
    RunMessages<Server>(state, users, "pairs", kPerPair, kPairPings,
                        static_cast<std::int64_t>(kPairs) * kPerPair);
}

template <class Server>
void RunOffline(benchmark::State& state) {
    corvane::testing::TempDir dir;
    for (auto _ : state) {
        // A fresh server per run: the queue is empty before it.
        state.PauseTiming();
        Server server({"jane", "bob"});
        state.ResumeTiming();
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        double seconds = 0, unused = 0;
        if (!RunDriver(server.Port(), "offline", kOffline, 0, dir, seconds, unused)) {
            state.SkipWithError("the offline driver failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kOffline);
}

void BM_XMPPMessagesCorvane(benchmark::State& state) {
    RunPairs<IMDaemon>(state);
}
BENCHMARK(BM_XMPPMessagesCorvane)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPMessagesProsody(benchmark::State& state) {
    RunPairs<Prosody>(state);
}
BENCHMARK(BM_AnchorXMPPMessagesProsody)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_XMPPMessagesTenPairsCorvane(benchmark::State& state) {
    RunTenPairs<IMDaemon>(state);
}
BENCHMARK(BM_XMPPMessagesTenPairsCorvane)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPMessagesTenPairsProsody(benchmark::State& state) {
    RunTenPairs<Prosody>(state);
}
BENCHMARK(BM_AnchorXMPPMessagesTenPairsProsody)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_XMPPOfflineDeliveryCorvane(benchmark::State& state) {
    RunOffline<IMDaemon>(state);
}
BENCHMARK(BM_XMPPOfflineDeliveryCorvane)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPOfflineDeliveryProsody(benchmark::State& state) {
    RunOffline<Prosody>(state);
}
BENCHMARK(BM_AnchorXMPPOfflineDeliveryProsody)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
