// The information and queue-control commands of the SMTP session: HELP
// with its built-in help text, EXPN (the members of a mailing list), VRFY
// (one mailbox), ETRN (start the delivery of a held domain, RFC 1985) and
// ATRN (On-Demand Mail Relay, RFC 2645: the authenticated client takes the
// mail of its held domains over the same connection, which the server turns
// round into a delivery session).
//
// They are the HELP, EXPN, VRFY, ETRN and ATRN handlers of the session's
// command table (smtp/SMTPSessionCommands.h); the dispatcher has checked
// the state, the HELO rule (ETRN, ATRN) and the authentication (ATRN).
// None changes the transaction.
//
// ETRN answers "250 2.0.0 Query for node %s started" whether or not the
// node is one this server holds mail for (so a client learns nothing about
// the held domains or their passwords); when the node is held and the
// password matches (exactly, with its letter case) but no delivery thread
// could start, it answers "458 4.3.0 Unable to queue messages for node %s".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"

namespace corvane {

class TSMTPServerThread;

// The seams of the commands for code built elsewhere.
struct TSMTPServiceCommandSeams {
    // EXPN: appends "250-2.1.0 " + address + CR LF for every member of the
    // list in Domain that is shown (rights bit 0), nested groups expanded
    // (AppendExpandedListMembers). Unset: no member is shown.
    THook<void(const TUserSetting& list, std::string_view domain, std::string& text)>
        AppendListMembersForEXPN;
    // ATRN: whether the domain administrator Account may manage Domain
    // (the domain list of its mailbox). Unset: only its own domain.
    THook<bool(const TUserSetting& account, std::string_view domain,
               std::string_view accountDomain)>
        IsDomainAdministeredBy;
};
TSMTPServiceCommandSeams& SMTPServiceCommandSeams();

// The lines of the help text for Topic (upper case; '' for the overview,
// whose first line names Banner; "VERSION" the program's version line);
// empty for an unknown topic.
std::vector<std::string> HelpLines(std::string_view topic, std::string_view banner);

// Appends "250-2.1.0 " + member address + CR LF to Text for each member of
// the mailing list List in Domain whose rights have the receive bit, in the
// order of its member source (LoadListMembers): the rights are the second
// ';'-field of the member line, or the list's default rights when that
// field is 0 or empty, or 3 when both are 0.
void AppendExpandedListMembers(const TUserSetting& list, std::string_view domain,
                               std::string& text);

// The five handlers.
void HandleHelpCommand(TSMTPServerThread& session);
void HandleExpnCommand(TSMTPServerThread& session);
void HandleVrfyCommand(TSMTPServerThread& session);
void HandleEtrnCommand(TSMTPServerThread& session);
void HandleAtrnCommand(TSMTPServerThread& session);

}  // namespace corvane
