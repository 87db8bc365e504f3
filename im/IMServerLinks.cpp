/*
 * Keeps a table of outgoing links, one for each pair of remote and local domain, and moves stanza
 * text through their queues. SendToRemoteServer parses the text, fixes the sender of each element
 * and hands it to QueueForRemoteServer, which finds or makes the link, appends the text and wakes
 * the link's thread. Stopping the links runs the other way: what is still queued is taken out and
 * passed to BounceToSenders, which turns it into errors for local senders. The table and the
 * queues are shared with the link threads, so tlStandard guards them.
 */
#include "im/IMServerLinks.h"

#include <chrono>
#include <thread>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMDialback.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "net/socket/SocketsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kStanzasNS = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Held by pointer so that a node keeps its address when the vector grows or is swapped out: each
// link thread is started with a reference to its node.
std::vector<std::unique_ptr<TServerNode>> gNodes;
std::atomic<bool> gThreadsEnabled{true};

std::string LinkForm(std::string_view domain) {
    return LowerCase(BareJID(domain));
}

std::string DomainOfJID(std::string_view jid) {
    const std::string bare = BareJID(jid);
    const std::size_t at = bare.find('@');
    return LowerCase(at == std::string::npos ? bare : bare.substr(at + 1));
}

}  // namespace

int FindServerLink(std::string_view remote, std::string_view local) {
    const std::string r = LinkForm(remote), l = LinkForm(local);
    for (std::size_t i = 0; i < gNodes.size(); ++i)
        if (gNodes[i]->Remote == r && gNodes[i]->Local == l) return static_cast<int>(i);
    return -1;
}

int AddServerLink(std::string_view remote, std::string_view local) {
    // QueueForRemoteServer already holds this lock when it calls here, so tlStandard has to stay
    // re-entrant.
    TGlobalLockGuard standardLock(tlStandard);
    auto node = std::make_unique<TServerNode>();
    node->Remote = LinkForm(remote);
    node->Local = LinkForm(local);
    node->Created = Now();
    // Taken before the move; it stays valid because the move transfers the pointer, not the node.
    TServerNode& n = *node;
    gNodes.push_back(std::move(node));
    if (gThreadsEnabled) n.Thread = StartServerLinkThread(n);
    return static_cast<int>(gNodes.size() - 1);
}

bool QueueForRemoteServer(const std::string& text, std::string_view remote,
                          std::string_view local) {
    if (LinkForm(remote).empty()) return false;
    TGlobalLockGuard standardLock(tlStandard);
    int index = FindServerLink(remote, local);
    if (index < 0) index = AddServerLink(remote, local);
    TServerNode& node = *gNodes[static_cast<std::size_t>(index)];
    // Checked before appending: with 1000 stanzas queued the next is refused, and so is one whose
    // bytes would take the total past the limit, even on an empty queue.
    if (node.Queue.size() >= kServerLinkMaxStanzas ||
        node.QueuedBytes + text.size() > kServerLinkMaxBytes)
        return false;
    node.Queue.push_back(text);
    node.QueuedBytes += text.size();
    node.Event.SetEvent();
    return true;
}

bool SendToRemoteServer(TIMConnection* connection, std::string_view stanza, std::string_view domain,
                        std::string_view type, bool bareFrom) {
    // The text may hold several elements: each is rewritten and queued on
    // its own.
    TXMPPNode all;
    // The wrapper gives the text the single root element that XML requires, so several stanzas in
    // a row parse as its children.
    if (!ParseXMPPTree("<r>" + std::string(stanza) + "</r>", all)) return false;
    bool any = false, result = false;
    for (TXMPPNode& s : all.Children) {
        if (s.IsText()) continue;
        any = true;
        try {
            // A client's stanza always carries its own full JID; a server
            // stream (or a room speaking for its occupants) keeps what the
            // stanza says.
            std::string from = connection != nullptr && !connection->ServerStream
                                   ? connection->JID
                                   : s.Attribute("from");
            if (bareFrom) from = BareJID(from);
            // The link is chosen by the sender's domain after the rewrite, so a client cannot pick
            // another local domain through its own from attribute.
            const std::string local = DomainOfJID(from);
            s.SetAttribute("from", from);
            s.SetAttribute("to", s.Attribute("to"));
            if (!type.empty()) s.SetAttribute("type", type);
            result = QueueForRemoteServer(s.XML(), domain, local);
        } catch (...) {
            result = false;
        }
    }
    return any && result;
}

std::vector<std::string> TakeServerLinkQueue(TServerNode& node) {
    std::vector<std::string> taken(std::make_move_iterator(node.Queue.begin()),
                                   std::make_move_iterator(node.Queue.end()));
    node.Queue.clear();
    node.QueuedBytes = 0;
    return taken;
}

// Typed presence is skipped as well as errors and results, and so are senders outside the local
// domains.
void BounceToSenders(const std::vector<std::string>& stanzas, std::string_view condition) {
    for (const std::string& text : stanzas) {
        TXMPPNode s;
        if (!ParseXMPPTree(text, s)) continue;
        const std::string type = s.Attribute("type");
        if (type == "error" || type == "result") continue;
        if (s.Name == "presence" && !type.empty()) continue;
        const std::string sender = s.Attribute("from");
        if (!IsLocalDomain(DomainOfJID(sender), false)) continue;
        std::string reply;
        AppendStanzaError(reply, s.Name, s.Attribute("id"), s.Attribute("to"), sender, condition,
                          s.Name == "presence" ? std::string() : s.InnerXML(),
                          s.Attribute("xml:lang"));
        // An error for a message whose sender has no session to take it is kept for later; errors
        // for other stanzas are dropped.
        if (!DeliverToLocalSessions(sender, reply, "") && s.Name == "message")
            AppendPendingStanza(sender, reply);
    }
}

void StopServerLinks() {
    std::vector<std::unique_ptr<TServerNode>> stopping;
    std::vector<std::string> unsent;
    {
        TGlobalLockGuard standardLock(tlStandard);
        // With the table emptied first, a stanza queued from now on makes a new link and does not
        // land on one that is stopping.
        stopping.swap(gNodes);
        for (auto& node : stopping) {
            try {
                // The stop is requested before the wake-ups, so a thread roused from its socket or
                // its event finds the request already made.
                if (node->Thread) node->Thread->Terminate();
                if (TCustomWinSocket* socket = node->Socket.load()) socket->Interrupt();
                node->Event.SetEvent();
            } catch (...) {
            }
        }
    }
    // The threads take tlStandard for their queues: they are waited for
    // outside it.
    for (auto& node : stopping) {
        if (node->Thread) node->Thread->WaitFor();
        // The thread has ended by now, so what is read from the queue below is final.
        node->Thread.reset();
        std::vector<std::string> left;
        {
            TGlobalLockGuard standardLock(tlStandard);
            left = TakeServerLinkQueue(*node);
        }
        unsent.insert(unsent.end(), left.begin(), left.end());
    }
    BounceToSenders(unsent, "remote-server-timeout");
}

std::size_t ServerLinkCount() {
    TGlobalLockGuard standardLock(tlStandard);
    return gNodes.size();
}

std::vector<std::string> QueuedForRemoteServer(std::string_view remote, std::string_view local) {
    TGlobalLockGuard standardLock(tlStandard);
    const int index = FindServerLink(remote, local);
    if (index < 0) return {};
    const auto& q = gNodes[static_cast<std::size_t>(index)]->Queue;
    return {q.begin(), q.end()};
}

void AppendServerLinkSessions(std::string& block) {
    TSessionArray list;
    {
        TGlobalLockGuard standardLock(tlStandard);
        for (const auto& node : gNodes) {
            // Handle 0 marks a link that is not connected. The record is copied so that the
            // changes below leave the link's own untouched.
            if (node->Record.Handle == 0) continue;
            TSession record = node->Record;
            record.Start = node->Created;
            record.IsServer = false;
            SetSessionInfo(record, node->Remote);
            list.push_back(record);
        }
    }
    block += CopySessionArray(list);
}

void SetServerLinkThreadsEnabled(bool enabled) {
    gThreadsEnabled = enabled;
}

}  // namespace corvane
