// DKIM signatures of message files: signing a message with an RSA key
// (a DKIM-Signature field added on top of the header), verifying the
// signature a received message carries against the key its domain
// publishes in DNS, and the DNS record that publishes a key.
//
// Canonicalisation follows RFC 6376 section 3.4 exactly ("simple" and
// "relaxed" for header and body); the DomainKeys "nofws" form is known
// too. Signatures of version 1 (v=1, a separate body hash in bh=) are made
// and checked; the older layout without v= and bh=, which hashes header and
// body together, is still understood. The RSA step is EMSA-PKCS1-v1_5 with
// SHA-256 or SHA-1 and compares the whole expected block.
//
// Message files are read as stored: with DotStuffed, one leading '.' of
// every line is dropped before hashing (queue files hold the message as
// DATA carries it). Lines end at CR LF, LF or CR. Nothing here logs or
// raises; every call keeps its state to itself, so several threads may sign
// and verify at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/StringUnit.h"

namespace corvane {

enum TDomainKeys_HashMethod : std::uint8_t { dkhmSHA1, dkhmSHA256 };

// Canonicalisation methods; their names in c= are "relaxed", "simple" and
// "nofws".
enum TCanonMethod : std::uint8_t { cmRelaxed, cmSimple, cmNoFws };

// The header fields signed when the caller names none, in this order (the
// empty name between the two colons matches no field).
inline constexpr std::string_view kDKIMDefaultHeaderList =
    "From:Sender:Reply-To:Subject:Date:Message-ID:To:Cc:MIME-Version:Content-Type:"
    "Content-Transfer-Encoding:Content-ID:Content-Description::In-Reply-To:References";

// How long a signature made here stays valid (its x= tag): seven days.
inline constexpr std::int64_t kDKIMSignatureLifetime = 604800;

// The smallest RSA modulus whose signatures are accepted.
inline constexpr std::int32_t kDKIMMinVerifyKeyBits = 1024;

// Result codes of VerifyDKIM.
enum : std::int32_t {
    dkimPass = 0,            // the signature verifies
    dkimFail = 1,            // the signature, the body hash or a tag check fails
    dkimUnsigned = 2,        // no usable signature; counts as unsigned
    dkimNoSelector = 4,      // no s= or no d= tag
    dkimNoSender = 5,        // no single From address with a domain
    dkimDomainMismatch = 6,  // d= is neither the From domain nor a parent of it
    dkimNoKeyRecord = 7,     // no key record in DNS
    dkimNoKey = 8,           // the key record has no usable p= (revoked)
    dkimGranularity = 9,     // the key record's g= does not cover the sender
};

// The name of a canonicalisation method in c=.
std::string_view CanonMethodName(TCanonMethod method);
// The name of a signature algorithm in a=: "rsa-sha1" or "rsa-sha256".
std::string_view DKIMAlgorithmName(TDomainKeys_HashMethod hashMethod);

// Appends Line canonicalised by Method to Lines. A header field arrives as
// its raw lines (name as written, every physical line ending in CR LF), a
// body line with one CR LF appended; either comes out ending in one CR LF.
// Trailing empty body lines are dropped by CanonicalizeMessage, not here.
void CanonicalizeLine(TCanonMethod method, TStringBufferList& lines, std::string_view line,
                      bool isHeader);

// Canonicalises the message file FileName. HeaderText: the fields named in
// the ':'-separated HeaderList (empty: kDKIMDefaultHeaderList), each name
// taking the next instance from the bottom of the header (a name listed
// twice takes the last and then the last-but-one field), canonicalised by
// HeaderCanon, then one CR LF. BodyText: the body canonicalised by
// BodyCanon, cut to BodyLimit characters unless that is -1. SignedNames,
// when given, gets ':' + name for every listed name that found a field.
// Both texts are '' when the file cannot be read.
void CanonicalizeMessage(std::string_view fileName, TCanonMethod headerCanon,
                         TCanonMethod bodyCanon, std::string& headerText, std::string& bodyText,
                         std::int32_t bodyLimit, std::string_view headerList, bool dotStuffed,
                         std::string* signedNames);

// The base64 text of the SHA-1 (20 bytes) or SHA-256 (32 bytes) digest of
// Text.
std::string HashToBase64(std::string_view text, TDomainKeys_HashMethod hashMethod);

// The EMSA-PKCS1-v1_5 block for Digest and a modulus of KeyBytes octets,
// without its leading zero octet: 0x01, 0xFF padding, 0x00, the DER
// DigestInfo of the hash. '' when the key is too short to hold it with
// eight octets of padding.
std::string EncodeDigestInfo(std::string_view digest, std::int32_t keyBytes,
                             TDomainKeys_HashMethod hashMethod);

// The base64 RSA signature of Data under PrivateKey (PEM, PKCS#1 or PKCS#8,
// or the bare base64 of either), as many octets as the modulus. '' for an
// empty or unreadable key.
std::string SignData(std::string_view data, std::string_view privateKey,
                     TDomainKeys_HashMethod hashMethod);

// True when Signature (base64) is the signature of Data under PublicKey
// (PEM, or the bare base64 of the DER key as found in p=): the whole
// decrypted block must equal EncodeDigestInfo of the digest. False for an
// unreadable key, a key below kDKIMMinVerifyKeyBits bits, or a signature
// that is not exactly as long as the modulus or not below it.
bool VerifyData(std::string_view data, std::string_view publicKey, std::string_view signature,
                TDomainKeys_HashMethod hashMethod);

// The text of the first TXT record of Selector._domainkey.Domain (without
// the selector part when Selector is empty), its character-strings joined;
// '' when the lookup fails or finds no TXT record. Asked through the
// server's DNS settings, without the answer cache.
std::string LookupDKIMKeyRecord(std::string_view selector, std::string_view domain);

// Header with the value of its b= tag emptied (the tag name and the ';'
// after it kept), and trailing CR and LF removed. The tag is found as a
// tag of the list (at its start or after ';' and blanks), so "bh=" or a
// "b=" inside another tag's value is never taken for it.
std::string RemoveSignatureValue(std::string_view header);

// Text without its trailing CR and LF characters.
std::string TrimTrailingLineBreaks(std::string_view text);

// Signs the message file FileName for Domain with the key of Selector
// and returns the name of a new file (FileName with its extension once
// more) holding the message with the DKIM-Signature field on top; the file
// FileName stays. BodyLimit -1 signs the whole body, otherwise its first
// BodyLimit characters (tag l=); an empty HeaderList signs
// kDKIMDefaultHeaderList. With Version1 the signature carries v=1 and
// bh=, else the older q=dns layout. '' (nothing written) for an empty or
// unreadable key, or when the file cannot be read or written.
std::string SignDKIM(std::string_view fileName, std::string_view selector, std::string_view domain,
                     std::string_view privateKey, TDomainKeys_HashMethod hashMethod,
                     TCanonMethod canon, std::int32_t bodyLimit, std::string_view headerList,
                     bool dotStuffed, bool version1);
// SignDKIM at the moment Now (seconds since 1970, UTC), which gives t= and
// x=.
std::string SignDKIMAt(std::string_view fileName, std::string_view selector,
                       std::string_view domain, std::string_view privateKey,
                       TDomainKeys_HashMethod hashMethod, TCanonMethod canon,
                       std::int32_t bodyLimit, std::string_view headerList, bool dotStuffed,
                       bool version1, std::int64_t now);

// Verifies one DKIM signature of the message file FileName and returns a
// code of the enumeration above. SignatureValue is the field's value (the
// text after "DKIM-Signature:"); SignatureHeader the whole field as it
// stands in the message with its b= value emptied, or '' to take the first
// DKIM-Signature field of the file.
std::int32_t VerifyDKIM(std::string_view fileName, std::string_view signatureValue, bool dotStuffed,
                        std::string_view signatureHeader);
// VerifyDKIM at the moment Now (seconds since 1970, UTC), against which
// x= is judged.
std::int32_t VerifyDKIMAt(std::string_view fileName, std::string_view signatureValue,
                          bool dotStuffed, std::string_view signatureHeader, std::int64_t now);

// Verifies every DKIM-Signature field of the message file (the first
// kDKIMMaxSignatures of them): dkimPass when one of them verifies, else
// the code of the first; dkimUnsigned when the message has none.
inline constexpr std::int32_t kDKIMMaxSignatures = 8;
std::int32_t VerifyMessageDKIM(std::string_view fileName, bool dotStuffed);
// VerifyMessageDKIM at the moment Now (seconds since 1970, UTC).
std::int32_t VerifyMessageDKIMAt(std::string_view fileName, bool dotStuffed, std::int64_t now);

// The DNS TXT record text that publishes the public half of PrivateKey
// (PEM, PKCS#1 or PKCS#8, or the bare base64 of either):
// "v=DKIM1; k=rsa; n=<bits>; p=<base64 of the DER public key>". '' when
// the key is empty or cannot be read.
std::string MakeDKIMKeyRecord(std::string_view privateKey);

}  // namespace corvane
