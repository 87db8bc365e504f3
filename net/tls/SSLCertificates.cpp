#include "net/tls/SSLCertificates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/CivilDays.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

const TOpenSSLEntryPoints& T() {
    return SSLEntryPoints();
}

int NoPassword(char*, int, int, void*) {
    return 0;
}

// The bytes held by a memory stream.
std::string StreamText(BIO* bio) {
    char* data = nullptr;
    const long n = T().BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    if (n <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(n));
}

// Overwrites a text that held a secret before it is released.
void Cleanse(std::string& s) {
    if (!s.empty() && T().OPENSSL_cleanse != nullptr) T().OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

std::string NameText(X509_NAME* name) {
    if (name == nullptr) return {};
    char buf[255];
    buf[0] = '\0';
    if (T().X509_NAME_oneline(name, buf, sizeof buf) == nullptr) return {};
    return Trim(buf);
}

std::string NamePart(X509_NAME* name, int nid) {
    if (name == nullptr) return {};
    char buf[255];
    const int n = T().X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
    if (n < 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::int32_t NameHash(X509_NAME* name) {
    if (name == nullptr) return 0;
    int ok = 0;
    const unsigned long h = T().X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    return ok ? static_cast<std::int32_t>(static_cast<std::uint32_t>(h)) : 0;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int Number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

EVP_PKEY* NewRSAKey(std::int32_t bits) {
    EVP_PKEY_CTX* ctx = T().EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    if (T().EVP_PKEY_keygen_init(ctx) <= 0 ||
        T().EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 || T().EVP_PKEY_keygen(ctx, &key) <= 0)
        key = nullptr;
    T().EVP_PKEY_CTX_free(ctx);
    return key;
}

// Writes a PEM block through Write into a new memory stream and returns it.
template <class Write>
std::string PemText(Write write, bool secret) {
    BIO* bio = T().BIO_new(secret ? T().BIO_s_secmem() : T().BIO_s_mem());
    if (bio == nullptr) return {};
    std::string text;
    if (write(bio) > 0) text = StreamText(bio);
    T().BIO_free(bio);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

X509* ReadCertificate(std::string_view source, bool isData, BIO** stream) {
    try {
        if (!LoadSSLLibraries()) return nullptr;
        BIO* bio = stream != nullptr ? *stream : nullptr;
        if (bio == nullptr) {
            if (isData) {
                if (source.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
                bio = T().BIO_new(T().BIO_s_mem());
                if (bio == nullptr) return nullptr;
                // An emptied stream reads as the end, not as "try again".
                T().BIO_ctrl(bio, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
                if (!source.empty() &&
                    T().BIO_write(bio, source.data(), static_cast<int>(source.size())) <= 0) {
                    T().BIO_free(bio);
                    return nullptr;
                }
            } else {
                const std::string name(source);
                if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
                bio = T().BIO_new_file(name.c_str(), "r");
                if (bio == nullptr) {
                    T().ERR_clear_error();
                    return nullptr;
                }
            }
        }
        X509* cert = T().PEM_read_bio_X509(bio, nullptr, &NoPassword, nullptr);
        if (stream != nullptr)
            *stream = bio;
        else
            T().BIO_free(bio);
        T().ERR_clear_error();
        return cert;
    } catch (...) {
        return nullptr;
    }
}

void CloseCertificateStream(BIO*& stream) {
    if (stream != nullptr && T().BIO_free != nullptr) T().BIO_free(stream);
    stream = nullptr;
}

TCertInfoArray GetCertInfoArray(std::string_view source, bool useIssuer, bool isData) {
    TCertInfoArray result;
    if (!LoadSSLLibraries()) return result;
    BIO* stream = nullptr;
    for (;;) {
        X509* cert = ReadCertificate(source, isData, &stream);
        if (cert == nullptr) break;
        TCertInfo info{};
        CertificateToInfo(cert, info, useIssuer);
        T().X509_free(cert);
        result.push_back(info);
    }
    CloseCertificateStream(stream);
    return result;
}

bool GetCertInfo(std::string_view source, TCertInfo& info, bool useIssuer, bool isData) {
    info = TCertInfo{};
    X509* cert = ReadCertificate(source, isData, nullptr);
    if (cert == nullptr) return false;
    CertificateToInfo(cert, info, useIssuer);
    T().X509_free(cert);
    return true;
}

void CertificateToInfo(X509* certificate, TCertInfo& info, bool useIssuer) {
    if (certificate == nullptr || !LoadSSLLibraries()) return;
    X509_NAME* subject = T().X509_get_subject_name(certificate);
    X509_NAME* issuer = T().X509_get_issuer_name(certificate);
    info.Subject = NameText(subject);
    info.Issuer = NameText(issuer);
    X509_NAME* chosen = useIssuer ? issuer : subject;
    info.CommonName = NamePart(chosen, NID_commonName);
    info.Country = NamePart(chosen, NID_countryName);
    info.Organization = NamePart(chosen, NID_organizationName);
    info.OrganizationalUnit = NamePart(chosen, NID_organizationalUnitName);
    info.IssuerHash = NameHash(issuer);
    info.SubjectHash = NameHash(subject);
    info.Fingerprint = CertificateFingerprint(certificate);
    info.ValidFrom = GetCertificateNotBefore(certificate);
    info.ValidUntil = GetCertificateNotAfter(certificate);
    info.KeyBits = 0;
    if (EVP_PKEY* key = T().X509_get_pubkey(certificate)) {
        info.KeyBits = T().EVP_PKEY_get_bits(key);
        T().EVP_PKEY_free(key);
    }
    T().ERR_clear_error();
}

namespace {

// The digest of Certificate under Md as upper-case hex pairs joined by ':'.
std::string CertificateDigestText(X509* certificate, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = EVP_MAX_MD_SIZE;
    if (md == nullptr || T().X509_digest(certificate, md, digest, &n) != 1) {
        T().ERR_clear_error();
        return {};
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace

std::string CertificateFingerprint(X509* certificate) {
    if (certificate == nullptr || !LoadSSLLibraries()) return {};
    return CertificateDigestText(certificate, T().EVP_md5());
}

std::string CertificateSHA256(X509* certificate) {
    if (certificate == nullptr || !LoadSSLLibraries()) return {};
    return CertificateDigestText(certificate, T().EVP_sha256());
}

// ---------------------------------------------------------------------------
// Times

std::int32_t ASN1TimeTextToUnix(std::string_view text, bool generalized) {
    const std::size_t yearDigits = generalized ? 4 : 2;
    const std::size_t digits = yearDigits + 10;
    if (text.size() < digits || !AllDigits(text.substr(0, digits))) return 0;
    int year = Number(text.substr(0, yearDigits));
    if (!generalized) year += year >= 50 ? 1900 : 2000;
    const int month = Number(text.substr(yearDigits, 2));
    const int day = Number(text.substr(yearDigits + 2, 2));
    const int hour = Number(text.substr(yearDigits + 4, 2));
    const int minute = Number(text.substr(yearDigits + 6, 2));
    const int second = Number(text.substr(yearDigits + 8, 2));
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return 0;
    const std::int64_t seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(seconds);
}

std::int32_t ASN1TimeToUnix(const ASN1_TIME* time) {
    if (time == nullptr || !LoadSSLLibraries()) return 0;
    const unsigned char* data = T().ASN1_STRING_get0_data(time);
    const int length = T().ASN1_STRING_length(time);
    if (data == nullptr || length <= 0) return 0;
    const bool generalized = T().ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME;
    return ASN1TimeTextToUnix(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)),
        generalized);
}

std::int32_t GetCertificateNotBefore(X509* certificate) {
    if (certificate == nullptr || !LoadSSLLibraries()) return 0;
    return ASN1TimeToUnix(T().X509_get0_notBefore(certificate));
}

std::int32_t GetCertificateNotAfter(X509* certificate) {
    if (certificate == nullptr || !LoadSSLLibraries()) return 0;
    return ASN1TimeToUnix(T().X509_get0_notAfter(certificate));
}

// ---------------------------------------------------------------------------
// Writing

bool WritePrivateFile(std::string_view fileName, std::string_view data) {
    const std::string target(fileName);
    if (target.empty() || target.find('\0') != std::string::npos) return false;
    const std::size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string temp = target + ".tmp" + IntToStr(SecureRandomBelow(0x7FFFFFFF));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && !folder.empty() && ForceDirectories(folder))
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool WriteCertificateFile(X509* certificate, std::string_view fileName) {
    if (certificate == nullptr || !LoadSSLLibraries()) return false;
    const std::string pem =
        PemText([&](BIO* bio) { return T().PEM_write_bio_X509(bio, certificate); }, false);
    T().ERR_clear_error();
    return !pem.empty() && WritePrivateFile(fileName, pem);
}

// ---------------------------------------------------------------------------
// Names

std::string FormatDistinguishedName(std::string_view oneLine) {
    std::string text = StrReplace(oneLine, "/", "\r\n", ReplaceAll);
    text = Trim(text);
    return StrReplace(text, "\r\n", ", ", ReplaceAll);
}

std::string CertificateNameText(X509_NAME* name) {
    if (name == nullptr || !LoadSSLLibraries()) return {};
    return NameText(name);
}

bool MatchCertificateName(X509_NAME* name, std::string_view mask) {
    if (name == nullptr || !LoadSSLLibraries()) return false;
    return MatchWildcard(NameText(name), mask);
}

// ---------------------------------------------------------------------------
// Self-signed certificates and requests

bool CreateSelfSignedCertificate(std::string_view outputFiles, std::int32_t keyBits,
                                 std::int32_t days, std::string_view c, std::string_view st,
                                 std::string_view l, std::string_view o, std::string_view ou,
                                 std::string_view cn, std::string_view emailAddress,
                                 bool makeRequest) {
    try {
        if (!LoadSSLLibraries()) return false;
        EVP_PKEY* key = NewRSAKey(keyBits);
        X509* cert = key != nullptr ? T().X509_new() : nullptr;
        std::string keyPem;
        std::string certPem;
        bool built = cert != nullptr;
        if (built) {
            // A positive serial: RFC 5280 forbids zero and negative ones.
            const long serial = static_cast<long>(SecureRandomBelow(4294967295u)) + 1;
            built = T().ASN1_INTEGER_set(T().X509_get_serialNumber(cert), serial) == 1 &&
                    T().X509_gmtime_adj(T().X509_getm_notBefore(cert), 0) != nullptr &&
                    T().X509_gmtime_adj(T().X509_getm_notAfter(cert),
                                        static_cast<long>(days) * 86400L) != nullptr &&
                    T().X509_set_pubkey(cert, key) == 1;
        }
        if (built) {
            X509_NAME* name = T().X509_get_subject_name(cert);
            const std::pair<const char*, std::string_view> parts[] = {
                {"C", c},
                {"ST", st},
                {"L", l},
                {"O", o},
                {"OU", ou},
                {"CN", cn},
                {"emailAddress", emailAddress},
            };
            for (const auto& [field, value] : parts) {
                if (value.empty()) continue;
                const std::string text(value);
                T().X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(text.c_str()),
                                               -1, -1, 0);
            }
            built = T().X509_set_issuer_name(cert, name) == 1 &&
                    T().X509_sign(cert, key, T().EVP_sha256()) > 0;
        }
        if (built) {
            if (makeRequest) {
                X509_REQ* req = T().X509_to_X509_REQ(cert, key, T().EVP_sha256());
                if (req != nullptr) {
                    certPem = PemText(
                        [&](BIO* bio) { return T().PEM_write_bio_X509_REQ(bio, req); }, false);
                    T().X509_REQ_free(req);
                }
            } else {
                certPem =
                    PemText([&](BIO* bio) { return T().PEM_write_bio_X509(bio, cert); }, false);
            }
            keyPem = PemText(
                [&](BIO* bio) {
                    return T().PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr,
                                                        nullptr);
                },
                true);
        }
        if (cert != nullptr) T().X509_free(cert);
        if (key != nullptr) T().EVP_PKEY_free(key);
        T().ERR_clear_error();

        bool ok = !keyPem.empty() && !certPem.empty();
        if (ok) {
            const std::string files(outputFiles);
            const std::size_t sep = files.find(';');
            if (sep != std::string::npos && !Trim(files.substr(sep + 1)).empty()) {
                const bool keySaved = WritePrivateFile(Trim(files.substr(0, sep)), keyPem);
                const bool certSaved = WritePrivateFile(Trim(files.substr(sep + 1)), certPem);
                ok = keySaved && certSaved;
            } else {
                std::string both = keyPem + certPem;
                ok = WritePrivateFile(Trim(files.substr(0, sep)), both);
                Cleanse(both);
            }
        }
        Cleanse(keyPem);
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace corvane
