// Presence fan-out: a user whose roster holds 200 contacts, all logged in,
// changes its presence, and the time until every contact has the new
// presence is taken (the mean of 20 changes after one login of all 201
// clients, driven by one python3-slixmpp process after STARTTLS). Once
// with the contacts in the user's own roster (subscription both) and once
// with them in the domain's shared roster; the anchor in the same run is a
// private prosody on loopback with the same contacts in the user's roster,
// and in a mod_groups group for the shared case.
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

// Measures how long one user's presence change takes to fan out to 200 contacts, for two servers
// and two ways of holding the roster. The four benchmark functions only pick a server and a roster
// kind; RunCorvane and RunProsody write the roster files, and Measure then runs the Python script
// through RunDriver and reports its mean as the iteration time. The roster must be on disk before
// Measure is called, because the script logs in at once. Account names in Users, in the roster
// files and in the script have to agree.
constexpr int kContacts = 200;
constexpr int kRounds = 20;

constexpr const char* kDriver = R"PY(
import asyncio, ssl, sys, time, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
port, contacts, rounds, password = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4]
loop = asyncio.get_event_loop()
state = {'want': None, 'left': 0, 'done': None}
class C(slixmpp.ClientXMPP):
    def __init__(s, jid):
        super().__init__(jid, password)
        s.ready = loop.create_future()
        s.auto_authorize = None
        s.auto_subscribe = False
        s.add_event_handler('session_start', s.started)
        s.register_handler(Callback('presences', StanzaPath('presence'), s.got))
        s.ssl_context.check_hostname = False
        s.ssl_context.verify_mode = ssl.CERT_NONE
    async def started(s, e):
        s.send_presence()
        if not s.ready.done():
            s.ready.set_result(True)
    def got(s, p):
        status = p.xml.find('{jabber:client}status')
        if state['want'] is None or status is None or status.text != state['want']:
            return
        if not p.xml.get('from', '').startswith('u@im.test/'):
            return
        state['left'] -= 1
        if state['left'] == 0 and not state['done'].done():
            state['done'].set_result(time.perf_counter())
    async def login(s):
        s.connect(('127.0.0.1', port), force_starttls=True)
        await asyncio.wait_for(s.ready, 120)
async def main():
    clients = [C('c%d@im.test/bench' % i) for i in range(contacts)]
    for i in range(0, contacts, 20):
        await asyncio.gather(*(c.login() for c in clients[i:i + 20]))
    user = C('u@im.test/bench')
    await user.login()
    await asyncio.sleep(1)
    times = []
    for r in range(rounds):
        state['want'] = 'round %d' % r
        state['left'] = contacts
        state['done'] = loop.create_future()
        start = time.perf_counter()
        user.send_presence(pstatus=state['want'])
        times.append(await asyncio.wait_for(state['done'], 60) - start)
    print(sum(times) / len(times))
    for c in clients + [user]:
        c.disconnect()
    await asyncio.sleep(0.5)
loop.run_until_complete(main())
)PY";

// Gives 201 names: u, whose presence changes, and c0 to c199, as the script builds them.
std::vector<std::string> Users() {
    std::vector<std::string> users{"u"};
    for (int i = 0; i < kContacts; ++i) users.push_back("c" + std::to_string(i));
    return users;
}

// Mean fan-out seconds of one driver run; false when it failed.
bool RunDriver(std::uint16_t port, double& seconds) {
    corvane::testing::TempDir dir;
    const std::string script = dir.File("driver.py");
    // The temporary stream closes at the semicolon, so the whole script is on disk before the
    // command below starts.
    std::ofstream(script) << kDriver;
    const std::string out = corvane::testing::ToolOutput(
        "/usr/bin/python3 " + script + " " + std::to_string(port) + " " +
        std::to_string(kContacts) + " " + std::to_string(kRounds) + " " + kXMPPBenchPassword +
        " 2>/dev/null");
    // Parses from the very start of the output, so the script must print nothing ahead of the
    // mean. Empty output makes sscanf return EOF, which counts as failure.
    return std::sscanf(out.c_str(), "%lf", &seconds) == 1 && seconds > 0;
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
            state.SkipWithError("the presence driver failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // One iteration stands for one mean change seen by 200 contacts: a mean of 0.02 seconds gives
    // 10000 items per second.
    state.SetItemsProcessed(state.iterations() * kContacts);
}

void RunCorvane(benchmark::State& state, bool shared) {
    IMDaemon server(Users());
    // The roster goes below the server's own folder, so it is written after the start. After a
    // failed start the step is skipped and Measure reports the error.
    if (server.Error().empty()) {
        std::string lines;
        // Fields are separated by ';', so an '@' or ';' inside a value is percent-encoded: contact
        // 7 begins "c7%40im.test" and the %3B are literal semicolons.
        for (int i = 0; i < kContacts; ++i)
            lines += "c" + std::to_string(i) + "%40im.test;;Bench%3B%3B;;3;;\n";
        // The lines are the same in both cases; the folder alone decides whether the roster
        // belongs to the domain or to u.
        const std::string folder =
            shared ? server.Path() + "/config/im.test/" : server.Path() + "/mail/im.test/u/~im/";
        fs::create_directories(folder);
        std::ofstream(folder + "roster.dat") << lines;
    }
    Measure(state, server);
}

void RunProsody(benchmark::State& state, bool shared) {
    const auto prepare = [shared](const std::string& data, std::string& config) {
        const std::string host = data + "/im%2etest/";
        fs::create_directories(host + "accounts");
        fs::create_directories(host + "roster");
        for (const std::string& user : Users())
            std::ofstream(host + "accounts/" + user + ".dat")
                << "return { [\"password\"] = \"" << kXMPPBenchPassword << "\"; };\n";
        // Replaces the first occurrence only and leaves the configuration as it is when the text
        // is absent, so the search strings below depend on its exact wording.
        const auto at = [&config](const std::string& what, const std::string& with) {
            const std::size_t p = config.find(what);
            if (p != std::string::npos) config.replace(p, what.size(), with);
        };
        at("internal_hashed", "internal_plain");
        if (shared) {
            std::ofstream groups(data + "/groups.txt");
            // mod_groups puts the members of a group in each other's rosters, so u has to be
            // listed along with the contacts.
            groups << "[Bench]\nu@im.test\n";
            for (int i = 0; i < kContacts; ++i) groups << "c" << i << "@im.test\n";
            at("\"offline\" }", "\"offline\"; \"groups\" }");
            // The option is put ahead of the first VirtualHost line to keep it global; after that
            // line it would belong to the host.
            at("VirtualHost", "groups_file = \"" + data + "/groups.txt\"\nVirtualHost");
            // Leaves before u's own roster is written, so the shared case rests on the group
            // alone.
            return;
        }
        // Prosody reads a roster as a Lua file returning a table keyed by contact address.
        // Subscription "both" includes the direction that lets contacts receive u's presence.
        std::ofstream roster(host + "roster/u.dat");
        roster << "return {\n";
        for (int i = 0; i < kContacts; ++i)
            roster << "[\"c" << i
                   << "@im.test\"] = { [\"subscription\"] = \"both\"; [\"groups\"] = {}; };\n";
        roster << "};\n";
    };
    Prosody server(Users(), prepare);
    Measure(state, server);
}

void BM_XMPPPresenceFanOutCorvane(benchmark::State& state) {
    RunCorvane(state, false);
}
// The script's own mean is the reported time, and a single iteration suffices because the script
// already averages 20 rounds.
BENCHMARK(BM_XMPPPresenceFanOutCorvane)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPPresenceFanOutProsody(benchmark::State& state) {
    RunProsody(state, false);
}
BENCHMARK(BM_AnchorXMPPPresenceFanOutProsody)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_XMPPPresenceFanOutSharedRosterCorvane(benchmark::State& state) {
    RunCorvane(state, true);
}
BENCHMARK(BM_XMPPPresenceFanOutSharedRosterCorvane)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPPresenceFanOutSharedRosterProsody(benchmark::State& state) {
    RunProsody(state, true);
}
BENCHMARK(BM_AnchorXMPPPresenceFanOutSharedRosterProsody)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
