#include "imap/IMAPSearchCommands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogUnit.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SearchKeys.h"
#include "mail/imap/SortThread.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCompleted = " Completed";
constexpr std::string_view kArgumentsInvalid = " Arguments invalid";

// The UID forms answer with "UID " before the command word.
void MarkUIDForm(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    if (!f.SequenceMode && f.Cmd.rfind("UID ", 0) != 0) f.Cmd = "UID " + f.Cmd;
}

// Line without its first two words (the tag and the command word).
std::string AfterTwoWords(std::string_view line) {
    for (int i = 0; i < 2; ++i) {
        const std::size_t blank = line.find(' ');
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    return std::string(line);
}

// The search keys of SORT and THREAD: what follows their first argument
// (the sort list or the algorithm), which begins with the charset.
std::string KeysAfter(std::string_view line, std::string_view argument) {
    const std::size_t at = LowerCase(line).find(LowerCase(argument));
    if (at == std::string::npos) return {};
    return "CHARSET " + Trim(line.substr(at + argument.size()));
}

// The folder and rights checks every search command makes; false with the
// refusal in Reply.
bool SearchAllowed(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (!FolderExists(c.SelectedPath)) {
        f.Reply = s.TaggedReply(" NO", " No sufficient rights/mailbox not found");
        return false;
    }
    if (!CheckMailboxRight(c, raSearch, c.SelectedMailbox, 0, f.MigrationPending) ||
        !CheckMailboxRight(c, raRead, c.SelectedMailbox, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", " Insufficient rights");
        return false;
    }
    return true;
}

// Parses Keys; false with the BAD reply when they do not parse.
bool ParseKeys(TIMAPServerThread& s, std::string_view keys, TSearchCriteria& criteria) {
    std::string error;
    if (criteria.Parse(keys, error)) return true;
    s.Log("Search keys refused: " + error);
    if (criteria.BadCharset())
        s.Frame().Reply = s.EchoedTag() + " NO [BADCHARSET] " + s.Frame().Cmd + " Unknown charset";
    else
        s.Frame().Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
    return false;
}

// The NO reply of a search that failed, logged as an error with its cause.
void SearchFailed(TIMAPServerThread& s, std::string_view text, const std::string& error) {
    WriteLog(GetThreadNumber(), ltError, s.Frame().RemoteAddress,
             "IMAP " + s.Frame().Cmd + ": " + error, 1);
    s.Frame().Reply = s.TaggedReply(" NO", text);
}

void HandleSearch(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    MarkUIDForm(s);
    if (!SearchAllowed(s)) return;
    TSearchCriteria criteria;
    if (!ParseKeys(s, AfterTwoWords(f.Conn.Line), criteria)) return;
    std::vector<std::uint32_t> found;
    std::string error;
    if (!SearchFolder(*f.Conn.Store, criteria, f.SequenceMode, found, error)) {
        SearchFailed(s, " Search error", error);
        return;
    }
    s.SendBuffer(FormatSearchLine(found));
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// SORT and THREAD: the search, then the order of its result, in one hold
// of the folder's lock so the answer describes one state of the folder.
void HandleSortOrThread(TIMAPServerThread& s, bool thread) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string first = Trim(s.GetArgument(c.Line, 2, false, nullptr));
    const std::string keys =
        first.empty() ? std::string() : KeysAfter(AfterTwoWords(c.Line), first);
    MarkUIDForm(s);
    if (first.empty() || (thread && !IsThreadAlgorithm(first))) {
        f.Reply = s.TaggedReply(" NO", kArgumentsInvalid);
        return;
    }
    if (!SearchAllowed(s)) return;
    TSearchCriteria criteria;
    if (!ParseKeys(s, keys, criteria)) return;
    TMessageStoreObject& store = *c.Store;
    std::vector<std::uint32_t> found;
    std::string error;
    std::string line;
    store.Lock(false);
    bool ok = SearchFolder(store, criteria, f.SequenceMode, found, error);
    if (ok && thread) {
        std::vector<std::vector<std::uint32_t>> threads;
        if (!found.empty()) {
            ok = ThreadMessages(store, found, f.SequenceMode, threads, error);
            if (ok) line = FormatThreadLine(threads);
        }
    } else if (ok) {
        std::vector<std::uint32_t> sorted;
        ok = SortMessages(store, first, found, f.SequenceMode, sorted, error);
        if (ok) line = FormatSortLine(sorted);
    }
    store.Unlock();
    if (!ok) {
        SearchFailed(s, thread ? " Thread error" : " Sort error", error);
        return;
    }
    // These lines can be long; they are not logged.
    if (!line.empty()) s.SendBuffer(line, false);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

}  // namespace

void InstallIMAPSearchCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.Search.Set(HandleSearch);
    h.Sort.Set([](TIMAPServerThread& s) { HandleSortOrThread(s, false); });
    h.Thread.Set([](TIMAPServerThread& s) { HandleSortOrThread(s, true); });
}

}  // namespace corvane
