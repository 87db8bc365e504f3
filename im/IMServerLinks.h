// The links to other XMPP servers: one per pair of remote and local
// domain, each with the queue of stanza texts waiting for it and the
// thread that connects, authenticates by dialback and sends them
// (im/IMDialback.cpp).
//
// A link's queue is bounded (kServerLinkMaxStanzas stanzas and
// kServerLinkMaxBytes bytes); a stanza beyond it is refused and its caller
// answers the sender. Stanzas stay queued until the remote server has
// accepted the link; when it cannot be reached or refuses the link, they
// go back to their senders as errors. The table and every queue are
// touched only under tlStandard.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SessionRegistry.h"
#include "platform/rtl/Thread.h"

namespace corvane {

class TCustomWinSocket;

inline constexpr std::size_t kServerLinkMaxStanzas = 1000;
inline constexpr std::size_t kServerLinkMaxBytes = 4u << 20;

struct TServerNode {
    TEvent Event;        // set when the queue grew or the link is to stop
    std::string Local;   // lower-cased bare form
    std::string Remote;  // lower-cased bare form
    std::deque<std::string> Queue;
    std::size_t QueuedBytes = 0;
    TDateTime Created = 0;
    // The connection's session record while the link is connected
    // (Handle 0 otherwise), and its socket for StopServerLinks.
    TSession Record{};
    std::atomic<TCustomWinSocket*> Socket{nullptr};
    std::unique_ptr<TThread> Thread;
};

// Index of the link of the lower-cased bare forms of Remote and Local, or
// -1. The caller holds tlStandard.
int FindServerLink(std::string_view remote, std::string_view local);
// Appends the link and starts its thread; its index.
int AddServerLink(std::string_view remote, std::string_view local);
// Appends Text to the queue of the link for (Remote, Local), made when
// missing, and wakes its thread. False for an empty remote domain or a
// full queue.
bool QueueForRemoteServer(const std::string& text, std::string_view remote, std::string_view local);
// Stops every link's thread and empties the table; stanzas still queued go
// back to their senders.
void StopServerLinks();
// The number of links (under tlStandard inside).
std::size_t ServerLinkCount();
// The queued stanzas of the link for (Remote, Local) ('' entries none);
// for the monitor and tests.
std::vector<std::string> QueuedForRemoteServer(std::string_view remote, std::string_view local);
// Takes every stanza out of Node's queue. The caller holds tlStandard.
std::vector<std::string> TakeServerLinkQueue(TServerNode& node);
// Answers every stanza of Stanzas (except errors and results) to its
// sender with a stanza error of Condition from its recipient.
void BounceToSenders(const std::vector<std::string>& stanzas, std::string_view condition);
// Appends the session record of every connected link to Block (request
// 4110).
void AppendServerLinkSessions(std::string& block);

// Whether a new link starts its connection thread (on unless a test
// inspects the queues alone).
void SetServerLinkThreadsEnabled(bool enabled);

}  // namespace corvane
