// The DNS block-list tests of the rule engine: the client's address, the
// envelope sender's domain or the hosts of the message's URLs looked up
// in list zones, the answers recorded per set name in the message record,
// and answers compared with subtests (a bit mask or a pattern).
//
// Lookups go to the system's DNS servers without the shared answer cache,
// each bounded by the DNS time-out; at most kDNSListMaxAnswers answers of
// one lookup are read, so a hostile list server costs bounded time and
// memory. A failure, a time-out or an empty answer makes a test false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TSAMessageRecord;

// The kinds of lookup of one list test.
enum TDNSListQuery : std::uint8_t { dlqAddress = 0, dlqText = 1, dlqSenderDomain = 5 };

inline constexpr std::size_t kDNSListMaxAnswers = 32;

// Argument Index (from 0) of an eval call's argument text: the
// comma-separated parts, trimmed, with the first and last characters
// removed from a part that holds a single quote; '' when there is none.
std::string GetEvalArgument(std::string_view argumentText, std::size_t index);

// Whether the eval function Function is one of the DNS list tests
// (check_rbl, check_rbl_txt, check_rbl_envfrom, check_rbl_sub,
// check_spamcop_uri_rbl, check_uridnsbl, check_uridnsbl_sub).
bool IsDNSListTest(std::string_view function);

// Runs the DNS list test Function with the eval argument text Arguments
// on Record (its rule set's UseRBL and UseSURBL switches, client address,
// envelope sender and URLs; answers are added to Record.DNSResults).
// False for another function name, a switch that is off, no client
// address, and every failure.
bool CheckDNSListTest(TSAMessageRecord& record, std::string_view function,
                      std::string_view arguments);

// One list test: the name for Kind (the reversed client address or the
// sender's domain, or with OverURIs each URL host, resolved to its
// address with ResolveHost or cut to its main domain without) in Zone;
// answers are recorded under SetName when it is not empty and compared
// with Subtest; the last answer's outcome is the result.
bool CheckDNSList(TSAMessageRecord& record, TDNSListQuery kind, std::string_view setName,
                  std::string_view zone, std::string_view subtest, bool overURIs, bool resolveHost);

// Whether Answer satisfies Subtest: an empty subtest matches every
// answer; digits with '+' and '-' are a bit mask tested against the last
// dotted part of the answer; anything else is a pattern searched in it.
bool MatchDNSListAnswer(std::string_view subtest, std::string_view answer);

}  // namespace corvane
