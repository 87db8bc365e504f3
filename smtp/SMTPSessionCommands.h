// The commands that the SMTP session frame hands to code of its own kind
// built beside it: the envelope commands MAIL and RCPT, the message
// transfer commands DATA and BDAT, and the service commands HELP, EXPN,
// VRFY, ETRN and ATRN.
//
// The session's dispatcher checks each command's preconditions (protocol
// state, HELO given, AUTH done for ATRN; "503 5.5.1 Incorrect command
// sequence" and the like) and then calls the command's hook with the
// session. The command line is the session record's CommandLine
// (Session.Frame().Conn); the handler follows the session's reply
// convention: it either sends its replies itself with SendReply/SendData
// and sets Frame().ReplySent, or leaves one reply line (without CR LF) in
// Frame().Reply for the dispatcher to send. It may read further lines with
// ReadCommand (DATA), change the record's state and call the session's
// intrusion prevention (RegisterOffence). It must not raise for bad input;
// an exception that escapes is logged and closes the connection.
//
// Until a command's hook is installed the dispatcher answers it itself:
// MAIL, RCPT, DATA and BDAT with "451 4.3.2 System not accepting network
// messages" (a temporary refusal, so a sending server keeps the message
// and tries later), HELP, EXPN, VRFY, ETRN and ATRN with "502 5.5.1 Sorry,
// we do not support this operation".
#pragma once

#include "platform/rtl/Hook.h"

namespace corvane {

class TSMTPServerThread;

// One command handler: the session whose current command it serves.
using TSMTPCommandHook = THook<void(TSMTPServerThread& session)>;

struct TSMTPSessionCommands {
    TSMTPCommandHook Mail;
    TSMTPCommandHook Rcpt;
    TSMTPCommandHook Data;  // called after the 354 reply, which is sent only when it is set
    TSMTPCommandHook Bdat;
    TSMTPCommandHook Help;
    TSMTPCommandHook Expn;
    TSMTPCommandHook Vrfy;
    TSMTPCommandHook Etrn;
    TSMTPCommandHook Atrn;

    // Removes every handler.
    void Reset() {
        for (TSMTPCommandHook* h : {&Mail, &Rcpt, &Data, &Bdat, &Help, &Expn, &Vrfy, &Etrn, &Atrn})
            h->Reset();
    }
};

// The process's handlers, empty at first.
TSMTPSessionCommands& SMTPSessionCommands();

// The temporary refusal of the message commands while their handlers are
// missing.
inline constexpr const char* kSMTPNoTransferReply =
    "451 4.3.2 System not accepting network messages";

}  // namespace corvane
