#include "crypto/bignum/RSAKey.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "crypto/bignum/DerCodec.h"
#include "crypto/bignum/RSA.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kPrivateLabel = "RSA PRIVATE KEY";
constexpr std::string_view kPublicLabel = "PUBLIC KEY";
constexpr std::string_view kRSAEncryptionOID = "1.2.840.113549.1.1.1";
// The label of a PKCS#8 PrivateKeyInfo, as OpenSSL 3 writes new keys.
constexpr std::string_view kPKCS8Label = "PRIVATE KEY";

std::string Marker(std::string_view word, std::string_view label) {
    return std::string(word) + " " + std::string(label);
}

// The key text: Source itself, or the content of the file it names.
std::string SourceText(std::string_view source, bool isText) {
    return isText ? std::string(source) : LoadFileToString(source, false, false, false);
}

// The DER octets of a PEM body, or of the whole text when it has no marker
// lines and bare bodies are allowed.
std::string DecodePEM(std::string_view source, bool isText, bool allowBare,
                      std::string_view label) {
    std::string text = SourceText(source, isText);
    if (text.empty()) return std::string();
    std::string body = ExtractPEMBody(text, Marker("BEGIN", label), Marker("END", label));
    if (!body.empty() || !allowBare) text = std::move(body);
    if (text.empty()) return std::string();
    StrReplaceInPlace(text, "\n", "", true, true);
    StrReplaceInPlace(text, "\r", "", true, true);
    return Base64Decode(text, false);
}

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo (version, algorithm
// identifier, octet string); DER that is no PrivateKeyInfo comes back
// unchanged, and one of another algorithm gives ''.
std::string UnwrapPKCS8(const std::string& der) {
    std::int32_t pos = 1, itemType = 0;
    DerReadItem(pos, der, itemType);  // the outer sequence, entered
    if (itemType != asnSequence) return der;
    DerReadItem(pos, der, itemType);  // version
    if (itemType != asnInteger) return der;
    const std::int32_t algorithmPos = pos;
    DerReadItem(pos, der, itemType);  // PKCS#1 has the modulus INTEGER here
    if (itemType != asnSequence || pos == algorithmPos) return der;
    const std::string oid = DerReadItem(pos, der, itemType);
    if (itemType != asnObjectId || oid != kRSAEncryptionOID) return std::string();
    // The algorithm's parameters (NULL, or left out), then the key.
    std::string inner = DerReadItem(pos, der, itemType);
    if (itemType == asnNull) inner = DerReadItem(pos, der, itemType);
    return itemType == asnOctetString ? inner : std::string();
}

// The modulus INTEGER's content length gives KeyBits.
std::int32_t KeyBitsOf(std::size_t modulusOctets) {
    return std::int32_t((modulusOctets / 8) * 64);
}

// Reads one INTEGER's content into R when it has any.
std::size_t ReadIntegerInto(std::int32_t& pos, std::string_view der, TFGInt& r) {
    std::int32_t itemType = 0;
    std::string content = ReadASNRawItem(pos, der, itemType);
    if (!content.empty()) BytesToBigNum(content, r);
    return content.size();
}

// A non-zero exponent no longer than the modulus N (the RSA operations
// refuse longer ones).
bool ExponentUsable(const TFGInt& e, const TFGInt& n) {
    return BigNumHasDigits(e) && !BigNumIsZero(e) && BigNumBitLength(e) <= BigNumBitLength(n);
}

// The content of an INTEGER holding A: the magnitude, with a 0x00 in front
// when its top bit is set (or always, with forceZero); an empty record
// counts as zero.
std::string IntegerContent(const TFGInt& a, bool forceZero) {
    std::string bytes(1, '\0');
    if (BigNumHasDigits(a)) BigNumToBytes(a, bytes);
    if (forceZero || (static_cast<unsigned char>(bytes[0]) & 0x80u))
        bytes.insert(bytes.begin(), '\0');
    return bytes;
}

std::string Integer(const TFGInt& a, bool forceZero = false) {
    return DerEncodeItem(asnInteger, IntegerContent(a, forceZero));
}

std::string Frame(std::string_view der, std::string_view label) {
    std::string body = ChunkString(Base64Encode(der), "", "\r\n", 72);
    if (body.size() >= 2) body.resize(body.size() - 2);
    return "-----" + Marker("BEGIN", label) + "-----\r\n" + body + "\r\n-----" +
           Marker("END", label) + "-----\r\n";
}

// Replaces FileName with Text through a temporary file of mode 0600 in the
// same folder, so the key is never readable by others, not even for a
// moment, and readers never see half a file.
bool SavePrivateFile(const std::string& text, const std::string& fileName) {
    if (fileName.empty()) return false;
    const std::size_t slash = fileName.find_last_of('/');
    if (slash != std::string::npos && slash > 0) ForceDirectories(fileName.substr(0, slash + 1));
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::string suffix;
        try {
            std::string raw = SecureRandomBytes(6);
            for (char c : raw) suffix += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
        } catch (const ESecureRandomError&) {
            suffix = std::to_string(::getpid()) + "-" + std::to_string(attempt);
        }
        tmp = fileName + ".tmp" + suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), fileName.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

void ClearRSAKey(TRSAKey& key) {
    for (TFGInt* n : {&key.Modulus, &key.PublicExponent, &key.PrivateExponent, &key.Prime1,
                      &key.Prime2, &key.Exponent1, &key.Exponent2, &key.Coefficient}) {
        FreeBigNum(*n);
        n->Sign = TFGInt::negative;
    }
    key.KeyBits = 0;
}

std::string ExtractPEMBody(std::string_view text, std::string_view beginMarker,
                           std::string_view endMarker) {
    if (beginMarker.empty() || endMarker.empty()) return std::string();
    const std::size_t b = text.find(beginMarker);
    if (b == std::string_view::npos) return std::string();
    const std::size_t s = text.find('\n', b);
    std::size_t e = text.find(endMarker);
    if (s == std::string_view::npos || e == std::string_view::npos) return std::string();
    while (e > 0 && text[e] != '\n') --e;
    if (e <= s) return std::string();
    return Trim(text.substr(s, e - s + 1));
}

std::string ReadASNRawItem(std::int32_t& pos, std::string_view der, std::int32_t& itemType) {
    const std::int32_t p0 = pos;
    DerReadItem(pos, der, itemType);
    if (pos == p0) return std::string();
    std::int32_t p = p0 + 1;
    const std::int32_t length = DerDecodeLength(p, der);
    if (length < 0) return std::string();
    return std::string(der.substr(std::size_t(p) - 1, std::size_t(length)));
}

std::string ExtractPublicKeyBits(std::string_view der) {
    std::int32_t pos = 1, itemType = 0;
    DerReadItem(pos, der, itemType);  // SubjectPublicKeyInfo, entered
    DerReadItem(pos, der, itemType);  // AlgorithmIdentifier, entered
    DerReadItem(pos, der, itemType);  // the algorithm's object identifier
    DerReadItem(pos, der, itemType);  // its parameters
    std::string bits = DerReadItem(pos, der, itemType);
    if (!bits.empty()) bits.erase(bits.begin());  // the count of unused bits
    return bits;
}

bool ReadRSAPrivateKey(std::string_view source, TRSAKey& key, bool isText, bool allowBare) {
    ClearRSAKey(key);
    std::string der;
    const std::string text = SourceText(source, isText);
    if (text.find(Marker("-----BEGIN", kPKCS8Label)) != std::string::npos)
        der = DecodePEM(text, true, false, kPKCS8Label);
    else
        der = DecodePEM(text, true, allowBare, kPrivateLabel);
    der = UnwrapPKCS8(der);
    if (der.empty()) return false;
    std::int32_t pos = 1, itemType = 0;
    DerReadItem(pos, der, itemType);  // RSAPrivateKey, entered
    DerReadItem(pos, der, itemType);  // version, not checked
    const std::size_t modulusOctets = ReadIntegerInto(pos, der, key.Modulus);
    key.KeyBits = KeyBitsOf(modulusOctets);
    for (TFGInt* n : {&key.PublicExponent, &key.PrivateExponent, &key.Prime1, &key.Prime2,
                      &key.Exponent1, &key.Exponent2, &key.Coefficient})
        ReadIntegerInto(pos, der, *n);
    const bool usable =
        IsUsableRSAModulus(key.Modulus) && ExponentUsable(key.PublicExponent, key.Modulus) &&
        (!BigNumHasDigits(key.PrivateExponent) || ExponentUsable(key.PrivateExponent, key.Modulus));
    if (!usable) ClearRSAKey(key);
    return usable;
}

bool ReadRSAPublicKey(std::string_view source, TRSAKey& key, bool isText, bool allowBare) {
    ClearRSAKey(key);
    const std::string der = DecodePEM(source, isText, allowBare, kPublicLabel);
    if (der.empty()) return false;
    const std::string bits = ExtractPublicKeyBits(der);
    std::int32_t pos = 1, itemType = 0;
    DerReadItem(pos, bits, itemType);  // RSAPublicKey, entered
    const std::size_t modulusOctets = ReadIntegerInto(pos, bits, key.Modulus);
    key.KeyBits = KeyBitsOf(modulusOctets);
    ReadIntegerInto(pos, bits, key.PublicExponent);
    const bool usable =
        IsUsableRSAModulus(key.Modulus) && ExponentUsable(key.PublicExponent, key.Modulus);
    if (!usable) ClearRSAKey(key);
    return usable;
}

std::string WriteRSAPrivateKey(const TRSAKey& key, std::string_view fileName, bool returnOnly) {
    std::string content = DerEncodeItem(asnInteger, std::string(1, '\0'));
    for (const TFGInt* n : {&key.Modulus, &key.PublicExponent, &key.PrivateExponent, &key.Prime1,
                            &key.Prime2, &key.Exponent1, &key.Exponent2, &key.Coefficient})
        content += Integer(*n);
    const std::string text = Frame(DerEncodeItem(asnSequence, content), kPrivateLabel);
    if (!returnOnly) SavePrivateFile(text, std::string(fileName));
    return text;
}

std::string WriteRSAPublicKey(const TRSAKey& key, std::string_view fileName, bool returnOnly) {
    const std::string rsaPublicKey =
        DerEncodeItem(asnSequence, Integer(key.Modulus, true) + Integer(key.PublicExponent));
    const std::string algorithm =
        DerEncodeItem(asnSequence, DerEncodeItem(asnObjectId, DerEncodeOID(kRSAEncryptionOID)) +
                                       DerEncodeItem(asnNull, std::string()));
    const std::string spki = DerEncodeItem(
        asnSequence, algorithm + DerEncodeItem(asnBitString, std::string(1, '\0') + rsaPublicKey));
    const std::string text = Frame(spki, kPublicLabel);
    if (!returnOnly) {
        try {
            SaveStringToFile(text, fileName, false, false, false);
        } catch (const Exception&) {
            // A failed write is not reported; the text is still returned.
        }
    }
    return text;
}

bool GenerateRSAKey(TRSAKey& key, std::int32_t bits) {
    ClearRSAKey(key);
    // 16 bits would need primes below 256, which the search (it skips the
    // primes of its trial-division table) never yields.
    if (bits < 32 || bits % 16 != 0 || bits > std::int32_t(kMaxRSAModulusBits)) return false;
    const std::size_t primeBytes = std::size_t(bits / 8 / 2);
    try {
        // Each byte uniform in 0 .. 254; the first then becomes 0xFF so the
        // product of two such primes has exactly 16 * primeBytes bits.
        auto randomPrime = [primeBytes](TFGInt& p) {
            std::string bytes;
            while (bytes.size() < primeBytes) {
                for (char c : SecureRandomBytes(primeBytes - bytes.size()))
                    if (static_cast<unsigned char>(c) != 0xFF) bytes += c;
            }
            bytes[0] = char(0xFF);
            BytesToBigNum(bytes, p);
            NextPrimeBigNum(p);
        };
        for (;;) {
            ClearRSAKey(key);
            randomPrime(key.Prime1);
            randomPrime(key.Prime2);
            if (CompareBigNum(key.Prime1, key.Prime2) == Eq) continue;
            MulBigNum(key.Prime1, key.Prime2, key.Modulus);
            if (BigNumBitLength(key.Modulus) == std::uint32_t(bits)) break;
        }
        key.Prime1.Digits[1] -= 1;  // p - 1 and q - 1: both primes are odd
        key.Prime2.Digits[1] -= 1;
        TFGInt phi, g;
        MulBigNum(key.Prime1, key.Prime2, phi);
        DecStrToBigNum("65537", key.PublicExponent);
        const TFGInt two = BigNumFromInt(2);
        for (;;) {
            GCDBigNum(phi, key.PublicExponent, g);
            if (g.Digits[0] == 1 && g.Digits[1] == 1) break;
            AddBigNum(key.PublicExponent, two, key.PublicExponent);
        }
        ModInverseBigNum(key.PublicExponent, phi, key.PrivateExponent);
        ModInverseBigNum(key.PublicExponent, key.Prime1, key.Exponent1);
        ModInverseBigNum(key.PublicExponent, key.Prime2, key.Exponent2);
        key.Prime1.Digits[1] += 1;
        key.Prime2.Digits[1] += 1;
        ModInverseBigNum(key.Prime2, key.Prime1, key.Coefficient);
        return true;
    } catch (const Exception&) {
        ClearRSAKey(key);
        return false;
    }
}

}  // namespace corvane
