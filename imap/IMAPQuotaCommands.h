// The IMAP quota commands GETQUOTAROOT and GETQUOTA (an account's mailbox
// usage against its size limit), and groupware mode: the X-CORVANE-SERVER
// command and the switch made after every log-in.
//
// Quota roots: '' for the session's own folders, the shared-account
// prefix + the owner's address for another account's. Another account's
// root is shown only with the "w" right on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TIMAPConnection;
struct TMailboxInfo;

// The address of the account whose quota a resolved mailbox fills: the
// session's own for its own folders, else the folder's owner.
std::string MailboxOwnerAddress(const TIMAPConnection& conn, const TMailboxInfo& info);

// "* QUOTA \"Root\"" + " (STORAGE <used kB> <limit kB>)" when OwnerAddress's
// account has a limit + CR LF. The limit is the account's own when its
// limit switch is on, else the domain's user mailbox size when user limits
// are on, else none.
std::string QuotaLine(std::string_view ownerAddress, std::string_view root);

// Sets the process-wide GWMode switch (from the program's command line):
// every session is then in groupware mode from its log-in on.
void SetIMAPGroupwareMode(bool on);
bool IMAPGroupwareMode();
// Whether Args hold the switch "GWMode" introduced by '-' or '/' (any
// case).
bool HasGWModeSwitch(int argc, const char* const* argv);

// Fills the GETQUOTAROOT, GETQUOTA, X-CORVANE-SERVER and
// EnableGroupwareLink slots of IMAPCommandHandlers().
void InstallIMAPQuotaCommands();

}  // namespace corvane
