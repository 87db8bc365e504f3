// The fixed rewrites that delivery makes to message files, and the
// messages the server composes of its own.
//
// A header text and a footer text go into the first text part of a message
// (every alternative of a multipart/alternative; never an attachment, an
// attached message or anything after one): the per-domain tags.dat says in
// which directions. headerconvert.dat rewrites sender domains; a message
// file can be normalised to CR LF lines and judged against the RFC 822
// line rules; an address routing file rewrites addresses. SendGeneratedMessage
// writes a message from a sender, recipients, subject and a body template
// and delivers it as e-mail, as an instant message or both;
// IsSenderListMember decides whether the sender may post to a members-only
// mailing list.
//
// Every rewrite reads the old file and writes a complete new temporary
// file; a failure leaves the old file and its name as they were.
// Configuration files are read on each call; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TSMTPConnection;
struct TTagsConfig;
struct TUserSetting;

// Writes a copy of the message file FileName with the file chosen by Header
// before and the one chosen by Footer after the body of its first text
// part (Header and Footer: up to two ';'-separated names, the one whose
// extension begins ".htm" for HTML parts, the other for plain ones; a
// plain file in an HTML part is wrapped in <PRE>). Inserted lines get
// Conn's placeholders (when Conn is given), the part's charset and
// transfer encoding. ResultFile becomes the new file, or FileName when
// both values are empty or no copy could be written (FileName untouched);
// with DeleteSource the source is deleted once the copy is complete.
void AddMessageHeaderFooter(std::string_view fileName, std::string_view header,
                            std::string_view footer, TSMTPConnection* conn, bool deleteSource,
                            std::string& resultFile);

// Fills Tags from the tags.dat of the sender's domain (else the global
// one): line 1 header, line 2 footer, line 5 the direction bits.
void LoadTagsFile(TSMTPConnection& conn, TTagsConfig& tags);
// Whether Tags have a text and the direction bit of (sender local,
// recipient Index local) is set.
bool TagsApplyToRecipient(TSMTPConnection& conn, std::int32_t index, const TTagsConfig& tags);
// AddMessageHeaderFooter of FileName with Tags' texts, keeping the source;
// the new file's name, or FileName itself when nothing was inserted.
std::string ApplyTags(TSMTPConnection& conn, const TTagsConfig& tags, std::string_view fileName);

// Applies the first matching "old=new" line of headerconvert.dat to the
// envelope sender (lower-cased local part at the new domain) and to the
// domain inside the first From field (Conn.FileName then names the
// rewritten file; the old one is deleted). Nothing changes without a
// matching line.
void ConvertSenderDomain(TSMTPConnection& conn);

// Rewrites the message file so that no CR is left inside a line, every
// line ends with CR LF, and a lone '.' line before the end becomes "..";
// FileName then names the new file (the old one deleted). False, nothing
// changed, when the file cannot be read or the new one written.
bool NormalizeMessageLines(std::string& fileName);

// Whether one of the selected tests (1: CR and LF counts differ, 2: CR LF
// "." CR LF before the end, 4: a byte 0x1A, 8: a NUL byte) finds a fault
// in the file. False for a file that cannot be opened.
bool CheckRFC822Format(std::string_view fileName, std::int32_t checks);

// Applies the first matching rule "pattern=target[;flags[;relay]]" of the
// routing file RouteFile to Address (which becomes the new address in
// angle brackets); flag 2 sets Flag, flag 4 rules apply only with
// AllowConditional, flag 1 rules only to existing accounts. True when a
// rule applied.
bool RouteAddressByFile(std::string& address, std::string_view routeFile, bool& flag,
                        bool allowConditional);

// Writes a message From, To (';'-list) and Subject (its first line) with
// the body Body (a text, or with BodyIsFile the file it names; a template
// whose "$$set" directives shape the header) and sends it: Mode 0 as
// e-mail, 1 as an instant message, 2 both; other modes send nothing. The
// envelope sender is "<>" with NullSender, else From. Placeholders come
// from SourceConn when given; ExtraHeaderLines (CR LF or LF separated)
// are added to the header as they are. True when every requested way took
// it.
bool SendGeneratedMessage(TSMTPConnection* sourceConn, std::string_view from, std::string_view to,
                          std::string_view subject, std::string_view body, bool bodyIsFile,
                          std::uint8_t mode, bool nullSender,
                          std::string_view extraHeaderLines = {});

// Connection and statement of a list's database member source "A;C": the
// statement is everything from A's fourth comma item on, the connection
// the first three comma items of A and of C joined with ';'.
void ParseListDBSource(std::string_view source, std::string& connection, std::string& sql);

// Whether Conn's envelope sender may post to the mailing list List (its
// account record, ListAddress its address) by the list's member source. An
// SRS sender counts as the address it stands for only when this server
// signed it (DecodeTrustedSRSSender); a BATV tag is removed.
bool IsSenderListMember(TSMTPConnection& conn, const TUserSetting& list,
                        std::string_view listAddress);

// Installs the transforms into their seams (ConvertSenderDomainHook,
// LoadTagsFileHook, TagsApplyToRecipientHook, ApplyTagsHook) and
// SendGeneratedMessage as the server's generated-message sender
// (SendGeneratedMessageHook, core/SystemSender.h).
void InstallMessageTransformHooks();

}  // namespace corvane
