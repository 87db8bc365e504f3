// The pending-recipients file of a checkpointed transfer: when a client
// that uses the SMTP CHECKPOINT extension breaks off during DATA, the
// partial message file stays and the recipients are kept beside it, so the
// transaction can resume where it stopped.
//
// The file is the message file's name with ".dat" appended and holds two
// lines ended by CR LF: the recipient count in decimal and the recipient
// list (every address followed by ';'). It is replaced whole.
#pragma once

#include <string_view>

namespace corvane {

struct TSMTPConnection;

// Writes FileName + ".dat" from Conn's RecipientCount and Recipients;
// false when it could not be written (logged with the path).
bool WritePendingRecipientsFile(const TSMTPConnection& conn, std::string_view fileName);

// Reads FileName + ".dat" back into Conn (RecipientCount from the first
// line, 0 to 65,535; Recipients from the second) and deletes it, also when
// reading failed. False when there was no file to read.
bool ReadPendingRecipientsFile(TSMTPConnection& conn, std::string_view fileName);

}  // namespace corvane
