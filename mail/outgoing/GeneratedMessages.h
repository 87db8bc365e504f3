// What every producer of a server-generated message uses (bounces, delivery
// reports, notices, autoresponder and list replies, rule and filter
// copies): the standard header of such a message, the loading of a
// recipient list into a transaction record, the delivery of the finished
// message file, the helpers that set, strip or add one header field of a
// message file, and the reply to the SMTP EXPN command.
//
// A generated message is written like this: a fresh TSMTPConnection with
// MailFrom "<>", FileName a unique ".tmp" name in the temporary folder and
// MessageID a new id (NestingLevel copied from the message that caused
// it); the file holds WriteSystemMessageHeader's lines, an empty line and
// the body in the stored form (StuffMessageText,
// mail/delivery/StoredMessage.h); then DeliverMessageFile delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class TCustomWinSocket;
struct TSMTPConnection;
struct TUserSetting;

// Whether Address is an instant-messaging address: "xmpp:" anywhere in
// it, in lower case only ("XMPP:" is an ordinary mailbox text).
bool IsXMPPAddress(std::string_view address);
// Whether Address is an SMS address: its bare form (angle brackets and
// blanks removed) begins with "sms:", in any case.
bool IsSMSAddress(std::string_view address);

// Appends the header of a generated message to Header, each line ended by
// CR LF: the Received field (BuildReceivedHeader with Socket, no record),
// "Date: " (local time and zone), "From: " and "To: " (display names as
// RFC 2047 "utf-8" words when not ASCII), "Subject: " unless NoSubject (one
// "utf-8" word when not ASCII), "Message-Id: " unless NoMessageId (unique:
// <unixtime.id.pid.counter@host name>), and with PlainText the text/plain
// utf-8 content type and "8bit" transfer encoding. No empty line. Line
// breaks in From, To and Subject become blanks.
void WriteSystemMessageHeader(std::string& header, std::string_view from, std::string_view to,
                              std::string_view subject, TCustomWinSocket* socket, bool noSubject,
                              bool noMessageId, bool plainText);
// A new Message-Id value (with its angle brackets), unique in this
// process and across processes of the server.
std::string MakeUniqueMessageId();

// Makes the ';'-list Recipients Conn's recipients (each in angle brackets
// and followed by ';'): DSNRet, CheckpointID, EnvID, the recipients and
// their attributes are emptied first. With Divert an "xmpp:" address goes
// out as an instant message and an "sms:" address as an SMS instead. A
// non-empty Sender becomes MailFrom when an address lies in a domain that
// is not local. "<>" and generated no-reply addresses are skipped. State
// becomes stDataDone.
void SetConnectionRecipients(TSMTPConnection& conn, std::string_view recipients, bool divert,
                             std::string_view sender);
// Delivers the finished message file Conn.FileName (with Conn's MailFrom,
// MessageID and NestingLevel) to Recipients through local delivery
// (SetConnectionRecipients with Divert, then DeliverLocalHook with
// ResetAfter true); local delivery's result.
bool DeliverMessageFile(TSMTPConnection& conn, std::string_view recipients, bool deleteFileAfter,
                        bool direct, bool applyTransforms);

// Rewrites the message file FileName into a new temporary file with the
// first field FieldName (its name with ": ", letter case ignored) given
// Value in place, or added after the last header line when missing and
// AddIfMissing. When a new file was written FileName becomes it (the old
// file deleted with DeleteOld); otherwise FileName is unchanged.
void SetMessageHeaderEx(std::string& fileName, std::string_view fieldName, std::string_view value,
                        bool deleteOld, bool addIfMissing);
// SetMessageHeaderEx.
void SetMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                      bool deleteOld, bool addIfMissing);
// The same rewrite removing the first field FieldName, or with ByMask every
// field whose name matches the wildcard FieldName.
void StripMessageHeader(std::string& fileName, std::string_view fieldName, bool deleteOld,
                        bool byMask);
// The same rewrite adding FieldName + Value after the last header line.
void AddMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                      bool deleteOld);
// The field edit as the other services call it: the first field FieldName
// (with ByMask every field matching the wildcard) set to Value, added
// after the last header line when missing; FileName and DeleteOld as for
// SetMessageHeaderEx. True when the file was rewritten.
bool RemoveMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                         bool byMask, bool deleteOld);

// Appends to Reply the EXPN reply for the group or list Account: one line
// "250-2.1.0 <address>" per member of its member file (nested groups
// expanded) that has the receive right (the list's default rights
// standing in), then "250 2.1.0"; every line ends with CR LF.
void BuildExpandReply(const TUserSetting& account, std::string& reply);

}  // namespace corvane
