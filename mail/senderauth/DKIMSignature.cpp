/*
 * Signs stored messages with DKIM and verifies such signatures, in a v=1 form and in a form
 * without a version tag. Both directions load the message, canonicalise the listed header fields
 * and the body, and append the signature field with an empty b= value; signing passes the result
 * to SignWithKey, verifying to VerifyData. In the v=1 form the body enters through its digest in
 * bh=, in the other its canonical text is part of the signed data. SignDKIMAt and VerifyStored
 * must build this data alike, so a change to one needs the same change in the other.
 */
#include "mail/senderauth/DKIMSignature.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/bignum/BigNum.h"
#include "crypto/bignum/RSA.h"
#include "crypto/bignum/RSAKey.h"
#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/StringDigests.h"
#include "mail/senderauth/internal/DKIMMessage.h"
#include "mail/senderauth/internal/DomainMatch.h"
#include "mail/senderauth/internal/SenderAuthDns.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderEditing.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";

bool IsWSP(char c) {
    return c == ' ' || c == '\t';
}

// The DER DigestInfo prefixes (algorithm identifier and the octet string's
// header) of RFC 8017 section 9.2.
constexpr std::string_view kSHA1DigestInfo(
    "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
constexpr std::string_view kSHA256DigestInfo(
    "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);

// Gives raw octets, 32 for SHA-256 and 20 for SHA-1, the lengths the DigestInfo prefixes announce.
// A method other than dkhmSHA256 means SHA-1, as it does in TDKIMDigest.
std::string RawDigest(std::string_view data, TDomainKeys_HashMethod hashMethod) {
    return hashMethod == dkhmSHA256 ? GetSHA256Digest(data, false) : GetSHA1Digest(data, false);
}

// A digest fed a part at a time.
class TDKIMDigest {
  public:
    explicit TDKIMDigest(TDomainKeys_HashMethod method) : method_(method) {
        if (method_ == dkhmSHA256)
            SHA256Init(sha256_);
        else
            sha1_.Init();
    }
    void Add(std::string_view s) {
        if (s.empty()) return;
        if (method_ == dkhmSHA256) {
            SHA256Update(sha256_, s.data(), s.size());
            return;
        }
        // The hash framework takes 32-bit sizes.
        while (!s.empty()) {
            // Pieces of at most 2^30 octets keep the cast to a signed 32-bit size from
            // overflowing; 2.5 GiB go in as 1, 1 and 0.5 GiB.
            const std::size_t n = std::min<std::size_t>(s.size(), 1u << 30);
            sha1_.AddData(s.data(), std::int32_t(n));
            s.remove_prefix(n);
        }
    }
    std::string Final() {
        if (method_ == dkhmSHA256) return SHA256Final(sha256_);
        sha1_.Finish();
        return std::string(reinterpret_cast<const char*>(sha1_.DigestBytes()),
                           std::size_t(sha1_.DigestSize()));
    }

  private:
    TDomainKeys_HashMethod method_;
    TSHA256Ctx sha256_{};
    THash_SHA1 sha1_;
};

// Where canonical body text goes: a digest, a text, or both, the first
// Limit characters of it only unless Limit is negative. Total counts all.
class TBodySink {
  public:
    // Both targets are borrowed, may be null and must outlive the sink.
    TBodySink(TDKIMDigest* digest, std::string* text, std::int64_t limit)
        : digest_(digest), text_(text), limit_(limit) {}
    void Put(std::string_view s) {
        // Counted before the limit cuts anything, so Total is the full canonical length.
        // VerifyStored compares it with l= to learn whether the body is shorter or longer than the
        // signed part.
        total_ += std::int64_t(s.size());
        if (limit_ >= 0) {
            // With a limit of 10 and 8 characters taken, a text of 5 is cut to 2; later texts pass
            // nothing on while total_ keeps growing.
            const std::int64_t room = limit_ - taken_;
            if (room <= 0) return;
            if (std::int64_t(s.size()) > room) s = s.substr(0, std::size_t(room));
        }
        taken_ += std::int64_t(s.size());
        if (digest_) digest_->Add(s);
        if (text_) text_->append(s);
    }
    std::int64_t Total() const { return total_; }

  private:
    TDKIMDigest* digest_;
    std::string* text_;
    std::int64_t limit_;
    std::int64_t taken_ = 0;
    std::int64_t total_ = 0;
};

// One body line canonicalised, without its line end.
std::string CanonicalBodyLine(TCanonMethod method, std::string_view line) {
    if (method == cmSimple) return std::string(line);
    std::string out;
    out.reserve(line.size());
    if (method == cmNoFws) {
        for (char c : line)
            if (!IsWSP(c)) out += c;
        return out;
    }
    bool inSpace = false;
    for (char c : line) {
        if (IsWSP(c)) {
            inSpace = true;
            continue;
        }
        // A run of blanks becomes one space only once another character follows. Blanks at the
        // line end thus vanish, while a leading run stays as one space: "  a   b  " gives " a b".
        if (inSpace) out += ' ';
        inSpace = false;
        out += c;
    }
    return out;
}

// The canonical body of Message into Sink: every line canonicalised and
// ended by CR LF, the empty lines at the end left out; an empty simple
// body is one CR LF, an empty relaxed or nofws body nothing.
void CanonicalizeBody(const TStoredMessage& message, TCanonMethod method, TBodySink& sink) {
    // Empty lines are held back as a count and written when a non-empty line follows, so those at
    // the end reach neither the sink nor its total. The lines "a", "", "b", "", "" give a, CR LF,
    // CR LF, b, CR LF.
    std::int64_t pendingEmpty = 0;
    bool wroteAny = false;
    std::size_t pos = message.BodyStart;
    std::string_view line;
    std::string canonical;
    while (NextMessageLine(message.Data, pos, line)) {
        if (message.DotStuffed && !line.empty() && line[0] == '.') line.remove_prefix(1);
        if (method == cmSimple) {
            if (line.empty()) {
                ++pendingEmpty;
                continue;
            }
            for (; pendingEmpty > 0; --pendingEmpty) sink.Put(kCRLF);
            sink.Put(line);
        } else {
            canonical = CanonicalBodyLine(method, line);
            // A line of nothing but blanks is empty after canonicalising and counts as an empty
            // line here, whereas the simple method keeps it as text.
            if (canonical.empty()) {
                ++pendingEmpty;
                continue;
            }
            for (; pendingEmpty > 0; --pendingEmpty) sink.Put(kCRLF);
            sink.Put(canonical);
        }
        sink.Put(kCRLF);
        wroteAny = true;
    }
    // This also covers a simple body made up of empty lines alone, whose pending count is dropped
    // in favour of a single CR LF.
    if (!wroteAny && method == cmSimple) sink.Put(kCRLF);
}

// One header field canonicalised; Raw is its lines, each ending in CR LF
// (the last may lack it).
std::string CanonicalHeaderField(TCanonMethod method, std::string_view raw) {
    if (method == cmSimple) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    if (method == cmNoFws) {
        // Nofws removes folding and blanks inside the value too, but leaves the letter case of the
        // field name alone.
        for (char c : raw)
            if (!IsWSP(c) && c != '\r' && c != '\n') out += c;
        out += kCRLF;
        return out;
    }
    const std::size_t colon = raw.find(':');
    std::string_view value = raw;
    // Without a colon the whole text is treated as a value: it is unfolded and trimmed, but
    // nothing is lower-cased.
    if (colon != std::string_view::npos) {
        std::string_view name = raw.substr(0, colon);
        while (!name.empty() && (IsWSP(name.back()) || name.back() == '\r' || name.back() == '\n'))
            name.remove_suffix(1);
        for (char c : name) out += LowerCaseChar(c);
        out += ':';
        value = raw.substr(colon + 1);
    }
    // Unfold, turn every run of blanks into one, and drop the blanks at
    // both ends of the value.
    bool inSpace = false;
    bool started = false;
    for (char c : value) {
        if (c == '\r' || c == '\n') continue;
        if (IsWSP(c)) {
            inSpace = true;
            continue;
        }
        // The started flag keeps blanks before the first character out, and blanks at the end are
        // never followed by a character that would write them. "Subject:  Hello \r\n  World \r\n"
        // becomes "subject:Hello World\r\n".
        if (inSpace && started) out += ' ';
        inSpace = false;
        started = true;
        out += c;
    }
    out += kCRLF;
    return out;
}

// The canonical header fields named in HeaderList, each name taking the
// next instance from the bottom, then the separating CR LF.
std::string CanonicalizeHeaders(const TStoredMessage& message, TCanonMethod method,
                                std::string_view headerList, std::string* signedNames) {
    // Holds the positions in message.Fields for each lower-cased name, in header order, so the
    // last position belongs to the lowest instance.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < message.Fields.size(); ++i)
        byName[message.Fields[i].Name].push_back(i);
    std::unordered_map<std::string, std::size_t> taken;
    std::string out;
    std::size_t start = 0;
    while (start <= headerList.size()) {
        std::size_t end = headerList.find(':', start);
        if (end == std::string_view::npos) end = headerList.size();
        std::string_view name = headerList.substr(start, end - start);
        while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ')
            name.remove_prefix(1);
        while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ')
            name.remove_suffix(1);
        start = end + 1;
        if (name.empty()) continue;
        const auto found = byName.find(LowerCase(name));
        if (found == byName.end()) continue;
        // Names without a field in the message were skipped above, so signedNames receives the
        // names that are present, in the spelling of the list. Each comes with a ':' in front,
        // which leaves a leading one for the caller to cut.
        if (signedNames) {
            *signedNames += ':';
            signedNames->append(name);
        }
        // Counts how often the list has named this field. With two Received fields and
        // "received:received:received", the first mention takes the lower field, the second the
        // upper one, and the third adds no text.
        std::size_t& count = taken[found->first];
        if (count < found->second.size()) {
            const std::size_t index = found->second[found->second.size() - 1 - count];
            out += CanonicalHeaderField(method, message.Fields[index].Raw);
        }
        ++count;
    }
    out += kCRLF;
    return out;
}

// The modulus length in octets.
std::size_t ModulusBytes(const TRSAKey& key) {
    // Rounds up to whole octets: 1024 bits give 128, 1025 bits give 129.
    return (std::size_t(BigNumBitLength(key.Modulus)) + 7) / 8;
}

// Text left-padded with zero octets to Size octets.
std::string PadTo(std::string text, std::size_t size) {
    // A number written as octets can come out shorter than the modulus when its top octets are
    // zero; the zeros restore the fixed width. Text already longer than size comes back uncut.
    if (text.size() < size) text.insert(text.begin(), size - text.size(), '\0');
    return text;
}

// Digests the data, wraps the digest into a block as wide as the key allows, applies the private
// key and encodes the result as base64. An empty result means that the key is too short for the
// digest, that the operation gave nothing, or that the check with the public exponent did not
// bring the block back.
std::string SignWithKey(std::string_view data, const TRSAKey& key,
                        TDomainKeys_HashMethod hashMethod) {
    const std::size_t k = ModulusBytes(key);
    const std::string block =
        EncodeDigestInfo(RawDigest(data, hashMethod), std::int32_t(k), hashMethod);
    if (block.empty()) return std::string();
    std::string s;
    RSAPrivateKeyOperation(block, key.PrivateExponent, key.Modulus, key.Exponent1, key.Exponent2,
                           key.Prime1, key.Prime2, s);
    if (s.empty()) return std::string();
    // A signature computed wrongly (a fault in one half of the
    // Chinese-remainder step) can give the key away; it is never sent.
    std::string check;
    RSAPublicKeyOperation(s, key.PublicExponent, key.Modulus, check);
    if (check != block) return std::string();
    return Base64Encode(PadTo(std::move(s), k));
}

// A DKIM tag list (RFC 6376 section 3.2): name=value pairs separated by
// ';', blanks and folding around names and values dropped. Names are
// case-sensitive and may appear once.
class TTagList {
  public:
    // An empty text is a valid list without tags. After a false return the tags read up to that
    // point are still in tags_, so the list must not be used then.
    bool Parse(std::string_view text) {
        tags_.clear();
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(';', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view tagSpec = TrimFWS(text.substr(start, end - start));
            start = end + 1;
            // "a=1;" is accepted, because the empty piece lies at the end of the text; "a=1;;b=2"
            // and ";a=1" are refused.
            if (tagSpec.empty()) {
                // Only a ';' that ends the list may be followed by nothing.
                if (end < text.size()) return false;
                continue;
            }
            // The first '=' splits, so further ones, such as the padding of a base64 value, stay
            // in the value.
            const std::size_t eq = tagSpec.find('=');
            if (eq == std::string_view::npos) return false;
            const std::string_view name = TrimFWS(tagSpec.substr(0, eq));
            // A repeated name makes the whole list invalid, so it never depends on the order which
            // of two values counts.
            if (!ValidName(name) || Find(name)) return false;
            tags_.emplace_back(std::string(name), std::string(TrimFWS(tagSpec.substr(eq + 1))));
        }
        return true;
    }
    // The pointer leads into tags_ and holds until the next Parse. Null means that the tag is
    // absent, a difference to an empty value that Value does not show.
    const std::string* Find(std::string_view name) const {
        for (const auto& t : tags_)
            if (t.first == name) return &t.second;
        return nullptr;
    }
    std::string Value(std::string_view name) const {
        const std::string* v = Find(name);
        return v ? *v : std::string();
    }

  private:
    static bool IsFWS(char c) { return IsWSP(c) || c == '\r' || c == '\n'; }
    static std::string_view TrimFWS(std::string_view s) {
        while (!s.empty() && IsFWS(s.front())) s.remove_prefix(1);
        while (!s.empty() && IsFWS(s.back())) s.remove_suffix(1);
        return s;
    }
    static bool ValidName(std::string_view name) {
        // The cast is needed because isalpha and isalnum are undefined for negative character
        // values.
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        return true;
    }

    std::vector<std::pair<std::string, std::string>> tags_;
};

std::string WithoutWhitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (!IsWSP(c) && c != '\r' && c != '\n') out += c;
    return out;
}

// A decimal number of at most 18 digits, nothing else.
bool ReadNumber(std::string_view text, std::int64_t& value) {
    // The largest 18-digit number stays below the 64-bit limit of about 9.2 * 10^18, so overflow
    // cannot occur. The end pointer check below refuses "12a", and the sign check refuses "-5".
    if (text.empty() || text.size() > 18) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= 0;
}

// The items of a ':'-separated list, trimmed and lower-cased.
std::vector<std::string> ColonList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        // An empty piece is kept as an empty item, so an empty text gives a list of one empty
        // item.
        items.push_back(LowerCase(WithoutWhitespace(text.substr(start, end - start))));
        start = end + 1;
    }
    return items;
}

bool ListHas(const std::vector<std::string>& items, std::string_view item) {
    for (const std::string& i : items)
        if (i == item) return true;
    return false;
}

// The bare, lower-cased address of the one From field, '' when there is
// none or more than one.
std::string SingleFromAddress(const TStoredMessage& message) {
    const THeaderField* from = nullptr;
    for (const THeaderField& f : message.Fields) {
        if (f.Name != "from") continue;
        // With two From fields it would be open which sender the signature speaks for. The empty
        // result makes VerifyStored answer dkimNoSender.
        if (from) return std::string();
        from = &f;
    }
    if (!from) return std::string();
    // For a field without a colon, find gives npos and adding 1 wraps to 0, so the whole text is
    // taken as the value.
    std::string value = from->Raw.substr(std::min(from->Raw.find(':') + 1, from->Raw.size()));
    StrReplaceInPlace(value, "\r\n", "", true, true);
    return LowerCase(Trim(ExtractAddress(Trim(value), true, true)));
}

// The value of a field's raw text: everything after its name's colon.
std::string FieldValue(const THeaderField& field) {
    const std::size_t colon = field.Raw.find(':');
    return colon == std::string::npos ? std::string() : field.Raw.substr(colon + 1);
}

// Checks one signature and returns at the first test that does not hold, so the order decides the
// code when several apply. Tests on the tags and the sender come first, then the DNS lookup of the
// key, and last the canonicalising and the RSA step, which cost the most. An empty message is
// allowed.
std::int32_t VerifyStored(const TStoredMessage& message, std::string_view signatureValue,
                          std::string_view signatureHeader, std::int64_t now) {
    if (TrimWhitespace(signatureValue).empty()) return dkimUnsigned;
    std::string header(signatureHeader);
    // With no header text given, the first DKIM-Signature field of the message is used. Its b=
    // value is taken out, since a signature cannot cover itself.
    if (header.empty()) {
        for (const THeaderField& f : message.Fields) {
            if (f.Name == "dkim-signature") {
                header = RemoveSignatureValue(f.Raw);
                break;
            }
        }
        if (header.empty()) return dkimUnsigned;
    }

    TTagList tags;
    if (!tags.Parse(signatureValue)) return dkimFail;
    const std::string* version = tags.Find("v");
    // A missing v= is accepted. From here on a null version selects the form without a body hash.
    if (version && *version != "1") return dkimFail;
    const std::string selector = tags.Value("s");
    const std::string domain = LowerCase(tags.Value("d"));
    if (selector.empty() || domain.empty()) return dkimNoSelector;
    const std::string signature = WithoutWhitespace(tags.Value("b"));
    if (signature.empty()) return dkimUnsigned;
    const std::string bodyHash = WithoutWhitespace(tags.Value("bh"));
    if (version && bodyHash.empty()) return dkimUnsigned;

    TDomainKeys_HashMethod hash = dkhmSHA1;
    // Without a= the versionless form keeps SHA-1, while a v=1 signature has to name its
    // algorithm. Names other than the two compared here fail.
    const std::string* algorithm = tags.Find("a");
    if (algorithm && *algorithm == "rsa-sha256")
        hash = dkhmSHA256;
    else if (algorithm ? *algorithm != "rsa-sha1" : version != nullptr)
        return dkimFail;

    const std::string canon = LowerCase(WithoutWhitespace(tags.Value("c")));
    auto methodOf = [](std::string_view name) {
        return name == "relaxed" ? cmRelaxed : name == "nofws" ? cmNoFws : cmSimple;
    };
    // A missing part counts as an empty name and so means simple: "relaxed" gives a relaxed header
    // and a simple body, "relaxed/relaxed" makes both relaxed, and no c= makes both simple.
    const std::size_t slash = canon.find('/');
    const TCanonMethod headerCanon = methodOf(canon.substr(0, slash));
    const TCanonMethod bodyCanon =
        methodOf(slash == std::string::npos ? std::string_view()
                                            : std::string_view(canon).substr(slash + 1));

    const std::string sender = SingleFromAddress(message);
    const std::size_t at = sender.rfind('@');
    const std::string senderDomain =
        at == std::string::npos ? std::string() : sender.substr(at + 1);
    if (senderDomain.empty()) return dkimNoSender;
    // The signing domain is held against the domain of the From address, because a signature by an
    // unrelated domain tells nothing about the sender.
    if (!IsDomainOrParent(domain, senderDomain)) return dkimDomainMismatch;

    const std::string signedList = WithoutWhitespace(tags.Value("h"));
    // If From were left out of h=, the sender's address could be changed without breaking the
    // signature.
    if (!ListHas(ColonList(signedList), "from")) return dkimFail;

    // The value -1 marks an absent tag. ReadNumber does not accept negative numbers, so a tag
    // cannot produce it.
    std::int64_t signedAt = -1, expires = -1, bodyLength = -1;
    if (const std::string* t = tags.Find("t"); t && !ReadNumber(*t, signedAt)) return dkimFail;
    if (const std::string* x = tags.Find("x")) {
        if (!ReadNumber(*x, expires)) return dkimFail;
        // The second given in x= still counts as valid. An expiry before the signing time of t= is
        // refused as contradictory.
        if (now > expires || (signedAt >= 0 && expires < signedAt)) return dkimFail;
    }
    if (const std::string* l = tags.Find("l"); l && !ReadNumber(*l, bodyLength)) return dkimFail;

    // A failed lookup and a missing record both give an empty text, so dkimNoKeyRecord does not
    // tell them apart.
    const std::string record = LookupDKIMKeyRecord(selector, domain);
    if (record.empty()) return dkimNoKeyRecord;
    TTagList key;
    if (!key.Parse(record)) return dkimNoKey;
    if (const std::string* v = key.Find("v"); v && *v != "DKIM1") return dkimNoKeyRecord;
    if (const std::string* k = key.Find("k"); k && *k != "rsa") return dkimNoKey;
    // The key's owner may restrict the hash methods here; a record without h= accepts both.
    if (const std::string* h = key.Find("h")) {
        if (!ListHas(ColonList(*h), hash == dkhmSHA256 ? "sha256" : "sha1")) return dkimFail;
    }
    if (const std::string* g = key.Find("g")) {
        // The granularity is a pattern for the local part of the sender.
        const std::string localPart = sender.substr(0, at);
        // SingleFromAddress has already lower-cased the local part, so lowering the pattern makes
        // the match ignore letter case. An empty g= matches no sender.
        const std::string pattern = LowerCase(*g);
        if (pattern.empty() || !MatchWildcard(localPart, pattern)) return dkimGranularity;
    }
    const std::string publicKey = WithoutWhitespace(key.Value("p"));
    // An empty p= is the way a revoked key is published; a record lacking the tag is treated the
    // same.
    if (publicKey.empty()) return dkimNoKey;
    const bool testMode = ListHas(ColonList(key.Value("t")), "y");

    std::string headerText;
    headerText = CanonicalizeHeaders(message, headerCanon, signedList, nullptr);
    TDKIMDigest digest(hash);
    std::string bodyText;
    // Just one target is set: the digest for v=1, the collected text otherwise. The limit from l=
    // works on either, and -1 means the whole body.
    TBodySink sink(version ? &digest : nullptr, version ? nullptr : &bodyText, bodyLength);
    CanonicalizeBody(message, bodyCanon, sink);

    const std::string signatureField =
        TrimTrailingLineBreaks(CanonicalHeaderField(headerCanon, header));
    std::string data;
    // In the v=1 form the signature field follows the header fields directly, so the separating CR
    // LF is cut off again. CanonicalizeHeaders ends its result with that pair even when no field
    // was found, so the subtraction cannot wrap.
    if (version)
        data = headerText.substr(0, headerText.size() - 2) + signatureField;
    else
        data = headerText + bodyText + std::string(kCRLF) + signatureField;

    bool valid = VerifyData(data, publicKey, signature, hash);
    // The RSA check covers the header fields and the signature field. The body is bound through
    // bh=, which is part of that field, so its digest has to be compared separately.
    if (valid && version) valid = Base64Decode(bodyHash) == digest.Final();
    // When l= claims more text than the body has, some of the signed text is gone.
    if (valid && bodyLength > sink.Total()) valid = false;
    // A key in test mode must not count against the sender, so a signature that does not verify is
    // reported as if there were none.
    if (!valid) return testMode ? dkimUnsigned : dkimFail;
    // The text after the signed length is signed by nobody.
    if (bodyLength >= 0 && bodyLength < sink.Total()) return dkimUnsigned;
    return dkimPass;
}

}  // namespace

// A value outside the enumeration gives "relaxed", matching CanonicalBodyLine and
// CanonicalHeaderField, which also treat it as relaxed.
std::string_view CanonMethodName(TCanonMethod method) {
    switch (method) {
        case cmSimple:
            return "simple";
        case cmNoFws:
            return "nofws";
        case cmRelaxed:
        default:
            return "relaxed";
    }
}

std::string_view DKIMAlgorithmName(TDomainKeys_HashMethod hashMethod) {
    return hashMethod == dkhmSHA256 ? "rsa-sha256" : "rsa-sha1";
}

void CanonicalizeLine(TCanonMethod method, TStringBufferList& lines, std::string_view line,
                      bool isHeader) {
    if (isHeader) {
        lines.Add(CanonicalHeaderField(method, line));
        return;
    }
    // CanonicalBodyLine works without line ends, so a final CR LF comes off first and is put back
    // afterwards. Empty lines are added like others here; dropping them at the end of a body is
    // left to CanonicalizeBody.
    if (line.size() >= 2 && line.substr(line.size() - 2) == kCRLF) line.remove_suffix(2);
    lines.Add(CanonicalBodyLine(method, line) + std::string(kCRLF));
}

void CanonicalizeMessage(std::string_view fileName, TCanonMethod headerCanon,
                         TCanonMethod bodyCanon, std::string& headerText, std::string& bodyText,
                         std::int32_t bodyLimit, std::string_view headerList, bool dotStuffed,
                         std::string* signedNames) {
    // Both texts are emptied first, so they are empty when the file cannot be loaded. The
    // signedNames text is not cleared but appended to.
    headerText.clear();
    bodyText.clear();
    TStoredMessage message;
    if (!LoadStoredMessage(fileName, dotStuffed, message)) return;
    if (headerList.empty()) headerList = kDKIMDefaultHeaderList;
    headerText = CanonicalizeHeaders(message, headerCanon, headerList, signedNames);
    TBodySink sink(nullptr, &bodyText, bodyLimit < 0 ? -1 : bodyLimit);
    CanonicalizeBody(message, bodyCanon, sink);
}

std::string HashToBase64(std::string_view text, TDomainKeys_HashMethod hashMethod) {
    return Base64Encode(RawDigest(text, hashMethod));
}

// Builds the PKCS #1 v1.5 signature block without its leading zero octet, which makes it keyBytes
// - 1 octets long. The block then starts with 01 and can be compared directly with the number that
// the public key operation recovers.
std::string EncodeDigestInfo(std::string_view digest, std::int32_t keyBytes,
                             TDomainKeys_HashMethod hashMethod) {
    const std::string t =
        std::string(hashMethod == dkhmSHA256 ? kSHA256DigestInfo : kSHA1DigestInfo) +
        std::string(digest);
    // The 3 stands for the omitted leading zero, the 01 and the 00 around the padding. A 128-octet
    // key with SHA-256 has t of 19 + 32 = 51 octets and so 74 octets of padding; 1 + 74 + 1 + 51
    // gives 127.
    const std::int64_t padding = std::int64_t(keyBytes) - std::int64_t(t.size()) - 3;
    // The scheme demands at least eight FF octets, so a key needs 62 octets or more for SHA-256
    // and 46 for SHA-1. Signed 64-bit arithmetic lets a short key give a negative number here
    // instead of a huge one.
    if (padding < 8) return std::string();
    std::string block;
    block.reserve(std::size_t(keyBytes) - 1);
    block += '\x01';
    block.append(std::size_t(padding), '\xFF');
    // Has to be the character: a string literal holding only a zero octet would append nothing.
    block += '\0';
    block += t;
    return block;
}

std::string SignData(std::string_view data, std::string_view privateKey,
                     TDomainKeys_HashMethod hashMethod) {
    if (privateKey.empty()) return std::string();
    TRSAKey key;
    if (!ReadRSAPrivateKey(privateKey, key, true, true)) return std::string();
    std::string signature = SignWithKey(data, key, hashMethod);
    ClearRSAKey(key);
    return signature;
}

// Gives false for an unreadable or short key, a signature of the wrong size and a block that
// differs; the caller cannot tell these apart.
bool VerifyData(std::string_view data, std::string_view publicKey, std::string_view signature,
                TDomainKeys_HashMethod hashMethod) {
    TRSAKey key;
    if (!ReadRSAPublicKey(publicKey, key, true, true)) return false;
    const std::size_t k = ModulusBytes(key);
    if (BigNumBitLength(key.Modulus) < std::uint32_t(kDKIMMinVerifyKeyBits)) return false;
    const std::string s = Base64Decode(signature);
    // The signature must have the full width of the modulus, leading zeros included; a shorter one
    // is refused rather than padded.
    if (s.size() != k) return false;
    std::string modulus;
    BigNumToBytes(key.Modulus, modulus);
    // RSA works on numbers below the modulus. Accepting larger ones would allow a second spelling
    // of the same signature.
    if (PadTo(modulus, k) <= s) return false;  // both k octets: byte order is number order
    std::string block;
    RSAPublicKeyOperation(s, key.PublicExponent, key.Modulus, block);
    const std::string expected =
        EncodeDigestInfo(RawDigest(data, hashMethod), std::int32_t(k), hashMethod);
    // The expected block is built anew and compared whole instead of taking the recovered one
    // apart, so deviating padding or a different algorithm identifier cannot pass. An empty
    // expected block means that the key is too short for the digest.
    return !expected.empty() && block == expected;
}

std::string LookupDKIMKeyRecord(std::string_view selector, std::string_view domain) {
    std::string name = "_domainkey." + std::string(domain);
    // Selector "mail" and domain "example.com" give mail._domainkey.example.com; an empty selector
    // leaves _domainkey.example.com.
    if (!selector.empty()) name = std::string(selector) + "." + name;
    TSenderAuthDns dns;
    std::vector<std::string> texts;
    if (dns.TXT(name, texts, 1) != TDnsStatus::Answer) return std::string();
    return texts.front();
}

// Empties the b= value and keeps the tag and the text around it, because the signer digested the
// field in that shape: "v=1; b=AbC; s=x" becomes "v=1; b=; s=x". Trailing line breaks go too, as
// the signature field is signed without its final CR LF.
std::string RemoveSignatureValue(std::string_view header) {
    std::string out(header);
    // The list starts after the field name's colon when the text begins
    // with a field name, else at once.
    std::size_t start = 0;
    const std::size_t colon = out.find(':');
    if (colon != std::string::npos && out.find_first_of("=;") > colon) start = colon + 1;
    for (std::size_t pos = start; pos <= out.size();) {
        std::size_t p = pos;
        while (p < out.size() && (IsWSP(out[p]) || out[p] == '\r' || out[p] == '\n')) ++p;
        // Looks at the start of a tag, so a 'b' inside a value is not mistaken for the tag. The
        // '=' must follow after at most blanks and folding, which passes over bh=.
        if (p < out.size() && out[p] == 'b') {
            std::size_t q = p + 1;
            while (q < out.size() && (IsWSP(out[q]) || out[q] == '\r' || out[q] == '\n')) ++q;
            if (q < out.size() && out[q] == '=') {
                std::size_t end = out.find(';', q + 1);
                if (end == std::string::npos) end = out.size();
                out.erase(q + 1, end - q - 1);
                break;
            }
        }
        const std::size_t semi = out.find(';', pos);
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    return TrimTrailingLineBreaks(out);
}

std::string TrimTrailingLineBreaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

std::string SignDKIM(std::string_view fileName, std::string_view selector, std::string_view domain,
                     std::string_view privateKey, TDomainKeys_HashMethod hashMethod,
                     TCanonMethod canon, std::int32_t bodyLimit, std::string_view headerList,
                     bool dotStuffed, bool version1) {
    return SignDKIMAt(fileName, selector, domain, privateKey, hashMethod, canon, bodyLimit,
                      headerList, dotStuffed, version1, std::int64_t(std::time(nullptr)));
}

// Signs the message as of the time now and adds the field to the file. The file is rewritten in
// the last step, after signing has succeeded; every way of not getting there returns an empty
// name.
std::string SignDKIMAt(std::string_view fileName, std::string_view selector,
                       std::string_view domain, std::string_view privateKey,
                       TDomainKeys_HashMethod hashMethod, TCanonMethod canon,
                       std::int32_t bodyLimit, std::string_view headerList, bool dotStuffed,
                       bool version1, std::int64_t now) {
    if (privateKey.empty()) return std::string();
    TRSAKey key;
    if (!ReadRSAPrivateKey(privateKey, key, true, true)) return std::string();
    TStoredMessage message;
    if (!LoadStoredMessage(fileName, dotStuffed, message)) {
        ClearRSAKey(key);
        return std::string();
    }
    if (headerList.empty()) headerList = kDKIMDefaultHeaderList;
    std::string names;
    const std::string headerText = CanonicalizeHeaders(message, canon, headerList, &names);
    // CanonicalizeHeaders puts a ':' before each name, so ":from:to" becomes "from:to".
    if (!names.empty()) names.erase(0, 1);

    TDKIMDigest digest(hashMethod);
    std::string bodyText;
    TBodySink sink(version1 ? &digest : nullptr, version1 ? nullptr : &bodyText,
                   bodyLimit < 0 ? -1 : bodyLimit);
    CanonicalizeBody(message, canon, sink);

    const std::string_view canonName = CanonMethodName(canon);
    std::string tags = "a=" + std::string(DKIMAlgorithmName(hashMethod)) +
                       "; t=" + std::to_string(now) +
                       "; x=" + std::to_string(now + kDKIMSignatureLifetime) +
                       "; s=" + std::string(selector) + "; d=" + std::string(domain) +
                       "; c=" + std::string(canonName) + "/" + std::string(canonName) + "; ";
    tags += version1 ? "v=1; bh=" + Base64Encode(digest.Final()) + "; " : std::string("q=dns; ");
    if (bodyLimit >= 0) tags += "l=" + std::to_string(bodyLimit) + "; ";
    // The b= tag stands last and is empty while the data is signed, so the finished signature can
    // simply be appended to tags. The fold before it is part of the signed text under the simple
    // method.
    tags += "h=" + names + ";\r\n   b=";

    // The name, the blank after the colon and the folding must equal what AddHeaderToMessageFile
    // is given below. Under the simple method a single differing blank would make the signature
    // invalid.
    const std::string signatureField = TrimTrailingLineBreaks(
        CanonicalHeaderField(canon, "DKIM-Signature: " + tags + std::string(kCRLF)));
    std::string data;
    if (version1)
        data = headerText.substr(0, headerText.size() - 2) + signatureField;
    else
        data = headerText + bodyText + std::string(kCRLF) + signatureField;
    const std::string b = SignWithKey(data, key, hashMethod);
    ClearRSAKey(key);
    if (b.empty()) return std::string();

    std::string newName;
    if (!AddHeaderToMessageFile(fileName, "DKIM-Signature: ", tags + b, {}, true, newName))
        return std::string();
    return newName;
}

std::int32_t VerifyDKIM(std::string_view fileName, std::string_view signatureValue, bool dotStuffed,
                        std::string_view signatureHeader) {
    return VerifyDKIMAt(fileName, signatureValue, dotStuffed, signatureHeader,
                        std::int64_t(std::time(nullptr)));
}

std::int32_t VerifyDKIMAt(std::string_view fileName, std::string_view signatureValue,
                          bool dotStuffed, std::string_view signatureHeader, std::int64_t now) {
    TStoredMessage message;
    // A file that cannot be loaded is judged as a message without fields, so the tags are still
    // examined; well-formed ones then end in dkimNoSender when a signature header was passed in.
    if (!LoadStoredMessage(fileName, dotStuffed, message)) message = TStoredMessage();
    return VerifyStored(message, signatureValue, signatureHeader, now);
}

std::int32_t VerifyMessageDKIM(std::string_view fileName, bool dotStuffed) {
    return VerifyMessageDKIMAt(fileName, dotStuffed, std::int64_t(std::time(nullptr)));
}

// Tries the signatures from the top of the header down, and one that passes settles the matter.
// Otherwise the code of the topmost signature is returned. The cap kDKIMMaxSignatures bounds the
// DNS queries and RSA work that one message can cause.
std::int32_t VerifyMessageDKIMAt(std::string_view fileName, bool dotStuffed, std::int64_t now) {
    TStoredMessage message;
    if (!LoadStoredMessage(fileName, dotStuffed, message)) return dkimUnsigned;
    std::int32_t first = dkimUnsigned;
    std::int32_t tried = 0;
    for (const THeaderField& f : message.Fields) {
        if (f.Name != "dkim-signature") continue;
        // The field's own text is passed along; without it VerifyStored would take the first
        // DKIM-Signature field of the message for each of them.
        const std::int32_t code =
            VerifyStored(message, FieldValue(f), RemoveSignatureValue(f.Raw), now);
        if (code == dkimPass) return dkimPass;
        if (tried == 0) first = code;
        if (++tried >= kDKIMMaxSignatures) break;
    }
    return first;
}

std::string MakeDKIMKeyRecord(std::string_view privateKey) {
    TRSAKey key;
    if (!ReadRSAPrivateKey(privateKey, key, true, true)) return std::string();
    // The PEM text of the public half without its marker lines and breaks.
    const std::string pem = WriteRSAPublicKey(key, {}, true);
    std::string body;
    for (std::size_t pos = 0; pos < pem.size();) {
        std::size_t end = pem.find('\n', pos);
        if (end == std::string::npos) end = pem.size();
        std::string_view line(pem.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The base64 lines are joined without breaks, as p= is to be one unbroken value.
        if (line.substr(0, 5) != "-----") body += line;
        pos = end + 1;
    }
    // KeyBits has to be read before ClearRSAKey. The n= tag is a note for people that VerifyStored
    // does not look at.
    const std::string record = "v=DKIM1; k=rsa; n=" + std::to_string(key.KeyBits) + "; p=" + body;
    ClearRSAKey(key);
    return body.empty() ? std::string() : record;
}

}  // namespace corvane
