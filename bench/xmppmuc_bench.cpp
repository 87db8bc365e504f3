// Groupchat in a room of 50 occupants: 50 python3-slixmpp clients (one
// process, after STARTTLS) join one room of the conference service, then
// one of them sends 200 groupchat messages in one burst; the manual time
// is the time until every occupant has all of them, so items_per_second
// is room messages per second (each delivered to 50 occupants). The anchor
// in the same run is a private prosody on loopback with its muc component
// as the conference service.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/XMPPBenchServers.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::IMDaemon;
using corvane::bench::kXMPPBenchPassword;
using corvane::bench::Prosody;

// Puts the same groupchat load on two servers and reports room messages per second. Each benchmark
// function starts its server with a conference service at conference.im.test and hands it to
// Measure, which calls RunDriver once per iteration. RunDriver writes the Python script to a
// temporary folder, runs it and parses the elapsed time from its output. Server start, logins and
// joins stay out of the result, since the clock runs only inside the script. Account names, the
// room's domain and the argument order must agree between the C++ code and the script.
constexpr int kOccupants = 50;
constexpr int kMessages = 200;

// All clients share one event loop, so the plain counter in state needs no lock. It starts at 50 *
// 200 = 10000, and the message that brings it to 0 stamps the end time; the sender's own reflected
// copies count too. Joins are awaited one by one and counting is switched on after the last, so
// join traffic is left out. A timeout raises out of main before the seconds line is printed.
constexpr const char* kDriver = R"PY(
import asyncio, ssl, sys, time, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
port, occupants, count, password = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4]
room = 'bench@conference.im.test'
loop = asyncio.get_event_loop()
state = {'left': 0, 'done': None}
class C(slixmpp.ClientXMPP):
    def __init__(s, jid):
        super().__init__(jid, password)
        s.ready = loop.create_future()
        s.counting = False
        s.register_plugin('xep_0045')
        s.add_event_handler('session_start', s.started)
        s.register_handler(Callback('chat', StanzaPath('message@type=groupchat'), s.got))
        s.ssl_context.check_hostname = False
        s.ssl_context.verify_mode = ssl.CERT_NONE
    async def started(s, e):
        s.send_presence()
        if not s.ready.done():
            s.ready.set_result(True)
    def got(s, m):
        if not s.counting or not m['body'].startswith('m '):
            return
        state['left'] -= 1
        if state['left'] == 0 and not state['done'].done():
            state['done'].set_result(time.perf_counter())
async def main():
    clients = [C('u%d@im.test/bench' % i) for i in range(occupants)]
    for c in clients:
        c.connect(('127.0.0.1', port), force_starttls=True)
    await asyncio.wait_for(asyncio.gather(*[c.ready for c in clients]), 120)
    for i, c in enumerate(clients):
        await c['xep_0045'].join_muc_wait(room, 'n%d' % i, maxstanzas=0, timeout=60)
    await asyncio.sleep(0.5)
    state['left'] = occupants * count
    state['done'] = loop.create_future()
    for c in clients:
        c.counting = True
    start = time.perf_counter()
    for i in range(count):
        clients[0].send_message(mto=room, mbody='m %d' % i, mtype='groupchat')
    end = await asyncio.wait_for(state['done'], 300)
    print('seconds', end - start)
    for c in clients:
        c.disconnect()
loop.run_until_complete(main())
)PY";

// The script logs in as u0 to u49 by index, so the form and number of these names must match it.
std::vector<std::string> Users() {
    std::vector<std::string> users;
    for (int i = 0; i < kOccupants; ++i) users.push_back("u" + std::to_string(i));
    return users;
}

bool RunDriver(std::uint16_t port, double& seconds) {
    corvane::testing::TempDir dir;
    const std::string script = dir.File("driver.py");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 reads it.
    std::ofstream(script) << kDriver;
    const std::string out = corvane::testing::ToolOutput(
        "/usr/bin/python3 " + script + " " + std::to_string(port) + " " +
        std::to_string(kOccupants) + " " + std::to_string(kMessages) + " " + kXMPPBenchPassword +
        " 2>/dev/null");
    // The MUC plugin prints lines of its own while joining.
    const std::size_t at = out.rfind("seconds ");
    // The npos test must come first, as it guards the pointer offset. Output ending in "seconds
    // 1.25" yields 1.25.
    return at != std::string::npos && std::sscanf(out.c_str() + at, "seconds %lf", &seconds) == 1 &&
           seconds > 0;
}

template <class Server>
void Measure(benchmark::State& state, Server& server) {
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    for (auto _ : state) {
        double seconds = 0;
        if (!RunDriver(server.Port(), seconds)) {
            state.SkipWithError("the groupchat driver failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // Counts messages sent, not copies delivered: 200 messages in 2 seconds show as 100 items per
    // second.
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["occupants"] = kOccupants;
}

void BM_XMPPGroupchat50Corvane(benchmark::State& state) {
    IMDaemon server(Users(), [](const std::string& installation) {
        std::ofstream(installation + "/config/imservices.dat")
            << "[conference.im.test]\r\nname=Rooms\r\nns=http://jabber.org/protocol/muc\r\n";
    });
    Measure(state, server);
}
BENCHMARK(BM_XMPPGroupchat50Corvane)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPGroupchat50Prosody(benchmark::State& state) {
    const auto prepare = [](const std::string& data, std::string& config) {
        // Prosody stores a host's data under its percent-encoded name, so the dot of im.test
        // becomes %2e.
        const std::string host = data + "/im%2etest/";
        fs::create_directories(host + "accounts");
        for (const std::string& user : Users())
            std::ofstream(host + "accounts/" + user + ".dat")
                << "return { [\"password\"] = \"" << kXMPPBenchPassword << "\"; };\n";
        // The account files hold plain passwords, which the hashed backend would not read, so the
        // configured backend is switched to match them.
        const std::string hashed = "internal_hashed";
        const std::size_t at = config.find(hashed);
        if (at != std::string::npos) config.replace(at, hashed.size(), "internal_plain");
        // New rooms open at once, as the daemon's do.
        config += "Component \"conference.im.test\" \"muc\"\nmuc_room_locking = false\n";
    };
    Prosody server(Users(), prepare);
    Measure(state, server);
}
BENCHMARK(BM_AnchorXMPPGroupchat50Prosody)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
