/*
 * Rewrites envelope senders into SRS addresses for forwarding, checks such addresses when they
 * come back, and restores the sender inside them; it also recognises and strips BATV tags.
 * ParseSRSAddress brings the SRS0 and SRS1 forms into one TSRS_Record, on which building, checking
 * and decoding all rest. Decoding checks no hash, so a caller that depends on the result must
 * validate first, as DecodeTrustedSRSSender and the installed hook do. The functions ending in
 * "On" take the day as an argument; their counterparts read the clock.
 */
#include "mail/senderauth/SRSAddress.h"

#include "crypto/hash/StringDigests.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/mime/Addresses.h"
#include "platform/os/OSLayer.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// DecodeSRSDay reverses this alphabet by character ranges, so the two must change together.
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool IsSRSSeparator(char c) {
    return c == '+' || c == '-' || c == '=';
}

// Field Index (from 1) of Text split at '=', up to the next '='; with
// ToEnd the rest of Text from that field on.
std::string EqField(std::string_view text, std::int32_t index, bool toEnd = false) {
    return GetField(text, index - 1, '=', toEnd, true, true);
}

// Without '@' the whole text is the mailbox and the domain is emptied. bare must not view either
// output, since mailbox is overwritten before domain is read.
void SplitAtFirstAt(std::string_view bare, std::string& mailbox, std::string& domain) {
    const std::size_t at = bare.find('@');
    if (at == std::string_view::npos) {
        mailbox.assign(bare);
        domain.clear();
    } else {
        mailbox.assign(bare.substr(0, at));
        domain.assign(bare.substr(at + 1));
    }
}

// Compares without stopping at the first difference.
bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string Angle(std::string_view address) {
    return '<' + std::string(address) + '>';
}

}  // namespace

// Tests the form alone, not the hash or the fields. The length test guards the reads of bare[3]
// and bare[4].
bool IsSRSAddress(std::string_view address) {
    const std::string bare = ExtractAddress(address, true);
    return bare.size() >= 5 && bare.starts_with("SRS") && (bare[3] == '0' || bare[3] == '1') &&
           IsSRSSeparator(bare[4]);
}

// Returns false for an ordinary address but still fills Mailbox and Domain, which
// BuildSRSAddressOn relies on. An SRS1 address is first reduced to SRS0 text, so the fields are
// read in one place.
bool ParseSRSAddress(std::string_view address, TSRS_Record& rec) {
    rec = TSRS_Record();
    std::string bare = ExtractAddress(address, true);
    std::string mailbox, domain;
    SplitAtFirstAt(bare, mailbox, domain);
    rec.Mailbox = mailbox;
    rec.Domain = domain;
    if (!IsSRSAddress(bare)) return false;

    // After "SRS0+" or "SRS0-" the hash would otherwise stick to the tag as field 1 and shift
    // every index below.
    bare[4] = '=';
    rec.IsSRS0 = bare.starts_with("SRS0");
    if (!rec.IsSRS0) {
        // Our own shape: SRS1=<first forwarder>=<hash>=<stamp>=... The
        // shape of other forwarders puts a hash of their own first and
        // keeps the separator of the SRS0 address before its fields:
        // SRS1=<their hash>=<first forwarder>=<sep><hash>=<stamp>=... Its
        // fourth field is then empty (the separator was '=') or begins with
        // '+' or '-', which a stamp never does.
        const std::string fourth = EqField(bare, 4);
        if (fourth.empty() || fourth[0] == '+' || fourth[0] == '-') {
            rec.SRS1Domain = EqField(bare, 3);
            std::string rest = EqField(bare, 4, true);
            if (!rest.empty() && IsSRSSeparator(rest[0])) rest.erase(0, 1);
            bare = "SRS0=" + rest;
        } else {
            rec.SRS1Domain = EqField(bare, 2);
            bare = "SRS0=" + EqField(bare, 3, true);
        }
    }
    rec.Hash = EqField(bare, 2);
    rec.Timestamp = EqField(bare, 3);
    rec.OrigDomain = EqField(bare, 4);
    // Taken to the end of the text so that a mailbox containing '=' stays whole.
    SplitAtFirstAt(EqField(bare, 5, true), mailbox, domain);
    rec.Mailbox = mailbox;
    rec.Domain = domain;
    return true;
}

// Gives the address in angle brackets, or an empty string when mailbox or domain is missing. today
// must lie in 0 to kSRSDayCount - 1; otherwise the stamp is empty and the address will not
// validate.
std::string BuildSRSAddressOn(std::string_view key, std::string_view address,
                              std::string_view forwardDomain, std::int32_t today) {
    TSRS_Record rec;
    std::string result;
    const bool srs = ParseSRSAddress(address, rec);
    // Bounces to a rewritten null sender would reach a real mailbox.
    if (rec.Mailbox.empty() || rec.Domain.empty()) return std::string();
    if (!srs) {
        const std::string stamp = EncodeSRSDay(today);
        const std::string mailbox = rec.Mailbox.str();
        // The forwarding domain is part of the hash, so IsValidSRSAddressOn must find the same
        // domain after the '@'.
        const std::string hash =
            SRSHash(key, stamp, rec.Domain.view(), mailbox + "@" + std::string(forwardDomain));
        result = "SRS0+" + hash + "=" + stamp + "=" + rec.Domain.str() + "=" + mailbox + "@" +
                 std::string(forwardDomain);
    } else if (rec.IsSRS0) {
        result = "SRS1+" + rec.Domain.str() + "=" + rec.Hash.str() + "=" + rec.Timestamp.str() +
                 "=" + rec.OrigDomain.str() + "=" + rec.Mailbox.str() + "@" +
                 std::string(forwardDomain);
    } else {
        // From the second hop on only the domain after '@' changes, so the address does not gain
        // fields with each forwarder.
        const std::string bare = ExtractAddress(address, true);
        result = bare.substr(0, bare.find('@')) + "@" + std::string(forwardDomain);
    }
    return Angle(result);
}

std::string BuildSRSAddress(std::string_view key, std::string_view address,
                            std::string_view forwardDomain) {
    return BuildSRSAddressOn(key, address, forwardDomain, SRSToday());
}

// Undoes one hop; an SRS1 address becomes the SRS0 address at its first forwarder. Expects an
// address that IsSRSAddress accepts.
std::string DecodeSRSAddress(std::string_view address, bool recursive) {
    TSRS_Record rec;
    ParseSRSAddress(address, rec);
    std::string result;
    if (rec.IsSRS0)
        result = rec.Mailbox.str() + "@" + rec.OrigDomain.str();
    else
        result = "SRS0+" + rec.Hash.str() + "=" + rec.Timestamp.str() + "=" + rec.OrigDomain.str() +
                 "=" + rec.Mailbox.str() + "@" + rec.SRS1Domain.str();
    // Passing false limits this to two steps, from SRS1 to SRS0 to the sender.
    if (recursive && IsSRSAddress(result)) return DecodeSRSAddress(result, false);
    return Angle(result);
}

bool IsValidSRSAddressOn(std::string_view key, std::string_view address, std::int32_t today) {
    // With an empty key the hash would depend on nothing but the address's own text.
    if (key.empty()) return false;
    TSRS_Record rec;
    if (!ParseSRSAddress(address, rec) || !rec.IsSRS0) return false;
    const std::string expected = SRSHash(key, rec.Timestamp.view(), rec.OrigDomain.view(),
                                         rec.Mailbox.str() + "@" + rec.Domain.str());
    if (!SameBytes(expected, rec.Hash.view())) return false;
    // DecodeSRSDay gives 0 for a stamp of another length, which would pass for day 0.
    if (rec.Timestamp.size() != 2) return false;
    // Day numbers wrap, and % keeps the sign in C++, hence the second modulo. With today 2 and a
    // stamp of kSRSDayCount - 3 the age is 5.
    const std::int32_t age =
        ((today - DecodeSRSDay(rec.Timestamp.view())) % kSRSDayCount + kSRSDayCount) % kSRSDayCount;
    return age <= kSRSValidDays;
}

bool IsValidSRSAddress(std::string_view key, std::string_view address) {
    return IsValidSRSAddressOn(key, address, SRSToday());
}

// Returns the address exactly as given unless the SRS0 address in it validates under key; an SRS1
// address is first taken back one hop.
std::string DecodeTrustedSRSSender(std::string_view key, std::string_view address) {
    if (!IsSRSAddress(address)) return std::string(address);
    std::string srs0 = ExtractAddress(address, true);
    if (srs0[3] == '1') srs0 = ExtractAddress(DecodeSRSAddress(srs0, false), true);
    if (!IsSRSAddress(srs0) || srs0[3] != '0' || !IsValidSRSAddress(key, srs0))
        return std::string(address);
    return DecodeSRSAddress(srs0, false);
}

// "prvs=" fills positions 0 to 4, the tag 5 to 14 and '=' position 15, so the address starts at
// 16. The tag itself is not verified.
bool IsBATVAddress(std::string_view address) {
    const std::string bare = LowerCase(ExtractAddress(address, true));
    return bare.size() >= 17 && bare.starts_with("prvs") && bare[4] == '=' && bare[15] == '=';
}

// Cuts 16 characters without looking at them, so test with IsBATVAddress first. Shorter input
// gives "<>".
std::string RemoveBATVTag(std::string_view address) {
    const std::string bare = ExtractAddress(address, true);
    return Angle(bare.size() > 16 ? std::string_view(bare).substr(16) : std::string_view());
}

std::int32_t SRSDayNumber(TDateTime value) {
    const std::int64_t seconds = DateTimeToUnixTime(value);
    std::int64_t days = seconds / 86400;
    // Division truncates toward zero; this rounds down, so one second before the epoch is day -1
    // and wraps to kSRSDayCount - 1.
    if (seconds < 0 && seconds % 86400 != 0) --days;
    return static_cast<std::int32_t>(((days % kSRSDayCount) + kSRSDayCount) % kSRSDayCount);
}

std::int32_t SRSToday() {
    TSystemTime st;
    GetSystemTime(st);
    return SRSDayNumber(SystemTimeToDateTime(st));
}

// Day 100 is 3 * 32 + 4, written "DE".
std::string EncodeSRSDay(std::int32_t day) {
    if (day < 0 || day >= kSRSDayCount) return std::string();
    std::string stamp;
    stamp += kBase32[static_cast<std::size_t>(day / 32)];
    stamp += kBase32[static_cast<std::size_t>(day % 32)];
    return stamp;
}

std::int32_t DecodeSRSDay(std::string_view stamp) {
    if (stamp.size() != 2) return 0;
    auto value = [](char c) -> std::int32_t {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= '2' && c <= '7') return c - '2' + 26;
        // Other characters count as 0, like 'A'. Validation hashes the stamp as written, so such a
        // stamp does not match the hash of one with 'A'.
        return 0;
    };
    return value(stamp[0]) * 32 + value(stamp[1]);
}

// Building and checking share this. Changing the order of the parts or the length of 16
// invalidates addresses already sent.
std::string SRSHash(std::string_view key, std::string_view timestamp, std::string_view domain,
                    std::string_view localAtDomain) {
    std::string text;
    text.reserve(key.size() * 2 + timestamp.size() + domain.size() + localAtDomain.size());
    text.append(key).append(timestamp).append(domain).append(localAtDomain).append(key);
    return GetMD5Digest(text, true).substr(0, 16);
}

// The hooks take the key last while the functions here take it first. All are string views, so the
// compiler would not notice a swap.
void InstallSRSHooks() {
    MakeSRSAddressHook().Set(
        [](std::string_view sender, std::string_view domain, std::string_view key) {
            return BuildSRSAddress(key, sender, domain);
        });
    ValidateSRSAddressHook().Set(
        [](std::string_view address, std::string_view key, std::string& decoded) {
            // Cleared first so that a refused address leaves no earlier result behind.
            decoded.clear();
            if (!IsValidSRSAddress(key, address)) return false;
            if (IsSRSAddress(address)) decoded = DecodeSRSAddress(address, false);
            return true;
        });
}

}  // namespace corvane
