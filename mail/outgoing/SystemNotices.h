// The short plain-text notices the server sends from its system sender about
// conditions someone must act on: an unknown recipient of a local domain (to
// the domain's administrator), a mailbox or domain close to its quota, an
// account that will expire and a password that will expire.
//
// Every notice is a generated message (mail/outgoing/GeneratedMessages.h):
// MailFrom "<>", a unique ".tmp" file in the temporary folder, the system
// sender of the primary domain as From, the standard header with a Subject,
// a Message-Id and the text/plain content type, an empty line and the body
// in the stored form; it is delivered with DeliverMessageFileHook and the
// file deleted afterwards. The texts come from the message-text table
// (core/MessageTexts.h), so strings.dat can replace them.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// The lines of the text file FileName (CR LF or LF ends); none when it
// cannot be read.
TStringList NoticeFileLines(const std::string& fileName);

// Writes Text (a whole generated message) to a new unique ".tmp" file of
// the temporary folder; its name, '' when it could not be written (logged).
std::string WriteNoticeFile(std::string_view text);

// Writes the notice Subject / Body (lines separated by CR LF) from the system
// sender to To into a new temporary file and delivers it with Record (its
// MailFrom, MessageID and NestingLevel as the caller set them). False, no
// message sent, when the file cannot be written (logged).
bool SendSystemNotice(TSMTPConnection& record, std::string_view to, std::string_view subject,
                      std::string_view body);

// Tells To (a domain's administrator) that UnknownAddress (127 characters at
// most) was refused; with Conn the line naming its envelope sender is added
// and Conn's nesting level carried.
void SendUnknownRecipientNotice(const TSMTPConnection* conn, std::string_view to,
                                std::string_view unknownAddress);

// Warns the ';'-list Recipient that its mailbox (Mailbox true) or its domain
// (false) is close to its quota; Conn, when given, lends its nesting level.
void SendQuotaWarning(const TSMTPConnection* conn, std::string_view recipient, bool mailbox);

// The address notices of Account go to: "<" + first alias + "@" + Domain +
// ">", with the first ';'-item of the display name and a blank in front
// when it is not empty, and ";" + the alternate address after it when the
// account has one.
std::string AccountNoticeAddress(const TUserSetting& account, std::string_view domain);

// The common writer of the expiry notices: Conn (owned by the caller) is
// reset and receives the notice "Warning: system report" for the notice
// address of Account. The body is NoticeFile's lines (a leading '.'
// doubled; an unreadable file gives an empty body) or, when NoticeFile is
// empty, the subject text, an empty line and Text.
void SendAccountNotice(TSMTPConnection& conn, const TUserSetting& account, std::string_view domain,
                       std::string_view noticeFile, std::string_view text);

// The account-expiry notice: the account's own notice file when it has one,
// else the expiry text with the account's address and its notice days.
void SendAccountExpiryNotice(TSMTPConnection& conn, const TUserSetting& account,
                             std::string_view domain);

// The password-expiry notice: passexpirationmessage.dat of the
// configuration folder when it has content, else the built-in text with
// the configured days of notice.
void SendPasswordExpiryNotice(TSMTPConnection& conn, const TUserSetting& account,
                              std::string_view domain);

// Installs the notices behind SendUnknownRecipientNoticeHook and the
// account store's SendQuotaWarning.
void InstallSystemNoticeHooks();

}  // namespace corvane
