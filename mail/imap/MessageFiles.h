// The names of message files in IMAP folders and the folder's change
// marker: every writer that adds a message to an IMAP folder from outside
// an IMAP session (local delivery, the POP3 server, account migration, the
// download clients) names the file and touches the marker as here, so the
// sessions holding the folder see the new message.
//
// A message file is a unique name (platform/os/FileNames.h: prefix, the
// time as yyyymmddhhnnss, a four-digit counter), then '-' and the
// message's first flags as eight upper-case hexadecimal digits (left out
// for 0), then ".imap"; a message still being written has ".tmp" instead.
// The message store reads a new file's flags from the digits after its
// first '-'. UIDs are never part of file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The change marker of an IMAP folder: an empty file whose modification
// time tells the sessions that message flags changed elsewhere.
inline constexpr std::string_view kFlagsExtFileName = "flagsext.dat";

// What GetIMAPMessageFileName puts after a message file's base name: the
// flags part and the extension.
std::string IMAPMessageFileSuffix(std::uint32_t flags, bool temp);

// The name of a message file in Result. With KeepName, Path is the name
// already chosen (without extension) and only the flags part and the
// extension are added. Otherwise Path is the folder (created when
// missing) and a new unique name in it is reserved as an empty file, so no
// other writer takes it; the folder size caches count that file. Flags
// other than 0 add '-' and eight upper-case hexadecimal digits ("-00000022"
// for \Seen and \Deleted); the extension is ".tmp" with Temp, else ".imap".
void GetIMAPMessageFileName(std::string_view path, bool keepName, std::uint32_t flags,
                            std::string& result, bool temp);

// Sets the modification time of Folder's flagsext.dat to now; when the
// file is missing it is written empty (Folder created when missing). False
// when neither can be done.
bool TouchFlagsExtFile(std::string_view folder);

}  // namespace corvane
