// The two certificate lists of the administration interface: the server
// certificates bound to addresses (a default certificate plus the lines
// address=certificate file of cert.dat) and the trusted authorities (one
// PEM file per authority in a CA folder, named by its subject-name hash as
// OpenSSL looks it up, plus the certificates of a CA bundle).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls/SSLCertificates.h"

namespace corvane {

using TIPObjectList = std::vector<std::unique_ptr<TIPObject>>;
using TCAObjectList = std::vector<std::unique_ptr<TCAObject>>;

// The file a certificate name of the lists stands for: relative names are
// taken below the certificate base folder of the TLS contexts (the
// configuration folder when that is not set).
std::string ResolveCertificateFile(std::string_view name);

// Empties List and fills it: the default entry (IP DefaultName, file
// "cert.pem"), then one entry per non-empty line of FileName: IP the text
// before the first '=', the file the whole rest. Info holds the details of
// each resolved file (all zero when it cannot be read).
void LoadCertificateList(std::string_view fileName, TIPObjectList& list,
                         std::string_view defaultName);

// Writes every entry after the first as IP=file with CR LF into FileName,
// replacing it atomically; deletes the file when there is no such entry.
bool SaveCertificateList(std::string_view fileName, const TIPObjectList& list);

// Empties List and fills it: one entry per file of CAFolder (FileName the
// bare name, Marked false), then one per certificate of BundleFile
// (FileName the bundle, Marked true), each with its subject details.
void LoadCACertificateList(std::string_view caFolder, std::string_view bundleFile,
                           TCAObjectList& list);

// The name a certificate with SubjectHash gets in CAFolder: eight
// lower-case hexadecimal digits, '.', and the first sequence number from
// 0 whose file does not exist.
std::string NextCAHashName(std::string_view caFolder, std::int32_t subjectHash);

// Copies the certificate file FileName into CAFolder (created when
// missing) under NextCAHashName; false when it holds no certificate or the
// copy fails.
bool InstallCACertificate(std::string_view caFolder, std::string_view fileName);

// Deletes an authority: a folder entry's file (a bare file name only), or
// from the bundle the first certificate whose subject equals the entry's
// (the bundle rewritten, deleted when empty; unchanged when none matches).
// False when a folder entry's name is not a bare file name.
bool DeleteCACertificate(std::string_view caFolder, std::string_view bundleFile,
                         const TCAObject& entry);

}  // namespace corvane
