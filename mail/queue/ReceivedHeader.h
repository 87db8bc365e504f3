// The trace header a message gets when the server accepts it: an optional
// "Return-Path:" line and the three-line "Received:" field.
//
//     Return-Path: <sender@example.org>
//     Received: from helo.example.org (host.example.org [192.0.2.7])
//             by example.com (Corvane Mail Server) with ESMTP (SSL) id MIK89007
//             for <rcpt@example.com>; Thu, 04 Mar 2010 06:06:07 +0100
//
// The client part is the HELO name and, unless the setting
// C_Mail_SMTP_Delivery_HideIP hides it, the client's address in brackets
// with its reverse name (C_Mail_SMTP_Delivery_RDNSLookup, through the
// reverse-DNS seam). Texts the client chose (HELO name, recipient, sender)
// lose any CR and LF, so they cannot add header lines.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

class TCustomWinSocket;
struct TSMTPConnection;

// The header lines, each ended by CR LF. Socket (or nullptr) gives the
// client's address and the local address that picks the banner; an error
// of the socket layer or of the lookup leaves the client part empty, which
// then becomes the primary domain. A new message id is made and stored in
// Conn->MessageID when Conn is given. The protocol is "ASMTP" (SMTP AUTH),
// "ESMTP" (EHLO) or "SMTP", with " (SSL)" over TLS; "SMTP" without Conn.
// With Conn and C_Mail_SMTP_Delivery_ReturnPath the Return-Path line leads.
// An empty Recipient or one holding ';' gives no for-part (the id line
// ends with ';'); otherwise "for <recipient>; " without a source route.
std::string BuildReceivedHeader(TCustomWinSocket* socket, std::string_view heloName,
                                std::string_view recipient, TSMTPConnection* conn);

// The message id that BuildReceivedHeader put into the first "Received:"
// field of Header (a message's header lines): the word after " id " of
// that field, up to a ';', a blank or the line end. '' when the field or
// its id is missing.
std::string ReceivedHeaderMessageId(std::string_view header);

}  // namespace corvane
