/*
 * Validates XMPP addresses and keeps the registry of sessions. A session is first listed, then
 * indexed under its bare JID once it has a full one, and removal undoes both. The registry stores
 * plain pointers and frees nothing, and its methods take no lock themselves. Queueing output does
 * take the lock, because other threads hand text to a session that way.
 */
#include "im/IMSessions.h"

#include <algorithm>
#include <cctype>

#include "core/AccessGate.h"

namespace corvane {

std::string BareJID(std::string_view jid) {
    return std::string(jid.substr(0, jid.find('/')));
}

namespace {

// The lead byte fixes how many continuation bytes must follow: 0xC3 asks for one, 0xE2 for two.
bool ValidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        if (b < 0x80)
            n = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            n = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            n = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            n = 3;
        else
            return false;
        // Rejects a sequence cut off by the end of the text, so the loop below cannot read past
        // it. A lone 0xC3 at the end fails here.
        if (i + n >= text.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x20 || b == 0x7F;
    });
}

bool ValidDomain(std::string_view domain) {
    // Drops a single dot, so im.test. passes while im.test.. still ends in an empty label and
    // fails.
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty() || domain.size() > 1023) return false;
    if (domain.front() == '[') {
        if (domain.back() != ']' || domain.size() < 3) return false;
        return std::all_of(domain.begin() + 1, domain.end() - 1, [](char ch) {
            return std::isxdigit(static_cast<unsigned char>(ch)) != 0 || ch == ':' || ch == '.';
        });
    }
    // Counts the bytes since the last dot. In im..test the second dot meets a count of 0.
    std::size_t label = 0;
    for (const char ch : domain) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (b <= 0x20 || b == 0x7F ||
            std::string_view("\"&'/<>@\\,;()[]:").find(ch) != std::string_view::npos)
            return false;
        ++label;
    }
    return label > 0;
}

}  // namespace

bool IsValidJID(std::string_view jid) {
    if (jid.empty() || !ValidUTF8(jid)) return false;
    const std::size_t slash = jid.find('/');
    const std::string_view bare = jid.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view resource = jid.substr(slash + 1);
        if (resource.empty() || resource.size() > 1023 || HasControl(resource)) return false;
    }
    const std::size_t at = bare.find('@');
    if (at != std::string_view::npos) {
        const std::string_view local = bare.substr(0, at);
        if (local.empty() || local.size() > 1023 || HasControl(local) ||
            local.find_first_of("\"&'/:<> ") != std::string_view::npos)
            return false;
    }
    return ValidDomain(at == std::string_view::npos ? bare : bare.substr(at + 1));
}

void TSessions::AddSession(TIMSessionObject* session) {
    list_.push_back(session);
}

void TSessions::RemoveSession(TIMSessionObject* session) {
    // Unindexing reads the session's JID, so the object must still be alive here.
    UnindexSession(session);
    std::erase(list_, session);
}

void TSessions::IndexSession(TIMSessionObject* session) {
    if (session->Data.JID.empty()) return;
    std::vector<TIMSessionObject*>& sessions = index_[BareJID(session->Data.JID)];
    // Indexing the same session twice leaves one entry, which keeps the counts right.
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end())
        sessions.push_back(session);
}

// The key comes from the current JID. Change the bare part only after unindexing, or the old entry
// keeps the pointer.
void TSessions::UnindexSession(TIMSessionObject* session) {
    if (session->Data.JID.empty()) return;
    const auto it = index_.find(BareJID(session->Data.JID));
    if (it == index_.end()) return;
    std::erase(it->second, session);
    if (it->second.empty()) index_.erase(it);
}

std::int32_t TSessions::CountOtherSessions(std::string_view jid) const {
    const auto it = index_.find(BareJID(jid));
    if (it == index_.end()) return 0;
    return static_cast<std::int32_t>(
        std::count_if(it->second.begin(), it->second.end(),
                      [jid](const TIMSessionObject* s) { return s->Data.JID != jid; }));
}

// Returns a copy, so a caller's walk survives changes to the index, though not the freeing of a
// session.
std::vector<TIMSessionObject*> TSessions::SessionsOf(std::string_view jid) const {
    const auto it = index_.find(BareJID(jid));
    return it == index_.end() ? std::vector<TIMSessionObject*>{} : it->second;
}

TSessions& Sessions() {
    static TSessions sessions;
    return sessions;
}

void QueueSessionOutput(TIMSessionObject& session, std::string_view text) {
    TGlobalLockGuard standardLock(tlStandard);
    // The text is in place before the event is set, so the woken thread finds it. Without an event
    // it simply stays queued.
    session.Data.OutputQueue += text;
    session.Data.OutputPending = true;
    if (session.Data.Event != nullptr) session.Data.Event->SetEvent();
}

}  // namespace corvane
