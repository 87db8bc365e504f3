// The IMAP access-control commands: LISTRIGHTS, MYRIGHTS, GETACL, SETACL
// and DELETEACL, on the rights of the owner's acl.dat or, for a groupware
// folder, of the groupware link.
//
// A mailbox the user may not even list (no "l") is answered as a missing
// one by MYRIGHTS and LISTRIGHTS, so their answers reveal nothing about
// other accounts' folders. SETACL and DELETEACL take only identifiers that
// resolve to an account, group, domain, "anyone" or "@".
#pragma once

namespace corvane {

// Fills the MYRIGHTS, LISTRIGHTS, GETACL and SETACL (with DELETEACL) slots
// of IMAPCommandHandlers().
void InstallIMAPACLCommands();

}  // namespace corvane
