// E-mail addresses in header values and SMTP command parameters: the bare
// address of a value, its domain and mailbox, address lists split into
// addresses and display names, and address texts built with a display name.
//
// Routines that take a "length-prefixed" address (FilterAddressChars,
// GetAddressDomain, GetAddressMailbox) look at its first 255 characters
// only. Nothing here fails: a value without an address gives ''.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/mime/EncodedWords.h"
#include "platform/rtl/Classes.h"

namespace corvane {

// For every character code, whether it may stand in a filtered address:
// ASCII letters and digits and ! # $ % & ' * + - . / = ? @ ^ _ ` { | } ~.
extern const std::array<bool, 256> AllowedAddressChars;

// The address of S: the text between the last '<' and the first '>' when S
// holds a '<' ('' when that '>' does not follow the '<'); else, with
// StripComments and a '(' or blank in S, S without comments and blanks;
// else S as given. One final '.' is removed. With FilterChars only allowed
// characters (and ExtraChar, unless it is code 0) are kept. With Bare false
// the address is wrapped in '<' and '>' ("<>" for none).
std::string ExtractAddress(std::string_view s, bool bare, bool stripComments = false,
                           bool filterChars = false, char extraChar = '\0');

// Address (first 255 characters) with every character removed that
// AllowedAddressChars does not allow, except ExtraChar when it is not 0.
std::string FilterAddressChars(std::string_view address, char extraChar);

// Text without parenthesised comments (they do not nest: a comment ends at
// the first ')'); with RemoveSpaces every blank is removed as well and the
// result trimmed.
std::string StripParenComments(std::string_view text, bool removeSpaces);

// The lower-cased text after the first '@' of the bare address; '' without
// '@'.
std::string GetAddressDomain(std::string_view address);
// The text before the first '@' of the bare address, case kept; the whole
// bare address without '@'.
std::string GetAddressMailbox(std::string_view address);

// Splits List at ',' and ';' outside double quotes (a quote after a
// backslash does not count) and adds one entry per item to each list given:
// the address part (from the last '<' on, or the trimmed item) and the
// display name before it (trimmed; with Unquote without its enclosing
// quotes). With AngleForm the address is given as "<address>".
void ParseAddressList(std::string_view list, TStringList* addresses, TStringList* names,
                      bool unquote, bool angleForm);

// The bare address of Text and the display name of its first item.
void SplitAddressAndName(std::string_view text, std::string& address, std::string& name,
                         bool unquote);

// '"Name" <address>' with a Name, else the address (bare or in angle
// brackets as Bare says). Inside the quotes '\' and '"' are escaped with a
// backslash and CR and LF become blanks, so a name cannot break the header
// line or its quoting.
std::string FormatAddress(std::string_view name, std::string_view address, bool bare);

// List unchanged when it is all ASCII; else every item rewritten as its
// display name (an encoded word when not ASCII), a blank and "<address>",
// items joined by "; ".
std::string EncodeAddressList(std::string_view list, TMIMEEncoding encoding,
                              std::string_view charset);

}  // namespace corvane
