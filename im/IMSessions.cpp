#include "im/IMSessions.h"

#include <algorithm>

#include "core/AccessGate.h"

namespace corvane {

std::string BareJID(std::string_view jid) {
    return std::string(jid.substr(0, jid.find('/')));
}

void TSessions::AddSession(TIMSessionObject* session) {
    list_.push_back(session);
}

void TSessions::RemoveSession(TIMSessionObject* session) {
    UnindexSession(session);
    std::erase(list_, session);
}

void TSessions::IndexSession(TIMSessionObject* session) {
    if (session->Data.JID.empty()) return;
    std::vector<TIMSessionObject*>& sessions = index_[BareJID(session->Data.JID)];
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end())
        sessions.push_back(session);
}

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
    session.Data.OutputQueue += text;
    session.Data.OutputPending = true;
    if (session.Data.Event != nullptr) session.Data.Event->SetEvent();
}

}  // namespace corvane
