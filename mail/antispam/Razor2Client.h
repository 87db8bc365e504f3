// The client of the Razor2 network of catalogue servers: it asks whether a
// stored message is known spam. A discovery server lists the catalogue
// servers; the client keeps one connection to a catalogue server open
// between checks, signs the message's text, HTML and image content
// (engine 4, one signature per content kind; engine 8, one per URL) and
// sends every signature as one batch of check queries. For each engine it
// records whether a signature is listed and the highest confidence the
// server reported.
//
// The protocol is text lines over TCP (port 2703 by default). A server
// greets with a line of "name=value" items joined by '&' whose "ep4" item
// holds the engine-4 seed and line separator ("7542-10"). The client sends
// a block: "-", the query lines, each ended by CR LF, then "." CR LF; the
// server answers with lines ended by CR LF "." CR LF, one line per query,
// whose "p" item is non-zero for a listed signature and whose "cf" item is
// the confidence.
//
// The session is shared by every thread that checks messages, and checks
// run one at a time under its lock. A check's network time is bounded as a
// whole (connect, send and every read share one deadline), a thread waits a
// bounded time for the lock and otherwise reports "not checked", and a
// server that stalls is dropped from the list, so a stalled network never
// holds every message for long. Nothing here raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antispam/Razor2Results.h"
#include "mail/antispam/Razor2Signatures.h"
#include "net/socket/SocketsUnit.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The port of discovery and catalogue servers named without one.
constexpr std::uint16_t kRazor2DefaultPort = 2703;
// The discovery server of the public Razor2 network.
inline constexpr const char* kRazor2DefaultDiscoveryHost = "discovery.razor.cloudmark.com";
// Discovery runs at most once in this many minutes.
constexpr std::int32_t kRazor2DiscoveryMinutes = 10;
// The longest wait for each piece of a reply (milliseconds).
constexpr std::int32_t kRazor2ReadWaitMs = 15000;
// The longest connection set-up (milliseconds).
constexpr std::int32_t kRazor2ConnectWaitMs = 10000;
// The network time of one whole check (milliseconds).
constexpr std::int32_t kRazor2CheckBudgetMs = 20000;
// The longest wait of a check for the session lock (milliseconds).
constexpr std::int32_t kRazor2LockWaitMs = 5000;
// The largest reply taken from a server; a longer one is a failure.
constexpr std::size_t kRazor2MaxReplyBytes = 64 * 1024;
// The most catalogue servers a discovery keeps.
constexpr std::size_t kRazor2MaxCatalogs = 64;

// One catalogue server.
struct TRazor2_Catalog {
    std::string Host;            // host, optionally ":port", as listed
    std::int32_t Seed = 0;       // engine-4 seed from the greeting; 0 until connected
    std::int32_t Separator = 0;  // engine-4 line separator from the greeting; 0 until connected
};
using TRazor2_Catalogs = std::vector<TRazor2_Catalog>;

// The client state. The time-outs are fields so that tests can shorten
// them; InitRazor2Session sets the defaults above.
struct TRazor2_Session {
    std::unique_ptr<TClientWinSocket> Socket;  // the catalogue connection, reused
    TRazor2_Catalogs Catalogs;                 // known servers, in listed order
    TDateTime LastDiscovery = 0;               // last discovery attempt; 0 = never
    TDateTime Created = 0;                     // when the session was initialised
    std::int32_t CurrentIndex = 0;             // the server Socket is connected to

    std::string DiscoveryHost = kRazor2DefaultDiscoveryHost;  // host[:port]
    std::int32_t ReadWaitMs = kRazor2ReadWaitMs;
    std::int32_t ConnectWaitMs = kRazor2ConnectWaitMs;
    std::int32_t CheckBudgetMs = kRazor2CheckBudgetMs;
    std::int32_t LockWaitMs = kRazor2LockWaitMs;

    // Held for each whole check; also keeps the engine-4 generator to one
    // thread at a time.
    std::timed_mutex Lock;
    // The end of the running check's network time.
    std::chrono::steady_clock::time_point Deadline{};
};

// Sets Session up without servers: a new unconnected socket, no servers,
// LastDiscovery 0, CurrentIndex 0, Created now, the default time-outs.
// DiscoveryHost is kept. Always true.
bool InitRazor2Session(TRazor2_Session& session);
// Closes and frees the socket and forgets the servers. Always true.
bool FreeRazor2Session(TRazor2_Session& session);

// Checks the stored message FileName: both results start at confidence 0
// and not listed, and are filled from the server's answer. True when a
// catalogue server answered the batch; false when no server could be
// reached or answered in time, the message has no content to sign, or the
// session stayed busy longer than its LockWaitMs.
bool CheckRazor2(TRazor2_Session& session, const std::string& fileName, TRazor2_Results& results);

// ---------------------------------------------------------------------------
// The steps of a check, each used with the session lock held. Their network
// time counts against session.Deadline, which CheckRazor2 sets; a caller of
// a single step sets it first (a deadline passed makes every step fail).

// Runs discovery against Host ("host[:port]") unless one was attempted
// within the last ten minutes; appends the listed servers to Catalogs.
void DiscoverCatalogs(TRazor2_Session& session, std::string_view host);
// Connects Socket to a server drawn uniformly from all of Catalogs and
// takes its seed and separator from the greeting; false when the server
// cannot be reached or its greeting has no "ep4" item.
bool ConnectCatalog(TRazor2_Session& session);
// Makes sure Socket is connected to a catalogue server, running discovery
// when no servers are known and trying up to three connections; after
// three failures the servers are forgotten. False when not connected.
bool EnsureCatalogConnection(TRazor2_Session& session);
// One exchange: connection, signatures and the batch; fills Results.
// True when the server answered.
bool QueryCatalog(TRazor2_Session& session, const std::string& fileName, TRazor2_Results& results);

// How a read of a server's reply ended.
enum TRazor2_ReadEnd : std::uint8_t { rreComplete, rreClosed, rreTimedOut, rreTooLong };

// Sends "-", Text (CR LF added unless it ends with LF) and "." CR LF in
// one piece; false, the socket closed, when the send fails.
bool SendRazorBlock(TCustomWinSocket& socket, std::string_view text);
// Reads one reply before Deadline, each wait at most WaitMs: in SingleLine
// mode the first line (the text up to an LF and any bytes after it in the
// same read) trimmed; otherwise the text up to CR LF "." CR LF without its
// first character and its last three. A time-out, the end of the
// connection or a reply over kRazor2MaxReplyBytes closes the socket and
// gives what was read ('' for an over-long reply); End tells which.
std::string ReadRazorReply(TCustomWinSocket& socket, bool singleLine, std::int32_t waitMs,
                           std::chrono::steady_clock::time_point deadline,
                           TRazor2_ReadEnd* end = nullptr);
// The lines of a multi-line reply: split at LF, each trimmed, empty ones
// dropped.
std::vector<std::string> SplitRazorReply(std::string_view reply);

// ---------------------------------------------------------------------------
// The process-wide session

// The session that the rule engine's Razor2 tests use.
TRazor2_Session& Razor2Session();
// Initialises the process-wide session once (later calls do nothing).
void EnsureRazor2Ready();
// Frees the process-wide session when the anti-spam component ends; a
// later EnsureRazor2Ready makes it ready again.
void ReleaseRazor2Session();
// Installs the rule engine's Razor2 hooks (mail/antispam/rules/RuleSet.h):
// the ready call and the check on the process-wide session.
void InstallRazor2Hooks();

}  // namespace corvane
