/*
 * Runs a spam check as a chain of calls: CheckRazor2 takes the session lock and sets the deadline,
 * then QueryCatalog gets a connection through EnsureCatalogConnection, signs the message with that
 * server's seed and separator, and turns the reply lines into one result per engine.
 * DiscoverCatalogs fills an empty server list and ConnectCatalog draws from it. The steps pass
 * their state through TRazor2_Session, so the lock must be held and Deadline set before any of
 * them. A failed send or read closes its socket, and that closed state is what makes the callers
 * reconnect.
 */
#include "mail/antispam/Razor2Client.h"

#include <algorithm>
#include <exception>

#include "mail/antispam/rules/RuleSet.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until Deadline, 0 when it has passed.
std::int32_t MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so less than one millisecond left already counts as passed.
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(left);
}

// Opens Socket to HostPort with a connection time-out that also bounds
// every later send; false when no time is left or the connection fails.
bool OpenBounded(TCustomWinSocket& socket, std::string_view hostPort, std::int32_t waitMs,
                 Clock::time_point deadline) {
    const std::int32_t wait = std::min(waitMs, MillisecondsLeft(deadline));
    if (wait <= 0) return false;
    if (socket.Connected) socket.Close();
    socket.Timeout = wait;
    return socket.OpenHostPort(hostPort, kRazor2DefaultPort) == 0 && socket.Connected;
}

// The URL-decoded value of the item Name in a line of '&'-joined items.
std::string RazorItem(std::string_view line, std::string_view name) {
    return GetOrSetUrlParam(name, line, '&', false, {}, false);
}

// Forgets the server at CurrentIndex, which stalled or sent more than a
// reply may hold; the repeat of the check then draws another one.
void DropCurrentCatalog(TRazor2_Session& session) {
    // Erasing shifts the later entries and invalidates references into Catalogs, so callers must
    // not touch a TRazor2_Catalog reference after this call.
    if (session.CurrentIndex >= 0 &&
        static_cast<std::size_t>(session.CurrentIndex) < session.Catalogs.size())
        session.Catalogs.erase(session.Catalogs.begin() + session.CurrentIndex);
    session.CurrentIndex = 0;
}

// The session's catalogue socket, made when the session has none yet.
TClientWinSocket& SessionSocket(TRazor2_Session& session) {
    if (!session.Socket) session.Socket = std::make_unique<TClientWinSocket>();
    return *session.Socket;
}

}  // namespace

bool SendRazorBlock(TCustomWinSocket& socket, std::string_view text) {
    // "a=q" becomes "-a=q" CR LF "." CR LF; a batch that already ends with LF gets only the
    // closing dot line.
    std::string block = "-";
    block += text;
    if (!block.ends_with('\n')) block += "\r\n";
    block += ".\r\n";
    if (socket.Connected &&
        SendBufAll(socket, block.data(), static_cast<std::uint32_t>(block.size())))
        return true;
    socket.Close();
    return false;
}

std::string ReadRazorReply(TCustomWinSocket& socket, bool singleLine, std::int32_t waitMs,
                           Clock::time_point deadline, TRazor2_ReadEnd* end) {
    std::string text;
    TRazor2_ReadEnd how = rreClosed;
    char buf[2048];
    while (socket.Connected) {
        const std::int32_t wait = std::min(waitMs, MillisecondsLeft(deadline));
        // An expired deadline gives a wait of 0 and is reported as a time-out without waiting on
        // the socket.
        if (wait <= 0 || !socket.WaitForData(wait)) {
            socket.Close();
            how = rreTimedOut;
            break;
        }
        const std::int32_t n = socket.ReceiveBuf(buf, sizeof buf);
        if (n <= 0) {
            socket.Close();
            how = rreClosed;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after each append, so text exceeds the limit by at most one 2048-byte buffer
        // before it is discarded.
        if (text.size() > kRazor2MaxReplyBytes) {
            socket.Close();
            text.clear();
            how = rreTooLong;
            break;
        }
        if (singleLine) {
            if (text.find('\n') != std::string::npos) {
                if (end) *end = rreComplete;
                return Trim(text);
            }
        } else if (text.size() >= 5 && text.ends_with("\r\n.\r\n")) {
            if (end) *end = rreComplete;
            // "-x" CR LF "." CR LF is 7 characters, so this takes 3 from index 1: "x" CR LF. The
            // line's own CR LF stays and only the dot line goes.
            return text.substr(1, text.size() - 4);
        }
    }
    // Text may be a partial reply here, so a caller that needs a whole one must look at End rather
    // than at whether the text is empty.
    if (end) *end = how;
    return text;
}

std::vector<std::string> SplitRazorReply(std::string_view reply) {
    TStringArray lines;
    SplitStringEx(reply, '\n', lines, true);
    return lines;
}

bool InitRazor2Session(TRazor2_Session& session) {
    if (session.Socket) session.Socket->Close();
    session.Socket = std::make_unique<TClientWinSocket>();
    session.Catalogs.clear();
    session.LastDiscovery = 0;
    session.CurrentIndex = 0;
    session.Created = Now();
    session.ReadWaitMs = kRazor2ReadWaitMs;
    session.ConnectWaitMs = kRazor2ConnectWaitMs;
    session.CheckBudgetMs = kRazor2CheckBudgetMs;
    session.LockWaitMs = kRazor2LockWaitMs;
    return true;
}

bool FreeRazor2Session(TRazor2_Session& session) {
    if (session.Socket) session.Socket->Close();
    session.Socket.reset();
    session.Catalogs.clear();
    return true;
}

void DiscoverCatalogs(TRazor2_Session& session, std::string_view host) {
    // TDateTime counts days, so the ten minutes are compared as 10 / 1440, about 0.0069.
    const TDateTime now = Now();
    // A clock set back since the last attempt does not hold discovery off.
    if (session.LastDiscovery > 0 && now >= session.LastDiscovery &&
        now < session.LastDiscovery + kRazor2DiscoveryMinutes / (24.0 * 60.0))
        return;
    // Recorded before connecting, so a failed attempt also starts the ten-minute pause and an
    // unreachable host does not cost each check a connection wait.
    session.LastDiscovery = now;

    // A separate local socket keeps discovery away from the session's catalogue connection.
    TClientWinSocket socket;
    if (!OpenBounded(socket, host, session.ConnectWaitMs, session.Deadline)) return;
    const std::string greeting = ReadRazorReply(socket, true, session.ReadWaitMs, session.Deadline);
    if (greeting.empty()) return;
    if (!SendRazorBlock(socket, "a=g&pm=csl")) return;
    const std::vector<std::string> lines =
        SplitRazorReply(ReadRazorReply(socket, false, session.ReadWaitMs, session.Deadline));
    // The first line of the reply is not taken as a server, and lines of one or two characters are
    // skipped.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (session.Catalogs.size() >= kRazor2MaxCatalogs) break;
        if (lines[i].size() > 2) session.Catalogs.push_back({lines[i], 0, 0});
    }
    // The list is already stored, so the outcome of this closing exchange is ignored.
    if (SendRazorBlock(socket, "a=q"))
        ReadRazorReply(socket, false, session.ReadWaitMs, session.Deadline);
    socket.Close();
}

bool ConnectCatalog(TRazor2_Session& session) {
    if (session.Catalogs.empty()) return false;
    // Every listed server may be drawn, the last one included.
    session.CurrentIndex = static_cast<std::int32_t>(
        SecureRandomBelow(static_cast<std::uint32_t>(session.Catalogs.size())));
    TRazor2_Catalog& catalog = session.Catalogs[static_cast<std::size_t>(session.CurrentIndex)];
    TClientWinSocket& socket = SessionSocket(session);
    if (!OpenBounded(socket, catalog.Host, session.ConnectWaitMs, session.Deadline)) return false;
    TRazor2_ReadEnd end = rreComplete;
    const std::string greeting =
        ReadRazorReply(socket, true, session.ReadWaitMs, session.Deadline, &end);
    // The read has already closed the socket; removing the server keeps the next attempt from
    // drawing it again.
    if (end == rreTimedOut || end == rreTooLong) {
        DropCurrentCatalog(session);
        return false;
    }
    const std::string ep4 = RazorItem(greeting, "ep4");
    if (ep4.empty()) {
        socket.Close();
        return false;
    }
    // "7542-10" has its dash at 4, giving seed 7542 and separator 10. Without a dash the whole
    // value is the seed and the separator is 0.
    const std::size_t dash = ep4.find('-');
    catalog.Seed = StrToNum(std::string_view(ep4).substr(0, dash));
    catalog.Separator =
        dash == std::string::npos ? 0 : StrToNum(std::string_view(ep4).substr(dash + 1));
    return true;
}

bool EnsureCatalogConnection(TRazor2_Session& session) {
    if (session.Catalogs.empty()) DiscoverCatalogs(session, session.DiscoveryHost);
    if (session.Catalogs.empty()) return false;
    // On a reused connection CurrentIndex still names its server, so the seed and separator from
    // that greeting remain valid.
    if (session.Socket && session.Socket->Connected) return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (ConnectCatalog(session)) return true;
        if (session.Catalogs.empty() || MillisecondsLeft(session.Deadline) == 0) break;
    }
    // With the list empty, the next call turns to discovery again, which may still be within its
    // ten-minute pause.
    session.Catalogs.clear();
    return false;
}

bool QueryCatalog(TRazor2_Session& session, const std::string& fileName, TRazor2_Results& results) {
    if (!EnsureCatalogConnection(session)) return false;
    const TRazor2_Catalog& catalog =
        session.Catalogs[static_cast<std::size_t>(session.CurrentIndex)];
    // Signing has to follow the connection, because the engine-4 signatures depend on the seed and
    // separator this server sent.
    TRazor2_MessageParts parts;
    if (!CollectMessageParts(fileName, parts, catalog.Seed, kRazor2AllMethods, catalog.Separator))
        return false;

    std::string batch;
    // Holds the result index for each query line, 0 for engine 4 and 1 for engine 8. A part with
    // one engine-4 and two engine-8 signatures adds 0, 1, 1, and reply line k is credited to
    // engines[k], so both must grow together.
    std::vector<int> engines;
    for (const TRazor2_MessagePart& part : parts) {
        if (!part.E4Signature.empty()) {
            batch += "a=c&e=4&s=" + part.E4Signature + "\r\n";
            engines.push_back(0);
        }
        for (const std::string& signature : part.E8Signatures) {
            batch += "a=c&e=8&s=" + signature + "\r\n";
            engines.push_back(1);
        }
    }
    TClientWinSocket& socket = SessionSocket(session);
    if (engines.empty() || !SendRazorBlock(socket, batch)) return false;
    TRazor2_ReadEnd end = rreComplete;
    const std::string reply =
        ReadRazorReply(socket, false, session.ReadWaitMs, session.Deadline, &end);
    // A server that merely closed the connection stays listed and may be drawn again.
    if (end == rreTimedOut || end == rreTooLong) DropCurrentCatalog(session);
    if (reply.empty() || end != rreComplete) return false;

    const std::vector<std::string> lines = SplitRazorReply(reply);
    for (std::size_t k = 0; k < lines.size() && k < engines.size(); ++k) {
        const std::string p = RazorItem(lines[k], "p");
        if (p.empty() || StrToNum(p) == 0) continue;
        TRazor2_Result& result = results[static_cast<std::size_t>(engines[k])];
        result.Listed = true;
        // Several signatures can share an engine, so the highest value wins: 20 followed by 65
        // leaves 65.
        result.Confidence = std::max(result.Confidence, StrToNum(RazorItem(lines[k], "cf")));
    }
    return true;
}

bool CheckRazor2(TRazor2_Session& session, const std::string& fileName, TRazor2_Results& results) {
    // Reset before the lock is tried, so a caller turned away by a busy session still gets cleared
    // results.
    results = TRazor2_Results{};
    std::unique_lock<std::timed_mutex> lock(session.Lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(std::max(session.LockWaitMs, 0))))
        return false;
    // Set after the lock is obtained, so time spent waiting for it does not reduce the network
    // budget.
    session.Deadline = Clock::now() + std::chrono::milliseconds(std::max(session.CheckBudgetMs, 0));
    bool ok = false;
    try {
        ok = QueryCatalog(session, fileName, results);
        // A kept connection may have been closed by the server between checks, so a lost socket
        // earns one repeat under the same deadline. If the socket is still open, as when there was
        // nothing to sign, no repeat is made.
        if (!(session.Socket && session.Socket->Connected) &&
            MillisecondsLeft(session.Deadline) > 0)
            ok = QueryCatalog(session, fileName, results);
    } catch (const std::exception&) {
        // A failed check leaves the results as they stood.
    }
    return ok;
}

// ---------------------------------------------------------------------------
// The process-wide session

namespace {

// Guards gReady. Where both locks are needed, this one is taken before the session's Lock; keep
// that order to avoid a deadlock.
std::mutex gReadyLock;
bool gReady = false;

}  // namespace

TRazor2_Session& Razor2Session() {
    static TRazor2_Session session;
    return session;
}

void EnsureRazor2Ready() {
    std::lock_guard<std::mutex> g(gReadyLock);
    if (gReady) return;
    InitRazor2Session(Razor2Session());
    gReady = true;
}

void ReleaseRazor2Session() {
    std::lock_guard<std::mutex> g(gReadyLock);
    if (!gReady) return;
    TRazor2_Session& session = Razor2Session();
    // Waits without a time limit for a running check to finish, so the socket is not freed while
    // in use.
    std::lock_guard<std::timed_mutex> check(session.Lock);
    FreeRazor2Session(session);
    gReady = false;
}

void InstallRazor2Hooks() {
    SpamRazor2ReadyHook().Set([] { EnsureRazor2Ready(); });
    SpamRazor2CheckHook().Set([](const std::string& fileName, TRazor2_Results& results) {
        // Makes the check independent of the ready hook having run; gReadyLock is released again
        // before the check takes the session lock.
        EnsureRazor2Ready();
        return CheckRazor2(Razor2Session(), fileName, results);
    });
}

}  // namespace corvane
