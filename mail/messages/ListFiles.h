// List files: the plain-text lists of the configuration folder that switch
// a feature off for some senders, recipients or clients (spambypass.dat,
// virusbypass.dat, cfbypass.dat, staticbypass.dat, greylist.dat,
// tarpitbypass.dat, srsbypass.dat, externalbypass.dat, smtpwaitbypass.dat,
// rblbypass.dat and the bypass lists that message rules name).
//
// One entry per line; comments are removed ("#" or "// " to the end of the
// line, one "/*" to "*/" span), lines are trimmed and compared in lower
// case, empty lines are skipped. The first line that matches lists the
// message:
//
//   f:name  or  {name}   include: the lines of that list file (a relative
//                        name is taken in the configuration folder; each
//                        file is read once on a chain of includes)
//   s:pattern            the pattern against the sender only
//   r:pattern            the pattern against the recipients only
//   a:host               the client's IP against the host's first IPv4
//                        address
//   w:zone[,1][;text]    the client's IP is listed by that DNS block-list
//                        zone (mail/rules/DNSChecks.h)
//   t:                   the session is authenticated or its client trusted
//   l:                   the sender's domain is one of the server's, and
//                        the session is authenticated or its client trusted
//   x:text (any other letter)   the client's IP against the text
//   10.1.*.*, 10.0.0.0/8, 172.16-31.*.*, an IPv6 address, [Group]
//                        the client's IP against the address, mask or
//                        pattern group (groups.dat)
//   @domain              as the domain alone
//   *@example.com        an address pattern: every recipient's address
//                        (sub-address extension removed) and the sender's
//                        whole address
//   example.com, *.example.com   a domain pattern: every recipient's domain
//                        and the sender's domain
//
// Patterns take '*' and '?'; without them a pattern must equal the text.
//
// A companion file of the list file's name followed by ".local.dat", when
// it exists, lists a message from an address of a local domain to another
// address of the same domain, without the list being read, when the
// session is authenticated or its client trusted: an envelope sender alone
// proves nothing, so neither it nor "l:" lets a forged local sender past a
// check.
//
// Files are read through the pattern-file cache (mail/rules/PatternGroups.h):
// an edit takes effect at the next test. Every routine may be called from
// any thread; it only reads files and the record it is given.
#pragma once

#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

// True when the message in Conn passes ListFile: the file does not exist,
// or none of its lines matches the client's IP (GetConnectionRemoteIP), the
// envelope sender (MailFrom) or the recipients. The recipients are Address
// when it is not empty, else the first RecipientCount items of Recipients
// and CurrentRecipient (an empty one is left out). False when a line
// matches: the message is listed. A relative ListFile is taken in the
// configuration folder.
bool PassesListFile(const TSMTPConnection& conn, std::string_view listFile,
                    std::string_view address = {});

// Whether the message in Conn is listed in ListFile: not PassesListFile.
// The name for callers that ask "is it listed".
inline bool IsListedInFile(const TSMTPConnection& conn, std::string_view listFile,
                           std::string_view address = {}) {
    return !PassesListFile(conn, listFile, address);
}

// True when tarpitting applies to the session: it is neither
// Authenticated nor from a LocalClient, and it passes tarpitbypass.dat of
// the configuration folder.
bool TarpitApplies(const TSMTPConnection& conn);

// PassesListFile for one address, taken as the sender and as the only
// recipient of a record of its own (no client IP, not authenticated).
// True when an error prevents the test.
bool AddressPassesListFile(std::string_view address, std::string_view listFile);

// Whether Address is listed in ListFile: not AddressPassesListFile.
inline bool IsAddressListedInFile(std::string_view address, std::string_view listFile) {
    return !AddressPassesListFile(address, listFile);
}
// IsAddressListedInFile under the name the account and directory code
// uses: true when a line of ListFile matches Address.
inline bool AddressInListFile(std::string_view address, std::string_view listFile) {
    return IsAddressListedInFile(address, listFile);
}

// Installs PassesListFile and TarpitApplies as the delivery code's seams
// (PassesListFileHook and TarpitAppliesHook, mail/queue/DeliverySeams.h).
void InstallListFileHooks();

}  // namespace corvane
