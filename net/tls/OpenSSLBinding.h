// The run-time binding of the OpenSSL libraries.
//
// The server is not linked against OpenSSL: on first use LoadSSLLibraries
// opens libssl and libcrypto with the dynamic loader and fills one table of
// typed entry points (typed from the installed headers) through which all
// TLS, certificate, S/MIME and key code calls the libraries. When the
// libraries or any required entry point are missing, the outcome is false
// and the rest of the server keeps running without TLS.
//
// Never call an OpenSSL function directly (the program does not link the
// libraries, so a direct call does not even link); go through
// SSLEntryPoints() once LoadSSLLibraries has answered true. Several OpenSSL
// operations are macros over a control call; the helpers at the end give
// them as functions over the table.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OSLayer.h"

namespace corvane {

// Which of the two libraries an entry point comes from.
enum TSSLLibrary : std::uint8_t { slSSL, slCrypto };

// Every entry point of the table: X(library, name, optional). The names are
// the functions the libraries export today; where a name of older library
// generations is gone, its successor stands in its place (OPENSSL_init_ssl
// for the library start, TLS_server_method for the version-flexible
// method, SSL_get1_peer_certificate, EVP_PKEY_get_bits, X509_NAME_hash_ex,
// the OPENSSL_sk_ stack functions, EVP_PKEY key generation for
// RSA_generate_key). The thread-locking callbacks and the temporary-key
// callbacks are gone without successor: the libraries lock themselves.
#define CORVANE_OPENSSL_ENTRY_POINTS(X)                       \
    /* library start */                                       \
    X(slSSL, OPENSSL_init_ssl, false)                         \
    /* protocol methods */                                    \
    X(slSSL, TLS_server_method, false)                        \
    X(slSSL, TLS_client_method, false)                        \
    /* context */                                             \
    X(slSSL, SSL_CTX_new, false)                              \
    X(slSSL, SSL_CTX_ctrl, false)                             \
    X(slSSL, SSL_CTX_set_options, false)                      \
    X(slSSL, SSL_CTX_get_options, false)                      \
    X(slSSL, SSL_CTX_use_certificate_file, false)             \
    X(slSSL, SSL_CTX_use_certificate_chain_file, false)       \
    X(slSSL, SSL_CTX_use_PrivateKey_file, false)              \
    X(slSSL, SSL_CTX_check_private_key, false)                \
    X(slSSL, SSL_CTX_free, false)                             \
    X(slSSL, SSL_CTX_set_timeout, false)                      \
    X(slSSL, SSL_CTX_get_timeout, false)                      \
    X(slSSL, SSL_CTX_load_verify_locations, false)            \
    X(slSSL, SSL_CTX_set_default_verify_paths, false)         \
    X(slSSL, SSL_CTX_set_verify_depth, false)                 \
    X(slSSL, SSL_CTX_set_verify, false)                       \
    X(slSSL, SSL_CTX_get_verify_mode, false)                  \
    X(slSSL, SSL_get_verify_mode, false)                      \
    X(slSSL, SSL_CTX_set_cipher_list, false)                  \
    X(slSSL, SSL_CTX_set_client_CA_list, false)               \
    X(slSSL, SSL_CTX_add_client_CA, false)                    \
    X(slSSL, SSL_CTX_set_default_passwd_cb, false)            \
    X(slSSL, SSL_CTX_set_num_tickets, false)                  \
    X(slSSL, SSL_load_client_CA_file, false)                  \
    /* connection */                                          \
    X(slSSL, SSL_new, false)                                  \
    X(slSSL, SSL_set_fd, false)                               \
    X(slSSL, SSL_get_fd, false)                               \
    X(slSSL, SSL_accept, false)                               \
    X(slSSL, SSL_connect, false)                              \
    X(slSSL, SSL_ctrl, false)                                 \
    X(slSSL, SSL_set1_host, false)                            \
    X(slSSL, SSL_get1_peer_certificate, false)                \
    X(slSSL, SSL_get_certificate, false)                      \
    X(slSSL, SSL_read, false)                                 \
    X(slSSL, SSL_peek, false)                                 \
    X(slSSL, SSL_write, false)                                \
    X(slSSL, SSL_free, false)                                 \
    X(slSSL, SSL_pending, false)                              \
    X(slSSL, SSL_shutdown, false)                             \
    X(slSSL, SSL_get_error, false)                            \
    X(slSSL, SSL_get_verify_result, false)                    \
    X(slSSL, SSL_set_verify_depth, false)                     \
    X(slSSL, SSL_set_verify, false)                           \
    X(slSSL, SSL_get_version, false)                          \
    X(slSSL, SSL_is_init_finished, false)                     \
    /* errors and start */                                    \
    X(slCrypto, OPENSSL_init_crypto, false)                   \
    X(slCrypto, ERR_get_error, false)                         \
    X(slCrypto, ERR_error_string, false)                      \
    X(slCrypto, ERR_error_string_n, false)                    \
    X(slCrypto, ERR_clear_error, false)                       \
    X(slCrypto, OPENSSL_cleanse, false)                       \
    /* certificates */                                        \
    X(slCrypto, X509_new, false)                              \
    X(slCrypto, X509_free, false)                             \
    X(slCrypto, X509_digest, false)                           \
    X(slCrypto, X509_NAME_oneline, false)                     \
    X(slCrypto, X509_NAME_get_text_by_NID, false)             \
    X(slCrypto, X509_NAME_hash_ex, false)                     \
    X(slCrypto, X509_NAME_add_entry_by_txt, false)            \
    X(slCrypto, X509_NAME_dup, false)                         \
    X(slCrypto, X509_NAME_cmp, false)                         \
    X(slCrypto, X509_NAME_free, false)                        \
    X(slCrypto, X509_set_version, false)                      \
    X(slCrypto, X509_set_issuer_name, false)                  \
    X(slCrypto, X509_set_subject_name, false)                 \
    X(slCrypto, X509_get_issuer_name, false)                  \
    X(slCrypto, X509_get_subject_name, false)                 \
    X(slCrypto, X509_get_serialNumber, false)                 \
    X(slCrypto, X509_set_pubkey, false)                       \
    X(slCrypto, X509_get_pubkey, false)                       \
    X(slCrypto, X509_gmtime_adj, false)                       \
    X(slCrypto, X509_getm_notBefore, false)                   \
    X(slCrypto, X509_getm_notAfter, false)                    \
    X(slCrypto, X509_get0_notBefore, false)                   \
    X(slCrypto, X509_get0_notAfter, false)                    \
    X(slCrypto, X509_sign, false)                             \
    X(slCrypto, X509_print, false)                            \
    X(slCrypto, X509_check_host, false)                       \
    X(slCrypto, X509_check_ip_asc, false)                     \
    X(slCrypto, X509_verify_cert_error_string, false)         \
    X(slCrypto, X509_STORE_CTX_get_current_cert, false)       \
    X(slCrypto, X509_STORE_CTX_get_error_depth, false)        \
    X(slCrypto, X509_STORE_CTX_get_error, false)              \
    X(slCrypto, OBJ_obj2nid, false)                           \
    X(slCrypto, ASN1_STRING_get0_data, false)                 \
    X(slCrypto, ASN1_STRING_length, false)                    \
    X(slCrypto, ASN1_STRING_type, false)                      \
    /* requests and revocation lists */                       \
    X(slCrypto, X509_REQ_new, false)                          \
    X(slCrypto, X509_REQ_free, false)                         \
    X(slCrypto, X509_REQ_set_version, false)                  \
    X(slCrypto, X509_REQ_sign, false)                         \
    X(slCrypto, X509_REQ_to_X509, false)                      \
    X(slCrypto, X509_to_X509_REQ, false)                      \
    X(slCrypto, i2d_X509_CRL, false)                          \
    X(slCrypto, X509_CRL_print, false)                        \
    /* keys and digests */                                    \
    X(slCrypto, EVP_PKEY_CTX_new_id, false)                   \
    X(slCrypto, EVP_PKEY_CTX_free, false)                     \
    X(slCrypto, EVP_PKEY_keygen_init, false)                  \
    X(slCrypto, EVP_PKEY_CTX_set_rsa_keygen_bits, false)      \
    X(slCrypto, EVP_PKEY_keygen, false)                       \
    X(slCrypto, EVP_PKEY_new, false)                          \
    X(slCrypto, EVP_PKEY_free, false)                         \
    X(slCrypto, EVP_PKEY_get_bits, false)                     \
    X(slCrypto, ASN1_INTEGER_set, false)                      \
    X(slCrypto, EVP_md5, false)                               \
    X(slCrypto, EVP_sha256, false)                            \
    X(slCrypto, EVP_des_cbc, false)                           \
    X(slCrypto, EVP_des_ede3_cbc, false)                      \
    /* PEM */                                                 \
    X(slCrypto, PEM_read_bio_X509, false)                     \
    X(slCrypto, PEM_read_bio_X509_AUX, false)                 \
    X(slCrypto, PEM_read_bio_PKCS7, false)                    \
    X(slCrypto, PEM_read_bio_PUBKEY, false)                   \
    X(slCrypto, PEM_read_bio_PrivateKey, false)               \
    X(slCrypto, PEM_ASN1_write_bio, false)                    \
    X(slCrypto, PEM_write_X509, false)                        \
    X(slCrypto, PEM_write_PrivateKey, false)                  \
    X(slCrypto, PEM_write_bio_X509, false)                    \
    X(slCrypto, PEM_write_bio_X509_REQ, false)                \
    X(slCrypto, PEM_write_bio_X509_CRL, false)                \
    X(slCrypto, PEM_write_bio_PrivateKey, false)              \
    /* I/O streams */                                         \
    X(slCrypto, BIO_new, false)                               \
    X(slCrypto, BIO_s_file, false)                            \
    X(slCrypto, BIO_new_file, false)                          \
    X(slCrypto, BIO_s_mem, false)                             \
    X(slCrypto, BIO_s_secmem, false)                          \
    X(slCrypto, BIO_free, false)                              \
    X(slCrypto, BIO_read, false)                              \
    X(slCrypto, BIO_write, false)                             \
    X(slCrypto, BIO_ctrl, false)                              \
    X(slCrypto, BIO_new_mem_buf, false)                       \
    X(slCrypto, BIO_puts, false)                              \
    /* stacks */                                              \
    X(slCrypto, OPENSSL_sk_new_null, false)                   \
    X(slCrypto, OPENSSL_sk_free, false)                       \
    X(slCrypto, OPENSSL_sk_push, false)                       \
    X(slCrypto, OPENSSL_sk_num, false)                        \
    X(slCrypto, OPENSSL_sk_value, false)                      \
    /* PKCS#7 and S/MIME */                                   \
    X(slCrypto, PKCS7_sign, false)                            \
    X(slCrypto, PKCS7_get_signer_info, false)                 \
    X(slCrypto, PKCS7_verify, false)                          \
    X(slCrypto, PKCS7_signatureVerify, false)                 \
    X(slCrypto, PKCS7_encrypt, false)                         \
    X(slCrypto, PKCS7_decrypt, false)                         \
    X(slCrypto, PKCS7_free, false)                            \
    X(slCrypto, PKCS7_ctrl, false)                            \
    X(slCrypto, PKCS7_dataInit, false)                        \
    X(slCrypto, d2i_PKCS7_bio, false)                         \
    X(slCrypto, SMIME_write_PKCS7, false)                     \
    X(slCrypto, SMIME_read_PKCS7, false)                      \
    /* optional: the library's version number, for reports */ \
    X(slCrypto, OpenSSL_version_num, true)

// The entry-point table: one typed function pointer per entry point, named
// as the library exports it; nullptr when not found.
struct TOpenSSLEntryPoints {
#define CORVANE_SSL_ENTRY_FIELD(library, name, optional) decltype(&::name) name = nullptr;
    CORVANE_OPENSSL_ENTRY_POINTS(CORVANE_SSL_ENTRY_FIELD)
#undef CORVANE_SSL_ENTRY_FIELD
};

// The table. Its entries are valid only after LoadSSLLibraries answered
// true; before that (and when it answered false) they may be nullptr.
const TOpenSSLEntryPoints& SSLEntryPoints() noexcept;

// Loads the libraries on the first call and answers whether TLS can be
// used; later calls answer the remembered outcome without loading again.
// The libraries are looked for as libssl.so, libcrypto.so, libssl.so.4 to
// .6, libcrypto.so.4 to .6, then libssl.so.3 and libcrypto.so.3. A library
// that cannot be loaded is reported once through the logging hook ("Cannot
// load one of libraries: ..."); a missing required entry point makes the
// outcome false without a message. Thread-safe; never raises.
bool LoadSSLLibraries();

// The address of Name in Library, or nullptr; a missing entry point that is
// not Optional clears the completeness flag of the load in progress.
void* ResolveSSLEntryPoint(TSSLLibrary library, const char* name, bool optional);

// Whether the last load found every required entry point.
bool SSLEntryPointsComplete() noexcept;
// The handles of the loaded libraries; nullptr when not loaded.
TLibHandle SSLLibraryHandle() noexcept;
TLibHandle CryptoLibraryHandle() noexcept;

// Releases both libraries, clears the table and forgets the outcome, so
// that a later LoadSSLLibraries loads again (process end, and tests).
void UnloadSSLLibraries();

// Replaces the names the loader tries (each list in order); an empty list
// restores the built-in names of that library. The libraries are unloaded
// and the outcome forgotten, so the next LoadSSLLibraries tries the new
// names. For installations that keep OpenSSL elsewhere, and for tests.
void SetSSLLibraryNames(const std::vector<std::string>& sslNames,
                        const std::vector<std::string>& cryptoNames);

// ---------------------------------------------------------------------------
// Control-call helpers (OpenSSL gives these as macros). Each answers 0 when
// the libraries are not loaded.

// Adds Options to the context's options; the options now set.
std::uint64_t SSLSetContextOptions(SSL_CTX* context, std::uint64_t options);
// The context's options.
std::uint64_t SSLGetContextOptions(SSL_CTX* context);
// BIO_reset, BIO_pending, BIO_read_filename and BIO_write_filename.
long BIOReset(BIO* bio);
long BIOPending(BIO* bio);
long BIOReadFilename(BIO* bio, const char* name);
long BIOWriteFilename(BIO* bio, const char* name);

}  // namespace corvane
