// The message transfer of the SMTP session: DATA, ended by a line that
// holds a single dot, and BDAT chunks (CHUNKING), received into a message
// file in the stored form (mail/delivery/StoredMessage.h) and handed to
// the processing (ProcessIncomingMessage, which processes the message or
// queues it); and the partial message of a CHECKPOINT transaction that
// breaks off.
//
// Bytes are read at most 2,048 at a time into the session's 64 KiB buffer,
// which is written to the file whenever it fills, so a session holds a
// bounded amount of memory whatever the message's size. DATA ends only at
// CR LF "." CR LF: a dot between bare LFs or bare CRs never ends a message
// (the stored-form writer turns those line ends into CR LF and stuffs the
// dot that follows, so the stored copy cannot end early when it is sent
// on). The terminator is looked for in every read, in the bytes read last
// plus the four before them, so bytes that follow it (pipelined commands)
// are always put back into the session's input, as are the bytes after
// a BDAT chunk. A message whose file cannot be written completely is
// answered "451 4.3.0 ..." and its file is discarded.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

class TSMTPServerThread;

// The size of the session's transfer buffer, and the most bytes one read
// takes.
inline constexpr std::size_t kSMTPDataBufferSize = 65536;
inline constexpr std::int32_t kSMTPDataReadSize = 2048;

// DATA, after the dispatcher's 354 reply: receives the message and
// answers it (the reply is always sent here).
void HandleDataCommand(TSMTPServerThread& session);

// BDAT <size> [LAST]: receives one chunk and answers it; a size of 0 or
// one that is no number is refused with the syntax reply.
void HandleBdatCommand(TSMTPServerThread& session);

// The transfer itself (DATA when not Bdat): Continuing, a later chunk of
// the message whose file already exists; ChunkSize and Last the BDAT
// arguments. Sends every reply itself; never raises for bad input.
void ReceiveMessageData(TSMTPServerThread& session, bool bdat, bool continuing,
                        std::uint32_t chunkSize, bool last);

// The elapsed-time text of the transfer replies: "hh:nn:ss".
std::string FormatTransferTime(std::int64_t seconds);

}  // namespace corvane
