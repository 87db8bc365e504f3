// The distribution of one mailing-list message (or one digest) to the
// members of the list.
//
// StartListDelivery applies the list's header rules to a message that may
// go out (sender and value headers, subject prefix, added headers), keeps
// the digest copy, inserts the list's header and footer texts, makes a
// private copy and starts a TListThread. The thread reads the members
// (member file, SQL source or the accounts of a domain), drops duplicate
// lines, filters them by their rights, and hands the message to local
// delivery (DeliverLocalHook) in batches of at most kListBatchSize
// recipients; a member gets a message of his own when the list writes
// each member's address into To: or personalises the text with "{{name}}"
// placeholders, and remote recipients are limited per minute when the
// list says so.
//
// Addresses that bounce are appended to the list's dead-address file
// (".rem"); the next send removes them from the member file (or runs the
// SQL source's delete statement for each) and clears the entries it
// applied. Member files and ".rem" files change only under the global lock
// tlListServer; a member file is replaced whole, so a failed rewrite keeps
// the old one.
//
// Every list thread is joinable: WaitForListThreads joins them all, and
// StopListThreads also ends the waits of the rate limit early.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"

namespace corvane {

class TDedupeObject;

// The most recipients one DeliverLocal call of a list thread gets.
inline constexpr std::uint16_t kListBatchSize = 100;

// The list address of Account in Domain: its first alias, '@', Domain.
std::string ListAddress(const TUserSetting& account, std::string_view domain);
// The list folder: the mail folder + Domain + '/' + the first alias + '/'.
std::string ListFolder(const TUserSetting& account, std::string_view domain);
// The path of a list's header or footer file Name, a relative one taken
// from the configuration folder; '' when Name is ''.
std::string ListTextFilePath(std::string_view name);

// The dead-address base name of a list with an SQL member source: the mail
// folder + Domain + "/" + the first alias of Aliases + "/deadaddresses".
std::string DeadAddressFileName(std::string_view domain, std::string_view aliases);

// Appends each address of the ';'-list Addresses (when empty: Conn's
// recipients) as a bare address to Conn.ListFile + ".rem", one per line,
// under tlListServer; the folder is created when missing. True when the
// file was written; false when Conn.ListFile is empty or the write failed.
bool AppendDeadAddresses(const TSMTPConnection& conn, std::string_view addresses);

// Applies File + ".rem" (when it exists and holds addresses), under
// tlListServer. File mode: every member line of File whose bare address is
// listed is left out, File being replaced whole only once the new content
// is complete (a failure keeps File and the ".rem" file as they were).
// SQL mode (SqlSource: the list's "A;C" database source, File the
// dead-address base name): the source's delete statement runs for every
// listed address that passes the address syntax check, the address always
// as a bound literal. The entries applied are removed from the ".rem" file
// (the file goes when none is left). False when something was to be
// applied and could not be.
bool RemoveDeadMembers(std::string_view file, bool sqlMode, std::string_view sqlSource = {});

// Every placeholder name ("{{name}}", trimmed, duplicates kept) of the
// message file's lines; true when there is at least one.
bool ScanPlaceholders(std::string_view fileName, std::vector<std::string>& names);
// The value of placeholder Name for a member with personalisation Fields
// ("&" + "n1=v1&n2=v2" + "&"): a name holding "%%" is a message variable of
// Conn expanded without external directives; otherwise the URL-decoded
// value of the field of that name ('+' a blank, letter case ignored), ''
// when missing.
std::string PlaceholderValue(TSMTPConnection& conn, std::string_view fields, std::string_view name);
// Writes a personalised copy of FileName to a new unique temporary ".tmp"
// file: each "{{" + name + "}}" of Names (as found by ScanPlaceholders)
// replaced by its PlaceholderValue; values are inserted once and never read
// as placeholders again. The copy's name; '' when it could not be written.
std::string PersonalizeMessage(TSMTPConnection& conn, std::string_view fileName,
                               std::string_view fields, const std::vector<std::string>& names);

// Applies the header rules of the list Account to Conn.FileName, stores
// the digest copy, adds the header and footer texts, and starts the list
// thread with a private copy of the result (or, for a groupware group that
// takes mail into its shared mailbox, stores it there). Conn.FileName may
// name a new file afterwards; the caller deletes it.
void StartListDelivery(TSMTPConnection& conn, const TUserSetting& account, std::string_view domain);

// The member source handed to a list thread: "A;C" of the member-source
// field for a database source, else the member file's resolved path.
std::string ListThreadSource(const TUserSetting& account);

// One send of a list message or digest to the members of a list.
class TListThread {
  public:
    // MessageFile: the private copy (deleted at the end); Sender: the
    // envelope sender of the list message; MemberSource: as
    // ListThreadSource gives it; OrigMsgID: the id of the incoming message;
    // Dedupe: its duplicate-suppression object (a reference is taken when
    // duplicate suppression is on). Dead addresses are removed from the
    // member source here, in the creating thread.
    TListThread(std::string_view messageFile, std::string_view sender,
                std::string_view memberSource, std::string_view domain, std::int32_t nestingLevel,
                const TUserSetting& account, bool isSpam, bool digestRun, bool allMembers,
                std::string_view origMsgID, TDedupeObject* dedupe);
    ~TListThread();
    TListThread(const TListThread&) = delete;
    TListThread& operator=(const TListThread&) = delete;

    // The thread body: loads the members and delivers in batches; never
    // throws.
    void Execute();

  private:
    void Run();
    void PrepareConnection();
    void LoadMembers(std::vector<std::string>& members);
    void AddMember(const std::string& line);
    void Flush(bool last);
    void NotifyMaxMembers();
    void WaitForRateWindow();

    TUserSetting Account_;
    std::string Domain_;
    std::string MemberSource_;
    std::string Sender_;
    std::string MessageFile_;
    std::string OrigMsgID_;
    std::int32_t NestingLevel_ = 0;
    bool IsSpam_ = false;
    bool Personalized_ = false;
    bool NotFileSource_ = false;
    bool DigestRun_ = false;
    bool AllMembers_ = false;
    std::string DeadAddressFile_;
    std::int32_t DefaultRights_ = 0;
    TDedupeObject* Dedupe_ = nullptr;

    // Working state of one run.
    std::unique_ptr<TSMTPConnection> conn_;
    std::string fields_;
    std::vector<std::string> placeholders_;
    std::string personalCopy_;
    std::uint32_t rateCount_ = 0;
    std::int64_t rateWindowEnd_ = 0;
    bool sendNow_ = false;
};

// Creates the thread under tlStandard and starts it; creation errors are
// logged and swallowed (the copy then stays in the temporary folder).
void CreateListThread(std::string_view messageFile, std::string_view sender,
                      std::string_view memberSource, std::string_view domain,
                      std::int32_t nestingLevel, const TUserSetting& account, bool isSpam,
                      bool digestRun, bool allMembers, std::string_view origMsgID,
                      TDedupeObject* dedupe);

// Joins every list thread started so far (the running ones finish first).
void WaitForListThreads();
// Ends the rate-limit waits of running list threads early, then joins them.
void StopListThreads();

// The clock of the per-minute rate limit, in milliseconds of a steady clock
// (tests move it). Unset: the steady clock.
using TListRateClockHook = THook<std::int64_t()>;
TListRateClockHook& ListRateClockHook();

}  // namespace corvane
