// The two account kinds that store no mail: an executable account runs a
// program, a filter plug-in library or a URL for the messages it receives:
// with a password, those whose decoded subject begins with it (it is cut
// from the working copy the account sees); without one, those of a sender
// that may run it (ExecutableSenderAllowed). A notification account turns a message into one or
// more short notices ("F: " sender, "T: " recipient, "S: " subject, "D: " date and pieces of the
// text) sent by mail or as instant messages. Both forward a copy when their forward address is set,
// unless the sender is "<>", and both always count as served: their outcome is only in the SMTP
// log.
//
// A program runs without a shell: its path is the configured program,
// its arguments the configured parameters split at blanks outside double
// quotes, each value a placeholder takes from the message inside the one
// argument it stands in; the message file is its standard input. It gets
// kExecutableTimeoutMs to finish. The subject password is never logged.
//
// Also here: a message file sent as an instant message or as an SMS, and
// the appending of a text file line by line to a message being written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TTextFile;
struct TSMTPConnection;
struct TUserSetting;

// How long the program of an executable account may run before it and
// its children are killed.
inline constexpr std::int32_t kExecutableTimeoutMs = 300000;
// The most characters of an SMS text.
inline constexpr std::size_t kSMSTextLimit = 2048;

// The list file of the configuration folder that names who may run an
// executable account without a subject password.
inline constexpr const char* kExecutableSendersFile = "executablesenders.dat";

// Whether the sender of Conn's message may run an executable account
// without a subject password: the session is authenticated, or its client
// is trusted (the relay address list, POP before SMTP), or the message is
// listed in kExecutableSendersFile, where any line of the list-file forms
// (mail/messages/ListFiles.h) counts. There a sender line ("s:pattern")
// trusts an envelope sender that anyone can write, and a line naming the
// account's own address (Address, its recipient) opens the account to
// every sender. The envelope sender alone, even at a local domain, is no
// proof.
bool ExecutableSenderAllowed(const TSMTPConnection& conn, std::string_view address);

// Runs the executable account Account on Conn's message for Address when
// the subject password or the sender allows it (otherwise nothing happens
// and the refusal is logged) and forwards the account's copy. Always true.
bool DeliverToExecutable(TSMTPConnection& conn, const TUserSetting& account,
                         std::string_view address);

// The argument vector of the program kind of Account for Conn's message:
// the program path (relative to the installation folder when not
// absolute), then the parameters split into arguments with every message
// value kept as literal text inside its argument.
std::vector<std::string> BuildExecutableArguments(TSMTPConnection& conn,
                                                  const TUserSetting& account);

// Sends the notices of the notification account Account about Conn's
// message when its filter says so, and forwards the account's copy. Always
// true.
bool DeliverToNotification(TSMTPConnection& conn, const TUserSetting& account,
                           std::string_view address);

// Whether the filter of the notification account Account asks for a
// notice about Conn's message: type 0 always, 2 by its content filter file
// (when it exists) or its single condition, as its Send flag says; any
// other type never.
bool NotificationWanted(TSMTPConnection& conn, const TUserSetting& account);

// Sends the message file FileName as an instant message to the first item
// of the ';'-list Recipients, from Sender ('' = the message's From); with
// DeleteFile the file is deleted afterwards. False when instant messaging
// is off or the IM service did not take the message.
bool SendMessageAsIM(std::string_view fileName, std::string_view recipients,
                     std::string_view sender, bool deleteFile);

// The text SendMessageAsSMS sends for Conn's message: the decoded subject,
// CR LF and the decoded text, trailing blanks removed, cut to
// kSMSTextLimit characters.
std::string BuildSMSText(const TSMTPConnection& conn);
// Sends Conn's message as an SMS to the number of the "sms:" address
// Recipient through the HTTP gateway (nothing when the SMS service is off).
void SendMessageAsSMS(TSMTPConnection& conn, std::string_view recipient);

// Appends the lines of the text file FileName to Output: each line expanded
// with Conn's message variables when Conn is given, converted from UTF-8 to
// Charset when set and the line is not ASCII, encoded with the transfer
// encoding Encoding (TMIMEEncoding) unless it is 7bit (2), a leading '.'
// doubled. Nothing for an empty name or a file that cannot be read.
void AppendTextFileToMessage(std::string_view fileName, TTextFile& output, TSMTPConnection* conn,
                             std::uint8_t encoding, std::string_view charset);

// Installs the two account kinds and the IM and SMS sends into their
// delivery seams.
void InstallExecutableAccountHooks();

}  // namespace corvane
