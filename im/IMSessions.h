// The registry of the XMPP sessions of the process: every live
// connection's session object from connect to disconnect, and the
// signed-in ones indexed by bare JID, so that a stanza for a user finds
// all of that user's resources at once. Callers hold tlStandard around
// every change and every walk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "im/IMPrivacy.h"
#include "net/socket/SocketUtils.h"

namespace corvane {

struct TIMConnection;

// The last presence a session sent.
struct TPresence {
    bool Available = false;  // available presence was sent
    bool Invisible = false;
    std::string Content;  // the presence's child XML
    std::int32_t Priority = 0;
};

// One session's data: its full JID ('' until signed in), its presence, its
// privacy state and the output that other threads queue for it.
struct TIMSessionData {
    std::string JID;
    TPresence Presence;
    TPrivacy Privacy;               // the session's privacy lists
    TSocketEvent* Event = nullptr;  // the connection's wake event (not owned)
    bool OutputPending = false;
    std::string OutputQueue;
    // A newer binding of the same full JID took this session's place: its
    // thread ends the stream with a conflict error.
    bool Replaced = false;
};

class TIMSessionObject {
  public:
    TIMSessionData Data;
    TIMConnection* Connection = nullptr;
};

// The text before the first "/", or the whole text.
std::string BareJID(std::string_view jid);

// Whether JID is well-formed: valid UTF-8; a local part (when an '@'
// stands before the first '/') and a resource (when a '/' is there) that
// are not empty, at most 1,023 bytes each and free of control characters,
// the local part also of " & ' / : < > @ and blanks; a domain of 1 to
// 1,023 bytes whose labels are not empty and hold no blank, control
// character or any of " & ' / < > @ \\ , ; ( ) [ ] except for a bracketed
// IPv6 literal. A trailing dot of the domain is allowed.
bool IsValidJID(std::string_view jid);

class TSessions {
  public:
    void AddSession(TIMSessionObject* session);
    // Unindexes, then removes (not freed).
    void RemoveSession(TIMSessionObject* session);
    // Indexes a session with a full JID under its bare JID.
    void IndexSession(TIMSessionObject* session);
    void UnindexSession(TIMSessionObject* session);
    // The sessions of BareJID(JID) whose full JID differs from JID.
    std::int32_t CountOtherSessions(std::string_view jid) const;
    // The sessions signed in under BareJID(JID); empty when none.
    std::vector<TIMSessionObject*> SessionsOf(std::string_view jid) const;
    // Every session, in the order they connected.
    const std::vector<TIMSessionObject*>& All() const { return list_; }

  private:
    std::vector<TIMSessionObject*> list_;
    std::map<std::string, std::vector<TIMSessionObject*>, std::less<>> index_;
};

// The process's registry.
TSessions& Sessions();

// Queues Text for Session and wakes its thread (tlStandard held inside).
void QueueSessionOutput(TIMSessionObject& session, std::string_view text);

}  // namespace corvane
