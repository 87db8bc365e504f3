// S/MIME (PKCS #7) signing and encryption of message files, file to file,
// through the OpenSSL libraries loaded at run time. Keys and certificates
// are PEM files; an empty key password means the key is not encrypted (an
// encrypted key without its password fails, it never prompts).
//
// The written file is the header text (when given, unchanged) and then the
// S/MIME message with CR LF line ends throughout, as message files have
// them. Every routine gives false, and leaves no output file, when the
// libraries are missing, a key, certificate or file cannot be read or
// written, or the main step fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A detached signature of InputFile's content as a text part
// (multipart/signed, the content with canonical line ends), by the key of
// KeyFile (with KeyPassword) and the certificate of CertFile.
bool SMIMESignFile(const std::string& inputFile, const std::string& outputFile,
                   const std::string& keyFile, const std::string& headerText,
                   const std::string& certFile, const std::string& keyPassword);

// InputFile encrypted with triple DES (CBC) for every certificate of
// CertFiles (application/pkcs7-mime, enveloped data).
bool SMIMEEncryptFile(const std::string& inputFile, const std::string& outputFile,
                      const std::vector<std::string>& certFiles, const std::string& headerText);

// The content of the S/MIME message InputFile decrypted with the key of
// KeyFile (with KeyPassword) for the recipient certificate of CertFile.
bool SMIMEDecryptFile(const std::string& inputFile, const std::string& outputFile,
                      const std::string& keyFile, const std::string& certFile,
                      const std::string& keyPassword);

// The delivery's encryption of a message file: FileName encrypted for the
// certificate files of Certificates (separated by ';') into a new
// temporary file behind ClearHeaders; its name, or '' on failure.
std::string EncryptMessageSMIME(std::string_view fileName, std::string_view certificates,
                                std::string_view clearHeaders);

// Installs EncryptMessageSMIME as the delivery's encryption hook.
void InstallSMIMEHooks();

}  // namespace corvane
