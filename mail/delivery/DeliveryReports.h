// Delivery reports to the sender of a message: delivery status
// notifications (delivered, relayed, warning, failed) and the "Returned
// mail" bounce of a refused message. Both are multipart/report messages
// with report-type=delivery-status as RFC 3464 lays them out: a readable
// text part, a message/delivery-status part and a message/rfc822 part with
// the returned message (its first 4 KB, whole lines, unless the whole
// message may go). They are sent from the null sender "<>", never to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/queue/DeliverySeams.h"

namespace corvane {

struct TSMTPConnection;
struct TProcessMessage;

// Sends a report of Kind about Conn's message for the ';'-list Recipients
// to the message's sender (Host: the remote host of dsntRelayed and
// dsntFatal). Nothing is sent to the null sender or when no temporary
// file can be made.
void SendDSN(TSMTPConnection& conn, TDSNType kind, std::string_view recipients,
             std::string_view host);

// Sends "Returned mail: response error" about the refused message with
// Result's reply as the transcript; false when the bounce mode forbids it
// or the sender is the null sender.
bool BounceMessage(TSMTPConnection& conn, const TProcessMessage& result);

// What a remote server answered about the recipients of a report: Reply
// (a reply line such as "550 5.1.1 User unknown", '' for none) for every
// recipient without a line of its own in ByRecipient (address, reply line).
struct TRemoteReplies {
    std::string Reply;
    std::vector<std::pair<std::string, std::string>> ByRecipient;
    // The reply line about Address (its own, else Reply); '' for none.
    std::string For(std::string_view address) const;
};

// The status code a reply line gives a recipient (RFC 3463): its enhanced
// code when its second word is one of the reply's class ("550 5.1.1 ..."
// gives "5.1.1"), else the class with ".0.0" ("550 unknown" gives
// "5.0.0"); '' when Reply does not begin with a 2xx, 4xx or 5xx code.
std::string ReplyStatusCode(std::string_view reply);

// Appends to Text (a report composed up to its status part) the status
// part and the header of the returned-message part, writes Text to
// ReportFile and appends the returned message with the closing delimiter
// (the whole message unless Conn's DSNRet is "HDRS"). The status part
// names this server (Reporting-MTA: the host name) and has one group of
// fields per address of the ';'-list Recipients ('' = all of Conn's
// recipients) with the action and status of Kind (delivered, relayed,
// delayed or failed), RemoteMTA (a host name, without a port) when not
// empty and, for failed and delayed, the last attempt. A recipient that
// Replies answers for gets the reply's status code (ReplyStatusCode) and
// the reply as "Diagnostic-Code: smtp; ...". False when there is no
// recipient or the report cannot be written.
bool WriteDSNParts(TSMTPConnection& conn, std::string& text, std::string_view boundaryLine,
                   TDSNType kind, std::string_view recipients, std::string_view reportFile,
                   std::string_view remoteMTA, const TRemoteReplies* replies = nullptr);

// Appends the returned message Source as the last MIME part of Dest and
// closes it with CR LF + BoundaryLine + "--": whole lines (each with CR
// LF) up to about 4,096 characters, or all of it with Full when the
// settings allow whole copies, so a whole copy reads back as the message
// itself; a copy cut inside the header gets an empty line. DataOffset not
// 0 skips an outgoing queue file's header lines. A lone "." line ends the
// copy. False when Dest cannot be opened; an unreadable Source leaves only
// the delimiter.
bool AppendReturnedMessage(std::string_view dest, std::string_view source,
                           std::string_view boundaryLine, bool full, std::int32_t dataOffset);

}  // namespace corvane
