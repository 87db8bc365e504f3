// The session registry: one fixed-size TSession record per protocol
// session (SMTP, POP3, IMAP, incoming and outgoing), a history of the last
// 100 ended sessions per service, the collection of live or recent
// sessions of a service as a block of records, and that block as the
// "sessions" XML document of the administration interface.
//
// A session thread keeps its record as the Data of its connection socket
// and calls SessionStart, AddSessionVolume and SetSessionInfo on it without
// locks; SessionEnd and CollectSessions hold tlStandard (then each
// listener's own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"

namespace corvane {

class TThreadClientSocket;

enum TSessionStatus : std::uint8_t { ssActive, ssSuccess, ssWarning, ssError, ssTimeout, ssNone };

#pragma pack(push, 1)
// One session; the records travel as a plain block of N x 122 bytes
// between the services and the administration interface.
struct TSession {
    std::uint32_t Id;  // thread number of the session's thread
    TSessionStatus Status;
    std::uint16_t Duration;  // seconds, low 16 bits, set at the end
    std::uint8_t Flags;      // not set by the registry
    std::uint32_t Handle;    // the caller's handle of the connection
    TServiceType Service;
    TDateTime Start;       // local time
    ByteBool IsServer;     // accepted by a listener (1) or outgoing (0)
    std::uint32_t Volume;  // bytes transferred
    ShortString<31> IP;    // peer address
    ShortString<63> Info;  // first line of the last text set
};
#pragma pack(pop)
static_assert(sizeof(TSession) == 122);
static_assert(offsetof(TSession, Status) == 4);
static_assert(offsetof(TSession, Duration) == 5);
static_assert(offsetof(TSession, Flags) == 7);
static_assert(offsetof(TSession, Handle) == 8);
static_assert(offsetof(TSession, Service) == 12);
static_assert(offsetof(TSession, Start) == 13);
static_assert(offsetof(TSession, IsServer) == 21);
static_assert(offsetof(TSession, Volume) == 22);
static_assert(offsetof(TSession, IP) == 26);
static_assert(offsetof(TSession, Info) == 58);

using TSessionArray = std::vector<TSession>;

// The most ended sessions kept per service.
constexpr std::size_t kSessionHistorySize = 100;

// Clears Session and fills it for a new session: Start now, IP, Id (the
// calling thread's number), Handle, Service and IsServer; Status ssActive.
void SessionStart(TSession& session, TServiceType service, std::string_view ip, bool isServer,
                  std::uint32_t handle);
// Ends Session: unless C_System_Sessions_DisableHistory is on, sets the
// duration, turns ssActive into ssSuccess and puts a copy at the front of
// its service's history (the 101st and older drop out).
void SessionEnd(TSession& session);
// Volume += Bytes.
void AddSessionVolume(TSession& session, std::int32_t bytes);
// Info := Text up to its first LF, cut to 63 characters.
void SetSessionInfo(TSession& session, std::string_view text);

// Appends 122-byte records of Service to Block. With History: the
// service's history, newest first. Without: the session records of the
// connections of every listener (a listener with a connection lacking a
// record of that service adds nothing), then those of ExtraList's sockets
// (the service's outgoing client threads; entries without a record are
// skipped).
void CollectSessions(std::uint8_t service, bool history, std::string& block,
                     const std::vector<TThreadClientSocket*>* extraList = nullptr);
// Count x 122 bytes holding the records in order.
std::string CopySessionArray(const TSessionArray& sessions);
// The block as an indented "sessions" document (no declaration, CR LF line
// ends, each item on its own line behind three blanks) with one "item" per
// whole record: id, status, duration, handle, start (Unix
// seconds), server, volume, ip and val, in this order, empty ip and val
// left out. '' for a block without a whole record.
std::string SessionsToXML(std::string_view block);

// Empties every history list (start of the process, and tests).
void InitSessionRegistry();

}  // namespace corvane
