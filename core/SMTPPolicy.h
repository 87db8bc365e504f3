// The SMTP service's policy: the capability lines announced after EHLO and
// the AUTH mechanisms, from compiled-in defaults edited by policy.dat, and
// the syntax check of envelope addresses with its error replies.
//
// policy.dat (configuration folder), one directive per line, comments
// removed, keys before the first '=' compared without regard to case:
//   AUTH=<mechanisms>          the AUTH mechanism list
//   AUTHUserToMailFrom=1       sets the AUTH-user-to-MAIL-FROM flag
//   AllowPlainTextAuth=1       offers and accepts PLAIN and LOGIN on
//                              connections without TLS (off: only after
//                              STARTTLS or on the implicit-TLS port)
//   any other line             a capability edit:
//     KEYWORD, KEYWORD params, KEYWORD=params   adds or replaces the line
//     !KEYWORD                                   removes it
// A replaced capability keeps its place; a new one becomes the first line.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The compiled-in capability template (each line ended by CR LF).
inline constexpr std::string_view kDefaultEHLOCapabilities =
    "250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
    "250-DSN\r\n250-CHUNKING\r\n250-CHECKPOINT\r\n250-8BITMIME\r\n";
// The AUTH mechanisms each load starts from.
inline constexpr std::string_view kDefaultAuthMechanisms = "CRAM-MD5 PLAIN LOGIN DIGEST-MD5";

// Sets the AUTH list to its default, removes CHUNKING from the current
// template, applies policy.dat when it exists, trims the template (no CR
// LF after the last line) and notes whether CHUNKING is announced. The
// template is edited in place: a capability added back stays for later
// loads until policy.dat removes it again.
void LoadSMTPPolicy();

// One capability edit of the template.
void EditEHLOCapabilities(std::string_view line);

// The current template (lines after the EHLO greeting; %s takes the size
// limit text), AUTH list and flags.
std::string EHLOCapabilities();
std::string SMTPAuthMechanisms();
bool AuthUserToMailFrom();
bool ChunkingAnnounced();
// Whether policy.dat allows PLAIN and LOGIN without TLS; false by default.
bool PlainTextAuthAllowed();

// Puts the template and values back to their compiled-in state (start of
// the process, and tests).
void ResetSMTPPolicy();

// True when Address (an envelope address) is acceptable: balanced '<' '>'
// and '[' ']', a domain when RequireDomain, and a valid domain after the
// at sign. Otherwise Reply holds the SMTP error reply.
bool CheckAddressSyntax(std::string_view address, std::string& reply, bool requireDomain);

}  // namespace corvane
