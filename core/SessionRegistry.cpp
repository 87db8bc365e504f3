/*
 * Fills in a session's record while the session runs, files a copy when it ends, and gathers
 * records as raw bytes that can be turned into XML. SessionStart has to come first, since it wipes
 * the record; SessionEnd then closes it and stores it in the per-service history that
 * CollectSessions reads back. SessionsToXML takes the same bytes apart again, so AppendRecord and
 * its memcpy must agree on the layout of TSession.
 */
#include "core/SessionRegistry.h"
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServiceListeners.h"
#include "net/socket/CommandUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"

namespace corvane {

namespace {

constexpr std::size_t kServiceCount = 25;

// One history per service, created on first use; read and changed under
// tlStandard.
std::unique_ptr<std::deque<TSession>>& History(std::size_t service) {
    static std::unique_ptr<std::deque<TSession>> lists[kServiceCount];
    // The modulo keeps the index inside the array: service 24 uses slot 24, while 25 would share
    // slot 0.
    return lists[service % kServiceCount];
}

void AppendRecord(std::string& block, const TSession& s) {
    block.append(reinterpret_cast<const char*>(&s), sizeof s);
}

// Control bytes other than TAB have no place in an XML 1.0 attribute.
std::string AttributeText(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
    // less than 32 and be blanked. Replacing instead of removing keeps the length, so a CR at the
    // end of a text becomes a blank.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 && c != '\t') c = ' ';
    return out;
}

}  // namespace

void SessionStart(TSession& session, TServiceType service, std::string_view ip, bool isServer,
                  std::uint32_t handle) {
    // Clearing first lets a record be reused: Volume, Info, Duration and Flags of an earlier
    // session go back to zero.
    session = TSession{};
    session.Start = Now();
    session.IP = ip;
    session.Id = static_cast<std::uint32_t>(GetThreadNumber());
    session.Handle = handle;
    session.Service = service;
    session.IsServer = isServer ? 1 : 0;
    session.Status = ssActive;
}

void SessionEnd(TSession& session) {
    // With history off the record is left untouched, so its status stays ssActive.
    if (MailServer().C_System_Sessions_DisableHistory) return;
    try {
        TGlobalLockGuard lock(tlStandard);
        auto& list = History(session.Service);
        if (!list) list = std::make_unique<std::deque<TSession>>();
        // Start is in days, hence 86400. A clock set back gives a negative span, which counts as
        // 0; 70000 seconds keep their low 16 bits and read 4464.
        const double seconds = std::trunc((Now() - session.Start) * 86400.0);
        session.Duration = static_cast<std::uint16_t>(
            static_cast<std::uint32_t>(seconds > 0 ? static_cast<std::int64_t>(seconds) : 0));
        if (session.Status == ssActive) session.Status = ssSuccess;
        // The copy is taken here, so duration and status must be set before it. New entries go in
        // front, which makes resize drop the oldest.
        list->push_front(session);
        if (list->size() > kSessionHistorySize) list->resize(kSessionHistorySize);
    } catch (...) {
        // A history that cannot grow leaves the session out of it.
    }
}

void AddSessionVolume(TSession& session, std::int32_t bytes) {
    session.Volume += static_cast<std::uint32_t>(bytes);
}

void SetSessionInfo(TSession& session, std::string_view text) {
    text = text.substr(0, 255);
    // Without an LF, find gives npos and substr keeps the whole text. A CR before the LF stays in
    // Info.
    const std::size_t lf = text.find('\n');
    session.Info = text.substr(0, lf);
}

void CollectSessions(std::uint8_t service, bool history, std::string& block,
                     const std::vector<TThreadClientSocket*>* extraList) {
    try {
        TGlobalLockGuard lock(tlStandard);
        if (history) {
            const auto& list = History(service);
            if (list)
                for (const TSession& s : *list) AppendRecord(block, s);
            return;
        }
        ForEachServiceListener([&](TServerSocket& listener) {
            listener.Lock();
            // Records wait here until the whole listener has been checked, so that one foreign or
            // missing record can discard them without touching block.
            std::string records;
            bool whole = true;
            const std::int32_t count = listener.GetActiveConnections();
            for (std::int32_t i = 0; i < count; ++i) {
                TServerClientWinSocket* c = listener.GetConnection(i);
                const auto* s = c ? static_cast<const TSession*>(c->Data) : nullptr;
                if (!s || s->Service != service) {
                    whole = false;
                    break;
                }
                AppendRecord(records, *s);
            }
            listener.Unlock();
            if (whole) block += records;
        });
        if (extraList)
            for (TThreadClientSocket* t : *extraList) {
                // The service is not compared here; choosing threads of the right service is up to
                // the caller.
                if (!t || !t->Socket || !t->Socket->Data) continue;
                AppendRecord(block, *static_cast<const TSession*>(t->Socket->Data));
            }
    } catch (...) {
        // What was collected stays in Block.
    }
}

std::string CopySessionArray(const TSessionArray& sessions) {
    std::string block;
    block.reserve(sessions.size() * sizeof(TSession));
    for (const TSession& s : sessions) AppendRecord(block, s);
    return block;
}

std::string SessionsToXML(std::string_view block) {
    // Integer division drops a cut-off tail: 344 bytes hold two records of 122 and 100 spare
    // bytes.
    const std::size_t count = block.size() / sizeof(TSession);
    if (count == 0) return {};
    // The document is a nameless root holding "sessions", so that the
    // indented form puts each item on a line of its own behind three blanks.
    TXMLObject document;
    TXMLObject& root = *document.AddChild("sessions");
    for (std::size_t i = 0; i < count; ++i) {
        TSession s;
        std::memcpy(&s, block.data() + i * sizeof(TSession), sizeof s);
        TXMLObject* item = root.AddChild("item");
        item->AddAttribute("id", std::to_string(s.Id));
        item->AddAttribute("status", std::to_string(static_cast<unsigned>(s.Status)));
        item->AddAttribute("duration", std::to_string(s.Duration));
        item->AddAttribute("handle", std::to_string(s.Handle));
        item->AddAttribute("start", std::to_string(DateTimeToUnixTime(s.Start)));
        item->AddAttribute("server", s.IsServer ? "1" : "0");
        item->AddAttribute("volume", std::to_string(s.Volume));
        item->AddAttribute("ip", AttributeText(s.IP.view()));
        item->AddAttribute("val", AttributeText(s.Info.view()));
    }
    return document.GetXML(true, false, 0);
}

void InitSessionRegistry() {
    TGlobalLockGuard lock(tlStandard);
    for (std::size_t i = 0; i < kServiceCount; ++i) History(i).reset();
}

}  // namespace corvane
