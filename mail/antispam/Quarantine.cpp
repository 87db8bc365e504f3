/*
 * Parks incoming mail on disk while its sender has an open challenge, and later releases, expires
 * or discards it. ProcessQuarantine takes the recipients marked for quarantine, looks the sender
 * up and hands the undecided ones to QuarantineMessage, which adds a sender-table row, stores the
 * message and sends the challenge. A challenge lives in two places tied together by its folder
 * name: the table row, and a folder holding challenge.dat plus a .tmp and .dat pair per message.
 * AuthorizeChallenge and ExpireChallengeData undo both halves. Storing and authorising take the
 * folder's lock before they touch challenge.dat, because another process may close the challenge
 * meanwhile.
 */
#include "mail/antispam/Quarantine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/ChallengeMail.h"
#include "mail/antispam/Greylisting.h"
#include "mail/antispam/SenderLists.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"
#include "store/SenderTables.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Relative to an account's folder or to a domain's mail directory. The trailing slash lets
// GetChallengeFolderPath append the folder name directly.
constexpr std::string_view kQuarantineFolder = "~spam/~quarantine/";

std::string SenderConnection() {
    return SenderDatabaseConnection();
}

// Runs one table call inside the database gate once the database layer is
// loaded; false when it is not or the call raised.
template <typename F>
bool WithSenderTable(F&& call) {
    if (!EnsureDatabaseLoaded(false)) return false;
    TDBAccessGuard gate;
    try {
        // The gate stays held for the whole call, so callbacks should do table work only. Callers
        // cannot tell a false returned by the table from a failed call.
        return call(DBRoutines(), SenderConnection());
    } catch (const std::exception& e) {
        WriteLog(0, ltError, "SYSTEM", std::string("Sender table call failed: ") + e.what(), 2);
        return false;
    } catch (...) {
        return false;
    }
}

// The sender-table entries as this code uses them.
bool TableAddPending(const TDBRoutineTable& t, const std::string& c, TSenderRow row) {
    // "2" is the pending state, which GetChallengeFolderStatus reports as 1. The row is taken by
    // value, so the caller's copy keeps its own state.
    row.Authorized = "2";
    return t.DBAddSender(c, row);
}
bool TableAuthorize(const TDBRoutineTable& t, const std::string& c, std::string_view sender,
                    std::string_view owner) {
    // "1" is the authorised state, which GetChallengeFolderStatus reports as 2.
    return t.DBAuthorizeSender(c, sender, owner, "1", SpamSettings()->SpamChallengeSeparateUsers);
}
bool TableFolderOwner(const TDBRoutineTable& t, const std::string& c, std::string_view folder,
                      std::string& owner) {
    std::string authorized;
    return t.DBGetSendersByFolder(c, folder, authorized, owner);
}
std::vector<TExpiredSender> TableExpired(const TDBRoutineTable& t, const std::string& c,
                                         TDateTime limit) {
    return t.DBGetExpiredSenders(c, limit);
}

// The lock shared by storing into, authorising and expiring one challenge
// folder: a lock file beside the folder (FolderPath ends in '/').
std::string FolderLockPath(std::string_view folderPath) {
    // "/m/q/n1/" gives "/m/q/n1.lock". As the file lies outside the folder, the lock can be held
    // while the folder itself is deleted.
    std::string path(folderPath);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + ".lock";
}

// An address without a domain counts as belonging to the first configured domain, so the result is
// empty only when that lookup gives nothing either.
std::string RecipientDomain(std::string_view address) {
    std::string domain = LowerCase(GetAddressDomain(ExtractAddress(address, true)));
    if (domain.empty()) domain = GetDomainName(0);
    return domain;
}

// Whether a whitelisted sender key may be believed: with
// SpamSkipBypassLocalUntrusted a key of a local domain counts only for an
// authenticated or trusted client.
bool IsLocalSenderTrusted(const TSMTPConnection& conn, std::string_view senderKey) {
    // With the setting off, every whitelisted key is accepted and the client is not looked at.
    if (!SpamSettings()->SpamSkipBypassLocalUntrusted) return true;
    if (conn.Authenticated || conn.LocalClient) return true;
    const std::string domain = GetAddressDomain(senderKey);
    // A key without a domain cannot be matched to a local one, so it is accepted like a key of a
    // foreign domain.
    return domain.empty() || !IsLocalDomain(domain, false);
}

// A recipient whose copy could not be parked goes to its spam folder
// rather than being thrown away.
void MarkNotParked(TSMTPConnection& conn, std::int32_t index) {
    MarkRecipientSpam(conn, index, srQuarantine, 0);
    WriteLog(0, ltError, "SYSTEM",
             "Quarantine: message for " + GetRecipientAt(conn.Recipients, index) +
                 " not parked, delivered as spam",
             2);
}

// The ".tmp" files of FolderPath, sorted by name.
std::vector<std::string> ParkedFiles(const std::string& folderPath) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the loop, so it gives an empty or shorter
    // list instead of an exception.
    for (fs::directory_iterator it(folderPath, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        // The length test leaves out a file named just ".tmp", which has no stem to build a side
        // file name from.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Maps "x.tmp" to "x.dat". The path must end in a four-character extension, because the last four
// characters are cut without a check.
std::string SideFileName(std::string_view tmpPath) {
    return std::string(tmpPath.substr(0, tmpPath.size() - 4)) + ".dat";
}

// Delivers every parked message of FolderPath (as spam with MoveToSpam).
// False when one could not be delivered; its files stay.
bool DeliverParkedMessages(const std::string& folderPath, bool moveToSpam) {
    bool all = true;
    for (const std::string& name : ParkedFiles(folderPath)) {
        // A fresh record for each message keeps the sender and recipients of one parked message
        // from leaking into the next.
        TSMTPConnection record;
        if (!LoadQuarantinedMessageInfo(record, folderPath, name)) {
            WriteLog(0, ltError, "SYSTEM",
                     "Quarantine: " + folderPath + name + " has no readable side file", 2);
            // One bad message does not stop the rest. It only turns the final result to false,
            // which makes AuthorizeChallenge keep the folder.
            all = false;
            continue;
        }
        const std::string tmpPath = folderPath + name;
        if (moveToSpam) {
            SetMessageIsSpam(record, true);
            std::string target = record.FileName.str();
            // Tagging may leave the message under another name, so delivery uses the returned
            // target while the cleanup below still works on tmpPath.
            if (TagSpamSubject(record, target, true)) record.FileName = target;
        }
        const bool delivered = DeliverLocalHook().CallOr(false, record, true, true,
                                                         std::string_view(), true, !moveToSpam);
        if (!delivered) {
            WriteLog(0, ltError, "SYSTEM", "Quarantine: " + tmpPath + " not delivered", 2);
            all = false;
            continue;
        }
        // Removing each pair right after its delivery means a later release of a kept folder does
        // not deliver it twice. The .tmp goes first because ParkedFiles lists by that extension: a
        // .dat left alone is ignored, while a .tmp left alone would be reported as unreadable and
        // hold the folder.
        std::remove(tmpPath.c_str());
        std::remove(SideFileName(tmpPath).c_str());
    }
    return all;
}

// Deletes a challenge folder and its lock file; the caller holds the lock.
// A process that waits for the lock meanwhile finds the folder gone when it
// gets it, and every step checks the folder's challenge.dat first.
void RemoveChallengeFolder(const std::string& folderPath) {
    // The existence test lets QuarantineMessage call this for a new challenge whose folder was
    // never created.
    if (FolderExists(folderPath)) DeleteFolder(folderPath, "", true);
    std::remove(FolderLockPath(folderPath).c_str());
}

// The account of Address: Account when given, else (with LoadAccount) the
// one found for the address; false when there is none.
bool GivenOrFoundAccount(std::string_view address, const TUserSetting* account, bool loadAccount,
                         TUserSetting& found) {
    // The account is copied, so callers may work on found without touching the caller's record. A
    // given account wins even when loadAccount is false.
    if (account != nullptr) {
        found = *account;
        return true;
    }
    return loadAccount && FindAccount(address, found);
}

}  // namespace

// ---------------------------------------------------------------------------
// Owners, support and the sender key

std::string GetChallengeRecipient(std::string_view address, const TUserSetting* account,
                                  bool loadAccount) {
    // The owner is the address under which a challenge is filed. It is normally the account's
    // cluster address; recipients without an account get an owner from their domain's settings. An
    // exception at any point yields an empty owner.
    try {
        TUserSetting found;
        const bool have = GivenOrFoundAccount(address, account, loadAccount, found);
        if (!have) return GetNonAccountChallengeOwner(address);

        std::string owner;
        GetAccountClusterAddress(found, owner);
        // A user who may not receive cannot look after a quarantine, so if the domain forwards
        // unknown users, the owner becomes the forward target. Only the first entry counts: with
        // "one;two" just "one" is tried. When it has no account, the cluster address stays.
        if (found.Kind == aaUser && found.Variant.User.State == usDisabledReceive) {
            const std::string domain = RecipientDomain(address);
            TDomainConfig config;
            if (LoadDomainConfig(domain, config) && config.D_UnknownUsersType == uutForward) {
                const std::string target =
                    Trim(GetField(Trim(config.D_UnknownForwardTo.str()), 0, ';'));
                TUserSetting forward;
                if (!target.empty() && FindAccount(target, forward))
                    owner = MainAlias(forward) + '@' + domain;
            }
        }
        return LowerCase(owner);
    } catch (...) {
        return {};
    }
}

// Finds an owner for an address without an account, from the settings of its domain. The result is
// empty when the domain has no configuration or the chosen contact is not an account here.
std::string GetNonAccountChallengeOwner(std::string_view address) {
    try {
        const std::string domain = RecipientDomain(address);
        TDomainConfig config;
        if (domain.empty() || !LoadDomainConfig(domain, config)) return {};
        // For these domain types the address stands for itself, so no account lookup is made.
        if (config.D_Type == dtBackup || config.D_Type == dtDistributed)
            return LowerCase(ExtractAddress(address, true));
        const std::string forward = Trim(config.D_UnknownForwardTo.str());
        // The first forward target is used when unknown users are forwarded and one is set,
        // otherwise the first administrator address. Both fields are lists split at ';'.
        const std::string candidate =
            Trim(config.D_UnknownUsersType == uutForward && !forward.empty()
                     ? GetField(forward, 0, ';')
                     : GetField(config.D_AdminEmail.str(), 0, ';'));
        TUserSetting found;
        if (candidate.empty() || !FindAccount(candidate, found)) return {};
        return LowerCase(MainAlias(found) + '@' + domain);
    } catch (...) {
        return {};
    }
}

// Only user accounts have a mailbox path; other account kinds, unknown addresses and exceptions
// give an empty string.
std::string GetAddressMailboxPath(std::string_view address, const TUserSetting* account,
                                  bool loadAccount) {
    try {
        TUserSetting found;
        const bool have = GivenOrFoundAccount(address, account, loadAccount, found);
        if (!have || found.Kind != aaUser) return {};
        std::string path;
        GetAccountMailboxPath(found.Variant.User.MailboxPath.str(), false, std::string_view(),
                              path);
        return path;
    } catch (...) {
        return {};
    }
}

bool IsMessageQuarantineSupported(TSMTPConnection& conn, const TUserSetting* account,
                                  bool anyRecipient, std::string_view recipient) {
    if (anyRecipient) {
        // One supported recipient is enough, and the search stops there. The same account argument
        // is passed for each recipient.
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
            if (IsQuarantineSupported(GetRecipientAt(conn.Recipients, i), account, true))
                return true;
        return false;
    }
    // An empty recipient means the one the connection is currently working on.
    const std::string address = recipient.empty()
                                    ? GetRecipientAt(conn.Recipients, conn.RecipientIndex)
                                    : std::string(recipient);
    return IsQuarantineSupported(address, account, true);
}

// The key comes from the From header, else the envelope sender, else the client's IP. It is kept
// in the connection, so a later change to the header or envelope no longer alters it. A first call
// made before the message file is set therefore fixes the key without looking at the header.
std::string GetMessageSenderKey(TSMTPConnection& conn) {
    if (!conn.QuarantineCache.empty()) return conn.QuarantineCache.str();
    std::string key;
    if (!conn.FileName.empty())
        key = ExtractAddress(DecodeMimeWords(GetFileHeaderField(conn.FileName.str(), "From: ")),
                             true, true);
    if (key.empty()) key = ExtractAddress(conn.MailFrom.str(), true);
    key = LowerCase(Trim(key));
    // Mail with no usable sender is told apart by client, as in "blank:" followed by the IP, so
    // that it does not all share one key.
    if (key.empty()) key = "blank:" + GetConnectionRemoteIP(conn);
    conn.QuarantineCache = key;
    return key;
}

// Builds eight random letters, then turns two of them into digits and puts a space in the middle:
// "KTRWMHPA" may become "K7RW MH3A". The alphabets leave out I, O, 0 and 1, which are easily
// confused when read and retyped.
std::string MakeChallengeWord() {
    static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    static constexpr std::string_view kDigits = "23456789";
    std::string word(8, ' ');
    for (char& c : word)
        c = kLetters[SecureRandomBelow(static_cast<std::uint32_t>(kLetters.size()))];
    for (int replaced = 0; replaced < 2;) {
        const std::uint32_t at = SecureRandomBelow(static_cast<std::uint32_t>(word.size()));
        // A position that already holds a digit is drawn again without counting, so the word
        // always ends up with exactly two digits.
        if (word[at] >= '0' && word[at] <= '9') continue;
        word[at] = kDigits[SecureRandomBelow(static_cast<std::uint32_t>(kDigits.size()))];
        ++replaced;
    }
    return word.substr(0, 4) + ' ' + word.substr(4);
}

// Compares without regard to case, blanks, line ends or dashes, so "k7rw-mh3a" matches the stored
// "K7RW MH3A".
bool ChallengeWordMatches(std::string_view typed, std::string_view word) {
    const auto normal = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
            out += LowerCaseChar(c);
        }
        return out;
    };
    const std::string stored = normal(word);
    // A stored word that is empty matches nothing; otherwise a record without a word could be
    // released by an empty answer.
    return !stored.empty() && stored == normal(typed);
}

// ---------------------------------------------------------------------------
// Folders

std::string MakeChallengeFolderName() {
    char digits[8];
    // The remainder keeps the number to four digits and the format pads it, so 42 becomes "0042",
    // which fits the buffer with its terminator.
    std::snprintf(digits, sizeof digits, "%.4u", SecureRandomBelow(65535) % 10000);
    return UniqueNameStamp() + digits;
}

// Makes a folder name that stays one path component. Separators are dropped first, since removing
// them can bring dots together: "../../a" becomes "....a", and the loop then shrinks the dots to
// give ".a". A lone "." survives, so GetChallengeFolderPath has to refuse it.
std::string CleanChallengeFolderName(std::string_view folder) {
    std::string name;
    for (char c : folder)
        if (c != '/' && c != '\\' && c != '\0') name += c;
    for (std::size_t at; (at = name.find("..")) != std::string::npos;) name.erase(at, 1);
    return name;
}

std::string FindChallengeFolderOwner(std::string_view folder) {
    std::string owner;
    if (folder.empty()) return owner;
    const bool found = WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
        return TableFolderOwner(t, c, folder, owner);
    });
    // The table call may have written to owner before it failed, so a partial value is dropped.
    if (!found) owner.clear();
    return owner;
}

// Translates the table's state into the caller's numbering, which differs: "2" pending gives 1,
// "1" authorised gives 2, and "0", "3" or "4" give 3. Zero covers an empty name, an unknown
// folder, a failed call and any other state.
std::int32_t GetChallengeFolderStatus(std::string_view folder) {
    if (folder.empty()) return 0;
    std::string authorized, owner;
    if (!WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
            return t.DBGetSendersByFolder(c, folder, authorized, owner);
        }))
        return 0;
    if (authorized == "2") return 1;
    if (authorized == "1") return 2;
    if (authorized == "0" || authorized == "3" || authorized == "4") return 3;
    return 0;
}

// Resolves a folder name to a path ending in '/', or to an empty string that callers must test
// before use. The place depends on the name's length and then on the owner: the owner's account
// folder if there is one, else the directory of the owner's domain.
std::string GetChallengeFolderPath(std::string_view folder, std::string_view owner,
                                   bool forceLookup) {
    if (folder.empty() && !forceLookup) return {};
    const std::string name = CleanChallengeFolderName(folder);
    // A name that cleans down to nothing or to "." would name the
    // quarantine root itself.
    if (!folder.empty() && (name.empty() || name == ".")) return {};
    // Names of this length live in one shared directory, so they need neither an owner nor the
    // table.
    if (name.size() == 32) return SpamFolderPath() + "challenge/" + name + "/";

    std::string who = LowerCase(Trim(owner));
    // Without a given owner the path depends on the table row still being there, so resolve it
    // before deleting that row. An empty name finds no owner this way; asking for the quarantine
    // root needs an explicit one.
    if (who.empty()) who = FindChallengeFolderOwner(name);
    if (who.empty()) return {};
    const std::string tail =
        std::string(kQuarantineFolder) + (name.empty() ? std::string() : name + "/");
    TUserSetting account;
    if (FindAccount(who, account)) {
        std::string base;
        GetAccountFolder(account, who, base);
        // Going on with an empty base would build a path outside any account.
        if (base.empty()) return {};
        return SetTrailingSlash(base) + tail;
    }
    // The owner may be a bare domain instead of an address, in which case it is used as it is.
    const std::string domain =
        LowerCase(GetAddressDomain(who).empty() ? who : GetAddressDomain(who));
    // The domain becomes a directory name below, so one that is not fit for that gives no path.
    if (!IsSafeFolderName(domain)) return {};
    return SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str()) + domain + "/" + tail;
}

std::string GetChallengeFolderPathLookup(std::string_view folder, std::string_view owner) {
    return GetChallengeFolderPath(folder, owner, true);
}

// The file is a plain memory image of TChallengeRecord, so changing that type's layout changes the
// file format and makes existing folders unreadable or misread. A file that is too short is
// refused and leaves record untouched; extra bytes at the end are ignored.
bool ReadChallengeRecord(std::string_view folderPath, TChallengeRecord& record) {
    const std::string data = LoadFileToString(std::string(folderPath) + "challenge.dat");
    if (data.size() < sizeof(TChallengeRecord)) return false;
    std::memcpy(&record, data.data(), sizeof(TChallengeRecord));
    return true;
}

bool WriteChallengeRecord(std::string_view folderPath, const TChallengeRecord& record) {
    // Copying just the text of the fields into a zeroed record keeps stale bytes behind the
    // strings from reaching the file.
    TChallengeRecord clean{};
    clean.Sender = record.Sender.view();
    clean.Owner = record.Owner.view();
    clean.Word = record.Word.view();
    clean.IP = record.IP.view();
    return ReplaceFileAtomic(std::string(folderPath) + "challenge.dat",
                             std::string_view(reinterpret_cast<const char*>(&clean), sizeof clean),
                             true);
}

// "First" means first by name. Without a readable challenge.dat the folder does not count as a
// challenge, and the result is empty even if messages lie there.
std::string GetFirstQuarantinedFile(std::string_view folder) {
    const std::string path = GetChallengeFolderPath(folder, std::string_view(), false);
    TChallengeRecord record;
    if (path.empty() || !ReadChallengeRecord(path, record)) return {};
    const std::vector<std::string> files = ParkedFiles(path);
    return files.empty() ? std::string() : path + files.front();
}

// Rebuilds from a .tmp and .dat pair what delivery needs to know of the original connection.
// StoreQuarantinedMessage writes the side file as sender, recipients and count on separate lines;
// the count is not used here. Pass a fresh record, because conn may already be changed when false
// is returned.
bool LoadQuarantinedMessageInfo(TSMTPConnection& conn, std::string_view folderPath,
                                std::string_view fileName) {
    const std::string tmpPath = std::string(folderPath) + std::string(fileName);
    const std::string side = LoadFileToString(SideFileName(tmpPath));
    if (side.empty() || !FileExists(tmpPath)) return false;
    std::vector<std::string> lines;
    // Text after the last line break counts as a line even when empty, so a side file with its
    // three lines gives four entries. Only the first two matter.
    for (std::size_t start = 0; start <= side.size();) {
        std::size_t end = side.find('\n', start);
        if (end == std::string::npos) end = side.size();
        std::string line = side.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.size() < 2) return false;
    conn.Injected = true;
    // An empty sender is the null return path of bounces and has to come back as "<>".
    conn.MailFrom = lines[0].empty() ? std::string("<>") : '<' + lines[0] + '>';
    // The stored list "<a>;<b>;" is loaded as "a;b;".
    LoadRecipientList(conn,
                      StrReplace(StrReplace(lines[1], "<", "", ReplaceAll), ">", "", ReplaceAll));
    if (conn.RecipientCount == 0) return false;
    conn.FileName = tmpPath;
    // The record is presented as a transaction whose data has been received, since no SMTP
    // dialogue runs for it.
    conn.State = TSMTPState::stDataDone;
    std::error_code ec;
    conn.MessageSize = static_cast<std::int32_t>(fs::file_size(tmpPath, ec));
    return true;
}

// ---------------------------------------------------------------------------
// Parking, authorising and expiry

bool AddChallengeRecord(TSMTPConnection& conn, std::string_view senderKey, std::string_view owner,
                        std::string& folder, std::string& word) {
    // Both names are returned through the parameters even when the insert fails. The row is
    // written before any file exists, so the caller has to remove it if storing then fails.
    folder = MakeChallengeFolderName();
    word = MakeChallengeWord();
    TSenderRow row;
    row.Email = std::string(senderKey);
    row.Owner = std::string(owner);
    row.Folder = folder;
    row.IP = GetConnectionRemoteIP(conn);
    row.Word = word;
    row.Subject = DecodeMimeWords(GetFileHeaderField(conn.FileName.str(), "Subject: "));
    return WithSenderTable(
        [&](const TDBRoutineTable& t, const std::string& c) { return TableAddPending(t, c, row); });
}

// Adds one message to a challenge folder. With writeRecord it opens a new folder and writes
// challenge.dat; without it the folder must already belong to a live challenge.
bool StoreQuarantinedMessage(TSMTPConnection& conn, std::string_view folder, bool writeRecord,
                             std::string_view senderKey, std::string_view owner,
                             std::string_view word, std::string_view recipients,
                             std::int32_t count) {
    const std::string path = GetChallengeFolderPath(folder, owner, false);
    if (path.empty()) return false;
    // Held until the pair is complete, so authorising or expiring cannot remove the folder between
    // the check of challenge.dat and the copy.
    TInterProcessLock lock(FolderLockPath(path));
    if (!lock.Locked()) return false;
    if (writeRecord) {
        if (!ForceDirectories(path)) return false;
        TChallengeRecord record{};
        record.Sender = senderKey;
        record.Owner = owner;
        record.Word = word;
        record.IP = GetConnectionRemoteIP(conn);
        if (!WriteChallengeRecord(path, record)) return false;
    } else {
        // The folder of a pending challenge that was authorised or expired
        // meanwhile takes no more messages.
        TChallengeRecord record;
        if (!ReadChallengeRecord(path, record)) return false;
    }
    const std::string tmpPath = GetUniqueFileName(path, ".tmp", true);
    const std::string sidePath = SideFileName(tmpPath);
    // For a null sender and two recipients the file holds an empty line, "<a>;<b>;" and "2".
    std::string side = ExtractAddress(conn.MailFrom.str(), true) + "\r\n";
    side += recipients;
    side += "\r\n" + std::to_string(count) + "\r\n";
    if (CopyMailFile(conn.FileName.str(), tmpPath) && ReplaceFileAtomic(sidePath, side))
        return true;
    // Neither half may stay behind: a .tmp without its side file would fail every later delivery
    // and keep the folder from being removed.
    std::remove(tmpPath.c_str());
    std::remove(sidePath.c_str());
    WriteLog(0, ltError, "SYSTEM", "Quarantine: message not stored in " + path, 2);
    return false;
}

// found tells whether folder already names a pending challenge. If not, a row, folder name and
// word are made here, and a failure to store takes them back.
bool QuarantineMessage(TSMTPConnection& conn, std::string folder, bool found,
                       std::string_view senderKey, std::string_view owner,
                       std::string_view recipients, std::int32_t count) {
    std::string word;
    if (!found && !AddChallengeRecord(conn, senderKey, owner, folder, word)) return false;
    LogMailQueue("Placing message under quarantine folder");
    if (!StoreQuarantinedMessage(conn, folder, !found, senderKey, owner, word, recipients, count)) {
        // A new challenge without its message would only confuse its sender.
        if (!found) {
            WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
                return t.DBDeleteSendersByFolder(c, folder);
            });
            // The owner is passed in, so the path does not have to come from the row deleted just
            // before.
            const std::string path = GetChallengeFolderPath(folder, owner, false);
            if (!path.empty()) {
                TInterProcessLock lock(FolderLockPath(path));
                RemoveChallengeFolder(path);
            }
        }
        return false;
    }
    // With SpamChallengeSendOnce only the message that opened the challenge triggers a mail;
    // without it each stored message does. The outcome of sending does not change the result, as
    // the message is already parked.
    if (!SpamSettings()->SpamChallengeSendOnce || !found)
        SendChallengeMessage(conn, conn.MailFrom.view(), folder);
    return true;
}

// Decides each quarantined recipient by the sender lists and parks the message for the rest. With
// separate users, each recipient gets its own lookup and stored copy. Otherwise the first owner's
// lookup answers for all, and one copy carries the whole recipient list.
void ProcessQuarantine(TSMTPConnection& conn) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const bool separate = settings->SpamChallengeSeparateUsers > 0;
    const bool dedupe = MailServer().C_Mail_SMTP_Other_Dedupe;
    const std::string senderKey = GetMessageSenderKey(conn);

    std::vector<std::string> ownersMet;
    std::vector<std::int32_t> pending;
    std::string pendingText;
    std::string firstOwner;
    std::string firstFolder;
    bool firstFound = false;

    bool lookedUp = false;
    TDBBWLResult sharedResult = bwlNone;
    std::string sharedOwner;
    std::string sharedFolder;
    bool sharedFound = false;

    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        if (GetRecipientAction(conn, i) != sacQuarantine) continue;
        std::string owner;
        GetRecipientChallengeAddress(conn, i, owner);
        const std::string address = GetRecipientAt(conn.Recipients, i);
        if (dedupe) {
            // With deduplication, a second recipient whose challenges go to the same owner is
            // dropped: if two aliases lead to one account, only the first is parked. The test uses
            // the recipient's own owner, before the shared one can replace it below.
            if (std::find(ownersMet.begin(), ownersMet.end(), owner) != ownersMet.end()) {
                MarkRecipientDeleted(conn, i, srBlacklist, 0);
                continue;
            }
            ownersMet.push_back(owner);
        }

        TDBBWLResult result = bwlNone;
        std::string folder;
        bool found = false;
        if (separate || !lookedUp) {
            result = LookupSenderLists(senderKey, owner, folder, found, true, true);
            if (!separate) {
                lookedUp = true;
                sharedResult = result;
                sharedOwner = owner;
                sharedFolder = folder;
                sharedFound = found;
            }
        } else {
            result = sharedResult;
            // The owner must be replaced together with the folder, because the shared challenge is
            // filed under the first owner.
            owner = sharedOwner;
            folder = sharedFolder;
            found = sharedFound;
        }

        if (result == bwlWHitelist) {
            // A whitelisted sender whose key is not believed loses the quarantine action but is
            // not marked clean.
            if (IsLocalSenderTrusted(conn, senderKey))
                MarkRecipientClean(conn, i, srBypass, 0x0002, true);
            else
                ResetRecipientAction(conn, i, srBypass, 0x9000);
            continue;
        }
        if (result == bwlBlacklist) {
            MarkRecipientSpamBySettings(conn, i, srBlacklist, 0);
            continue;
        }
        const std::string entry = '<' + ExtractAddress(address, true) + ">;";
        if (separate) {
            // A parked recipient is marked as trash because its copy is delivered later from the
            // folder; delivering it now as well would bypass the challenge.
            if (QuarantineMessage(conn, folder, found, senderKey, owner, entry, 1))
                SetRecipientTrash(conn, i, true);
            else
                MarkNotParked(conn, i);
            continue;
        }
        // In shared mode these values are the same for each recipient, so the first one's are
        // enough for the single call after the loop.
        if (pending.empty()) {
            firstOwner = owner;
            firstFolder = folder;
            firstFound = found;
        }
        pending.push_back(i);
        pendingText += entry;
    }

    if (pending.empty()) return;
    const bool parked = QuarantineMessage(conn, firstFolder, firstFound, senderKey, firstOwner,
                                          pendingText, static_cast<std::int32_t>(pending.size()));
    // The recipients share one stored copy, so they succeed or fail together.
    for (std::int32_t i : pending) {
        if (parked)
            SetRecipientTrash(conn, i, true);
        else
            MarkNotParked(conn, i);
    }
}

// Closes a challenge: changes its table row, then delivers the parked messages and removes the
// folder. deleteOnly concerns the row alone; the messages are still delivered. Without force the
// typed word must match. The result tells whether the table step worked, so it is true even when a
// message could not be delivered.
bool AuthorizeChallenge(std::string_view folder, std::string_view word, bool force, bool deleteOnly,
                        bool moveToSpam) {
    const std::string name = CleanChallengeFolderName(folder);
    // No owner is given, so the path may come from the table row and has to be found before the
    // row is deleted.
    const std::string path = GetChallengeFolderPath(name, std::string_view(), false);
    if (path.empty()) return false;
    TInterProcessLock lock(FolderLockPath(path));
    if (!lock.Locked()) return false;
    TChallengeRecord record;
    // Read under the lock: if another process closed the challenge while this one waited, the
    // record is gone and nothing is delivered twice.
    if (!ReadChallengeRecord(path, record)) return false;
    if (!force && !ChallengeWordMatches(Trim(word), record.Word.view())) return false;

    const std::string sender = record.Sender.str();
    const std::string owner = record.Owner.str();
    bool result = WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
        if (deleteOnly) return t.DBDeleteSendersByFolder(c, name);
        if (moveToSpam) {
            // The result of the deletion is ignored so that a missing row does not keep the
            // messages from reaching the spam folder.
            t.DBDeleteSendersByFolder(c, name);
            return true;
        }
        return TableAuthorize(t, c, sender, owner);
    });
    if (result) {
        // A message that cannot be delivered keeps the folder, so that it
        // can be released again rather than being lost with it.
        if (DeliverParkedMessages(path, moveToSpam))
            RemoveChallengeFolder(path);
        else
            WriteLog(0, ltError, "SYSTEM",
                     "Quarantine: folder " + path + " kept, a message was not delivered", 2);
    }
    LogSpamResult(nullptr, "Quarantine: sender '" + sender + "' owner '" + owner + "' authorized");
    return result;
}

// Releases a folder without asking for the word, so callers must have decided for themselves that
// the release is allowed.
bool AuthorizeChallengeFolder(std::string_view folder, bool deleteOnly) {
    if (!EnsureDatabaseLoaded(false)) return false;
    return AuthorizeChallenge(folder, std::string_view(), true, deleteOnly, false);
}

// Discards the parked messages without delivering them. The table row is left to the caller.
void DeleteChallengeFolder(std::string_view folder, std::string_view owner) {
    const std::string path = GetChallengeFolderPath(folder, owner, false);
    if (path.empty()) return;
    TInterProcessLock lock(FolderLockPath(path));
    if (lock.Locked()) RemoveChallengeFolder(path);
}

// Expires both greylisting and challenge data. When challenges are switched off, have no positive
// lifetime or cannot be read, the result is that of the greylisting half.
bool ExpireChallengeData() {
    // The greylisting half runs whatever the challenge half finds.
    const bool greylist = ExpireGreylist();
    if (!MailServer().C_AS_General_Enable) return greylist;
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    if (!settings->SpamChallenge || settings->SpamChallengeExpires <= 0) return greylist;
    std::vector<TExpiredSender> rows;
    // TDateTime counts in days, so a lifetime of 7 puts the limit 8 days back.
    const TDateTime limit = Now() - settings->SpamChallengeExpires - 1;
    if (!WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
            // The rows are collected first and handled after the gate is released, so delivering
            // and deleting files does not hold up other database work.
            rows = TableExpired(t, c, limit);
            return true;
        }))
        return greylist;
    for (const TExpiredSender& row : rows) {
        if (row.Folder.empty()) continue;
        if (settings->SpamChallengeMoveToSpam) {
            // Delivers the messages as spam and removes the row itself, which is why the deletion
            // below is skipped.
            AuthorizeChallenge(row.Folder, std::string_view(), true, false, true);
            continue;
        }
        // The folder goes before its row, since a row without an owner still needs the table to
        // find the path.
        DeleteChallengeFolder(row.Folder, row.Owner);
        WithSenderTable([&](const TDBRoutineTable& t, const std::string& c) {
            return t.DBDeleteSendersByFolder(c, row.Folder);
        });
    }
    return true;
}

// Connects the functions here to the hooks through which other code calls them.
void InstallQuarantineHooks() {
    ProcessQuarantineHook().Set(&ProcessQuarantine);
    GetChallengeRecipientHook().Set(&GetChallengeRecipient);
    GetAddressMailboxPathHook().Set(&GetAddressMailboxPath);
    GetMessageSenderKeyHook().Set(&GetMessageSenderKey);
}

}  // namespace corvane
