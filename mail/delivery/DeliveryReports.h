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

// Appends to Text (a report composed up to its status part) the status
// part and the header of the returned-message part, writes Text to
// ReportFile and appends the returned message with the closing delimiter
// (the whole message unless Conn's DSNRet is "HDRS"). The status part has
// one group of fields per address of the ';'-list Recipients ('' = all of
// Conn's recipients) with the action and status of Kind (delivered,
// relayed, delayed or failed), RemoteMTA when not empty and, for failed
// and delayed, the last attempt. False when there is no recipient or the
// report cannot be written.
bool WriteDSNParts(TSMTPConnection& conn, std::string& text, std::string_view boundaryLine,
                   TDSNType kind, std::string_view recipients, std::string_view reportFile,
                   std::string_view remoteMTA);

// Appends the returned message Source as the last MIME part of Dest and
// closes it with BoundaryLine + "--": whole lines up to about 4,096
// characters, or all of it with Full when the settings allow whole copies;
// DataOffset not 0 skips an outgoing queue file's header lines. A lone "."
// line ends the copy. False when Dest cannot be opened; an unreadable
// Source leaves only the delimiter.
bool AppendReturnedMessage(std::string_view dest, std::string_view source,
                           std::string_view boundaryLine, bool full, std::int32_t dataOffset);

}  // namespace corvane
