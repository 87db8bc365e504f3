// RSA keys: the key record, PEM texts (RSA PRIVATE KEY in the two-prime
// form of PKCS#1, also read from a PKCS#8 PRIVATE KEY; PUBLIC KEY as an
// X.509 subject public key info) read and written, and the generation of
// new key pairs from the secure random source.
//
// Written texts are a BEGIN line, the base64 body in lines of 72 characters
// and an END line, each line followed by CR LF. Keys read from outside are
// checked: a modulus that is even, below 3 or above kMaxRSAModulusBits
// bits, or an exponent that is zero or longer than the modulus makes the
// reader fail with a cleared key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bignum/BigNum.h"

namespace corvane {

struct TRSAKey {
    TFGInt Modulus;          // n = Prime1 * Prime2
    TFGInt PublicExponent;   // e
    TFGInt PrivateExponent;  // d = e^-1 mod (Prime1 - 1)(Prime2 - 1)
    TFGInt Prime1;           // p
    TFGInt Prime2;           // q
    TFGInt Exponent1;        // d mod (p - 1)
    TFGInt Exponent2;        // d mod (q - 1)
    TFGInt Coefficient;      // q^-1 mod p
    // (content octets of the modulus INTEGER div 8) * 64, as the readers set
    // it: 1024 for a 1024-bit modulus with or without a leading zero octet.
    // 0 after ClearRSAKey and GenerateRSAKey.
    std::int32_t KeyBits = 0;
};

// Reads an RSA PRIVATE KEY text: Source itself when IsText, else the content
// of the file named Source. A PRIVATE KEY text (PKCS#8, as OpenSSL 3 and
// opendkim-genkey write keys) holding an RSA key is read too. With AllowBare
// a text without the marker lines is taken whole as the base64 body (of
// either form). True when a usable key was read; false
// (with the key cleared) for a missing file, an empty text, missing markers,
// bad content or a key that fails the checks.
bool ReadRSAPrivateKey(std::string_view source, TRSAKey& key, bool isText, bool allowBare);
// Reads a PUBLIC KEY text the same way; only Modulus, PublicExponent and
// KeyBits are set.
bool ReadRSAPublicKey(std::string_view source, TRSAKey& key, bool isText, bool allowBare);

// The PEM text of the private key. Unless ReturnOnly, the text is also
// written to FileName (missing folders are created), replacing the file
// atomically with one of mode 0600; a failed write is not reported.
std::string WriteRSAPrivateKey(const TRSAKey& key, std::string_view fileName, bool returnOnly);
// The PEM text of the public half; unless ReturnOnly also written to
// FileName.
std::string WriteRSAPublicKey(const TRSAKey& key, std::string_view fileName, bool returnOnly);

// Releases the eight numbers; every sign becomes negative and KeyBits 0.
void ClearRSAKey(TRSAKey& key);

// A new key pair of Bits bits with public exponent 65537 (or the next odd
// value coprime to (p - 1)(q - 1)); primes from the secure random source.
// False, with the key cleared, when Bits is not a multiple of 16 from 32 to
// kMaxRSAModulusBits, or the random source fails.
bool GenerateRSAKey(TRSAKey& key, std::int32_t bits);

// The text between the BEGIN and END lines, trimmed; BeginMarker and
// EndMarker are those lines without their hyphens ("BEGIN PUBLIC KEY").
// '' when either marker is missing.
std::string ExtractPEMBody(std::string_view text, std::string_view beginMarker,
                           std::string_view endMarker);

// The content octets of the item at Pos (1-based), its tag in ItemType; Pos
// moves as DerReadItem moves it (into a sequence, past anything else). ''
// when Pos is outside the data.
std::string ReadASNRawItem(std::int32_t& pos, std::string_view der, std::int32_t& itemType);

// The key bits of a SubjectPublicKeyInfo without the unused-bits octet.
std::string ExtractPublicKeyBits(std::string_view der);

}  // namespace corvane
