// Where a request goes: the target list of its record (the request-URI
// itself, the destinations of a rule, the members of a group) and the
// ENUM lookup that maps a telephone number to a SIP URI.
//
// A target text is a ';'-list of addresses, bracketed group names and bare
// names (read as groups). A single target may carry "%=" (it replaces the
// request-URI instead of becoming a target) and "$n" (the n-th group of a
// rule's pattern over the request's user@host). A forked call keeps its
// fork set in the call list, so every request of the call goes to the same
// devices, and after the answer only to the one that answered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/SIPMessage.h"

namespace corvane {

// The ENUM trees asked in turn.
inline constexpr std::string_view kSIPENUMSuffix1 = "e164.arpa";
inline constexpr std::string_view kSIPENUMSuffix2 = "e164.org";
// ApplySIPTarget's flag: the request-URI was rewritten.
inline constexpr std::uint32_t kSIPTargetRewroteURI = 1;

// Appends Target to Info's Targets: a bracketed group as its members,
// anything else as one entry ("sip:" in front when it has no scheme).
void AddSIPTarget(TSIPInfo& info, std::string_view target);
// Appends the members of TargetText; with several members the call's fork
// set decides (see above). An empty list adds one empty target.
void AddSIPTargetsForCall(TSIPInfo& info, std::string_view targetText);
// Resolves the markers of Target (Pattern: the rule's pattern or '');
// with "%=" Info's request-URI becomes the result (old parameters kept)
// and Flags gets kSIPTargetRewroteURI.
std::string ApplySIPTarget(TSIPInfo& info, std::string_view target, std::string_view pattern,
                           std::uint32_t& flags);
// Whether Pattern matches somewhere in S (no options).
bool MatchesPattern(std::string_view s, std::string_view pattern);
// Deletes the first Marker of S; whether there was one.
bool RemoveMarker(std::string& s, std::string_view marker);

// The ENUM name of Number ("+4420" or "004420"): its digits reversed, each
// followed by '.', then Suffix; '' when it has 2 digits or fewer or is no
// international number.
std::string SIPENUMName(std::string_view number, std::string_view suffix);
// The SIP URI that the NAPTR answer text (DnsLookupAsText's lines) gives
// Number ("+..."): the "e2u+sip" record's regular expression applied to
// it; '' when no record or no match.
std::string ApplyENUMAnswer(std::string_view answer, std::string_view number);
// Rewrites the request-URI of a request for a telephone number
// ("+..."/"00..." user) to what ENUM gives; whether it did.
bool LookupENUM(TSIPInfo& info);

}  // namespace corvane
