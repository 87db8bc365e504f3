// Message templates: the expansion of "%%name%%" placeholders, the argument
// directives ("%%body N%%", "%%header Name%%", "%%copy ...%%", "%%include
// File%%", "%%exec Command%%", ...) and the "$$set...$$" header directives
// of every text the server generates about a message, the header of a
// generated message written from a template, the rewrite of a whole
// message file with its placeholders expanded, and the header directives
// applied to a message held in memory.
//
// Expansion is one pass over the template: every value taken from the
// message (subject, header fields, body, addresses) is inserted as it is
// and never read again as template text, so a message cannot smuggle a
// directive into the template it is shown in. Names match without regard
// to letter case; "%%\" gives a literal "%%".
//
// The directives that read files or run commands ("%%include ",
// "%%include_base64 ", "%%exec", "$$exec") belong to templates that the
// administrator wrote; text that came from a message is always expanded
// with NoExternal (ExpandMessageFileVariables does so itself). A message
// value inside such a directive's argument never becomes command text:
// "%%exec" runs its argument through /bin/sh -c with each inserted value
// as a positional parameter ("$1", "$2", ... in the command text), and an
// inserted value holding '/' or ".." inside a file name makes the
// directive expand to nothing. "%%include " nests at most
// kMaxIncludeDepth files deep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TCustomWinSocket;
class TTextFile;
struct TSMTPConnection;
struct TUserSetting;

// How many "%%include " files may nest inside each other; a deeper one
// expands to its file name.
inline constexpr std::int32_t kMaxIncludeDepth = 8;
// The most characters "%%body%%" and "%%body_html%%" insert.
inline constexpr std::int32_t kMaxBodyPlaceholderChars = 65536;

// ExpandMessageVariablesEx with a scratch WriteLine and no OutFile.
std::string ExpandMessageVariables(TSMTPConnection& conn, std::string_view text, bool noExternal,
                                   bool urlEncodeValues);

// Text with Conn's placeholders and directives expanded. WriteLine becomes
// true, and false when the text held a "$$set" header directive (that
// directive is cut out, every other "$$set" removed: such a template line
// is no body line) or when "%%include_base64 " wrote the line itself into
// OutFile (the expanded text without the directive, then the file's base64
// lines). With NoExternal the file and command directives stay unexpanded;
// with UrlEncodeValues every inserted value is percent-encoded. Never
// fails: what cannot be read gives empty values.
std::string ExpandMessageVariablesEx(TSMTPConnection& conn, std::string_view text, bool& writeLine,
                                     TTextFile* outFile, bool noExternal, bool urlEncodeValues);

// One piece of an expanded text: template text, or a value that a
// placeholder or directive inserted.
struct TExpandedPiece {
    std::string Text;
    bool Inserted = false;
};

// The expansion of Text (no "$$" directives, values not encoded) in pieces,
// in their order, so that a caller can hand each inserted value on as data
// of its own (one program argument, one SQL literal) and never as part of
// the configured text. Joined, the pieces give ExpandMessageVariables.
std::vector<TExpandedPiece> ExpandMessageVariablePieces(TSMTPConnection& conn,
                                                        std::string_view text, bool noExternal);
// Program arguments of expanded Pieces: template text is split at blanks
// and tabs outside double quotes (the quotes removed), and every inserted
// value stays whole inside the argument it stands in, whatever it holds.
std::vector<std::string> SplitExpandedArguments(const std::vector<TExpandedPiece>& pieces);

// ExpandMessageVariables(Conn, Text, false, false), then "%%mailboxpath%%",
// "%%mailbox%%" and "%%alias%%" of Account.
std::string ExpandAccountVariables(TSMTPConnection& conn, const TUserSetting& account,
                                   std::string_view text);

// Rewrites Conn.FileName with every line expanded (always with NoExternal:
// the text came from outside). With a BackupName the unexpanded file is
// moved there. False, the message file untouched, when the file cannot be
// read, the new one cannot be written in full, or the expansion fails
// (logged); nothing half-written ever replaces the message.
bool ExpandMessageFileVariables(TSMTPConnection& conn, std::string_view backupName);

// Finds the header directive Name ("$$setsubject", matched without regard
// to case) in Text: Value becomes its value (one separator character
// skipped, up to the closing "$$", at most 255 characters), expanded for
// SourceConn when given. With All every occurrence's value is collected,
// each followed by CR LF. True when a value was found; an unterminated
// first occurrence is not found.
bool FindDollarDirective(std::string_view text, TSMTPConnection* sourceConn, std::string_view name,
                         bool all, std::string& value);

// Writes the header of a generated message into OutFile: the standard
// header of WriteSystemMessageHeader with From, Recipient and Subject as the
// template's "$$set..." directives change them (they are changed for the
// caller too), the extra lines of "$$setreplyto", "$$setheader",
// "$$setmessageid", "$$setcontenttype" and "$$setpartboundary", and
// afterwards "$$setsender" into NewConn.MailFrom and "$$setrecipient" into
// Recipient. Template is a file name or, when no such file can be read, the
// template text. "$$exec" runs its value (an administrator's command)
// unless NoExec. No empty line is written; values keep no line breaks.
void WriteTemplateMessageHeader(TSMTPConnection& newConn, std::string_view templ,
                                TSMTPConnection* sourceConn, TTextFile& outFile, std::string& from,
                                std::string& recipient, std::string& subject,
                                TCustomWinSocket* socket, bool noSubject, bool noExec);

// Applies the "$$set..." directives found in the body of MessageText (a
// whole message: header, empty line, body) to its header fields (To, From,
// Subject, Reply-To, Message-Id, Content-Type), each value expanded for
// Conn when given; the directives stay in the body.
void ApplyHeaderDirectives(std::string& messageText, TSMTPConnection* conn);

// Sets the field Name ("Subject: ") in the header text Header: its first
// line after the header's first line is removed and, for a non-empty
// Value, Name + trimmed Value + CR LF is put after the first line (AtTop)
// or before the empty line ending the header. Line breaks in Value become
// blanks.
void SetHeaderLine(std::string& header, std::string_view name, std::string_view value, bool atTop);

// The envelope recipients (ParentRecipients when set, else Recipients)
// that neither the first To nor the first Cc field names, each as
// "<address>;".
std::string GetBccRecipients(TSMTPConnection& conn);

// Installs the expansion routines into their seams
// (ExpandMessageVariablesHook, ExpandAccountVariablesHook).
void InstallMessageTemplateHooks();

}  // namespace corvane
