// The list server: an account whose mail carries commands (JOIN, LEAVE,
// NORMAL, DIGEST, VACATION, NOVACATION, LISTS, WHICH, REVIEW, BL, WL,
// HELP) that manage the members of the mailing lists it serves, each
// answered by a report message (SendListServerReport,
// mail/lists/ListServerReplies.h).
//
// Who asks. The requester is the SMTP AUTH account of the session when
// the message came authenticated, else the envelope sender; the headers
// (Reply-To, From) never decide who a command acts for, and every answer
// goes to the requester. A message with the null sender and no
// authentication runs no command. The owners of the list server
// (M_OwnerAddress) have every right only as an authenticated sender; an
// envelope sender that names an owner must first confirm the command by
// answering a request mailed to that owner address.
//
// Confirmations. A command waits for a confirmation when the list server
// asks for one (L_DigestConfirmed 1: from the member; 2: a JOIN from the
// owners), when it acts on another address than the requester's (from
// that address), or when an unverified owner uses an owner's right (from
// that owner). Each pending request carries 128 random bits as its id,
// which only the confirming address is told (in the subject of the
// request), and a reply counts only when it comes from that address and
// quotes the id within four hours. Pending requests are kept in the
// confirmation file: the list server's list file + ".confirm.dat", or,
// for a list server without a list file, "listserver.confirm.dat" in its
// list folder. Member files and the confirmation file change only under
// tlListServer and the file's inter-process lock, and each is replaced
// whole, so a failed write keeps the old file and is answered with the
// list-server error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/AccountRecord.h"

namespace corvane {

struct TSMTPConnection;

// The state of the commands of one incoming message.
struct TListServerRequest {
    TSMTPConnection* Conn = nullptr;  // the incoming command message
    TUserSetting Server;              // the list-server account
    std::string ServerAddress;        // the list-server address (the recipient)
    std::string Requester;            // bare address of who asks ('' = nobody)
    bool Verified = false;            // Requester is the session's SMTP AUTH account
    bool VerifiedOwner = false;       // Verified and an owner of the list server
    bool ClaimedOwner = false;        // not verified, but Requester names an owner
    bool OwnerConfirmed = false;      // the command runs on an owner's confirmation
    std::string ReplyTo;              // the ';'-list the answer goes to
    std::string CommandLine;          // the command line being handled
    std::string Word;                 // its command word, upper case
    TUserSetting List;                // the served list of the command
    bool HasList = false;             // List holds a list
};

// The age after which a pending request is dropped, in seconds.
inline constexpr std::int64_t kPendingConfirmationSeconds = 4 * 3600;

// Serves Conn's message to the list server Account received as Recipient:
// a pending confirmation quoted in the subject runs its stored command;
// otherwise the subject (L_ListSubject) or every non-empty body line is a
// command. Always true (the recipient is served).
bool DeliverToListServer(TSMTPConnection& conn, const TUserSetting& account,
                         std::string_view recipient);

// Fills Request for Conn's message to the list server Account at
// Recipient: the requester, whether it is verified and whether it names
// an owner, and the answer address.
void InitListServerRequest(TListServerRequest& request, TSMTPConnection& conn,
                           const TUserSetting& account, std::string_view recipient);

// Executes the command Line for Request and answers it. Confirmed: the
// command comes from a confirmation reply (the password was checked and
// the confirmation was made when the request was stored).
void HandleListServerCommand(TListServerRequest& request, std::string_view line, bool confirmed);

// Whether Address (bare; the server's first domain added when it has no
// '@') matches an item of the list server's M_OwnerAddress, case ignored;
// an owner item in brackets names a pattern group whose members match.
bool IsListServerOwnerAddress(const TListServerRequest& request, std::string_view address);

// Whether the list server of Request serves ListAddress: with a list file
// and L_SendAllLists 0, the file has a line with its bare address (case
// ignored); otherwise its domain is that of the list-server address.
bool IsServedList(const TListServerRequest& request, std::string_view listAddress);

// Whether the member file FileName holds Address (bare, case ignored; a
// line in square brackets or without '@' is tested as a group). LineCount
// receives the lines read (every line, empty ones too; all of them with
// CountAll, else up to the match). False when FileName is empty or cannot
// be read.
bool IsAddressInFile(std::string_view fileName, std::string_view address, bool countAll,
                     std::int32_t& lineCount);

// The lines of Text (a member or template file read whole) without their
// line ends: split at LF, a CR before it dropped, a last empty line left
// out.
std::vector<std::string> ListFileLines(std::string_view text);

// The confirmation file of the list server of Request.
std::string ConfirmationFileName(const TListServerRequest& request);

// Looks for the pending request whose id occurs in Subject and that was
// sent to the address of Request.Requester; drops it and every request
// older than four hours (a dropped line's place is taken by the last
// line). True when found: Member, ListAddress and CommandLine receive its
// fields and OwnerRights whether it grants an owner's rights.
bool CheckPendingConfirmation(TListServerRequest& request, std::string_view subject,
                              std::string& member, std::string& listAddress,
                              std::string& commandLine, bool& ownerRights);

// Appends a pending request (the member, the list, the time, the id, the
// command line, the ';'-list of addresses that may confirm it and whether
// it grants an owner's rights) to the confirmation file; false when it
// could not be written.
bool AddPendingConfirmation(const TListServerRequest& request, std::string_view member,
                            std::string_view listAddress, std::string_view id,
                            std::string_view commandLine, std::string_view confirmers,
                            bool ownerRights);

// Installs DeliverToListServer into DeliverToListServerHook.
void InstallListServerHooks();

}  // namespace corvane
