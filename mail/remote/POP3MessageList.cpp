/*
 * Builds LIST and UIDL text from a session's message vector, copies single entries out of it and
 * derives a message's id from its file name. The id builder reads a process-wide flag on each
 * call, so switching it changes only ids made afterwards.
 */
#include "mail/remote/POP3MessageList.h"

#include <atomic>

#include "core/MailServerRecord.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::atomic<bool> gBareUIDs{false};

}  // namespace

std::string BuildPOP3Listing(bool uidl, const TPOP3Connection& session, std::int32_t& count) {
    count = 0;
    std::string out;
    std::int32_t number = 0;
    for (const TPOP3Message& m : session.Messages) {
        // Counted before the deleted check, so a skipped message still uses up its number: with
        // the second of three deleted, the lines are numbered 1 and 3.
        ++number;
        if (m.Deleted) continue;
        out += std::to_string(number);
        out += ' ';
        out += uidl ? m.UID : std::to_string(m.Size);
        out += "\r\n";
        ++count;
    }
    return out;
}

bool GetMessageListItem(const TPOP3Connection& session, std::int32_t index, TPOP3Message& item) {
    if (index < 0 || static_cast<std::size_t>(index) >= session.Messages.size()) return false;
    item = session.Messages[static_cast<std::size_t>(index)];
    return true;
}

void MakePOP3MessageUID(std::string_view fileName, std::string& uid) {
    const std::size_t slash = fileName.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // The cut at '.' comes before the cut at '-', so a dash after the dot has no effect:
    // "a.b-c.imap" gives "a".
    const std::size_t dot = name.find('.');
    name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
    if (const std::size_t dash = name.find('-'); dash != std::string_view::npos)
        name = name.substr(0, dash);
    uid.assign(name);
    if (!BarePOP3MessageUIDs()) uid += '@' + Trim(MailServer().C_Mail_SMTP_General_HostName.view());
}

bool BarePOP3MessageUIDs() {
    return gBareUIDs.load(std::memory_order_relaxed);
}

void SetBarePOP3MessageUIDs(bool bare) {
    gBareUIDs.store(bare, std::memory_order_relaxed);
}

}  // namespace corvane
