// Sender Rewriting Scheme (SRS) addresses and BATV tags on envelope senders.
//
// When the server forwards a message to another host it may rewrite the
// envelope sender into an SRS address of a local domain, so that the next
// host's SPF check sees a sender the server may use and bounces come back
// here. The server's own forms are
//
//   SRS0+<hash>=<stamp>=<original domain>=<local part>@<forwarder>
//   SRS1+<first forwarder>=<hash>=<stamp>=<original domain>=<local part>@<forwarder>
//
// where <stamp> is the day number (days since 1970-01-01 modulo 1,024) as two
// characters of the RFC 4648 base-32 alphabet and <hash> the first 16
// lower-case hex digits of MD5(key + stamp + original domain + local part +
// "@" + the SRS0 forwarder + key). An SRS1 address carries the SRS0 fields
// unchanged. The parser also reads the common SRS1 shape of other
// forwarders, "SRS1=<their hash>=<first forwarder>=<SRS0 separator><SRS0
// fields>", and accepts '+', '-' or '=' after "SRS0"/"SRS1".
//
// A BATV tag ("prvs=" + ten characters + "=" before the address) is put on
// envelope senders by other systems; it can be removed to find the sender.
//
// Decoding says nothing about who sent a message: anyone can write an SRS
// address. DecodeTrustedSRSSender decodes only what this server signed
// (IsValidSRSAddress) and is the routine for any decision about a sender.
// Everything here is a pure function of its arguments and the clock; it
// never fails (a malformed address gives false or an address of empty
// parts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The parts of an SRS address.
struct TSRS_Record {
    bool IsSRS0 = false;
    ShortString<63> Mailbox;      // local part
    ShortString<127> Domain;      // the domain of the SRS address (the forwarder)
    ShortString<127> OrigDomain;  // the domain of the true sender
    ShortString<15> Timestamp;    // the two-character day stamp
    ShortString<63> Hash;
    ShortString<127> SRS1Domain;  // SRS1: the first forwarder's domain
};

// Days an SRS0 address stays valid after its stamp.
inline constexpr std::int32_t kSRSValidDays = 10;
// The day numbers wrap at this count.
inline constexpr std::int32_t kSRSDayCount = 1024;

// Whether the bare address has at least five characters, begins with "SRS"
// (as written), its fourth character is '0' or '1' and its fifth '+', '-'
// or '='.
bool IsSRSAddress(std::string_view address);

// Clears Rec and fills Mailbox and Domain from the bare address (before and
// after its first '@'); for an SRS address also every other part (an SRS1
// address in either shape gives SRS1Domain and the fields of the SRS0
// address it carries). True when the address is an SRS address.
bool ParseSRSAddress(std::string_view address, TSRS_Record& rec);

// The SRS form, in angle brackets, of the envelope sender Address forwarded
// through ForwardDomain under Key: a plain address becomes SRS0 with
// today's stamp; an SRS0 address becomes SRS1 with its fields unchanged; an
// SRS1 address only gets ForwardDomain as its domain. The null sender
// ("<>", or an address without a local part or a domain) has no SRS form:
// the result is then empty, and the sender must stay as it is.
std::string BuildSRSAddress(std::string_view key, std::string_view address,
                            std::string_view forwardDomain);
// BuildSRSAddress with the stamp of the day number Today (tests, and callers
// that hold the time).
std::string BuildSRSAddressOn(std::string_view key, std::string_view address,
                              std::string_view forwardDomain, std::int32_t today);

// The address an SRS address stands for, in angle brackets: SRS0 gives the
// local part at the original domain, SRS1 the SRS0 address at the first
// forwarder; with Recursive a result that is again an SRS address is
// decoded once more. Meaningless for an address that is no SRS address
// (test IsSRSAddress first). No check of the hash: see
// DecodeTrustedSRSSender.
std::string DecodeSRSAddress(std::string_view address, bool recursive);

// Whether Address is an SRS0 address that this server made under Key: its
// hash is right (compared as written) and its stamp is at most
// kSRSValidDays old (ages counted modulo kSRSDayCount, so a stamp from
// before a wrap of the count is judged by its true age; a stamp of a later
// day is not valid). Always false for an empty Key, since anyone can
// compute such a hash.
bool IsValidSRSAddress(std::string_view key, std::string_view address);
// IsValidSRSAddress against the day number Today.
bool IsValidSRSAddressOn(std::string_view key, std::string_view address, std::int32_t today);

// The sender that Address may be taken for in decisions (list membership,
// account lookups): for an SRS1 address the SRS0 address it carries is
// taken; an SRS0 address that IsValidSRSAddress accepts under Key gives the
// true sender in angle brackets; anything else, a forged or expired SRS
// address included, gives Address itself, unchanged.
std::string DecodeTrustedSRSSender(std::string_view key, std::string_view address);

// Whether the lower-cased bare address has at least 17 characters, begins
// with "prvs" and has '=' at its 5th and 16th characters.
bool IsBATVAddress(std::string_view address);
// The bare address from its 17th character on, in angle brackets (test
// IsBATVAddress first).
std::string RemoveBATVTag(std::string_view address);

// Whole days from 1970-01-01 to the UTC date-time Value, modulo
// kSRSDayCount.
std::int32_t SRSDayNumber(TDateTime value);
// SRSDayNumber of the current UTC time.
std::int32_t SRSToday();
// Day (0 to 1,023) as two base-32 characters ("AA" for 0, "77" for 1,023);
// '' for a day outside that range.
std::string EncodeSRSDay(std::int32_t day);
// The day of a two-character stamp: 'A'-'Z' and '2'-'7' count, any other
// character as 0; a stamp that is not two characters long gives 0.
std::int32_t DecodeSRSDay(std::string_view stamp);
// The first 16 lower-case hex digits of MD5(Key + Timestamp + Domain +
// LocalAtDomain + Key).
std::string SRSHash(std::string_view key, std::string_view timestamp, std::string_view domain,
                    std::string_view localAtDomain);

// Installs BuildSRSAddress as the outgoing queue's sender rewriting
// (MakeSRSAddressHook, mail/queue/DeliverySeams.h) and IsValidSRSAddress
// with DecodeSRSAddress as the SMTP session's SRS recipient test
// (ValidateSRSAddressHook).
void InstallSRSHooks();

}  // namespace corvane
