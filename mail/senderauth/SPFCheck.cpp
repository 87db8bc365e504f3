/*
 * Decides whether a client address may send mail for a domain by evaluating the domain's SPF
 * record (RFC 7208). CheckSPF builds one TSPFCheck, whose constructor settles the client address,
 * local part and start domain, and calls CheckHost. That fetches the record, parses it completely
 * and tries its terms from left to right; include and redirect enter CheckHost again one level
 * deeper. The counters of DNS terms and void lookups and the start time belong to the object, so
 * nested records draw on one budget. Errors leave any depth as a thrown TSPFAbort, which CheckSPF
 * turns into a result.
 */
#include "mail/senderauth/SPFCheck.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mail/senderauth/internal/DomainMatch.h"
#include "mail/senderauth/internal/SenderAuthDns.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The longest domain name a macro expansion may give; longer ones lose
// labels on the left.
constexpr std::size_t kMaxDomainLength = 253;
// The most TXT records of one name that are looked at.
constexpr std::int32_t kMaxTXTRecords = 50;

// Ends the whole check with a permanent (spfUnknown) or temporary
// (spfError) error.
struct TSPFAbort {
    TSPFResult Result;
};
// Throwing lets an error in a nested record end the outer ones too, where a returned value could
// be taken for a term that did not match. As the function does not return, a switch case may end
// with it without falling through.
[[noreturn]] void PermError() {
    throw TSPFAbort{spfUnknown};
}
[[noreturn]] void TempError() {
    throw TSPFAbort{spfError};
}

// Tests ASCII ranges, so the result depends neither on the locale nor on whether char is signed.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Takes off one dot at most: "a.test.." keeps a dot, and IsCheckableDomain then refuses the empty
// last label.
std::string_view WithoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// A domain that can be checked: labels of 1 to 63 characters, at least two
// of them, 253 characters at most.
bool IsCheckableDomain(std::string_view name) {
    name = WithoutTrailingDot(name);
    if (name.empty() || name.size() > kMaxDomainLength) return false;
    std::size_t labels = 0, start = 0;
    // The comparison includes the end of the name so that a dot in last place yields one more,
    // empty label and fails. For "a.b" the labels start at 0 and 2, and the start value 4 ends the
    // loop.
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        const std::size_t len = dot - start;
        if (len == 0 || len > 63) return false;
        ++labels;
        start = dot + 1;
    }
    return labels >= 2;
}

// A prefix length: "0" or digits without a leading zero, at most Max.
bool ReadPrefixLength(std::string_view text, std::int32_t max, std::int32_t& value) {
    // At most three digits also means that the sum below stays under 1000 and cannot overflow.
    if (text.empty() || text.size() > 3) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    // Value has been written even when this is false; callers must not go on with it.
    return value <= max;
}

// Takes a trailing Separator + digits off Text; true with Digits when
// there is one.
bool TakeTrailingNumber(std::string_view& text, std::string_view separator,
                        std::string_view& digits) {
    // Text changes only on success. From ":x.test/24//64" the separator "//" takes 64 and leaves
    // ":x.test/24", from which "/" then takes 24.
    std::size_t end = text.size();
    std::size_t start = end;
    while (start > 0 && IsDigit(text[start - 1])) --start;
    if (start == end || start < separator.size()) return false;
    if (text.substr(start - separator.size(), separator.size()) != separator) return false;
    // "a//24": the single-slash form must not take the second slash of the
    // double one.
    if (separator == "/" && start >= 2 && text[start - 2] == '/') return false;
    digits = text.substr(start, end - start);
    text = text.substr(0, start - separator.size());
    return true;
}

std::string PercentEncode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : value) {
        if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Without the unsigned value, a byte from 0x80 up could give a negative index into the
            // digits. The byte 0xC3 becomes "%C3".
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// One term of a record.
struct TTerm {
    // A term written without a qualifier counts as "+", so a match means spfPass.
    char Qualifier = '+';
    std::string Mechanism;  // lower case
    // Kept with its macros unexpanded, since they depend on the domain under check. Empty stands
    // for that domain itself.
    std::string DomainSpec;
    std::string Network;  // ip4 and ip6
    // The defaults cover a single address, which is what a term without a prefix length means;
    // NameHasClientAddress relies on this too.
    std::int32_t Prefix4 = 32;
    std::int32_t Prefix6 = 128;
};

// Directives keep the order of the record, because the first match decides. Redirect is unexpanded
// text and is used only when no directive matched.
struct TRecord {
    std::vector<TTerm> Directives;
    bool HasRedirect = false;
    std::string Redirect;
};

TSPFResult ResultOf(char qualifier) {
    switch (qualifier) {
        case '-':
            return spfFail;
        case '~':
            return spfSoftFail;
        case '?':
            return spfNeutral;
        default:
            return spfPass;
    }
}

class TSPFCheck {
  public:
    TSPFCheck(std::string_view ip, std::string_view sender, std::string_view helo)
        : helo_(helo), started_(std::chrono::steady_clock::now()) {
        // Unmapping comes before parsing, so a client given in IPv4-mapped IPv6 form is treated as
        // IPv4 and tested against ip4 terms.
        const std::string plain = UnmapIPv4Address(Trim(ip));
        std::uint32_t v4 = 0;
        if (ParseIPv4Address(plain, v4)) {
            ipValid_ = true;
            ip_ = plain;
        } else if (ParseIPv6Address(plain, v6_)) {
            ipValid_ = true;
            ipv6_ = true;
            // The text is made anew from the bytes, so later comparisons and lookups see one
            // spelling of the address.
            ip_ = IPv6ToText(v6_);
        }
        const std::size_t at = sender.rfind('@');
        if (at != std::string_view::npos && at + 1 < sender.size()) {
            senderDomain_ = std::string(sender.substr(at + 1));
            local_ = std::string(sender.substr(0, at));
        } else {
            senderDomain_ = std::string(helo);
        }
        // Applies both to a sender without a local part, such as "@x.test", and to the HELO
        // fallback above.
        if (local_.empty()) local_ = "postmaster";
    }

    // CheckSPF asks this before CheckHost, which relies on a parsed address and a start domain.
    bool Valid() const { return ipValid_ && !senderDomain_.empty(); }
    const std::string& StartDomain() const { return senderDomain_; }

    // check_host() of RFC 7208 section 4 for Domain: a result, or a
    // TSPFAbort for the two errors.
    TSPFResult CheckHost(const std::string& domain, std::int32_t depth) {
        // The start domain has depth 0, so a record at depth kSPFMaxNesting is still evaluated and
        // the next level ends the check.
        if (depth > kSPFMaxNesting) PermError();
        // At the top this is the final answer; an include or redirect that gets spfNone turns it
        // into a permanent error.
        if (!IsCheckableDomain(domain)) return spfNone;
        std::vector<std::string> texts;
        switch (Lookup([&] { return dns_.TXT(domain, texts, kMaxTXTRecords); })) {
            case TDnsStatus::Error:
                TempError();
            case TDnsStatus::Void:
                return spfNone;
            case TDnsStatus::Answer:
                break;
        }
        const std::string* record = nullptr;
        for (const std::string& text : texts) {
            if (text.size() < 6 || LowerCase(text.substr(0, 6)) != "v=spf1") continue;
            // The version must be followed by a space or the end, so "v=spf10" is some other TXT
            // record and is passed over.
            if (text.size() > 6 && text[6] != ' ') continue;
            if (record) PermError();  // two records
            record = &text;
        }
        if (!record) return spfNone;
        // Parsing the whole record first means that a syntax error in its last term wins even if
        // the first term would have matched.
        const TRecord parsed = Parse(std::string_view(*record).substr(6));
        // The first match decides. In "v=spf1 a -all" a client at one of the domain's addresses
        // gets spfPass from the "a"; another client reaches "all" and gets spfFail.
        for (const TTerm& term : parsed.Directives)
            if (Matches(term, domain, depth)) return ResultOf(term.Qualifier);
        if (!parsed.HasRedirect) return spfNeutral;
        // A redirect costs a term only here, after no directive matched; one that is not followed
        // is free.
        CountTerm();
        // Unlike an include, a redirect hands on the target's result unchanged, fail and softfail
        // included. Its macros are expanded with the domain that is being left.
        const TSPFResult target = CheckHost(ExpandDomain(parsed.Redirect, domain), depth + 1);
        if (target == spfNone) PermError();
        return target;
    }

    // Text with its macros expanded for the current domain Domain.
    std::string Expand(std::string_view text, const std::string& domain) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            // The repeated syntax tests are needed because ExpandSPFMacros passes text here that
            // has not gone through Parse.
            if (i + 1 >= text.size()) PermError();
            const char next = text[++i];
            if (next == '%') {
                out += '%';
            } else if (next == '_') {
                out += ' ';
            } else if (next == '-') {
                out += "%20";
            } else if (next == '{') {
                const std::size_t close = text.find('}', i + 1);
                if (close == std::string_view::npos) PermError();
                out += ExpandMacro(text.substr(i + 1, close - i - 1), domain);
                // The loop's own step then moves past the brace. In "%{d}.x" the brace closes at
                // index 3, the body is "d", and copying goes on with ".x".
                i = close;
            } else {
                PermError();
            }
        }
        return out;
    }

  private:
    // Runs one DNS lookup inside the time limit of the check.
    template <class F>
    TDnsStatus Lookup(F&& lookup) {
        // Time is measured from construction, so includes and redirects share the limit. The test
        // precedes the lookup: one already started is not cut off here. The steady clock ignores
        // changes of the system time.
        const auto spent = std::chrono::steady_clock::now() - started_;
        if (spent > std::chrono::seconds(kSPFMaxSeconds)) TempError();
        return lookup();
    }
    // Matches counts here for each mechanism except all, ip4 and ip6, and CheckHost for a redirect
    // it follows. Exactly kSPFMaxDnsTerms are allowed; the next one ends the check.
    void CountTerm() {
        if (++dnsTerms_ > kSPFMaxDnsTerms) PermError();
    }
    // Covers terms whose own lookup found nothing, plus targets that are not valid names. Empty
    // address lookups for MX hosts and PTR names are not counted.
    void CountVoid() {
        if (++voidLookups_ > kSPFMaxVoidLookups) PermError();
    }

    // A macro-string's syntax; letters c, r and t only with Explanation.
    static void CheckMacroSyntax(std::string_view text, bool explanation) {
        // Walks the text as Expand does but produces nothing. Parse uses it so that a broken macro
        // is a permanent error even in a term that is not reached.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') continue;
            if (i + 1 >= text.size()) PermError();
            const char next = text[++i];
            if (next == '%' || next == '_' || next == '-') continue;
            if (next != '{') PermError();
            const std::size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) PermError();
            // Called for its errors alone; the parsed macro is dropped.
            ParseMacroBody(text.substr(i + 1, close - i - 1), explanation);
            i = close;
        }
    }

    struct TMacro {
        char Letter = 0;  // lower case
        bool Escape = false;
        // 0 means that no number was given and all labels stay; a written 0 is refused by
        // ParseMacroBody.
        std::int32_t Keep = 0;
        bool Reverse = false;
        std::string Delimiters;
    };

    // The parts have a fixed order: letter, number, "r", delimiters. "d2r-" gives letter d, Keep
    // 2, Reverse, and "-" as the delimiter.
    static TMacro ParseMacroBody(std::string_view body, bool explanation) {
        TMacro m;
        if (body.empty()) PermError();
        const char letter = body[0];
        m.Letter = LowerCaseChar(letter);
        // An upper-case letter means the same macro with its result percent-encoded.
        m.Escape = letter >= 'A' && letter <= 'Z';
        const std::string_view letters = explanation ? "slodipvhcrt" : "slodipvh";
        if (letters.find(m.Letter) == std::string_view::npos) PermError();
        std::size_t i = 1;
        if (i < body.size() && IsDigit(body[i])) {
            std::int64_t n = 0;
            while (i < body.size() && IsDigit(body[i])) {
                // Capping at 1000 after each digit keeps a long run of digits from overflowing.
                n = std::min<std::int64_t>(n * 10 + (body[i] - '0'), 1000);
                ++i;
            }
            if (n == 0) PermError();
            m.Keep = std::int32_t(n);
        }
        if (i < body.size() && (body[i] == 'r' || body[i] == 'R')) {
            m.Reverse = true;
            ++i;
        }
        for (; i < body.size(); ++i) {
            if (std::string_view(".-+,/_=").find(body[i]) == std::string_view::npos) PermError();
            m.Delimiters += body[i];
        }
        // The dot is a delimiter only by default. With "l-" the local part "a.b-c" splits into
        // "a.b" and "c".
        if (m.Delimiters.empty()) m.Delimiters.assign(1, '.');
        return m;
    }

    // Letters c, r and t are refused here, as they belong to explanation texts. For "d2r" and the
    // domain mail.example.test the labels reverse to test, example, mail; the rightmost two stay,
    // giving "example.mail".
    std::string ExpandMacro(std::string_view body, const std::string& domain) {
        const TMacro m = ParseMacroBody(body, false);
        std::string value;
        switch (m.Letter) {
            case 's':
                value = local_ + "@" + senderDomain_;
                break;
            case 'l':
                value = local_;
                break;
            case 'o':
                value = senderDomain_;
                break;
            case 'd':
                value = domain;
                break;
            case 'i':
                // An IPv6 address is dotted by nibble so that the splitting and reversing below
                // work on it as they do on IPv4 octets.
                value = ipv6_ ? DottedNibbles() : ip_;
                break;
            case 'p':
                // The one letter that needs DNS, so expanding it can end the check with a
                // temporary error when time has run out.
                value = ValidatedName(domain);
                break;
            case 'v':
                value = ipv6_ ? "ip6" : "in-addr";
                break;
            case 'h':
                value = helo_;
                break;
        }
        // Split at the delimiters, reverse, keep the rightmost labels, join
        // with dots.
        std::vector<std::string> labels(1);
        // Adjacent delimiters produce empty labels, which are kept and counted.
        for (char c : value) {
            if (m.Delimiters.find(c) != std::string::npos)
                labels.emplace_back();
            else
                labels.back() += c;
        }
        // Reversal has to come before the cut, because Keep counts from the right of the reversed
        // list.
        if (m.Reverse) std::reverse(labels.begin(), labels.end());
        // The size test protects the erase: with Keep at or above the number of labels, the start
        // of the range would lie past its end.
        if (m.Keep > 0 && std::size_t(m.Keep) < labels.size())
            labels.erase(labels.begin(), labels.end() - m.Keep);
        std::string joined;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) joined += '.';
            joined += labels[i];
        }
        return m.Escape ? PercentEncode(joined) : joined;
    }

    // The 32 nibbles of the IPv6 client address, first to last, dotted.
    std::string DottedNibbles() const {
        static const char* hex = "0123456789abcdef";
        std::string out;
        // High nibble first: the byte 0x2f becomes "2.f".
        for (std::uint8_t b : v6_) {
            if (!out.empty()) out += '.';
            out += hex[b >> 4];
            out += '.';
            out += hex[b & 15];
        }
        return out;
    }

    // A domain specification expanded to a name to look up; over-long names lose
    // labels on the left.
    std::string ExpandDomain(std::string_view domainSpec, const std::string& domain) {
        // The view points into the temporary that Expand returns, which lives until the end of
        // this statement; name must therefore be an owned string.
        std::string name(WithoutTrailingDot(Expand(domainSpec, domain)));
        // Whole labels go from the left, so the registered end of the name survives. A text
        // without a dot stays too long, and IsCheckableDomain refuses it.
        while (name.size() > kMaxDomainLength) {
            const std::size_t dot = name.find('.');
            if (dot == std::string::npos) break;
            name.erase(0, dot + 1);
        }
        return name;
    }

    // Whether Address (text) is the client's within the term's prefix.
    bool InNetwork(const std::string& address, const TTerm& term) const {
        // The client's family picks the prefix: for "a/24//64" an IPv6 client is compared on 64
        // bits and an IPv4 client on 24. Callers look up addresses of that same family.
        return ipv6_ ? IPv6InPrefix(ip_, address, term.Prefix6)
                     : IsIPInSubnet(ip_, address, term.Prefix4);
    }

    // Whether one of Name's addresses is the client's; lookup failures
    // count as no.
    bool NameHasClientAddress(const std::string& name) {
        std::vector<std::string> addresses;
        if (Lookup([&] { return dns_.Addresses(name, ipv6_, addresses); }) != TDnsStatus::Answer)
            return false;
        // A default term has prefixes 32 and 128, so the addresses must be equal.
        TTerm exact;
        for (const std::string& a : addresses)
            if (InNetwork(a, exact)) return true;
        return false;
    }

    // The client's names that resolve back to it (the first kSPFMaxNames
    // PTR names), in answer order; Status is the PTR lookup's.
    std::vector<std::string> ValidatedNames(TDnsStatus& status) {
        std::vector<std::string> names, validated;
        status = Lookup([&] { return dns_.PTR(ip_, names); });
        // Surplus PTR names are ignored, whereas too many MX hosts are a permanent error in
        // Matches.
        if (names.size() > std::size_t(kSPFMaxNames)) names.resize(kSPFMaxNames);
        for (const std::string& n : names) {
            const std::string name = LowerCase(WithoutTrailingDot(n));
            // A PTR name is under the control of whoever runs the address, so it counts only if it
            // resolves back to the client. Names of a bad form are dropped without a lookup.
            if (IsCheckableDomain(name) && NameHasClientAddress(name)) validated.push_back(name);
        }
        return validated;
    }

    // The %{p} value: a validated name of the client, the current domain or
    // one below it preferred; "unknown" without one.
    std::string ValidatedName(const std::string& domain) {
        // Status is not looked at: a failed PTR lookup that gives no names ends in "unknown".
        TDnsStatus status;
        const std::vector<std::string> names = ValidatedNames(status);
        const std::string target = LowerCase(domain);
        // An exact match goes first, then a name below the domain, then the first one. With
        // a.other.test and mx.example.test validated, example.test gives mx.example.test.
        for (const std::string& n : names)
            if (n == target) return n;
        for (const std::string& n : names)
            if (IsDomainOrParent(target, n)) return n;
        return names.empty() ? std::string("unknown") : names.front();
    }

    bool Matches(const TTerm& term, const std::string& domain, std::int32_t depth) {
        const std::string& m = term.Mechanism;
        if (m == "all") return true;
        // These terms need no DNS and are answered before CountTerm. A term of the other address
        // family does not match.
        if (m == "ip4") return !ipv6_ && IsIPInSubnet(ip_, term.Network, term.Prefix4);
        if (m == "ip6") return ipv6_ && IPv6InPrefix(ip_, term.Network, term.Prefix6);
        CountTerm();
        const std::string target =
            term.DomainSpec.empty() ? domain : ExpandDomain(term.DomainSpec, domain);
        if (m == "include") {
            // Only a pass inside counts as a match. If the included record ends in "-all" and
            // gives spfFail, the outer record simply goes on with its next term. Errors inside are
            // thrown and do not come back here.
            switch (CheckHost(target, depth + 1)) {
                case spfPass:
                    return true;
                case spfNone:
                    PermError();
                default:
                    return false;
            }
        }
        if (m == "ptr") {
            TDnsStatus status;
            const std::vector<std::string> names = ValidatedNames(status);
            // A failed PTR lookup is neither counted nor an error: the term just does not match if
            // there are no names.
            if (status == TDnsStatus::Void) CountVoid();
            const std::string wanted = LowerCase(target);
            for (const std::string& n : names)
                if (IsDomainOrParent(wanted, n)) return true;
            return false;
        }
        if (!IsCheckableDomain(target)) {
            // An expansion that gives no valid name is treated like a lookup without an answer,
            // though no query is sent.
            CountVoid();
            return false;
        }
        std::vector<std::string> found;
        TDnsStatus status = TDnsStatus::Void;
        // "exists" asks for IPv4 addresses even when the client uses IPv6, since only the presence
        // of an answer matters. The last branch is "mx": Parse lets no other mechanism through.
        if (m == "exists")
            status = Lookup([&] { return dns_.Addresses(target, false, found); });
        else if (m == "a")
            status = Lookup([&] { return dns_.Addresses(target, ipv6_, found); });
        else
            status = Lookup([&] { return dns_.MX(target, found); });
        // A failed lookup must not count as "no match", or a DNS outage could let a later "-all"
        // reject legitimate mail.
        if (status == TDnsStatus::Error) TempError();
        if (status == TDnsStatus::Void) {
            CountVoid();
            return false;
        }
        if (m == "exists") return true;
        if (m == "a") {
            for (const std::string& a : found)
                if (InNetwork(a, term)) return true;
            return false;
        }
        if (found.size() > std::size_t(kSPFMaxNames)) PermError();
        for (const std::string& host : found) {
            std::vector<std::string> addresses;
            const TDnsStatus s = Lookup([&] { return dns_.Addresses(host, ipv6_, addresses); });
            // A host without addresses is just passed over, but a failed lookup ends the check,
            // unless an earlier host already matched.
            if (s == TDnsStatus::Error) TempError();
            for (const std::string& a : addresses)
                if (InNetwork(a, term)) return true;
        }
        return false;
    }

    // The terms of a record after its "v=spf1"; any syntax error is a
    // permanent error.
    static TRecord Parse(std::string_view text) {
        TRecord record;
        bool hasExplanation = false;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view token = text.substr(start, end - start);
            start = end + 1;
            // Repeated spaces, and the one right after the version, give empty tokens; skipping
            // them also makes token[0] below valid.
            if (token.empty()) continue;

            // A modifier: name "=" macro-string.
            std::size_t n = 0;
            if (IsAlpha(token[0])) {
                n = 1;
                while (n < token.size() && (IsAlpha(token[n]) || IsDigit(token[n]) ||
                                            token[n] == '-' || token[n] == '_' || token[n] == '.'))
                    ++n;
            }
            // A modifier has "=" straight after its name. In "include:a=b.test" the name stops at
            // the colon, so the token goes on as a mechanism.
            if (n > 0 && n < token.size() && token[n] == '=') {
                const std::string name = LowerCase(token.substr(0, n));
                const std::string_view value = token.substr(n + 1);
                if (name == "redirect") {
                    if (record.HasRedirect || value.empty()) PermError();
                    CheckMacroSyntax(value, false);
                    record.HasRedirect = true;
                    record.Redirect = std::string(value);
                } else if (name == "exp") {
                    if (hasExplanation || value.empty()) PermError();
                    CheckMacroSyntax(value, true);
                    // The explanation is checked for syntax and for being given twice, but not
                    // stored, since it has no effect on the result.
                    hasExplanation = true;
                } else {
                    // Unknown modifiers are ignored once their macros prove well formed; unknown
                    // mechanisms, in contrast, are errors.
                    CheckMacroSyntax(value, false);
                }
                continue;
            }

            TTerm term;
            std::string_view rest = token;
            // A lone "-" leaves rest empty here; its empty mechanism name then ends in the last
            // branch as an error.
            if (std::string_view("+-?~").find(rest[0]) != std::string_view::npos) {
                term.Qualifier = rest[0];
                rest.remove_prefix(1);
            }
            std::size_t m = 0;
            while (m < rest.size() && (IsAlpha(rest[m]) || IsDigit(rest[m]))) ++m;
            term.Mechanism = LowerCase(rest.substr(0, m));
            rest.remove_prefix(m);
            const std::string& mech = term.Mechanism;
            if (mech == "all") {
                if (!rest.empty()) PermError();
            } else if (mech == "include" || mech == "exists") {
                if (rest.size() < 2 || rest[0] != ':') PermError();
                term.DomainSpec = std::string(rest.substr(1));
            } else if (mech == "a" || mech == "mx") {
                std::string_view digits;
                // The IPv6 length stands last and must be taken first. Otherwise the digits after
                // "//" would hide the IPv4 length in "a/24//64".
                if (TakeTrailingNumber(rest, "//", digits) &&
                    !ReadPrefixLength(digits, 128, term.Prefix6))
                    PermError();
                if (TakeTrailingNumber(rest, "/", digits) &&
                    !ReadPrefixLength(digits, 32, term.Prefix4))
                    PermError();
                // Once the lengths are gone, what is left must be a colon and at least one
                // character.
                if (!rest.empty()) {
                    if (rest.size() < 2 || rest[0] != ':') PermError();
                    term.DomainSpec = std::string(rest.substr(1));
                }
            } else if (mech == "ptr") {
                if (!rest.empty()) {
                    if (rest.size() < 2 || rest[0] != ':') PermError();
                    term.DomainSpec = std::string(rest.substr(1));
                }
            } else if (mech == "ip4" || mech == "ip6") {
                if (rest.size() < 2 || rest[0] != ':') PermError();
                // Only the first colon is removed, as an IPv6 network has colons of its own.
                rest.remove_prefix(1);
                const std::size_t slash = rest.find('/');
                term.Network = std::string(rest.substr(0, slash));
                if (slash != std::string_view::npos) {
                    // A reference, so that the length lands in the field of the right family while
                    // the other keeps its default.
                    std::int32_t& prefix = mech == "ip4" ? term.Prefix4 : term.Prefix6;
                    if (!ReadPrefixLength(rest.substr(slash + 1), mech == "ip4" ? 32 : 128, prefix))
                        PermError();
                }
                std::uint32_t v4 = 0;
                TIPv6Bytes v6{};
                // The parsed values serve as a validity test only; matching works on the text in
                // Network.
                const bool valid = mech == "ip4" ? ParseIPv4Address(term.Network, v4)
                                                 : ParseIPv6Address(term.Network, v6);
                if (!valid) PermError();
            } else {
                PermError();
            }
            if (!term.DomainSpec.empty()) CheckMacroSyntax(term.DomainSpec, false);
            // The move empties the strings of term, and mech refers to one of them, so neither may
            // be used after this.
            record.Directives.push_back(std::move(term));
        }
        return record;
    }

    // Normalised text of the client address; empty if it could not be parsed.
    std::string ip_;
    bool ipValid_ = false;
    bool ipv6_ = false;
    // Meaningful only when ipv6_ is set; DottedNibbles reads it.
    TIPv6Bytes v6_{};
    std::string local_;
    std::string senderDomain_;
    std::string helo_;
    // Both counters grow through all nested records and are not reset, which bounds the work that
    // one message can cause.
    std::int32_t dnsTerms_ = 0;
    std::int32_t voidLookups_ = 0;
    std::chrono::steady_clock::time_point started_;
    TSenderAuthDns dns_;
};

}  // namespace

TSPFResult CheckSPF(std::string_view ip, std::string_view sender, std::string_view heloDomain) {
    try {
        TSPFCheck check(ip, sender, heloDomain);
        // An unreadable client address, or neither a sender domain nor a HELO name, is reported as
        // a permanent error without any lookup.
        if (!check.Valid()) return spfUnknown;
        return check.CheckHost(check.StartDomain(), 0);
    } catch (const TSPFAbort& abort) {
        return abort.Result;
    } catch (...) {
        // Other exceptions, a failed allocation for instance, also become a result, so callers
        // need no handler.
        return spfUnknown;
    }
}

// The two error results have names unlike their constants: spfError is "temperror" and spfUnknown
// is "permerror". The views point to literals and stay valid.
std::string_view SPFResultName(TSPFResult result) {
    switch (result) {
        case spfNone:
            return "none";
        case spfError:
            return "temperror";
        case spfFail:
            return "fail";
        case spfPass:
            return "pass";
        case spfNeutral:
            return "neutral";
        case spfSoftFail:
            return "softfail";
        case spfUnknown:
        default:
            return "permerror";
    }
}

bool ExpandSPFMacros(std::string_view text, std::string_view ip, std::string_view sender,
                     std::string_view heloDomain, std::string_view domain, std::string& expanded) {
    // Cleared before the inputs are read, so none of the views passed in may point into Expanded.
    expanded.clear();
    try {
        TSPFCheck check(ip, sender, heloDomain);
        expanded = check.Expand(text, std::string(domain));
        return true;
    } catch (...) {
        expanded.clear();
        return false;
    }
}

}  // namespace corvane
