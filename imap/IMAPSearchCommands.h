// The IMAP commands that search the selected folder: SEARCH and UID
// SEARCH, SORT and UID SORT, THREAD and UID THREAD (ORDEREDSUBJECT).
//
// Each answers one untagged line ("* SEARCH 2 5 9", "* SORT 3 1 2",
// "* THREAD (1 2) (3)"; THREAD sends none when nothing matched) and then
// its OK. Criteria that do not parse are answered BAD; a message that
// cannot be read, or any other failure of the walk, is answered NO with
// no untagged line, so a client never takes a partial result for the
// whole one. The UID forms list UIDs and answer with "UID " before the
// command word.
#pragma once

namespace corvane {

// Fills the SEARCH, SORT and THREAD slots of IMAPCommandHandlers().
void InstallIMAPSearchCommands();

}  // namespace corvane
