// The IMAP annotation commands GETMETADATA and SETMETADATA, in the form of
// RFC 5464 (a parenthesised list of entries, or of entry and value pairs)
// and in the older two-argument form (an entry, then a list of attribute
// and value), whose entry is "/public" + entry + "/" + attribute.
//
// Annotations live in metadata.dat, an INI file of one section per entry
// with the single key "value": in the folder's directory for a mailbox, in
// the configuration folder for the server (the empty mailbox name). The
// folder-type entry reads "mail.inbox" for INBOX and "junkemail" for the
// spam folder while nothing is stored.
//
// Reading needs the lookup right on the mailbox; writing needs the write
// right on it, and the server's entries may be written by server
// administrators only. Entry names and values go back to the client as
// escaped quoted strings or literals. A quoted value keeps its blanks; the
// text NIL is stored like any other value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The entry that tells mail folders from groupware folders.
inline constexpr std::string_view kFolderTypeEntry =
    "/public/vendor/kolab/folder-type/value.shared";

// Fills the GETMETADATA and SETMETADATA slots of IMAPCommandHandlers().
void InstallIMAPMetadataCommands();

// The items of a parenthesised IMAP list (Text without its outer
// parentheses): blank-separated atoms and quoted strings ('\' escapes the
// next character inside quotes), each unquoted; a quoted "" is an empty
// item.
std::vector<std::string> SplitMetadataList(std::string_view text);

}  // namespace corvane
