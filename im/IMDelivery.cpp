#include "im/IMDelivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <utility>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPFramer.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

std::string GetIMFolder(const TUserSetting& account) {
    const std::string mailbox = AccountMailboxFolder(account);
    return mailbox.empty() ? std::string() : mailbox + "~im/";
}

bool FindSessions(std::string_view jid, std::vector<TIMSessionObject*>& list, bool allResources,
                  bool highestOnly) {
    allResources = allResources || jid.find('/') == std::string_view::npos;
    if (highestOnly) {
        if (allResources)
            allResources = false;
        else
            highestOnly = false;
    }
    list.clear();
    const std::string wanted = LowerCase(jid);
    TGlobalLockGuard standardLock(tlStandard);
    try {
        const std::vector<TIMSessionObject*> sessions = Sessions().SessionsOf(wanted);
        if (sessions.empty()) return false;
        std::int32_t max = -1000;
        if (highestOnly)
            for (const TIMSessionObject* s : sessions)
                max = std::max(max, s->Data.Presence.Priority);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            TIMSessionObject* s = sessions[i];
            bool take = false;
            if (allResources)
                take = true;
            else if (highestOnly)
                take = s->Data.Presence.Priority == max;
            else
                take =
                    LowerCase(s->Data.JID) == wanted || (list.empty() && i + 1 == sessions.size());
            if (!take) continue;
            list.push_back(s);
            if (highestOnly) break;
        }
    } catch (const std::exception&) {
    }
    return !list.empty();
}

TIMSessionObject* FirstSessionOf(std::string_view jid) {
    std::vector<TIMSessionObject*> list;
    return FindSessions(jid, list, false, true) ? list.front() : nullptr;
}

bool DeliverToLocalSessions(std::string_view to, std::string& stanza, std::string_view from,
                            bool exactResource, bool nonNegativeOnly) {
    if (!from.empty()) {
        TXMPPNode root;
        if (!ParseXMPPTree(stanza, root)) return false;
        root.SetAttribute("from", from);
        stanza = root.XML();
    }
    TGlobalLockGuard standardLock(tlStandard);
    if (to.find('/') != std::string_view::npos) {
        TIMSessionObject* session = FirstSessionOf(to);
        if (session == nullptr) return false;
        if (exactResource && LowerCase(session->Data.JID) != LowerCase(to)) return false;
        QueueSessionOutput(*session, stanza);
        return true;
    }
    std::vector<TIMSessionObject*> list;
    if (!FindSessions(to, list, true, false)) return false;
    bool taken = false;
    for (TIMSessionObject* session : list) {
        if (nonNegativeOnly && session->Data.Presence.Priority < 0) continue;
        QueueSessionOutput(*session, stanza);
        taken = true;
    }
    return taken;
}

namespace {

// The number of stanzas of each offline queue as last seen, by file name,
// with the file's size then: a queue whose size changed since (it was
// sent, or written back after a failed send) is counted again. Guarded by
// tlFile.
struct TQueueFigures {
    std::uint64_t Bytes = 0;
    std::size_t Stanzas = 0;
};
std::map<std::string, TQueueFigures, std::less<>>& QueueFigures() {
    static std::map<std::string, TQueueFigures, std::less<>> figures;
    return figures;
}

std::size_t CountStanzas(const std::string& file) {
    const std::string text = LoadFileToString(file);
    if (text.empty()) return 0;
    TXMPPFramer framer(kXMPPMaxStanzaBytes);
    std::vector<TXMPPElement> elements;
    framer.Feed("<q>", elements);
    elements.clear();
    // In pieces, as a stream arrives: the framer keeps only what it has
    // not framed yet.
    std::size_t count = 0;
    constexpr std::size_t kPiece = 16384;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        if (!framer.Feed(std::string_view(text).substr(at, kPiece), elements)) break;
        for (const TXMPPElement& e : elements)
            if (e.TagKind == 0) ++count;
        elements.clear();
    }
    return count;
}

TPendingResult AppendToQueue(const std::string& folder, std::string_view stanza) {
    const std::string file = folder + "pending.dat";
    TGlobalLockGuard fileLock(tlFile);
    struct stat st {};
    std::uint64_t size = 0;
    if (::lstat(file.c_str(), &st) == 0) {
        // The queue is a plain file of its own: a folder, a link or a
        // device in its place takes nothing.
        if (!S_ISREG(st.st_mode)) return TPendingResult::WriteFailed;
        size = static_cast<std::uint64_t>(st.st_size);
    }
    TQueueFigures& figures = QueueFigures()[file];
    if (figures.Bytes != size || (size == 0 && figures.Stanzas != 0)) {
        figures.Bytes = size;
        figures.Stanzas = size == 0 ? 0 : CountStanzas(file);
    }
    if (figures.Stanzas + 1 > kIMOfflineMaxStanzas || size + stanza.size() > kIMOfflineMaxBytes)
        return TPendingResult::OverQuota;
    if (stanza.empty()) return TPendingResult::Stored;
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return TPendingResult::WriteFailed;
    std::size_t written = 0;
    const bool ok = WriteAllToFd(fd, stanza.data(), stanza.size(), &written);
    if (!ok && written > 0) {
        // A part of a stanza would spoil every stanza after it.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) written = 0;
    }
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        figures.Bytes = ~std::uint64_t{0};
        return TPendingResult::WriteFailed;
    }
    figures.Bytes = size + stanza.size();
    ++figures.Stanzas;
    return TPendingResult::Stored;
}

void WakeSessions(std::string_view jid) {
    std::vector<TIMSessionObject*> list;
    TGlobalLockGuard standardLock(tlStandard);
    if (!FindSessions(jid, list, false, false)) return;
    for (TIMSessionObject* session : list) {
        session->Data.OutputPending = true;
        if (session->Data.Event != nullptr) session->Data.Event->SetEvent();
    }
}

}  // namespace

TPendingResult StorePendingStanza(std::string_view jid, std::string_view stanza) {
    TUserSetting account;
    if (!FindAccountOfType(BareJID(jid), account, aaUser)) return TPendingResult::NoAccount;
    const std::string folder = GetIMFolder(account);
    if (folder.empty()) return TPendingResult::WriteFailed;
    ForceDirectories(folder);
    const TPendingResult result = AppendToQueue(folder, stanza);
    WakeSessions(jid);
    return result;
}

bool AppendPendingStanza(std::string_view jid, std::string& stanza) {
    return StorePendingStanza(jid, stanza) == TPendingResult::Stored;
}

bool QueueIMStanzaForUser(std::string_view owner, std::string_view from, std::string& stanza) {
    if (IsPrivacyBlocked(pcMessage, from, owner)) return false;
    return AppendPendingStanza(owner, stanza);
}

void QueueStanzaForAllSessions(std::string_view stanza) {
    // The JIDs first: the account lookups and file writes run outside
    // tlStandard.
    std::vector<std::string> jids;
    {
        TGlobalLockGuard standardLock(tlStandard);
        for (const TIMSessionObject* session : Sessions().All())
            if (!session->Data.JID.empty()) jids.push_back(session->Data.JID);
    }
    for (const std::string& jid : jids) StorePendingStanza(jid, stanza);
}

bool BindSessionResource(TIMConnection& connection, std::string_view resource, std::string& jid,
                         const TUserSetting& account) {
    if (!resource.empty()) jid += "/" + std::string(resource);
    {
        TGlobalLockGuard standardLock(tlStandard);
        // An older session with the same full JID gives way: it is no
        // longer found, and its thread, woken, ends its stream with a
        // conflict error.
        if (TIMSessionObject* older = FirstSessionOf(jid);
            older != nullptr && older != &connection.Session && older->Data.JID == jid) {
            Sessions().UnindexSession(older);
            older->Data.JID.clear();
            older->Data.Replaced = true;
            older->Data.OutputPending = true;
            if (older->Data.Event != nullptr) older->Data.Event->SetEvent();
        }
        Sessions().UnindexSession(&connection.Session);
    }
    connection.JID = jid;
    connection.SASLDone = true;
    connection.UserFolder = GetIMFolder(account);
    // The default list becomes the session's active one.
    TPrivacy privacy;
    LoadPrivacy(connection.UserFolder, privacy, nullptr, "", true, true);
    {
        TGlobalLockGuard standardLock(tlStandard);
        connection.Session.Data.Privacy = std::move(privacy);
        connection.Session.Data.JID = jid;
        Sessions().IndexSession(&connection.Session);
    }
    return true;
}

}  // namespace corvane
