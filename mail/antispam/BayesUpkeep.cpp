#include "mail/antispam/BayesUpkeep.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/AccessGate.h"
#include "core/MailboxFolders.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "mail/antispam/CommTouchClient.h"
#include "mail/antispam/SenderLists.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/delivery/IMAPFolderNames.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/FolderNames.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "net/pipe/PipeUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileStamp.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexStatusField = "X-Spam-IndexStatus: ";

struct TKindInfo {
    std::string_view Name;
    std::string_view Folder;
};
constexpr TKindInfo kKinds[] = {
    {"Genuine", "genuine/"},
    {"Spam", "spam/"},
    {"Spam-Genuine", "spam-genuine/"},
    {"Genuine-Spam", "genuine-spam/"},
    {"Whitelist", "whitelist/"},
    {"Blacklist", "blacklist/"},
    {"Quellwave FP", ""},
    {"Quellwave FN", ""},
};

// The process-wide store and the modification time of spam.db at the last
// check. Guarded by tlFile.
struct TBayesState {
    std::unique_ptr<TDBWordList> Store;
    std::int64_t LastTime = -1;
};
TBayesState& State() {
    static TBayesState* const state = new TBayesState;
    return *state;
}

std::string StoreFileName() {
    return SpamFolderPath() + "spam.db";
}

// The modification time of FileName in nanoseconds; -1 when it is missing.
std::int64_t ModificationStamp(const std::string& fileName) {
    const TFileStamp stamp = FileStampOf(fileName);
    return stamp.Exists ? stamp.ModifiedNs : -1;
}

// Saves Store and remembers the new time of spam.db, so that a save of our
// own is not taken for a change by another process.
void SaveStore(TDBWordList& store, std::string_view version, bool compact) {
    try {
        store.SaveToFile(version, compact);
    } catch (...) {
        // A failed save keeps the learned words in memory; it is logged by
        // the store.
    }
    State().LastTime = ModificationStamp(StoreFileName());
}

// The lower-cased extension of FileName with its '.'; '' without one.
std::string ExtensionOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return LowerCase(fileName.substr(dot));
}

// Whether the extension of FileName is one of the blank-separated
// Extensions (every file for empty Extensions): ".im" is not ".imap".
bool HasTrainingExtension(std::string_view fileName, std::string_view extensions) {
    if (extensions.empty()) return true;
    return ListsIntersect(ExtensionOf(fileName), extensions, ' ');
}

// Whether a folder name taken from a queue line may be used at all: no NUL
// and no ".." segment.
bool IsSafeFolderText(std::string_view path) {
    return path.find('\0') == std::string_view::npos && !PathClimbsOut(path);
}

// The message files of one folder that a training run takes.
struct TTrainingDir {
    std::string Folder;  // with its trailing '/'
    std::vector<std::string> Files;
};

// Lists Folder (and with Recursive its sub-folders, links to folders not
// followed) in the order a training run trains them: the sub-folders'
// files first where they come in the listing, each folder's own files
// sorted by name.
void ListTrainingFiles(const std::string& folder, bool recursive, std::string_view extensions,
                       std::vector<TTrainingDir>& out, int depth = 0) {
    if (folder.empty() || depth > 64) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const fs::directory_entry& entry : it) {
        std::error_code ec2;
        const fs::file_status st = entry.symlink_status(ec2);
        if (ec2) continue;
        const std::string name = entry.path().filename().string();
        if (name == "." || name == "..") continue;
        if (fs::is_directory(st)) {
            if (recursive) folders.push_back(folder + name + "/");
        } else if (fs::is_regular_file(st) && HasTrainingExtension(name, extensions)) {
            files.push_back(folder + name);
        }
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const std::string& sub : folders)
        ListTrainingFiles(sub, recursive, extensions, out, depth + 1);
    out.push_back(TTrainingDir{folder, std::move(files)});
}

// Trains the listed files of Dirs. The caller holds tlFile.
void TrainListed(const std::vector<TTrainingDir>& dirs, std::int32_t& count, std::int32_t& count2,
                 TDBWordList* store, std::int32_t kind, bool deleteAfter, bool resetCounts,
                 std::string_view owner) {
    const std::string kindName(SpamTrainingKindName(kind));
    for (const TTrainingDir& dir : dirs) {
        if (resetCounts) count = count2 = 0;
        for (const std::string& file : dir.Files) {
            bool trained = false;
            try {
                trained = TrainMessageFile(file, store, kind, owner);
            } catch (...) {
                trained = false;
            }
            if (trained) {
                if (deleteAfter) DeleteMailFile(file);
                ++count;
            } else {
                LogSpamResult(nullptr, "Error indexing file  '" + file + "'  as " + kindName);
            }
        }
        LogSpamResult(nullptr, "Indexing: folder '" + dir.Folder + "' " + IntToStr(count) +
                                   " message(s) indexed as " + kindName);
    }
}

std::int32_t ParseInt(std::string_view text, std::int32_t fallback) {
    const std::string t = Trim(text);
    std::int32_t value = fallback;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || p != t.data() + t.size()) return fallback;
    return value;
}

bool SenderListTraining(std::string_view fileName, bool white, std::string_view ownerText) {
    // The header is read once for the three fields.
    bool opened = false;
    const std::vector<std::string> header = ReadHeaderFileLines(fileName, opened);
    const std::string from =
        ExtractAddress(DecodeMimeWords(GetHeaderFieldFromLines(header, "From: ")), true);
    std::vector<std::string> owners;
    if (!ownerText.empty()) {
        std::size_t start = 0;
        while (start <= ownerText.size()) {
            std::size_t end = ownerText.find_first_of("\r\n", start);
            if (end == std::string_view::npos) end = ownerText.size();
            const std::string line = Trim(ownerText.substr(start, end - start));
            if (!line.empty()) owners.push_back(line);
            start = end + 1;
        }
    } else {
        TStringList addresses;
        for (const char* field : {"To: ", "Cc: "}) {
            const std::string value = DecodeMimeWords(GetHeaderFieldFromLines(header, field));
            if (!value.empty()) ParseAddressList(value, &addresses, nullptr, true, false);
        }
        for (std::int32_t i = 0; i < addresses.Count(); ++i) owners.push_back(addresses[i]);
    }
    bool result = false;
    for (const std::string& owner : owners) {
        TSMTPConnection conn;
        LoadRecipientList(conn, from);
        conn.MailFrom = ExtractAddress(owner, true);
        result = RecordTrainedSender(conn, white ? "1" : "0", true);
    }
    return result;
}

// The index/ folder that MarkFolderForTraining copies into: that of the
// anti-spam folder when the paths set one, else spam/index/ beside the
// configuration folder.
std::string MarkingIndexFolder() {
    if (!SpamFolder().empty()) return SpamFolderPath() + "index/";
    return ConfigFolder() + ".." + "/" + "spam/" + "index/";
}

// Sets the index-status field of FileName to Status, keeping the file's
// name and modification time. False when the file could not be rewritten.
bool SetIndexStatus(const std::string& fileName, std::string_view status) {
    const std::int32_t modTime = GetFileModTime(fileName);
    std::string rewritten = fileName;
    SetMessageHeaderEx(rewritten, kIndexStatusField, status, false, true);
    if (rewritten == fileName) return false;
    if (!MoveFile(rewritten, fileName)) {
        RemoveFile(rewritten);
        return false;
    }
    if (modTime != 0) SetFileModTime(fileName, modTime);
    return true;
}

// The rule statistics counters of the SMTP service of this process (all 0
// without one).
void MessageCounters(std::int32_t& genuine, std::int32_t& quarantined, std::int32_t& marked,
                     std::int32_t& refused) {
    genuine = quarantined = marked = refused = 0;
    const TSMTPServiceState state = SMTPServiceStateHook().CallOr(TSMTPServiceState{});
    if (!state.Statistics) return;
    const TStatistics& s = *state.Statistics;
    quarantined = static_cast<std::int32_t>(s.FailedSpamQuarantine);
    marked = static_cast<std::int32_t>(s.FailedSpam);
    refused = static_cast<std::int32_t>(s.FailedSpamRefused);
    const std::int64_t rest =
        static_cast<std::int64_t>(s.MessageIn) - quarantined - marked - refused;
    genuine = static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, 0, INT32_MAX));
}

}  // namespace

std::string_view SpamTrainingKindName(std::int32_t kind) {
    if (kind < 0 || kind > 7) return {};
    return kKinds[kind].Name;
}

std::string_view SpamTrainingKindFolder(std::int32_t kind) {
    if (kind < 0 || kind > 7) return {};
    return kKinds[kind].Folder;
}

// ---------------------------------------------------------------------------
// The store and the rules

bool OpenBayesDatabase() {
    TBayesState& st = State();
    const std::string fileName = StoreFileName();
    if (BayesStoreCheckPending()) {
        SetBayesStoreCheckPending(false);
        const std::int64_t t = ModificationStamp(fileName);
        // An unchanged file keeps the loaded store; it does not stop the
        // first load when none is loaded yet.
        if (t != st.LastTime) {
            st.LastTime = t;
            st.Store.reset();
        }
    }
    if (st.Store) return false;
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    auto store = std::make_unique<TDBWordList>();
    store->UseCustomStore = s->SpamUseCustomDB;
    store->MaxWords = static_cast<std::uint32_t>(std::max<std::int32_t>(0, s->SpamBayesMaxWords));
    try {
        store->LoadFromFile(fileName, false);
    } catch (...) {
        // A store that cannot be read starts empty.
    }
    if (st.LastTime == -1) st.LastTime = ModificationStamp(fileName);
    st.Store = std::move(store);
    return true;
}

TDBWordList* LoadedBayesDatabase() {
    return State().Store.get();
}

TDBWordList* BayesStore(bool open) {
    TGlobalLockGuard lock(tlFile);
    if (open) {
        try {
            OpenBayesDatabase();
        } catch (...) {
            // Without a store nothing is scored.
        }
    }
    return LoadedBayesDatabase();
}

void ReleaseBayesDatabase() {
    TGlobalLockGuard lock(tlFile);
    State().Store.reset();
    State().LastTime = -1;
}

void FlushBayesDatabase(bool force) {
    TGlobalLockGuard lock(tlFile);
    try {
        OpenBayesDatabase();
        if (TDBWordList* store = LoadedBayesDatabase())
            SaveStore(*store, ProgramVersionText,
                      force || CurrentRuleSet()->Settings.BayesAutoLearn);
    } catch (...) {
        // The flush has no result of its own.
    }
}

bool LoadSpamRules() {
    TGlobalLockGuard lock(tlFile);
    if (!SpamRulesLoaded()) {
        try {
            const std::shared_ptr<const TSpamSettings> s = SpamSettings();
            const std::string folder = s->SpamAssassinRulesPath.empty()
                                           ? SpamFolderPath() + "rules/"
                                           : s->SpamAssassinRulesPath;
            TSAHostValues host;
            host.HostName = GetDomainName(0);
            host.MaxScore = s->SpamAssassinMaxScore / 100.0;
            host.ConfigPath = SpamFolderPath();
            LoadRules(folder, true, s->SpamAssassinNoCustom, &host);
            SetSpamRulesLoaded(true);
        } catch (...) {
            // The flag stays clear: the next use tries again.
        }
    }
    return SpamRulesLoaded();
}

// ---------------------------------------------------------------------------
// Training

std::vector<TSpamQueueEntry> ParseSpamQueue(std::string_view text) {
    std::vector<TSpamQueueEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string trimmed = Trim(StripComment(line));
        if (trimmed.empty() || trimmed.find(';') == std::string::npos) continue;
        std::vector<std::string> fields;
        std::size_t f = 0;
        while (true) {
            const std::size_t semi = trimmed.find(';', f);
            fields.push_back(Trim(std::string_view(trimmed).substr(
                f, semi == std::string::npos ? std::string::npos : semi - f)));
            if (semi == std::string::npos) break;
            f = semi + 1;
        }
        TSpamQueueEntry entry;
        entry.Folder = fields[0];
        entry.Kind = ParseInt(fields[1], -1);
        entry.Keep = fields.size() > 2 && fields[2] == "1";
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string SpamQueueAccountFolder(std::string_view folderField, std::string& owner) {
    const std::size_t bar = folderField.find('|');
    const std::string name = Trim(folderField.substr(0, bar));
    owner = bar == std::string_view::npos ? std::string() : Trim(folderField.substr(bar + 1));
    TUserSetting account;
    if (owner.empty() || !FindAccount(owner, account)) return {};
    if (account.Kind == aaGroup) {
        std::string folder;
        GetAccountFolder(account, owner, folder);
        return folder.empty() ? std::string() : SetTrailingSlash(folder);
    }
    if (account.Kind != aaUser) return {};
    // The folder names a folder of this mailbox only: no climbing out, no
    // absolute name.
    if (!IsSafeFolderText(name) || IsAbsolutePath(name)) return {};
    std::string mailbox;
    GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), false, {}, mailbox);
    if (mailbox.empty()) return {};
    auto inside = [&](const std::string& path) {
        return FolderExists(path) && IsRealPathInside(mailbox, path, false);
    };
    if (!name.empty() && inside(mailbox + name)) return SetTrailingSlash(mailbox + name);
    std::string shared;
    if (!name.empty() && SharedIMAPFolderHook().CallOr(false, name, shared) && !shared.empty() &&
        FolderExists(shared))
        return SetTrailingSlash(shared);
    std::string normalized = name;
    NormalizeIMAPFolderName(normalized, true, '/');
    if (!normalized.empty() && inside(mailbox + normalized))
        return SetTrailingSlash(mailbox + normalized);
    // The spam folder as IMAP clients name it lives in "~spam/" on disk.
    if (SameText(name, SpamSettings()->SpamIMAPFolder) || SameText(name, "Spam")) {
        const std::string spam = mailbox + std::string(kSpamFolderName);
        if (inside(spam)) return SetTrailingSlash(spam);
    }
    return {};
}

std::string SpamQueueEntryFolder(std::string_view folderField, std::string& owner) {
    owner.clear();
    if (folderField.find('|') != std::string_view::npos)
        return SpamQueueAccountFolder(folderField, owner);
    const std::string path = Trim(folderField);
    if (path.empty() || !IsSafeFolderText(path)) return {};
    return SetTrailingSlash(JoinPathIfRelative(InstallFolder(), path));
}

void ProcessSpamTrainingFolders(bool save) {
    if (GetServerPaths().SharedHostSwitch) return;
    struct TJob {
        std::int32_t Kind;
        bool DeleteAfter;
        std::string Owner;
        std::vector<TTrainingDir> Dirs;
    };
    std::vector<TJob> jobs;
    // Reading the queue, finding the accounts and listing the folders needs
    // no store: it runs before tlFile is taken.
    try {
        const std::string index = SpamFolderPath() + "index/";
        for (std::int32_t kind = stkGenuine; kind <= stkBlacklist; ++kind) {
            TJob job{kind, true, {}, {}};
            ListTrainingFiles(index + std::string(SpamTrainingKindFolder(kind)), true,
                              kSpamTrainingExtensions, job.Dirs);
            jobs.push_back(std::move(job));
        }
        const std::string queueFile = SpamFolderPath() + "spamqueue.dat";
        if (FileExists(queueFile)) {
            for (const TSpamQueueEntry& entry : ParseSpamQueue(LoadFileToString(queueFile))) {
                TJob job{entry.Kind, !entry.Keep, {}, {}};
                const std::string folder = SpamQueueEntryFolder(entry.Folder, job.Owner);
                if (folder.empty()) continue;
                ListTrainingFiles(folder, true, kSpamTrainingExtensions, job.Dirs);
                jobs.push_back(std::move(job));
            }
        }
    } catch (...) {
        // What was listed so far is trained.
    }

    TGlobalLockGuard lock(tlFile);
    try {
        OpenBayesDatabase();
        TDBWordList* store = LoadedBayesDatabase();
        if (!store) return;
        for (const TJob& job : jobs) {
            std::int32_t count = 0;
            std::int32_t count2 = 0;
            TrainListed(job.Dirs, count, count2, store, job.Kind, job.DeleteAfter, true, job.Owner);
        }
        if (save) SaveStore(*store, "", false);
    } catch (...) {
        // Training errors are swallowed; files not trained stay in place.
    }
}

void TrainFolder(std::string_view folder, std::int32_t& count, std::int32_t& count2,
                 TDBWordList* store, std::int32_t kind, bool recursive, bool deleteAfter,
                 std::string_view extensions, bool resetCounts, std::string_view owner) {
    if (resetCounts) count = count2 = 0;
    if (folder.empty()) return;
    std::vector<TTrainingDir> dirs;
    ListTrainingFiles(SetTrailingSlash(folder), recursive, extensions, dirs);
    TrainListed(dirs, count, count2, store, kind, deleteAfter, resetCounts, owner);
}

bool TrainMessageFile(std::string_view fileName, TDBWordList* store, std::int32_t kind,
                      std::string_view owner) {
    if (!store) return false;
    switch (kind) {
        case stkGenuine:
            return LearnMessageFile(store, fileName, false, false);
        case stkSpam:
            return LearnMessageFile(store, fileName, true, false);
        case stkSpamGenuine:
            return LearnMessageFile(store, fileName, false, true);
        case stkGenuineSpam:
            return LearnMessageFile(store, fileName, true, true);
        case stkWhitelist:
        case stkBlacklist:
            return SenderListTraining(fileName, kind == stkWhitelist, owner);
        case stkCloudFalsePositive:
        case stkCloudFalseNegative: {
            const std::shared_ptr<const TSpamSettings> s = SpamSettings();
            if (!s->CommTouch) return false;
            return CommTouchReportMessage(s->CommTouchServer, fileName,
                                          kind == stkCloudFalsePositive ? ctrFP : ctrFN,
                                          ctsAntispam);
        }
        default:
            return false;
    }
}

void MarkFolderForTraining(std::vector<std::string>& work, std::string_view folder, bool isSpam) {
    work.clear();
    const std::string dir = SetTrailingSlash(folder);
    if (dir.empty()) return;
    std::vector<TTrainingDir> listed;
    ListTrainingFiles(dir, false, ".tmp .imap", listed);
    const std::string want = isSpam ? "1" : "0";
    const std::string index = MarkingIndexFolder();
    for (const std::string& file : listed.back().Files) {
        const std::string name = FileNameOf(file);
        const std::string status = Trim(GetFileHeaderField(file, kIndexStatusField));
        if (status == want) continue;
        const std::string target =
            index + (status.empty() ? (isSpam ? "spam/" : "genuine/")
                                    : (isSpam ? "genuine-spam/" : "spam-genuine/"));
        if (!SetIndexStatus(file, want)) {
            LogSpamResult(nullptr, "Error marking file  '" + file + "'  for indexing");
            continue;
        }
        ForceDirectories(target);
        if (CopyFileSafe(file, target + name, false, false, true))
            work.push_back(target + name);
        else
            LogSpamResult(nullptr, "Error copying file  '" + file + "'  to '" + target + "'");
    }
}

void PurgeSpamFolder(const TUserSetting& account) {
    if (account.Kind != aaUser) return;
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    const TSpamFoldermode mode = account.Variant.User.SpamFolder;
    const bool hasFolder = mode == sfmFolder || (mode == sfmDefault && s->UseSpamFolder);
    if (!hasFolder || s->DeleteSpamMailOlder <= 0) return;
    std::string mailbox;
    GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), false, {}, mailbox);
    if (mailbox.empty()) return;
    const std::string folder = mailbox + std::string(kSpamFolderName) + "/";
    const std::int64_t today = static_cast<std::int64_t>(std::floor(Now()));
    std::vector<std::string> doomed;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code ec2;
        if (fs::is_directory(entry.symlink_status(ec2))) continue;
        const std::string ext = ExtensionOf(name);
        if (ext != ".imap" && ext != ".tmp") continue;
        const std::string file = folder + name;
        const TDateTime age = GetFileAgeDateTime(file);
        const bool noDate = !(age > 0) || !std::isfinite(age);
        if (noDate || today - static_cast<std::int64_t>(std::floor(age)) >= s->DeleteSpamMailOlder)
            doomed.push_back(file);
    }
    for (const std::string& file : doomed) DeleteMailFile(file);
}

void SaveSpamAssassinStatistics() {
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    if (s->SpamAssassinRulesStats.empty()) return;
    std::string path = ResolvePath(s->SpamAssassinRulesStats, InstallFolder(), false);
    path = ExpandDateFormats(path, '"', 0);
    if (path.empty()) return;
    if (path.back() == '/' || FolderExists(path))
        path = SetTrailingSlash(path) + "sa-statistics.txt";
    ForceDirectories(FolderOf(path));
    if (!SpamRulesLoaded()) return;
    std::int32_t genuine = 0, quarantined = 0, marked = 0, refused = 0;
    MessageCounters(genuine, quarantined, marked, refused);
    FormatRuleStatistics(path, genuine, quarantined, marked, refused);
}

bool GetBayesInfo(TBayesInfo& info) {
    info = TBayesInfo{};
    try {
        const std::string fileName = StoreFileName();
        TDBWordList store;
        store.UseCustomStore = SpamSettings()->SpamUseCustomDB;
        store.LoadFromFile(fileName, true);
        info.Version = store.StoreVersion;
        std::string date = store.SavedDate;
        if (date.empty() && store.UseCustomStore && store.CustomStore)
            date = store.CustomStore->SavedDate;
        int y = 0, m = 0, d = 0;
        TDateTime when = 0;
        if (std::sscanf(date.c_str(), "%d/%d/%d", &y, &m, &d) == 3 && TryEncodeDate(y, m, d, when))
            date = DateToStr(when);
        info.SaveDate = date;
        info.WordCount = store.WordCount;
        info.SpamCount = store.SpamMessages;
        info.GenuineCount = store.GenuineMessages;
        if (store.UseCustomStore && store.CustomStore) {
            info.WordCount += store.CustomStore->WordCount;
            info.SpamCount += store.CustomStore->SpamMessages;
            info.GenuineCount += store.CustomStore->GenuineMessages;
            if (info.Version.empty()) info.Version = store.CustomStore->StoreVersion;
        }
        const std::int64_t size = GetFileSizeEx(fileName);
        info.Size =
            size > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(size, UINT32_MAX)) : 0;
    } catch (...) {
        // The fields filled so far stand.
    }
    return true;
}

void InstallBayesUpkeepHooks() {
    BayesStoreHook().Set(&BayesStore);
    LoadSpamRulesHook().Set([] { LoadSpamRules(); });
    SpamFolderCheckHook().Set(&PurgeSpamFolder);
}

}  // namespace corvane
