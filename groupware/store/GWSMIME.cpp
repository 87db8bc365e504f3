/*
 * Signs, encrypts and decrypts message files through OpenSSL's PKCS #7 calls, all reached through
 * the table of entry points loaded at run time. Each operation loads the libraries, reads the PEM
 * files into owning pointers, builds a PKCS7 object from the input and only then opens the output.
 * Signing and encryption share one writer, which composes the message in memory, corrects its line
 * ends and puts the caller's header in front. Decryption writes straight to its output file. The
 * delivery hook wraps encryption around a temporary file and returns that file's name.
 */
#include "groupware/store/GWSMIME.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mail/queue/DeliverySeams.h"
#include "net/tls/OpenSSLBinding.h"
#include "platform/os/FileNames.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The entries are usable only once LoadSSLLibraries has succeeded, so the file routines test that
// before any other step.
const TOpenSSLEntryPoints& T() {
    return SSLEntryPoints();
}

// A detached signature; the writer adds the text part's header to the
// content and signs again what it writes (it digests the detached content
// while writing it), so the part written is the part signed.
constexpr int kSignFlags = PKCS7_DETACHED;
constexpr int kWriteSignedFlags = PKCS7_DETACHED | PKCS7_TEXT;
constexpr int kDecryptFlags = PKCS7_DETACHED;

// unique_ptr skips its deleter for a null pointer, so an empty holder never reaches the table,
// even when the libraries failed to load.
struct TBIOFree {
    void operator()(BIO* b) const { T().BIO_free(b); }
};
struct TX509Free {
    void operator()(X509* x) const { T().X509_free(x); }
};
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { T().EVP_PKEY_free(k); }
};
struct TPKCS7Free {
    void operator()(PKCS7* p) const { T().PKCS7_free(p); }
};
// Frees the stack alone, not the certificates in it; those stay with their own TX509Ptr.
struct TStackFree {
    void operator()(OPENSSL_STACK* s) const { T().OPENSSL_sk_free(s); }
};
using TBIOPtr = std::unique_ptr<BIO, TBIOFree>;
using TX509Ptr = std::unique_ptr<X509, TX509Free>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TPKCS7Ptr = std::unique_ptr<PKCS7, TPKCS7Free>;
using TStackPtr = std::unique_ptr<OPENSSL_STACK, TStackFree>;

// The password of a key: its text, or nothing for an empty one (no prompt).
int KeyPassword(char* buf, int size, int, void* u) {
    const auto* password = static_cast<const std::string*>(u);
    if (password == nullptr || password->empty() || size <= 0) return 0;
    // OpenSSL takes the returned count as the length, so no terminator is copied. A password
    // longer than the buffer is cut to size bytes.
    const int n = static_cast<int>(std::min<std::size_t>(password->size(), size));
    std::memcpy(buf, password->data(), static_cast<std::size_t>(n));
    return n;
}

TBIOPtr OpenFile(const std::string& name, const char* mode) {
    if (name.empty()) return nullptr;
    return TBIOPtr(T().BIO_new_file(name.c_str(), mode));
}

TKeyPtr ReadKey(const std::string& file, const std::string& password) {
    TBIOPtr in = OpenFile(file, "r");
    if (!in) return nullptr;
    // The password travels as the callback's user pointer; the cast only satisfies the C
    // signature, as KeyPassword just reads it. With no callback and no user data OpenSSL would ask
    // on the terminal.
    return TKeyPtr(T().PEM_read_bio_PrivateKey(in.get(), nullptr, &KeyPassword,
                                               const_cast<std::string*>(&password)));
}

TX509Ptr ReadCertificate(const std::string& file) {
    TBIOPtr in = OpenFile(file, "r");
    if (!in) return nullptr;
    return TX509Ptr(T().PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr));
}

// The key (with its password), the certificate and the open input of a
// signing or a decryption; false when any of them cannot be read.
struct TKeyedInput {
    TKeyPtr Key;
    TX509Ptr Cert;
    TBIOPtr In;
    // Only reads the files: whether the key belongs to the certificate is left to the PKCS #7 call
    // that uses both.
    bool Open(const std::string& keyFile, const std::string& password, const std::string& certFile,
              const std::string& inputFile) {
        Key = ReadKey(keyFile, password);
        Cert = ReadCertificate(certFile);
        if (!Key || !Cert) return false;
        In = OpenFile(inputFile, "r");
        return In != nullptr;
    }
};

// Text with every LF that no CR precedes turned into CR LF.
std::string WithCRLF(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not in the output: "a\nb\r\n" becomes "a\r\nb\r\n". The test
        // for i == 0 guards the look back and gives a leading LF its CR.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Writes HeaderText and the S/MIME form of P7 (with Content for a detached
// signature) to OutputFile; a file left half written is removed.
bool WriteSMIME(const std::string& outputFile, const std::string& headerText, PKCS7* p7,
                BIO* content, int flags) {
    TBIOPtr memory(T().BIO_new(T().BIO_s_mem()));
    if (!memory || T().SMIME_write_PKCS7(memory.get(), p7, content, flags) <= 0) return false;
    char* data = nullptr;
    // Data points into the memory BIO's own buffer and is valid only while that BIO lives; the
    // text below is a copy.
    const long size = T().BIO_ctrl(memory.get(), BIO_CTRL_INFO, 0, &data);
    if (size <= 0 || data == nullptr) return false;
    const std::string text = headerText + WithCRLF(std::string_view(data, size));
    bool ok = false;
    {
        // The inner block closes the file before the removal below, since some platforms refuse to
        // delete an open file.
        TBIOPtr out = OpenFile(outputFile, "w");
        if (!out) return false;
        // File output is buffered, so a full disk may show only at the flush; both the byte count
        // and the flush must succeed.
        ok = T().BIO_write(out.get(), text.data(), static_cast<int>(text.size())) ==
                 static_cast<int>(text.size()) &&
             T().BIO_ctrl(out.get(), BIO_CTRL_FLUSH, 0, nullptr) > 0;
    }
    if (!ok) std::remove(outputFile.c_str());
    return ok;
}

}  // namespace

bool SMIMESignFile(const std::string& inputFile, const std::string& outputFile,
                   const std::string& keyFile, const std::string& headerText,
                   const std::string& certFile, const std::string& keyPassword) {
    TKeyedInput f;
    if (!LoadSSLLibraries() || !f.Open(keyFile, keyPassword, certFile, inputFile)) return false;
    const TPKCS7Ptr p7(T().PKCS7_sign(f.Cert.get(), f.Key.get(), nullptr, f.In.get(), kSignFlags));
    // Signing has read the input to its end and the writer reads it again, so it must go back to
    // the start. A file BIO's reset gives 0 for success and -1 for failure, hence the test for
    // below zero.
    if (!p7 || BIOReset(f.In.get()) < 0) return false;
    return WriteSMIME(outputFile, headerText, p7.get(), f.In.get(), kWriteSignedFlags);
}

bool SMIMEEncryptFile(const std::string& inputFile, const std::string& outputFile,
                      const std::vector<std::string>& certFiles, const std::string& headerText) {
    if (!LoadSSLLibraries() || certFiles.empty()) return false;
    // The stack only borrows its pointers. Certs is declared first and so outlives it, and moving
    // a TX509Ptr into the vector leaves the X509 at its address.
    std::vector<TX509Ptr> certs;
    const TStackPtr stack(T().OPENSSL_sk_new_null());
    if (!stack) return false;
    for (const std::string& file : certFiles) {
        TX509Ptr cert = ReadCertificate(file);
        if (!cert) return false;
        if (T().OPENSSL_sk_push(stack.get(), cert.get()) <= 0) return false;
        certs.push_back(std::move(cert));
    }
    const TBIOPtr in = OpenFile(inputFile, "r");
    if (!in) return false;
    // Without the binary flag OpenSSL encrypts the content with canonical line ends, so an input
    // with bare LFs decrypts to one with CR LF.
    const TPKCS7Ptr p7(T().PKCS7_encrypt(reinterpret_cast<STACK_OF(X509)*>(stack.get()), in.get(),
                                         T().EVP_des_ede3_cbc(), 0));
    if (!p7 || BIOReset(in.get()) < 0) return false;
    return WriteSMIME(outputFile, headerText, p7.get(), in.get(), 0);
}

bool SMIMEDecryptFile(const std::string& inputFile, const std::string& outputFile,
                      const std::string& keyFile, const std::string& certFile,
                      const std::string& keyPassword) {
    TKeyedInput f;
    if (!LoadSSLLibraries() || !f.Open(keyFile, keyPassword, certFile, inputFile)) return false;
    BIO* detached = nullptr;
    // Detached is set only for a multipart/signed message; the holder below frees it in that case
    // and is empty for an envelope.
    const TPKCS7Ptr p7(T().SMIME_read_PKCS7(f.In.get(), &detached));
    const TBIOPtr detachedContent(detached);
    if (!p7) return false;
    bool ok = false;
    {
        TBIOPtr out = OpenFile(outputFile, "w");
        if (!out) return false;
        // Decrypted content goes to the file as it is produced, so a failure can leave a part of
        // it behind, which is removed below.
        ok = T().PKCS7_decrypt(p7.get(), f.Key.get(), f.Cert.get(), out.get(), kDecryptFlags) > 0 &&
             T().BIO_ctrl(out.get(), BIO_CTRL_FLUSH, 0, nullptr) > 0;
    }
    if (!ok) std::remove(outputFile.c_str());
    return ok;
}

std::string EncryptMessageSMIME(std::string_view fileName, std::string_view certificates,
                                std::string_view clearHeaders) {
    std::vector<std::string> certFiles;
    TStringArray items;
    SplitStringEx(certificates, ';', items, true);
    // Empty items are dropped, so "a.crt;b.crt;" gives two files. A list with no names at all
    // fails in SMIMEEncryptFile.
    for (const std::string& item : items)
        if (!item.empty()) certFiles.push_back(item);
    const std::string output = GetUniqueTempFileName(".tmp", false);
    if (output.empty()) return {};
    // On success the file passes to the caller, who has to delete it.
    if (SMIMEEncryptFile(std::string(fileName), output, certFiles, std::string(clearHeaders)))
        return output;
    // The reserved name goes with the failure.
    std::remove(output.c_str());
    return {};
}

void InstallSMIMEHooks() {
    EncryptMessageSMIMEHook().Set(&EncryptMessageSMIME);
}

}  // namespace corvane
