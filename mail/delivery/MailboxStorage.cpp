#include "mail/delivery/MailboxStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/imap/MessageFlags.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlockSize = 65536;

struct TFileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

std::int64_t FileSizeOrZero(const std::string& name) {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

bool LiveCacheUpdate() {
    return MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate != 0;
}

// Whether the mailbox of Account keeps the POP3 layout.
bool IsPOP3Only(const TUserSetting& account) {
    return account.Kind == aaUser && account.Variant.User.Protocols == atPOP3;
}

// The folder named in the sub-address of Address ("box+%%Folder%%"), ''
// when there is none.
std::string SubAddressFolder(std::string_view address) {
    const char sep = MailServer().C_Mail_SMTP_Other_MailboxSeparator;
    if (sep == 0) return {};
    std::string bare = ExtractAddress(address, true);
    const auto at = bare.find('@');
    std::string_view mailbox = std::string_view(bare).substr(0, at);
    const auto pos = mailbox.find(sep);
    if (pos == std::string_view::npos) return {};
    std::string_view rest = mailbox.substr(pos + 1);
    if (rest.size() <= 4 || rest.substr(0, 2) != "%%" || rest.substr(rest.size() - 2) != "%%")
        return {};
    return std::string(rest.substr(2, rest.size() - 4));
}

// The folder as an IMAP client shows it: "~spam" is "Spam", "" the inbox.
std::string DisplayFolderName(std::string_view folder) {
    if (folder.empty()) return "INBOX";
    if (LowerCase(folder) == kSpamFolderName) return "Spam";
    return std::string(folder);
}

}  // namespace

namespace {

// Writes Source in the IMAP form (one leading '.' removed from every line,
// never more than its size at the start, the last line end put back) into
// Out; false on any error.
// SourceTime gets Source's modification time when it is known.
bool WriteIMAPForm(std::FILE* out, const std::string& sourceName,
                   std::optional<fs::file_time_type>& sourceTime) {
    TFilePtr in(std::fopen(sourceName.c_str(), "rb"));
    if (!in) return false;
    std::error_code ec;
    const auto time = fs::last_write_time(sourceName, ec);
    if (!ec) sourceTime = time;
    std::int64_t left = FileSizeOrZero(sourceName);

    TDotUnstuffer unstuffer;
    std::vector<char> block(kCopyBlockSize);
    bool ok = true;
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyBlockSize));
        const std::size_t got = std::fread(block.data(), 1, want, in.get());
        if (got == 0) break;  // the file became shorter: copy what there is
        left -= static_cast<std::int64_t>(got);
        const std::string plain = unstuffer.Feed(std::string_view(block.data(), got));
        if (std::fwrite(plain.data(), 1, plain.size(), out) != plain.size()) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in.get())) ok = false;
    // The IMAP form keeps the last line end that the stored form leaves out.
    const std::string end = unstuffer.Finish();
    if (ok && std::fwrite(end.data(), 1, end.size(), out) != end.size()) ok = false;
    return ok && std::fflush(out) == 0;
}

// WriteIMAPForm into the copy Out of the file Temp, which is closed; a
// failed copy is removed.
bool WriteIMAPCopy(TFilePtr out, const std::string& temp, const std::string& sourceName,
                   std::optional<fs::file_time_type>& sourceTime) {
    const bool ok = WriteIMAPForm(out.get(), sourceName, sourceTime);
    out.reset();
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// The copy is in place as DestName: its time and the folder size caches.
void SettleIMAPCopy(const std::string& destName,
                    const std::optional<fs::file_time_type>& sourceTime, std::int64_t oldSize,
                    std::int32_t newFiles) {
    std::error_code ec;
    if (sourceTime) fs::last_write_time(destName, *sourceTime, ec);
    if (LiveCacheUpdate())
        UpdateFileFolderSize(destName, FileSizeOrZero(destName) - oldSize, newFiles);
}

}  // namespace

bool CopyMessageIMAPForm(std::string_view dest, std::string_view source) {
    const std::string destName(dest);
    const std::string temp = destName + ".cpy";
    TFilePtr out(std::fopen(temp.c_str(), "wb"));
    if (!out) {
        EnsureFolder(FolderOf(temp));
        out.reset(std::fopen(temp.c_str(), "wb"));
        if (!out) return false;
    }
    std::optional<fs::file_time_type> sourceTime;
    if (!WriteIMAPCopy(std::move(out), temp, std::string(source), sourceTime)) return false;

    std::int64_t oldSize = 0;
    std::int32_t newFiles = 0;
    GetFileSizeForUpdate(destName, oldSize, newFiles);
    if (!SyncFile(temp) || !MoveFile(temp, destName)) {
        std::remove(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(destName));
    SettleIMAPCopy(destName, sourceTime, oldSize, newFiles);
    return true;
}

bool StoreNewMessageIMAPForm(std::string_view folder, std::string_view suffix,
                             std::string_view source, std::string& dest,
                             const std::function<bool(const std::string& name)>& beforePlacing) {
    dest.clear();
    constexpr int kAttempts = 100;
    std::string temp;
    TFilePtr out;
    for (int attempt = 0; attempt < kAttempts && !out; ++attempt) {
        const std::string name = NextUniqueFileName(folder, suffix);
        temp = name + ".cpy";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT && EnsureFolder(folder))
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another writer's copy: the next name
            return false;
        }
        out.reset(::fdopen(fd, "wb"));
        if (!out) {
            ::close(fd);
            std::remove(temp.c_str());
            return false;
        }
    }
    if (!out) return false;
    std::optional<fs::file_time_type> sourceTime;
    if (!WriteIMAPCopy(std::move(out), temp, std::string(source), sourceTime)) return false;
    if (!SyncFile(temp)) {
        std::remove(temp.c_str());
        return false;
    }
    // The whole copy takes the first free name; a name another writer
    // took meanwhile is never replaced.
    std::string name = temp.substr(0, temp.size() - 4);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (beforePlacing && !beforePlacing(name)) break;
        if (RenameQueueFileNoReplace(temp, name)) {
            dest = name;
            SyncFolder(FolderOf(dest));
            SettleIMAPCopy(dest, sourceTime, 0, 1);
            return true;
        }
        if (!PathExists(name) || !PathExists(temp)) break;
        name = NextUniqueFileName(folder, suffix);
    }
    std::remove(temp.c_str());
    return false;
}

bool CopyIntoFolder(std::string_view sourceFile, std::string_view folder, std::string& targetFile,
                    std::string_view extension) {
    if (targetFile.empty()) targetFile = GetUniqueFileName(folder, extension, true);
    // The copy's data is synced before its rename; its name reaches the
    // disk with the folder.
    bool copied = CopyMailFile(sourceFile, targetFile);
    if (!copied) {
        EnsureFolder(folder);
        copied = CopyMailFile(sourceFile, targetFile);
    }
    if (copied) SyncFolder(FolderOf(targetFile));
    return copied;
}

bool IsSafeMailboxSubfolder(std::string_view folder) {
    if (folder.empty() || folder.front() == '/') return false;
    if (folder.find('\\') != std::string_view::npos || folder.find('\0') != std::string_view::npos)
        return false;
    if (folder.size() >= 2 && folder[1] == ':') return false;  // a drive letter
    std::size_t start = 0;
    while (start <= folder.size()) {
        auto end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        if (!IsSafeFolderName(folder.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool StoreInMailbox(TSMTPConnection& conn, std::string_view address, const TUserSetting& account,
                    bool toSpamFolder, std::string_view folderIn, std::uint32_t flags,
                    bool isSpam) {
    const bool pop3Only = IsPOP3Only(account);
    std::string folder(folderIn);
    if (folder.empty()) GetRecipientAttr(conn, conn.RecipientIndex, saFolder, folder);
    if (pop3Only && LowerCase(folder) == "inbox") folder.clear();
    if (!pop3Only && !toSpamFolder && folder.empty()) folder = SubAddressFolder(address);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();

    const std::string bare = ExtractAddress(address, true);
    std::string domain;
    if (const auto at = bare.find('@'); at != std::string::npos)
        domain = LowerCase(bare.substr(at + 1));
    if (domain.empty()) domain = PrimaryDomainHook().CallOr(std::string());
    const std::string owner = MainAlias(account) + "@" + domain;

    // The account's own folders resolve inside its mailbox; any other
    // folder (another account's, a public one) only through the IMAP
    // folder seam, which answers with the folder when the owner may insert.
    std::string root;
    GetAccountFolder(account, bare, root);
    std::string path;
    std::string shownFolder = folder;
    if (!folder.empty() && folder.find("..") == std::string::npos) {
        if (!pop3Only && IsSafeMailboxSubfolder(folder)) {
            const std::string own = root + folder + "/";
            std::error_code ec;
            if (fs::is_directory(own, ec) && IsRealPathInside(root, own, true)) path = own;
        }
        if (path.empty()) {
            std::string shared =
                ResolveIMAPFolderHook().CallOr(std::string(), owner, folder, pop3Only);
            if (!shared.empty()) {
                shared = SetTrailingSlash(shared);
                const std::string mailRoot =
                    SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
                std::error_code ec;
                if (fs::is_directory(shared, ec) && IsRealPathInside(mailRoot, shared, true))
                    path = shared;
            }
        }
    }
    if (path.empty()) {
        folder = toSpamFolder ? std::string(kSpamFolderName) : std::string();
        shownFolder = folder;
        if (account.Kind == aaUser)
            GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), !pop3Only, folder, path);
        else
            path = root + (folder.empty() ? std::string() : folder + "/");
    }

    // In the incoming queue, the file's name goes into the item's delivery
    // journal before the file is put in place: a run after a crash finds
    // the message there and does not deliver it again.
    const bool journal = !conn.DeliveryJournal.empty() && !conn.DeliveryJournalRecipient.empty();
    const auto note = [&conn, journal](const std::string& name) {
        return !journal ||
               NoteMailboxFile(conn.DeliveryJournal, conn.DeliveryJournalRecipient, name);
    };
    std::string target;
    bool result;
    if (pop3Only) {
        // A POP3 mailbox keeps its messages as ".tmp" files, named alike.
        GetIMAPMessageFileName(path, false, flags, target, pop3Only);
        result = note(target) && CopyIntoFolder(conn.FileName.str(), path, target, ".tmp");
        // The reserved empty name must not stay behind as a message.
        if (!result) DeleteMailFile(target);
    } else {
        result = StoreNewMessageIMAPForm(path, IMAPMessageFileSuffix(flags, false),
                                         conn.FileName.str(), target, note);
        TouchFlagsExtFile(path);
    }
    if (!result) return false;

    const TMailServer& s = MailServer();
    if (s.C_System_Adv_Notification_Active)
        NotifyMailboxChangeHook().CallIfSet(owner, target + ";" + DisplayFolderName(shownFolder));
    if (s.Config.C_System_Tools_AutoArchive_Enable &&
        (!isSpam || !s.Config.C_System_Tools_AutoArchive_DoNotSpam)) {
        std::string accountAddress;
        GetAccountAddress(account, accountAddress);
        ArchiveMessageHook().CallIfSet(target, false, accountAddress);
    }
    return true;
}

bool CopyMessageToAccountFolder(TSMTPConnection& conn, std::string_view address,
                                std::string_view folder) {
    TUserSetting account;
    if (!FindAccount(address, account)) return false;
    return StoreInMailbox(conn, ExtractAddress(address, true), account, false, folder, 0, false);
}

namespace {

// Replaces every part of Text in double quotes by the current date and
// time in that format.
std::string ExpandDateParts(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto open = text.find('"', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const auto close = text.find('"', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        out += FormatDateTime(text.substr(open + 1, close - open - 1), Now());
        i = close + 1;
    }
    return out;
}

}  // namespace

std::string GetArchiveFolder(std::string_view address, bool outgoing) {
    const TMailServer& s = MailServer();
    std::string folder = SetTrailingSlash(s.Config.C_System_Tools_AutoArchive_Path.str());
    const std::string bare = ExtractAddress(address, true);
    const auto at = bare.find('@');
    if (bare.empty() || at == std::string::npos) {
        folder += "_outgoing//";
    } else {
        const std::string user = LowerCase(bare.substr(0, at));
        const std::string domain = LowerCase(bare.substr(at + 1));
        if (!IsSafeFolderName(user) || !IsSafeFolderName(domain)) return {};
        folder += domain + "/" + user + "/";
        const auto mode = s.Config.C_System_Tools_AutoArchive_Outgoing;
        if (mode == ammBoth || mode == ammInbox) folder += outgoing ? "Sent/" : "Inbox/";
    }
    const std::string trailer = ExpandDateParts(s.C_System_Tools_AutoArchive_TrailerPath.view());
    if (!trailer.empty()) {
        if (trailer.find("..") != std::string::npos) return {};
        folder += SetTrailingSlash(trailer);
    }
    return folder;
}

void ArchiveMessage(std::string_view fileName, bool outgoing, std::string_view address) {
    if (MailServer().C_System_Tools_AutoArchive_Backup_Domains) {
        const std::string bare = LowerCase(ExtractAddress(address, true));
        bool listed = false;
        for (const std::string& entry : ArchiveDomains()) {
            if (MatchWildcard(bare, LowerCase(entry))) {
                listed = true;
                break;
            }
        }
        if (!listed) return;
    }
    const std::string folder = GetArchiveFolder(address, outgoing);
    if (folder.empty()) return;
    std::string target;
    GetIMAPMessageFileName(folder, false, kFlagSeen, target, false);
    // The archive keeps a message like a mailbox does: whole and on disk.
    if (!CopyFileDurable(fileName, target)) {
        EnsureFolder(folder);
        CopyFileDurable(fileName, target);
    }
}

namespace {

// The regular files of Folder whose names end in Ext, sorted (links and
// folders are left alone).
std::vector<std::string> MessageFilesIn(const std::string& folder, std::string_view ext) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (!fs::is_regular_file(it->symlink_status(statError))) continue;
        const std::string name = it->path().filename().string();
        if (name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Folder + Base + Ext, or a new unique name in Folder with Ext when a file
// of that name is there already, so that no message replaces another.
std::string FreeTargetName(const std::string& folder, const std::string& base,
                           std::string_view ext) {
    const std::string name = folder + base + std::string(ext);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(name, ec))) return name;
    return GetUniqueFileName(folder, ext, false);
}

// Copies the IMAP message file Source to Dest in the stored (dot-stuffed)
// form of a POP3 mailbox, through a temporary file; Dest keeps Source's
// modification time and the folder size caches gain the difference.
bool CopyMessageStoredForm(const std::string& dest, const std::string& source) {
    std::error_code ec;
    const auto sourceTime = fs::last_write_time(source, ec);
    const bool timeKnown = !ec;
    if (!FileExists(source)) return false;
    const std::string temp = dest + ".cpy";
    if (!SaveStringToFile(StoredFormOfPlainText(LoadFileToString(source)), temp) ||
        !SyncFile(temp)) {
        std::remove(temp.c_str());
        return false;
    }
    std::int64_t oldSize = 0;
    std::int32_t newFiles = 0;
    GetFileSizeForUpdate(dest, oldSize, newFiles);
    if (!MoveFile(temp, dest)) {
        std::remove(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(dest));
    if (timeKnown) fs::last_write_time(dest, sourceTime, ec);
    if (LiveCacheUpdate()) UpdateFileFolderSize(dest, FileSizeOrZero(dest) - oldSize, newFiles);
    return true;
}

// Converts the messages of one folder (and with AllFolders its
// subfolders, except hidden ones and "~..." other than "~spam"); true when
// a message of the source layout was found.
bool ConvertMailboxFolder(const std::string& folder, bool toPOP3, bool checkOnly, bool allFolders,
                          int depth) {
    const std::string_view sourceExt = toPOP3 ? ".imap" : ".tmp";
    const std::string_view targetExt = toPOP3 ? ".tmp" : ".imap";
    if (!checkOnly) EnsureFolder(folder);
    bool found = false;
    for (const std::string& name : MessageFilesIn(folder, sourceExt)) {
        found = true;
        if (checkOnly) break;
        std::string base = name.substr(0, name.size() - sourceExt.size());
        if (const auto dash = base.rfind('-'); dash != std::string::npos) base.erase(dash);
        const std::string source = folder + name;
        const std::string target = FreeTargetName(folder, base, targetExt);
        const bool copied =
            toPOP3 ? CopyMessageStoredForm(target, source) : CopyMessageIMAPForm(target, source);
        // The source goes only once its copy is complete.
        if (copied) DeleteMailFile(source);
    }
    if (!allFolders || (found && checkOnly) || depth >= 64) return found;
    std::error_code ec;
    std::vector<std::string> subfolders;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (!fs::is_directory(it->symlink_status(statError))) continue;
        const std::string name = it->path().filename().string();
        if ((name[0] == '.' || name[0] == '~') && LowerCase(name) != kSpamFolderName) continue;
        subfolders.push_back(name);
    }
    for (const std::string& name : subfolders)
        if (ConvertMailboxFolder(folder + name + "/", toPOP3, checkOnly, true, depth + 1)) {
            found = true;
            if (checkOnly) break;
        }
    return found;
}

// Moves the files of From ending in Ext into To under their names (a new
// unique name when one is taken).
void MoveMessageFiles(const std::string& from, const std::string& to, std::string_view ext) {
    for (const std::string& name : MessageFilesIn(from, ext)) {
        const std::string target =
            FreeTargetName(to, name.substr(0, name.size() - ext.size()), ext);
        MoveMailItem(from + name, target);
    }
}

}  // namespace

bool ConvertMailboxStorage(std::string_view mailboxPath, bool toPOP3, bool checkOnly,
                           bool allFolders) {
    std::string root;
    GetAccountMailboxPath(mailboxPath, false, {}, root);
    const std::string inbox = root + "inbox/";
    const std::string start = (toPOP3 && !allFolders) ? inbox : root;
    const bool found = ConvertMailboxFolder(start, toPOP3, checkOnly, allFolders, 0);
    if (checkOnly) return found;
    if (toPOP3) {
        MoveMessageFiles(inbox, root, ".tmp");
    } else {
        EnsureFolder(inbox);
        MoveMessageFiles(root, inbox, ".imap");
        TouchFlagsExtFile(inbox);
    }
    return found;
}

void DeliverWelcomeMessage(std::string_view listFile, std::string_view domain,
                           const TUserSetting& account) {
    if (domain.empty() || account.Kind != aaUser) return;
    std::string key = domain.size() ? std::string(domain) : std::string();
    while (!key.empty() && static_cast<unsigned char>(key.back()) <= ' ') key.pop_back();
    key = LowerCase(key);
    if (!FileExists(listFile)) return;
    const std::string list = LoadFileToString(listFile);
    const bool imap = !IsPOP3Only(account);
    std::string path;
    GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), imap, {}, path);
    const std::string target = path + (imap ? "welcome.imap" : "welcome.tmp");
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = Trim(StripComment(list.substr(start, end - start)));
        start = end + 1;
        if (line.empty()) continue;
        if (line.find('=') == std::string::npos) {
            const auto blank = line.find(' ');
            if (blank == std::string::npos) continue;
            line[blank] = '=';
        }
        const auto eq = line.find('=');
        const std::string name = LowerCase(Trim(line.substr(0, eq)));
        if (name != key && name != "*") continue;
        const std::string sourceFile = Trim(line.substr(eq + 1));
        const std::string text = FileExists(sourceFile) ? LoadFileToString(sourceFile) : "";
        if (!SaveStringToFile(text, target)) {
            EnsureFolder(path);
            if (!SaveStringToFile(text, target)) return;
        }
        if (text.find("%%") != std::string::npos || text.find("$$") != std::string::npos) {
            TSMTPConnection scratch;
            const std::string address = '<' + MainAlias(account) + '@' + key + '>';
            scratch.MailFrom = address;
            scratch.Recipients = address + ";";
            scratch.FileName = target;
            if (ExpandMessageFileVariables(scratch, {}) && scratch.FileName.str() != target)
                MoveFile(scratch.FileName.str(), target);
            ResetSMTPConnection(scratch, false);
        }
        return;
    }
}

}  // namespace corvane
