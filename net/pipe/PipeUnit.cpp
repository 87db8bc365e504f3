/*
 * Carries numbered requests between service processes over local pipes and holds both ends, so
 * that each layout written on one side matches the parsing on the other. A client call connects to
 * the pipe named after the target service, writes one request, reads whatever reply its code
 * prescribes and turns an exception into a failure result. On the server, the wait thread hands a
 * connection to CreatePipeServerThread, and the resulting thread cuts requests out of a byte
 * buffer in Execute and passes them to the installed hooks or the message functions. Both sides go
 * through GetPipePath first, because pipe names need the folder prefix.
 */
#include "net/pipe/PipeUnit.h"

#include <cstring>
#include <mutex>

#include "platform/codec/Base64.h"
#include "platform/os/LoggingHook.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// Guards gMigrate, which is copied in and out as a whole, so a connection thread answering a
// migration request can't see half of an update.
std::mutex gMigrateMutex;
TMigrateStatistics gMigrate{};

std::mutex gPathMutex;
// True once the prefix has been set from a known folder; read and written under gPathMutex.
bool gPathKnown = false;

// Serialises the making of connection threads and the start and stop of the
// server, so a connection thread starts only after its creator is done.
std::recursive_mutex gServerMutex;
// Non-null from StartPipeServer until StopPipeServer takes it away, which is how a second start is
// recognised. Guarded by gServerMutex.
std::unique_ptr<TPipeServerWaitThread> gWaitThread;

// Appends the four bytes in the host's own order, which is the wire's little-endian order on a
// little-endian host. The memcpy avoids any alignment demand on the buffer.
void PutInt(std::string& out, std::int32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// Yields 0 when fewer than four bytes remain at the position, so a caller that must tell a missing
// value from a real zero has to check the size first.
std::int32_t GetInt(std::string_view in, std::size_t at) {
    std::int32_t v = 0;
    if (in.size() >= at + 4) std::memcpy(&v, in.data() + at, 4);
    return v;
}

// These codes share one frame: code, length, payload. The list has to agree with the switch in
// PipeTextProcedure, because Execute dereferences that function's result for each code accepted
// here.
bool IsTextCode(std::int32_t code) {
    return code == kPipeCalendarCall || code == kPipeControlCall || code == kPipeSMTPCall ||
           code == kPipeIMCall || code == kPipeControlExtCall;
}

// Used for the client's target and for the server's default name, so both arrive at the same pipe.
// A server started under a different name isn't reached through Connect.
std::string ProcessPipeName(TServiceType service) {
    return GetServiceName(service, false, false);
}

// A client to the pipe of Service's process, or nullptr.
std::unique_ptr<TPipeClient> Connect(TServiceType service, std::int32_t timeout) {
    // The prefix has to be in place before a client is made from the bare service name.
    if (!GetPipePath()) return nullptr;
    const std::string name = ProcessPipeName(service);
    if (name.empty()) return nullptr;
    auto client = std::make_unique<TPipeClient>(name, timeout);
    // A client that failed to connect is destroyed here, so callers need to test for nullptr and
    // nothing else.
    if (!client->Connected()) return nullptr;
    return client;
}

// Fills the first five of the eight fields; the other three are value-initialised to empty strings
// but still travel, so the receiver sees eight fields whichever call was used.
bool TextCall(TServiceType service, std::int32_t code, std::string& reply, std::string_view f,
              std::string_view a1, std::string_view a2, std::string_view a3, std::string_view a4) {
    TPipeTextArgs args{std::string(f), std::string(a1), std::string(a2), std::string(a3),
                       std::string(a4)};
    return PipeSendText(service, code, reply, args);
}

}  // namespace

// ---------------------------------------------------------------------------
// Handler table

TStatisticsProcedure& PipeStatisticsProcedure() {
    // Built on first use, so a handler can be installed even during static initialisation of
    // another source file.
    static TStatisticsProcedure hook;
    return hook;
}

TSessionsProcedure& PipeSessionsProcedure() {
    static TSessionsProcedure hook;
    return hook;
}

// The five hooks live for the whole process, so the returned pointer stays valid and the same code
// gives the same hook each time.
TPipeTextProcedure* PipeTextProcedure(std::int32_t code) {
    static TPipeTextProcedure calendar, control, smtp, im, controlExt;
    switch (code) {
        case kPipeCalendarCall:
            return &calendar;
        case kPipeControlCall:
            return &control;
        case kPipeSMTPCall:
            return &smtp;
        case kPipeIMCall:
            return &im;
        case kPipeControlExtCall:
            return &controlExt;
        default:
            return nullptr;
    }
}

TMigrateStatistics GetMigrateStatistics() {
    std::lock_guard<std::mutex> g(gMigrateMutex);
    return gMigrate;
}

void SetMigrateStatistics(const TMigrateStatistics& stats) {
    std::lock_guard<std::mutex> g(gMigrateMutex);
    gMigrate = stats;
}

// ---------------------------------------------------------------------------
// Pipe folder

TPipeFolderHook& PipeFolderHook() {
    static TPipeFolderHook hook;
    return hook;
}

// The folder hook runs while gPathMutex is held, and that mutex isn't recursive: a hook that
// called GetPipePath or ResetPipePath would lock up its own thread.
bool GetPipePath() {
    std::lock_guard<std::mutex> g(gPathMutex);
    if (gPathKnown) return true;
    std::string folder = PipeFolderHook().CallOr(std::string());
    // An unknown folder isn't remembered, so the next call asks the hook again and can succeed
    // once the installation is known.
    if (folder.empty()) return false;
    // With or without its final slash, a folder gives the same prefix: "/x/var" and "/x/var/" both
    // become "/x/var/.pipe.".
    if (folder.back() != '/') folder += '/';
    SetPipePrefix(folder + ".pipe.");
    gPathKnown = true;
    return true;
}

// After this the next GetPipePath asks the hook again, which lets a changed folder take effect.
void ResetPipePath() {
    std::lock_guard<std::mutex> g(gPathMutex);
    gPathKnown = false;
    SetPipePrefix("");
}

// ---------------------------------------------------------------------------
// Client side

std::string BuildPipeTextRequest(std::int32_t code, const TPipeTextArgs& args) {
    std::string payload;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) payload += ';';
        // The Base64 alphabet has no ';', so an argument may hold any bytes, semicolons included,
        // without upsetting the split on the other side.
        payload += Base64Encode(args[i]);
    }
    std::string out;
    PutInt(out, code);
    // The length counts its own four bytes but not the code. Eight arguments "a" become eight
    // times "YQ==", 32 characters plus 7 separators, so the payload is 39 bytes, the length field
    // 43 and the whole request 47.
    PutInt(out, static_cast<std::int32_t>(payload.size() + 4));
    return out + payload;
}

// Splits first and decodes afterwards. Empty fields keep their place, so positions match the
// sender's array; an empty payload still gives one field, and the count isn't forced to eight, so
// a handler should check it before indexing.
std::vector<std::string> DecodePipeTextFields(std::string_view payload) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t semi = payload.find(';', from);
        // For the last field semi is npos, and the huge count that results is cut by substr to the
        // rest of the payload.
        fields.push_back(Base64Decode(payload.substr(from, semi - from)));
        if (semi == std::string_view::npos) return fields;
        from = semi + 1;
    }
}

std::string BuildPipeMessageRequest(std::int32_t code, std::int32_t msg, std::int32_t wParam,
                                    std::int32_t lParam) {
    std::string out;
    PutInt(out, code);
    PutInt(out, msg);
    PutInt(out, wParam);
    PutInt(out, lParam);
    // The fourth integer is fixed at 0 and fills the body to 16 bytes; the server takes it off the
    // buffer without using it.
    PutInt(out, 0);
    return out;
}

// A result of 0 can be a genuine answer or a failure, so a caller that cares has to pass ok, which
// is set to false first and to true only after the exchange has succeeded.
std::int32_t PipeSendCall(TServiceType service, std::int32_t msg, std::int32_t wParam,
                          std::int32_t lParam, bool waitResult, std::int32_t timeout, bool* ok) {
    if (ok != nullptr) *ok = false;
    std::int32_t result = 0;
    try {
        auto client = Connect(service, timeout);
        if (!client) return 0;
        const std::string request = BuildPipeMessageRequest(
            waitResult ? kPipeSendCall : kPipePostCall, msg, wParam, lParam);
        if (!client->WriteString(request)) return 0;
        // A posted message has no reply to read; success here means the bytes were written, not
        // that the service has handled the message.
        if (!waitResult) {
            if (ok != nullptr) *ok = true;
            return 1;
        }
        std::string reply;
        if (client->ReadExact(reply, 4)) {
            result = GetInt(reply, 0);
            if (ok != nullptr) *ok = true;
        }
    } catch (...) {
    }
    return result;
}

bool PipeSendText(TServiceType service, std::int32_t code, std::string& reply,
                  const TPipeTextArgs& args, std::unique_ptr<TPipeClient>* pipe,
                  std::int32_t timeout) {
    reply.clear();
    try {
        std::unique_ptr<TPipeClient> own;
        TPipeClient* client = nullptr;
        // A held client that is no longer connected is not reused: the branch below makes a new
        // one, and storing it destroys the old.
        if (pipe != nullptr && *pipe && (*pipe)->Connected()) {
            client = pipe->get();
        } else {
            own = Connect(service, timeout);
            if (!own) return false;
            // The raw pointer is taken before ownership may move to the caller's pipe. Moving the
            // unique_ptr doesn't move the client, so the pointer stays good for the rest of the
            // call.
            client = own.get();
            if (pipe != nullptr) *pipe = std::move(own);
        }
        if (!client->WriteString(BuildPipeTextRequest(code, args))) return false;
        // The reply is cleared on failure so that a partly read text can't be taken for an answer.
        if (!client->ReadCounted(reply)) {
            reply.clear();
            return false;
        }
        return true;
    } catch (...) {
        reply.clear();
        return false;
    }
}

// This and the three calls after it differ in target service and code alone. None passes a held
// client, so each call opens and closes its own connection.
bool PipeCallSMTP(std::string& reply, std::string_view function, std::string_view a1,
                  std::string_view a2, std::string_view a3, std::string_view a4) {
    return TextCall(stSMTP, kPipeSMTPCall, reply, function, a1, a2, a3, a4);
}

bool PipeCallCalendar(std::string& reply, std::string_view function, std::string_view a1,
                      std::string_view a2, std::string_view a3, std::string_view a4) {
    return TextCall(stCalendar, kPipeCalendarCall, reply, function, a1, a2, a3, a4);
}

bool PipeCallControl(std::string& reply, std::string_view function, std::string_view a1,
                     std::string_view a2, std::string_view a3, std::string_view a4) {
    return TextCall(stControl, kPipeControlCall, reply, function, a1, a2, a3, a4);
}

bool PipeCallIM(std::string& reply, std::string_view function, std::string_view a1,
                std::string_view a2, std::string_view a3, std::string_view a4) {
    return TextCall(stIM, kPipeIMCall, reply, function, a1, a2, a3, a4);
}

// Goes to the same process as PipeCallControl but under its own code, hence to a separate handler,
// and leaves all eight fields to the caller.
bool PipeCallControlExt(std::string& reply, const TPipeTextArgs& args) {
    return PipeSendText(stControl, kPipeControlExtCall, reply, args);
}

bool PipeGetStatistics(TServiceType service, TStatistics& stats, bool running,
                       std::int32_t timeout) {
    std::memset(&stats, 0, sizeof stats);
    // A service the caller knows to be stopped costs no connection attempt; the figures are
    // already zero at this point.
    if (!running) return false;
    try {
        auto client = Connect(service, timeout);
        if (!client) return false;
        std::string request;
        PutInt(request, kPipeGetStatistics);
        // The service travels as a single byte after the code, making a request of 5 bytes.
        request += static_cast<char>(service);
        if (!client->WriteString(request)) return false;
        std::string reply;
        const bool ok = client->ReadExact(reply, sizeof(TStatistics));
        std::memcpy(&stats, reply.data(), reply.size());
        // A short reply has just been copied in part, so the figures are wiped again and the
        // caller gets either the full set or zeros.
        if (!ok) std::memset(&stats, 0, sizeof stats);
        return ok;
    } catch (...) {
        return false;
    }
}

bool PipeSetStatistics(TServiceType service, const TStatistics& stats, bool running,
                       std::int32_t timeout) {
    if (!running) return false;
    try {
        auto client = Connect(service, timeout);
        if (!client) return false;
        std::string request;
        PutInt(request, kPipeSetStatistics);
        request += static_cast<char>(service);
        // The structure is sent as its raw packed bytes: 4 for the code, 1 for the service and 152
        // for the figures, 157 in all. Both processes must therefore agree on its layout.
        request.append(reinterpret_cast<const char*>(&stats), sizeof stats);
        if (!client->WriteString(request)) return false;
        std::string reply;
        // Success depends on four bytes arriving, not on their value, so it doesn't tell whether a
        // handler took the figures.
        return client->ReadExact(reply, 4);
    } catch (...) {
        return false;
    }
}

// An empty result can mean a failure or a service with no session text; the two look the same to
// the caller.
std::string PipeGetSessions(TServiceType service, std::uint8_t kind, std::int32_t timeout) {
    try {
        auto client = Connect(service, timeout);
        if (!client) return {};
        std::string request;
        PutInt(request, kPipeSessions);
        // Both values are written as decimal text, for example "3;1". Code and text go out in a
        // single write because the server takes what arrived along with the code as the whole
        // text.
        request += std::to_string(static_cast<int>(service)) + ";" + std::to_string(kind);
        if (!client->WriteString(request)) return {};
        std::string text;
        if (!client->ReadCounted(text)) return {};
        return text;
    } catch (...) {
        return {};
    }
}

bool PipeGetMigrateStatistics(TServiceType service, TMigrateStatistics& stats,
                              std::int32_t timeout) {
    std::memset(&stats, 0, sizeof stats);
    try {
        auto client = Connect(service, timeout);
        if (!client) return false;
        std::string request;
        PutInt(request, kPipeMigrateStats);
        if (!client->WriteString(request)) return false;
        std::string reply;
        // The structure is copied only after all 40 bytes have come, so it keeps its zeros on a
        // short reply.
        if (!client->ReadExact(reply, sizeof(TMigrateStatistics))) return false;
        std::memcpy(&stats, reply.data(), sizeof stats);
        return true;
    } catch (...) {
        return false;
    }
}

// The connection thread answers this itself without any handler, so a true result shows that the
// pipe server is serving, not that the service's handlers are installed.
bool PipeAliveCheck(TServiceType service, std::int32_t timeout) {
    try {
        auto client = Connect(service, timeout);
        if (!client) return false;
        std::string request;
        PutInt(request, kPipeAliveCheck);
        if (!client->WriteString(request)) return false;
        std::string reply;
        return client->ReadExact(reply, 1) && reply == "1";
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Server side

void TServerPipeServerThread::Execute() {
    { std::lock_guard<std::recursive_mutex> g(gServerMutex); }
    TPipeServer& pipe = Pipe();
    // Bytes read beyond the request being served: the next request.
    std::string pending;
    // Makes Pending hold at least N bytes, reading within the time-out.
    auto need = [&](std::size_t n) {
        // Returning early also keeps the subtraction below from wrapping around, since it is
        // reached only when bytes are missing.
        if (pending.size() >= n) return true;
        std::string more;
        // The return value is left aside on purpose: whatever arrived is kept, and the buffer's
        // size decides.
        pipe.ReadExact(more, static_cast<std::int32_t>(n - pending.size()));
        pending += more;
        return pending.size() >= n;
    };
    auto reply = [&](std::string_view bytes) { return pipe.WriteString(bytes); };
    // Unlike the length in a text request, this one doesn't include itself: the reply "ok" goes
    // out as the number 2 followed by two bytes.
    auto counted = [&](std::string_view text) {
        std::string out;
        PutInt(out, static_cast<std::int32_t>(text.size()));
        out.append(text);
        return reply(out);
    };

    // Each pass serves one request. Leftover bytes are used before the pipe is read again, so
    // requests that arrived together are answered in order without waiting for more input.
    while (!Terminated()) {
        if (pending.empty()) {
            std::string chunk;
            if (!pipe.ReadString(chunk, kPipeReadChunk)) break;
            pending = std::move(chunk);
        }
        if (!need(4)) break;
        const std::int32_t code = GetInt(pending, 0);
        // A break inside the switch leaves the switch, not the loop, so this flag carries the
        // decision to close the connection down to the test at the end. It stays true when a
        // handler throws. Request bytes are removed before handlers run, so the next pass then
        // starts at the following request.
        bool ok = true;
        try {
            switch (code) {
                case kPipePostCall:
                case kPipeSendCall: {
                    // Missing bytes of a short request count as zero.
                    need(20);
                    std::string body = pending.substr(4, 16);
                    // Removes just what was present. A request of 12 bytes has a body of 8: msg
                    // and w are read from it, the padding makes l zero, and nothing is erased past
                    // the end.
                    pending.erase(0, 4 + body.size());
                    body.resize(16, '\0');
                    const std::int32_t msg = GetInt(body, 0), w = GetInt(body, 4),
                                       l = GetInt(body, 8);
                    if (code == kPipePostCall) {
                        PostServiceMessage(RunningServiceType(), msg, w, l);
                    } else {
                        std::string out;
                        PutInt(out, SendServiceMessage(RunningServiceType(), msg, w, l));
                        ok = reply(out);
                    }
                    break;
                }
                case kPipeGetStatistics: {
                    if (!need(5)) {
                        ok = false;
                        break;
                    }
                    const auto service = static_cast<TServiceType>(pending[4]);
                    pending.erase(0, 5);
                    // Zeroed first, because the structure is sent even when no handler is
                    // installed to fill it.
                    TStatistics stats{};
                    PipeStatisticsProcedure().CallIfSet(stats, service, false);
                    ok = reply(
                        std::string_view(reinterpret_cast<const char*>(&stats), sizeof stats));
                    break;
                }
                case kPipeSetStatistics: {
                    // Needs 157 bytes: the code, the service byte and the 152-byte structure. A
                    // shorter request can't be completed, so the connection ends.
                    if (!need(5 + sizeof(TStatistics))) {
                        ok = false;
                        break;
                    }
                    const auto service = static_cast<TServiceType>(pending[4]);
                    TStatistics stats{};
                    std::memcpy(&stats, pending.data() + 5, sizeof stats);
                    pending.erase(0, 5 + sizeof stats);
                    const bool took = PipeStatisticsProcedure().CallIfSet(stats, service, true);
                    std::string out;
                    PutInt(out, took ? 1 : 0);
                    ok = reply(out);
                    break;
                }
                case kPipeMigrateStats: {
                    pending.erase(0, 4);
                    const TMigrateStatistics m = GetMigrateStatistics();
                    ok = reply(std::string_view(reinterpret_cast<const char*>(&m), sizeof m));
                    break;
                }
                case kPipeAliveCheck:
                    pending.erase(0, 4);
                    ok = reply("1");
                    break;
                case kPipeSessions: {
                    // The text has no length: it is what came with the code.
                    const std::string text = pending.substr(4);
                    // Everything buffered belongs to this request, so a client must not send
                    // another one behind it before the answer has come.
                    pending.clear();
                    const std::size_t semi = text.find(';');
                    // Without a ';' the whole text is read as the service and the flag stays
                    // false. The mask keeps the low byte, so 258 would become 2.
                    const auto service =
                        static_cast<TServiceType>(StrToNum(text.substr(0, semi)) & 0xff);
                    // Any non-zero number counts as true, so kinds 1 and 2 from PipeGetSessions
                    // reach the handler alike.
                    const bool flag =
                        semi != std::string::npos && StrToNum(text.substr(semi + 1)) != 0;
                    std::string sessions;
                    PipeSessionsProcedure().CallIfSet(service, flag, sessions);
                    ok = counted(sessions);
                    break;
                }
                default:
                    if (IsTextCode(code)) {
                        if (!need(8)) {
                            ok = false;
                            break;
                        }
                        const std::int32_t length = GetInt(pending, 4);
                        // The lower bound is tested first, so the subtraction can't go negative
                        // and a negative length is refused before it is converted to an unsigned
                        // size. The upper bound is checked before the payload is awaited, which
                        // limits how much one request can make the buffer grow.
                        if (length < 4 ||
                            static_cast<std::uint32_t>(length - 4) > kMaxPipeCountedLength) {
                            CallLoggingProc("Pipe " + pipe.Name() + ": request length " +
                                            std::to_string(length) + " refused, connection closed");
                            ok = false;
                            break;
                        }
                        // The length excludes the code, so four more bytes are needed: a length of
                        // 43 waits for 47, of which bytes 8 to 46 are the payload.
                        if (!need(4 + static_cast<std::size_t>(length))) {
                            ok = false;
                            break;
                        }
                        // The request is taken out of Pending without a
                        // second copy: a connection holds one request.
                        const std::size_t end = 4 + static_cast<std::size_t>(length);
                        std::string payload;
                        if (pending.size() == end) {
                            payload = std::move(pending);
                            // A moved-from string has unspecified content, and the next pass
                            // relies on the buffer being empty to start a new read.
                            pending.clear();
                            payload.erase(0, 8);
                        } else {
                            payload = pending.substr(8, end - 8);
                            pending.erase(0, end);
                        }
                        std::string text;
                        // The pointer can't be null here because IsTextCode has accepted the code.
                        // Without a handler the text stays empty and is still sent, so the client
                        // isn't left waiting.
                        PipeTextProcedure(code)->CallIfSet(payload, text);
                        ok = counted(text);
                    } else {
                        // An unknown request: nothing to answer, and its
                        // length is unknown, so what came with it goes.
                        pending.clear();
                    }
                    break;
            }
        } catch (...) {
            // One request failed; the connection goes on.
        }
        if (!ok) break;
    }
}

// Takes the connection over from the caller. Holding the lock until the new thread object is
// stored makes Execute, which passes through the same lock first, wait for that. On failure the
// caller finds an empty thread pointer.
void CreatePipeServerThread(std::unique_ptr<TPipeServerThread>& thread,
                            std::unique_ptr<TPipeServer>& pipe) {
    std::lock_guard<std::recursive_mutex> g(gServerMutex);
    try {
        thread = std::make_unique<TServerPipeServerThread>(std::move(pipe));
    } catch (...) {
        thread.reset();
    }
}

bool StartPipeServer(std::string_view name) {
    try {
        if (!GetPipePath()) {
            CallLoggingProc("Pipe server not started: the pipe folder is not known");
            return false;
        }
        // Resolved before the lock is taken; a service without a process name gives an empty
        // string, and no server is started.
        const std::string pipeName =
            name.empty() ? ProcessPipeName(RunningServiceType()) : std::string(name);
        if (pipeName.empty()) return false;
        std::lock_guard<std::recursive_mutex> g(gServerMutex);
        // A running server is left as it is, even when another name is asked for.
        if (gWaitThread) return false;
        gWaitThread = std::make_unique<TPipeServerWaitThread>(pipeName, &CreatePipeServerThread);
        gWaitThread->Start();
        // Tells that the wait thread was started; whether the listener is bound is a separate
        // question for PipeServerListening.
        return true;
    } catch (...) {
        return false;
    }
}

void StopPipeServer() {
    std::unique_ptr<TPipeServerWaitThread> thread;
    {
        std::lock_guard<std::recursive_mutex> g(gServerMutex);
        // Ownership is taken under the lock, but the join happens after its release. Connection
        // threads and CreatePipeServerThread need the same lock, so joining while holding it could
        // deadlock. If no server runs, the pointer is null and the reset does nothing.
        thread = std::move(gWaitThread);
    }
    thread.reset();  // stops and joins the wait thread and its connections
}

// The lock keeps StopPipeServer from taking the wait thread away between the null test and the
// call.
bool PipeServerListening() {
    std::lock_guard<std::recursive_mutex> g(gServerMutex);
    return gWaitThread && gWaitThread->Listening();
}

}  // namespace corvane
