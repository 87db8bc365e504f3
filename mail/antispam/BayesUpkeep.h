// The anti-spam resources that outlive one message: the process-wide
// Bayesian store spam.db, the rule files of the scoring engine, the
// training folders and spamqueue.dat, the rule-hit statistics file and the
// per-account spam folders.
//
// The training folders lie under the anti-spam folder's index/, one per
// training kind (genuine/, spam/, spam-genuine/, genuine-spam/, whitelist/,
// blacklist/); a training run learns the message files dropped into them
// and deletes them. spamqueue.dat in the anti-spam folder points the run
// at further folders: one "folder;kind;keep" line each, where the folder
// is a path or "name|address" for a folder of that account's mailbox.
//
// All store access, training and rule loading run under the global lock
// tlFile; the pipeline's scoring and learning take the same lock. A
// training run reads spamqueue.dat, looks up the accounts and lists the
// folders before it takes the lock, then holds it while it learns and
// saves. Errors while opening, training or saving are swallowed: a file
// that cannot be learned is logged and left in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antispam/BayesWords.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

struct TUserSetting;

// The training kinds, in the order of their folders.
enum TSpamTrainingKind : std::int32_t {
    stkGenuine = 0,
    stkSpam = 1,
    stkSpamGenuine = 2,  // genuine, correcting an earlier learning as spam
    stkGenuineSpam = 3,  // spam, correcting an earlier learning as genuine
    stkWhitelist = 4,
    stkBlacklist = 5,
    stkCloudFalsePositive = 6,  // queue entries only
    stkCloudFalseNegative = 7,  // queue entries only
};

// The name of a training kind ("Genuine", "Spam", ...); '' outside 0 to 7.
std::string_view SpamTrainingKindName(std::int32_t kind);
// The folder of a training kind below index/, with its trailing '/'; ''
// for the kinds without one.
std::string_view SpamTrainingKindFolder(std::int32_t kind);

// The extensions of the files a training run learns.
inline constexpr std::string_view kSpamTrainingExtensions = ".tmp .imap .eml";

#pragma pack(push, 1)
// What GetBayesInfo tells about spam.db.
struct TBayesInfo {
    ShortString<255> Version;
    ShortString<255> SaveDate;  // in the local short date format
    std::uint32_t WordCount;
    std::uint32_t SpamCount;
    std::uint32_t GenuineCount;
    std::uint32_t Size;  // bytes of spam.db; 0 when missing
};
#pragma pack(pop)
static_assert(sizeof(TBayesInfo) == 528);
static_assert(offsetof(TBayesInfo, WordCount) == 512);
static_assert(offsetof(TBayesInfo, Size) == 524);

// ---------------------------------------------------------------------------
// The store and the rules

// Opens the process-wide store when it is not loaded (and, after a re-read
// of spam.dat, drops it when spam.db changed on disk). True when it loaded
// the store now. The caller holds tlFile.
bool OpenBayesDatabase();
// The loaded store, nullptr when none. The caller holds tlFile.
TDBWordList* LoadedBayesDatabase();
// OpenBayesDatabase (with Open) and LoadedBayesDatabase under tlFile: the
// pipeline's BayesStoreHook. The pointer stays valid while the caller
// holds tlFile.
TDBWordList* BayesStore(bool open);
// Frees the loaded store and forgets the time of spam.db (tests and
// shut-down). Takes tlFile.
void ReleaseBayesDatabase();
// Under tlFile: opens the store and saves it with the program's version
// text, compacting with Force or the rule option bayes_auto_learn. Errors
// are ignored.
void FlushBayesDatabase(bool force);
// Under tlFile: loads the rule files unless SpamRulesLoaded, and sets that
// flag. The result is the flag.
bool LoadSpamRules();

// ---------------------------------------------------------------------------
// Training

// One valid line of spamqueue.dat.
struct TSpamQueueEntry {
    std::string Folder;  // the folder field as written
    std::int32_t Kind = -1;
    bool Keep = false;  // third field "1"
};
// The entries of a spamqueue.dat text: a comment (from "// " or "#" on) is
// removed, blank lines and lines without ';' are skipped; a kind that is
// no number reads as -1.
std::vector<TSpamQueueEntry> ParseSpamQueue(std::string_view text);

// The folder that a queue entry's "name|address" form points at, with a
// trailing '/'; Owner receives the address. '' for an unknown account, a
// kind other than user or group, a folder that does not exist, or a name
// that would leave the account's mailbox ("..", an absolute name, NUL).
std::string SpamQueueAccountFolder(std::string_view folderField, std::string& owner);
// The folder of a queue entry: the account's folder for the '|' form, else
// the path (relative paths below the installation folder) with a trailing
// '/'; '' for a path with a ".." segment or NUL.
std::string SpamQueueEntryFolder(std::string_view folderField, std::string& owner);

// The training run: nothing on a node of a shared installation; otherwise,
// with the store open, trains the six index/ folders and the folders of
// spamqueue.dat, and with Save saves the store. tlFile is held from the
// opening of the store to the save.
void ProcessSpamTrainingFolders(bool save);

// Trains the message files of Folder (and with Recursive of its
// sub-folders) as Kind for Owner: every file whose lower-cased extension
// occurs in Extensions (every file for empty Extensions). A trained file is
// deleted with DeleteAfter and counted in Count; a failure is logged and
// the file stays. With ResetCounts both counters start at 0. Logs the count
// of each folder. The caller holds tlFile.
void TrainFolder(std::string_view folder, std::int32_t& count, std::int32_t& count2,
                 TDBWordList* store, std::int32_t kind, bool recursive, bool deleteAfter,
                 std::string_view extensions, bool resetCounts, std::string_view owner);

// Trains one message file as Kind: kinds 0 to 3 learn it into Store,
// 4 and 5 put its From address on the white or black list of the owners
// (the lines of Owner, else the file's To and Cc addresses), 6 and 7 report
// it to the cloud classification daemon. False without a store, for other
// kinds and when the step fails.
bool TrainMessageFile(std::string_view fileName, TDBWordList* store, std::int32_t kind,
                      std::string_view owner);

// Marks the ".tmp" and ".imap" files of Folder (not recursive) as spam or
// genuine for the next training run: a file not yet marked gets its
// "X-Spam-IndexStatus: " field and a copy in index/spam/ or index/genuine/
// beside the configuration folder; a file marked the other way is marked
// anew and copied into index/genuine-spam/ or index/spam-genuine/; a file
// marked the same way is left. Work receives the names of the files
// copied.
void MarkFolderForTraining(std::vector<std::string>& work, std::string_view folder, bool isSpam);

// Deletes the messages of the account's "~spam/" folder that are at least
// DeleteSpamMailOlder days old, when the account's spam-folder mode (and
// for the default mode UseSpamFolder) says it has a spam folder.
void PurgeSpamFolder(const TUserSetting& account);

// Writes the rule-hit statistics to SpamAssassinRulesStats (its
// double-quoted parts formatted as dates, "sa-statistics.txt" appended
// for a folder); nothing when that setting is empty or no rules are
// loaded.
void SaveSpamAssassinStatistics();

// Fills Info from the header of spam.db (and of the custom store with
// SpamUseCustomDB). True; a failure leaves the fields filled so far.
bool GetBayesInfo(TBayesInfo& info);

// Installs BayesStore and LoadSpamRules into the pipeline's stage hooks
// and PurgeSpamFolder into the account store's spam-folder check. Called
// by the mail layer's hook installer.
void InstallBayesUpkeepHooks();

}  // namespace corvane
