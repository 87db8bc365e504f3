// Storing a message file into an account's mailbox and the side files of
// the mail store.
//
// A POP3 mailbox keeps its messages as "*.tmp" files directly in its
// folder, in the stored (dot-stuffed) form; an IMAP mailbox keeps its inbox
// in "inbox/" and every other folder as a subfolder, with messages as
// "*.imap" files without dot-stuffing. The spam folder is "~spam/" in both
// layouts. An IMAP message name may carry the message's IMAP flags as '-'
// and eight hexadecimal digits before ".imap", and every IMAP folder that
// gains a message has its "flagsext.dat" touched so that readers see the
// change.
//
// A folder named by a delivery, a rule or a sub-address ("box+%%Folder%%")
// comes from outside: it is used only when it names a folder inside the
// account's mailbox (no "..", no absolute path, symbolic links resolved),
// or a shared folder that the IMAP folder seam resolved with the insert
// right; otherwise the message goes to the inbox (or the spam folder).
//
// Every copy keeps the folder size caches of the mail store true.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The message file names, the change marker and the spam folder's name.
#include "mail/imap/FolderNames.h"
#include "mail/imap/MessageFiles.h"

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// Copies the stored message Source to Dest in the IMAP form: one leading
// '.' removed from every line and the last line end put back, read in blocks of 65,536 bytes, never
// more than Source's size at the start. The copy is written to Dest + ".cpy" and moved over Dest
// only when complete, so Dest is untouched on failure (false). Dest gets Source's modification
// time; the folder size caches gain the difference.
bool CopyMessageIMAPForm(std::string_view dest, std::string_view source);

// Stores Source in the IMAP form (as CopyMessageIMAPForm) as a new message
// file of Folder (ending in '/'; created when missing) named by a new
// unique name with Suffix: the copy is made under that name + ".cpy"
// (created exclusively) and takes the name only when whole, never
// replacing a file of that name (a name taken meanwhile is given up for
// the next). Dest becomes the name; false ('' in Dest, no file left) when
// the copy could not be made. No empty file stands for the message while
// it is written.
// BeforePlacing, when given, is called with each name before the copy
// takes it; false gives the copy up.
bool StoreNewMessageIMAPForm(
    std::string_view folder, std::string_view suffix, std::string_view source, std::string& dest,
    const std::function<bool(const std::string& name)>& beforePlacing = nullptr);

// Copies SourceFile to TargetFile keeping the folder size caches; an
// empty TargetFile first becomes a new unique name in Folder with
// Extension. When the copy fails, Folder is created and it is tried once
// more. True when the copy was made.
bool CopyIntoFolder(std::string_view sourceFile, std::string_view folder, std::string& targetFile,
                    std::string_view extension);

// Whether Folder, a folder name taken from outside (a rule, a sub-address,
// a delivery), may be joined below a mailbox folder: not empty, not
// absolute, without '\' or NUL, and no part of it "." or "..".
bool IsSafeMailboxSubfolder(std::string_view folder);

// Stores Conn.FileName in Account's mailbox for the recipient Address.
// Folder ('' = the current recipient's rule folder, else the sub-address
// "%%Folder%%" of Address) names the target folder; ToSpamFolder sends it
// to "~spam/"; Flags become the IMAP flags of the stored message; IsSpam
// keeps it out of the incoming archive when the settings say so. A folder
// that does not resolve safely falls back to the inbox (or the spam
// folder). Sends the change notification and makes the archive copy.
// True when the message file was stored.
bool StoreInMailbox(TSMTPConnection& conn, std::string_view address, const TUserSetting& account,
                    bool toSpamFolder, std::string_view folder, std::uint32_t flags, bool isSpam);

// Finds the account of Address and stores Conn's message in its Folder;
// false when there is no such account or the store failed.
bool CopyMessageToAccountFolder(TSMTPConnection& conn, std::string_view address,
                                std::string_view folder);

// The folder of the archive copy of a message of Address (incoming, or
// sent mail with Outgoing): archive root + domain + '/' + user + '/'
// (+ "Inbox/" or "Sent/" in the modes that keep them apart) + the dated
// trailer folder; "_outgoing//" for a message without an address. '' when
// the address's parts cannot be folder names.
std::string GetArchiveFolder(std::string_view address, bool outgoing);

// Copies FileName into the mail archive of Address as "<unique>-00000002.imap"
// (the folder created when missing). Restricted to the archive-domains
// list when the settings say so. Failures are silent.
void ArchiveMessage(std::string_view fileName, bool outgoing, std::string_view address);

// Converts the mailbox MailboxPath (a U_MailBoxPath, or an absolute
// folder) between the layouts: ToPOP3 turns every "*.imap" message (of the
// inbox, or with AllFolders of every folder but the hidden ones and "~..."
// other than "~spam") into "*.tmp" in the stored form and moves the
// inbox's messages up into the mailbox folder; otherwise every "*.tmp"
// becomes "*.imap" and the mailbox folder's messages move into "inbox/".
// A message keeps its unique name without the flags part (a new unique
// name when that is taken); its source is deleted only after a complete
// copy. CheckOnly changes nothing. True when a message of the source
// layout was found.
bool ConvertMailboxStorage(std::string_view mailboxPath, bool toPOP3, bool checkOnly,
                           bool allFolders);

// Writes the welcome message of the ';'-free list file ListFile (lines
// "domain=file" or "domain file", "*" for any domain; the first line for
// Domain or "*" counts) into the inbox of the new user Account as
// "welcome.tmp" (POP3) or "inbox/welcome.imap"; a text with "%%" or "$$"
// is expanded for the account. Nothing happens when Domain is empty, the
// list cannot be read or no line applies.
void DeliverWelcomeMessage(std::string_view listFile, std::string_view domain,
                           const TUserSetting& account);

}  // namespace corvane
