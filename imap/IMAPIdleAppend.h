// The two IMAP commands that hold the connection for a longer exchange:
// IDLE, which keeps sending the selected folder's changes until the client
// sends DONE, and APPEND, which receives a message as a literal and stores
// it as a new message of a folder.
//
// IDLE answers "+ idling", runs the mailbox-change check every
// kIdlePollMs while the client is silent, and ends with "OK IDLE
// terminated" on DONE (any case). Other lines count as bad commands (the
// session ends at the bad-command limit), a line is bounded as command
// lines are, and IDLE ends with the connection after one IMAP time-out,
// however much the client sends.
//
// APPEND checks the folder, the insert right, the owner's quota and the
// message size limits before it asks for the literal ("+ Ready for
// argument"), so a refused message is never uploaded. The literal goes to
// a temporary file in chunks of at most 2,048 bytes through the session's
// 64 KB buffer, and must arrive within one IMAP time-out (each part within
// the session time-out); a literal cut short closes the connection and
// leaves no file. The message enters the folder only complete, under a
// new message file name, with the internal date as the file's time, and
// the reply carries "[APPENDUID <uidvalidity> <uid>]".
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

// The wait between IDLE's change checks.
inline constexpr std::int32_t kIdlePollMs = 4000;
// The most bytes one read of an APPEND literal takes.
inline constexpr std::int32_t kAppendChunk = 2048;

// What APPEND reads from the arguments after the mailbox name.
struct TAppendArguments {
    std::uint32_t Flags = 0;  // the flag list "(...)"
    std::int32_t Date = 0;    // the internal date (Unix time); now when none or unreadable
    std::int64_t Size = 0;    // n of the literal "{n}"; 0 when none or no number
};

// Reads the arguments of Line from Index on (NoLiteral, as
// GetLineArgument gives them): one with '{' and a later '}' is the literal
// size, one with '(' and a later ')' the flags, any other the date.
TAppendArguments ParseAppendArguments(std::string_view line, std::int32_t index);

// Fills the IDLE and APPEND slots of IMAPCommandHandlers().
void InstallIMAPIdleAppend();

}  // namespace corvane
