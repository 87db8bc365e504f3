#include "imap/IMAPIdleAppend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerRoutines.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPChangeNotices.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPServerThread.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLiteralBufferSize = 65536;
constexpr std::string_view kCouldNotAppend = " Could not append the file";

// Milliseconds left until Deadline (0 or less once it passed).
long long MsLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

void LogError(TIMAPServerThread& s, std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, s.Frame().RemoteAddress, text, 1);
}

// ---------------------------------------------------------------------------
// IDLE

void HandleIdle(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    if (!s.SendReply("+ idling\r\n")) return;
    // However much the client sends, IDLE holds the session for at most one
    // IMAP time-out; clients re-issue IDLE well within it.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(IMAPTimeoutMs());
    while (!s.Terminated() && s.Connected()) {
        const long long left = MsLeft(end);
        if (left <= 0) {
            s.InactivityBye();
            return;
        }
        std::string line;
        switch (s.ReadLineWithin(static_cast<std::int32_t>(std::min<long long>(kIdlePollMs, left)),
                                 line)) {
            case TReadLineResult::Line:
                if (UpperCase(line) == "DONE") {
                    f.Reply = s.TaggedReply(" OK", " terminated");
                    return;
                }
                [[fallthrough]];
            case TReadLineResult::TooLong:
                if (!s.CountBadCommand()) {
                    f.ReplySent = true;
                    return;
                }
                break;
            case TReadLineResult::TimedOut:
            case TReadLineResult::SingleByte:
                break;
            case TReadLineResult::Closed:
                s.CloseConnection();
                return;
            case TReadLineResult::Stopped:
                return;
        }
        IMAPCommandHandlers().NotifyMailboxChanges.CallIfSet(s);
    }
}

// ---------------------------------------------------------------------------
// APPEND

// The n of "{n}" in Text (digits only between the first '{' and the next
// '}'); 0 when there is none. A peer's figure is capped at 2^40, so it
// never overflows and still fails every size limit.
std::int64_t LiteralSize(std::string_view text) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos || close == open + 1) return 0;
    std::int64_t n = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = std::min<std::int64_t>(n * 10 + (text[i] - '0'), std::int64_t{1} << 40);
    }
    return n;
}

// Whether a message of Size bytes passes the server's and the session
// account's message size limits.
bool MessageSizeAllowed(const TIMAPConnection& c, const TMailboxInfo& info, std::int64_t size) {
    const TMailServer& s = MailServer();
    if (s.Config.C_Mail_SMTP_Delivery_LimitMsgSize &&
        s.Config.C_Mail_SMTP_Delivery_MaxMsgSize > 0 &&
        size > static_cast<std::int64_t>(s.Config.C_Mail_SMTP_Delivery_MaxMsgSize))
        return false;
    if (size > INT32_MAX) return false;
    if (info.General.Kind == NoSharing && c.Account.Kind == aaUser)
        return CheckMessageSizeLimit(c.Account, static_cast<std::uint32_t>(size), c.LoginAddress,
                                     nullptr, false);
    return true;
}

// How the literal ended.
enum class TLiteralResult : std::uint8_t {
    Stored,   // every byte came and was written
    Refused,  // every byte came, but it held a zero byte or a write failed
    Cut,      // the client stopped, was too slow or left; the connection is closed
};

// Reads the Size bytes of the literal into the open file Fd, in reads of
// at most kAppendChunk bytes gathered in the session's 64 KB buffer.
TLiteralResult ReceiveLiteralToFile(TIMAPServerThread& s, int fd, std::int64_t size,
                                    const std::string& file) {
    TIMAPSessionFrame& f = s.Frame();
    if (f.LiteralBuffer.size() < kLiteralBufferSize) f.LiteralBuffer.resize(kLiteralBufferSize);
    char* buffer = f.LiteralBuffer.data();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(IMAPTimeoutMs());
    const std::int32_t waitMs = IMAPLiteralWaitMs();
    std::int64_t received = 0;
    std::size_t buffered = 0;
    bool nul = false;
    bool written = true;
    while (received < size) {
        if (s.Terminated() || !s.Connected()) return TLiteralResult::Cut;
        const long long left = MsLeft(deadline);
        const std::int32_t chunk = static_cast<std::int32_t>(
            std::min<std::int64_t>({kAppendChunk, size - received,
                                    static_cast<std::int64_t>(kLiteralBufferSize - buffered)}));
        bool timedOut = left <= 0;
        std::int32_t got = 0;
        if (!timedOut)
            got = s.ReceiveLiteralBytes(
                buffer + buffered, chunk,
                static_cast<std::int32_t>(std::min<long long>(left, waitMs)), timedOut);
        if (timedOut) {
            s.Log("APPEND: the literal did not arrive in time (" + std::to_string(received) +
                  " of " + std::to_string(size) + " bytes)");
            s.CloseConnection();
            return TLiteralResult::Cut;
        }
        if (got <= 0) return TLiteralResult::Cut;
        if (std::memchr(buffer + buffered, 0, static_cast<std::size_t>(got))) nul = true;
        buffered += static_cast<std::size_t>(got);
        received += got;
        if (received == size || buffered == kLiteralBufferSize) {
            if (written && !WriteAllToFd(fd, buffer, buffered)) {
                LogError(s, "IMAP File I/O error: " + file + ": " + std::strerror(errno));
                written = false;
            }
            buffered = 0;
        }
    }
    return nul || !written ? TLiteralResult::Refused : TLiteralResult::Stored;
}

// The name part of a path.
std::string BaseName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Moves the received file Temp into the folder of Target as a new message
// and indexes it; AppendUIDText is set. The file first takes a work name
// in the folder (which no store indexes) and then its message name in one
// rename, so no session ever sees a part of the message. False, nothing
// left in the folder, when a step fails.
bool AddMessage(TIMAPServerThread& s, TMessageStoreObject& target, const std::string& folder,
                const std::string& temp, const TAppendArguments& a, std::string_view mailbox) {
    TIMAPSessionFrame& f = s.Frame();
    // Both names are reserved in the folder, so no other writer takes them.
    target.BeginAdding();
    std::string work, dest;
    GetIMAPMessageFileName(folder, false, 0, work, true);
    GetIMAPMessageFileName(folder, false, 0, dest, false);
    if (work.empty() || dest.empty() || !FileExists(work) || !FileExists(dest)) {
        LogError(s, "IMAP File I/O error: no message file name in " + folder);
        DeleteMailFile(work);
        DeleteMailFile(dest);
        return false;
    }
    if (!MoveMailItem(temp, work) || !MoveMailItem(work, dest)) {
        LogError(s, "IMAP File I/O error: cannot move " + temp + " to " + dest);
        DeleteMailFile(work);
        DeleteMailFile(dest);
        return false;
    }
    if (a.Date != 0) SetFileModTime(dest, a.Date);
    const std::string name = BaseName(dest);
    auto item =
        std::make_unique<TMessageStoreItem>(target, TMessageStoreObject::GetMessageKey(name));
    item->UID = target.NextUID();
    item->FileName = name;
    item->FileSize = static_cast<std::uint32_t>(GetFileSizeEx(dest));
    item->FileTime = a.Date;
    item->Mark = target.Generation;
    TMessageStoreItem& added = *item;
    target.Items.push_back(std::move(item));
    added.SetFlags(a.Flags | kFlagRecent);
    if (!target.SaveAdded(target.Items.size() - 1)) {
        // The message stays out rather than come back under another UID.
        DeleteMailFile(target.MessageFilePath(added));
        target.Items.pop_back();
        return false;
    }
    f.AppendUIDText =
        "[APPENDUID " + std::to_string(target.UIDValidity) + " " + std::to_string(added.UID) + "] ";
    SendIMAPChangeNotice(f.Conn.LoginAddress, TNotificationAction::naAdd,
                         IMAPChangeInfo(dest, added.UID, mailbox));
    return true;
}

// Imports the received file Temp into the groupware folder Info of Target
// as an item and indexes its message; AppendUIDText is set. A message whose
// item was only updated (the same UID was there) takes a key one edit
// later: the next scan puts the updated message in place of the old one.
bool AddGroupwareMessage(TIMAPServerThread& s, TMessageStoreObject& target,
                         const TMailboxInfo& info, const std::string& temp,
                         const TAppendArguments& a) {
    TIMAPSessionFrame& f = s.Frame();
    auto* link = dynamic_cast<TIMAPGWLink*>(f.Conn.GroupwareLink.get());
    std::string id;
    if (!link || !link->ImportMessageToGWFolder(temp, info, id)) return false;
    std::string key = "0|" + id;
    if (const TMessageStoreItem* existing = target.FindItemByFileName(id)) {
        const std::string counter = existing->Key.substr(0, existing->Key.find('|'));
        key = std::to_string(StrToNum(counter, true) + 1) + "|" + id;
    }
    auto item = std::make_unique<TMessageStoreItem>(target, key);
    item->UID = target.NextUID();
    item->FileName = id;
    item->Title = id;
    item->FileTime = a.Date;
    item->Mark = target.Generation;
    TMessageStoreItem& added = *item;
    target.Items.push_back(std::move(item));
    added.SetFlags(a.Flags | kFlagRecent);
    // The item is stored: a failed index write only costs its UID, which
    // the next scan hands out anew.
    target.SaveAll();
    f.AppendUIDText =
        "[APPENDUID " + std::to_string(target.UIDValidity) + " " + std::to_string(added.UID) + "] ";
    return true;
}

// Receives the literal of APPEND and stores it in Info's folder. False
// (the reply NO, unless the connection was closed) when it was not stored.
bool AppendMessage(TIMAPServerThread& s, const TMailboxInfo& info, const TAppendArguments& a,
                   std::string_view mailbox) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    f.AppendUIDText.clear();
    const std::string temp = GetUniqueTempFileName(".imap", false);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LogError(s, "IMAP File I/O error: " + temp + ": " + std::strerror(errno));
        return false;
    }
    TLiteralResult r = TLiteralResult::Cut;
    if (s.SendReply("+ Ready for argument\r\n")) r = ReceiveLiteralToFile(s, fd, a.Size, temp);
    // The message is on the disk before its index line says it is there
    // and the client hears OK.
    if (r == TLiteralResult::Stored && ::fdatasync(fd) != 0) {
        LogError(s, "IMAP File I/O error: " + temp + ": " + std::strerror(errno));
        r = TLiteralResult::Refused;
    }
    if (::close(fd) != 0 && r == TLiteralResult::Stored) {
        LogError(s, "IMAP File I/O error: " + temp + ": " + std::strerror(errno));
        r = TLiteralResult::Refused;
    }
    if (r != TLiteralResult::Cut) {
        // The rest of the command line (normally just CR LF).
        const std::string tag = c.Tag;
        s.ReadCommandLine(0);
        c.Tag = tag;
    }
    bool ok = r == TLiteralResult::Stored && s.Connected();
    if (ok) {
        // The folder is locked only now, once the message is here, so a
        // slow upload never holds other sessions of the folder.
        const bool selected = c.State == istSelect && info.Specific.FolderDir == c.SelectedPath;
        std::unique_ptr<TMessageStoreObject> own;
        TMessageStoreObject* target = c.Store;
        if (selected) {
            target->Lock(true);
        } else {
            own = std::make_unique<TMessageStoreObject>();
            target = own.get();
            if (!own->OpenToAdd(info, c.GroupwareLink.get())) {
                LogError(s, "IMAP APPEND: cannot open the folder " + info.Specific.FolderDir);
                own.reset();
                target = nullptr;
            }
        }
        ok = target && (info.Specific.IsGroupwareFolder
                            ? AddGroupwareMessage(s, *target, info, temp, a)
                            : AddMessage(s, *target, info.Specific.FolderDir, temp, a, mailbox));
        if (target) target->Unlock();
        // Leaving the folder keeps \Recent on its messages for the sessions
        // that select it next.
        if (own) own->CloseFolder(info, false, c.GroupwareLink.get(), false, true);
    }
    if (FileExists(temp)) RemoveFile(temp);
    return ok;
}

void HandleAppend(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string line = c.Line;
    const std::string first = GetLineArgument(line, 2, true);
    std::string name = first;
    std::string arguments = line;
    // A mailbox name sent as a literal: it is asked for now, and the other
    // arguments follow it on the continuation line.
    const std::int64_t nameSize = LiteralSize(first);
    if (!first.empty() && first[0] == '{' && first.back() == '}' && nameSize > 0) {
        std::string rest;
        name = s.GetArgument(line, 2, false, &rest);
        if (f.LiteralRefused || !s.Connected()) return;
        c.Line += rest;
        const std::string continuation = rest.size() > 2 ? rest.substr(2) : std::string();
        arguments = "* APPEND * " + (continuation.size() > static_cast<std::size_t>(nameSize)
                                         ? continuation.substr(static_cast<std::size_t>(nameSize))
                                         : std::string());
    }
    name = SanitizeMailboxName(Trim(name));
    StripTrailingSlash(name);
    const TAppendArguments a = ParseAppendArguments(arguments, 3);
    if (name.empty() || a.Size <= 0) {
        f.Reply = s.TaggedReply(" BAD", " Arguments invalid");
        return;
    }
    TMailboxInfo info;
    if (!ResolveMailbox(c, name, info, false, true, false)) {
        f.Reply = s.EchoedTag() + " NO [TRYCREATE] " + f.Cmd + " Invalid mailbox name";
        return;
    }
    if (!CheckMailboxRight(c, raAppend, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", " Insufficient rights");
        return;
    }
    if (!CopyQuotaAllows(c, info, a.Size)) {
        f.Reply = s.TaggedReply(" NO", " Could not append the file: Mailbox limit");
        return;
    }
    if (!MessageSizeAllowed(c, info, a.Size)) {
        f.Reply = s.TaggedReply(" NO", " Could not append the file: Message size");
        return;
    }
    if (!AppendMessage(s, info, a, name)) {
        f.Reply = s.TaggedReply(" NO", kCouldNotAppend);
        return;
    }
    f.Reply = s.EchoedTag() + " OK " + f.AppendUIDText + f.Cmd + " Completed";
}

}  // namespace

TAppendArguments ParseAppendArguments(std::string_view line, std::int32_t index) {
    TAppendArguments a;
    a.Date = static_cast<std::int32_t>(std::time(nullptr));
    // A handful of arguments at most; anything beyond is no APPEND of ours.
    for (std::int32_t i = index; i < index + 8; ++i) {
        const std::string t = GetLineArgument(line, i, true);
        if (t.empty()) break;
        const std::size_t brace = t.find('{');
        const std::size_t paren = t.find('(');
        if (brace != std::string::npos && t.find('}', brace) != std::string::npos)
            a.Size = LiteralSize(t);
        else if (paren != std::string::npos && t.find(')', paren) != std::string::npos)
            a.Flags = TextToFlags(t.substr(paren + 1, t.find(')', paren) - paren - 1));
        else
            a.Date = ParseIMAPDateTime(t);
    }
    return a;
}

void InstallIMAPIdleAppend() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.Idle.Set(HandleIdle);
    h.Append.Set(HandleAppend);
}

}  // namespace corvane
