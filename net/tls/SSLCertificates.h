// Certificates as data: reading PEM certificates from files or text, their
// details for the administration interface, fingerprints, validity times,
// and the creation of a self-signed server certificate (or a certificate
// request) with a new RSA key.
//
// Every routine loads the OpenSSL binding first (or relies on a caller that
// holds a certificate having done so); without usable libraries each gives
// its empty result (nullptr, an empty array, false, a zeroed record) and
// logs nothing of its own. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls/OpenSSLBinding.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/TObject.h"

namespace corvane {

#pragma pack(push, 1)
// The details of one certificate. The name parts (organisation, unit,
// country, common name) come from the subject name, or from the issuer name
// when the caller asks for issuer details. Times are seconds since
// 1970-01-01 UTC.
struct TCertInfo {
    ShortString<255> Subject;  // one-line form, e.g. /C=DE/O=Example/CN=host
    ShortString<255> Issuer;
    ShortString<255> Organization;        // organizationName
    ShortString<255> OrganizationalUnit;  // organizationalUnitName
    ShortString<255> Country;             // countryName
    ShortString<255> CommonName;          // commonName
    std::int32_t IssuerHash;              // X509_NAME_hash of the issuer name
    std::int32_t SubjectHash;             // X509_NAME_hash of the subject name
    ShortString<255> Fingerprint;         // MD5, as CertificateFingerprint
    std::int32_t KeyBits;                 // size of the public key
    std::int32_t ValidUntil;
    std::int32_t ValidFrom;
};
#pragma pack(pop)
static_assert(sizeof(TCertInfo) == 1812);
static_assert(offsetof(TCertInfo, IssuerHash) == 1536);
static_assert(offsetof(TCertInfo, Fingerprint) == 1544);
static_assert(offsetof(TCertInfo, KeyBits) == 1800);
static_assert(offsetof(TCertInfo, ValidFrom) == 1808);

using TCertInfoArray = std::vector<TCertInfo>;

// A server certificate bound to an address (the first entry of a list holds
// the default certificate).
class TIPObject : public TObject {
  public:
    ShortString<255> IP;
    ShortString<255> CertificateFile;
    TCertInfo Info{};
};

// A trusted certificate authority: the file of the CA folder, or the bundle
// it came from (Marked).
class TCAObject : public TObject {
  public:
    ShortString<255> FileName;
    TCertInfo Info{};
    bool Marked = false;
};

// The next certificate of a PEM source: a file name, or (IsData) the PEM
// text itself. Without Stream, or with an empty one, the source is opened
// and the first certificate read; with Stream the open stream is handed
// back in it, and later calls with it walk on through the source. Other
// PEM blocks and text between blocks are skipped; an encrypted block is
// never prompted for. nullptr at the end or on failure. The caller frees
// the certificate (X509_free) and closes the stream (CloseCertificateStream).
X509* ReadCertificate(std::string_view source, bool isData, BIO** stream = nullptr);
// Closes a stream of ReadCertificate and sets it to nullptr.
void CloseCertificateStream(BIO*& stream);

// The details of every certificate of a PEM source, in order; empty when
// the libraries cannot be loaded or the source holds none.
TCertInfoArray GetCertInfoArray(std::string_view source, bool useIssuer, bool isData);
// Info := all zero, then the details of the source's first certificate;
// false when there is none.
bool GetCertInfo(std::string_view source, TCertInfo& info, bool useIssuer, bool isData);
// Fills Info from Certificate (the name parts from the issuer name when
// UseIssuer).
void CertificateToInfo(X509* certificate, TCertInfo& info, bool useIssuer);

// The MD5 digest of the certificate as upper-case hex pairs joined by ':'
// (47 characters); '' when it cannot be computed.
std::string CertificateFingerprint(X509* certificate);
// The SHA-256 digest of the certificate in the same form (95 characters);
// '' when it cannot be computed.
std::string CertificateSHA256(X509* certificate);

// A validity time in seconds since 1970-01-01 UTC. UTCTime texts
// (YYMMDDhhmmss) take years 50 to 99 as 19YY and 00 to 49 as 20YY;
// GeneralizedTime texts (YYYYMMDDhhmmss) are read with their four-digit
// year. A time beyond the 32-bit range is cut to its limit; a text that is
// no time gives 0.
std::int32_t ASN1TimeToUnix(const ASN1_TIME* time);
std::int32_t ASN1TimeTextToUnix(std::string_view text, bool generalized);
std::int32_t GetCertificateNotBefore(X509* certificate);
std::int32_t GetCertificateNotAfter(X509* certificate);

// Writes Certificate as PEM into FileName (replaced; readable and writable
// by the owner only); false when it cannot be written.
bool WriteCertificateFile(X509* certificate, std::string_view fileName);

// A one-line name (/C=DE/O=Example/CN=host) as "C=DE, O=Example, CN=host".
std::string FormatDistinguishedName(std::string_view oneLine);

// The one-line text of Name, trimmed, against Mask (MatchWildcard); false
// without a name.
bool MatchCertificateName(X509_NAME* name, std::string_view mask);
// The trimmed one-line text of Name ('' without a name).
std::string CertificateNameText(X509_NAME* name);

// Makes a new RSA key of KeyBits bits and a self-signed certificate valid
// from now for Days days whose subject (and issuer) is C, ST, L, O, OU, CN
// and emailAddress (empty parts are left out), with a random positive
// serial number, signed with SHA-256; with MakeRequest a certificate
// request of that subject and key instead. OutputFiles names one file (the
// key block followed by the certificate or request block) or two separated
// by ';' (the key into the first, the certificate or request into the
// second). The files are written readable and writable by the owner only.
// True when everything was written.
bool CreateSelfSignedCertificate(std::string_view outputFiles, std::int32_t keyBits,
                                 std::int32_t days, std::string_view c, std::string_view st,
                                 std::string_view l, std::string_view o, std::string_view ou,
                                 std::string_view cn, std::string_view emailAddress,
                                 bool makeRequest);

// Writes Data as the whole content of FileName with owner-only access: a
// temporary file in the same folder, flushed, then renamed over the target.
bool WritePrivateFile(std::string_view fileName, std::string_view data);

}  // namespace corvane
