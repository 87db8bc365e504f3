/*
 * Exercises the run-time binding against the installed OpenSSL and against libraries that cannot
 * be loaded or lack the entry points. The tests share one process-wide binding, so those that
 * change the names hold a guard that restores the built-in lists when the test ends. Captured log
 * messages show how often the loader reports and in which order. The machine needs OpenSSL 3 or
 * later and zlib under the name libz.so.1.
 */
#include "net/tls/OpenSSLBinding.h"

#include <gtest/gtest.h>

#include "net/testing/TLSTestSupport.h"
#include "net/tls/SSLCertificates.h"
#include "net/tls/SSLUseUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::FileMode;
using testing::LogCapture;
using testing::TempDir;

// Puts the built-in library names back, so later tests load OpenSSL again.
struct LibraryNamesGuard {
    // As a destructor this also runs when a failed ASSERT leaves the test early. The call unloads
    // the libraries too, so the next load starts fresh.
    ~LibraryNamesGuard() { SetSSLLibraryNames({}, {}); }
};

// These names must not exist on the test machine, or the failure cases would load something.
constexpr const char* kNoSSL = "libcorvane-test-missing-ssl.so";
constexpr const char* kNoCrypto = "libcorvane-test-missing-crypto.so";

TEST(OpenSSLBindingTest, LoadsTheInstalledLibrariesWithEveryEntryPoint) {
    LibraryNamesGuard guard;
    // Forgets any outcome an earlier test left behind, so the call below really loads.
    SetSSLLibraryNames({}, {});
    LogCapture log;
    ASSERT_TRUE(LoadSSLLibraries());
    EXPECT_TRUE(SSLEntryPointsComplete());
    EXPECT_NE(SSLLibraryHandle(), nullptr);
    EXPECT_NE(CryptoLibraryHandle(), nullptr);
    const TOpenSSLEntryPoints& t = SSLEntryPoints();
// Expands the same list that builds the table, so a newly added entry is checked here without
// further work.
#define CORVANE_CHECK_ENTRY(library, name, optional)                        \
    if (!(optional)) {                                                      \
        EXPECT_NE(reinterpret_cast<const void*>(t.name), nullptr) << #name; \
    }
    CORVANE_OPENSSL_ENTRY_POINTS(CORVANE_CHECK_ENTRY)
#undef CORVANE_CHECK_ENTRY
    // The table really reaches the library: its version is a 3.x one.
    ASSERT_NE(t.OpenSSL_version_num, nullptr);
    // The major version sits in the top four bits: 0x30000000 >> 28 is 3.
    EXPECT_GE(t.OpenSSL_version_num() >> 28, 3u);
    // A second call answers from memory.
    EXPECT_TRUE(LoadSSLLibraries());
    // Names that fail before a later one succeeds are not reported, so a successful load is silent
    // whichever name worked.
    EXPECT_TRUE(log.Messages().empty());
}

TEST(OpenSSLBindingTest, MissingLibrariesAreReportedOnceEach) {
    struct Case {
        const char* name;
        std::vector<std::string> ssl;
        std::vector<std::string> crypto;
        std::vector<std::string> messages;
    };
    // An empty list selects the built-in names, so the first two rows need the other library
    // installed; otherwise a second message would appear.
    const Case cases[] = {
        {"libssl missing", {kNoSSL}, {}, {std::string("Cannot load one of libraries: ") + kNoSSL}},
        {"libcrypto missing",
         {},
         {kNoCrypto, "libcorvane-test-missing-2.so"},
         {std::string("Cannot load one of libraries: ") + kNoCrypto +
          "/libcorvane-test-missing-2.so"}},
        {"both missing",
         {kNoSSL},
         {kNoCrypto},
         {std::string("Cannot load one of libraries: ") + kNoSSL,
          std::string("Cannot load one of libraries: ") + kNoCrypto}},
    };
    LibraryNamesGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSSLLibraryNames(c.ssl, c.crypto);
        // A new capture for each row keeps the messages of one case out of the next.
        LogCapture log;
        EXPECT_FALSE(LoadSSLLibraries());
        EXPECT_FALSE(LoadSSLLibraries());  // remembered: no second message
        // The comparison covers order as well: in the last row libssl is reported before
        // libcrypto.
        EXPECT_EQ(log.Messages(), c.messages);
    }
}

TEST(OpenSSLBindingTest, LibraryWithoutTheEntryPointsIsUnusableWithoutAMessage) {
    LibraryNamesGuard guard;
    // zlib loads, but exports none of the TLS entry points.
    SetSSLLibraryNames({"libz.so.1"}, {});
    LogCapture log;
    EXPECT_FALSE(LoadSSLLibraries());
    EXPECT_FALSE(SSLEntryPointsComplete());
    // zlib did open, and a failed load does not close what it opened.
    EXPECT_NE(SSLLibraryHandle(), nullptr);
    EXPECT_EQ(SSLEntryPoints().SSL_peek, nullptr);
    EXPECT_TRUE(log.Messages().empty());
}

TEST(OpenSSLBindingTest, OnlyRequiredEntryPointsClearCompleteness) {
    LibraryNamesGuard guard;
    SetSSLLibraryNames({}, {});
    // The lookups below use the handles of this load, so it has to succeed first.
    ASSERT_TRUE(LoadSSLLibraries());
    EXPECT_NE(ResolveSSLEntryPoint(slSSL, "SSL_peek", false), nullptr);
    EXPECT_NE(ResolveSSLEntryPoint(slCrypto, "X509_new", false), nullptr);
    EXPECT_EQ(ResolveSSLEntryPoint(slSSL, "corvane_no_such_entry", true), nullptr);
    EXPECT_TRUE(SSLEntryPointsComplete());
    // The load is long over, yet a required miss still clears the flag; the optional miss above
    // left it alone.
    EXPECT_EQ(ResolveSSLEntryPoint(slCrypto, "corvane_no_such_entry", false), nullptr);
    EXPECT_FALSE(SSLEntryPointsComplete());
}

TEST(OpenSSLBindingTest, WithoutLibrariesEveryTLSRoutineFailsCleanly) {
    LibraryNamesGuard guard;
    TempDir dir;
    testing::TestPKI pki;
    const std::string pem = pki.Issue("server", "localhost", "DNS:localhost");
    SetSSLLibraryNames({kNoSSL}, {kNoCrypto});
    LogCapture log;

    SSL_CTX* ctx = reinterpret_cast<SSL_CTX*>(&dir);  // must be reset
    EXPECT_FALSE(CreateSSLServerContext(smSSLv23_method, pem, ctx));
    EXPECT_EQ(ctx, nullptr);
    ctx = reinterpret_cast<SSL_CTX*>(&dir);
    EXPECT_FALSE(CreateSSLClientContext(smSSLv23_method, ctx, ""));
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(SSLNew(nullptr), nullptr);
    EXPECT_EQ(LoadClientCAList(pki.CAFile(), ""), nullptr);
    EXPECT_TRUE(GetCertInfoArray(pem, false, false).empty());
    TCertInfo info;
    // A nonzero start value shows that GetCertInfo clears the field even when it fails.
    info.KeyBits = 7;
    EXPECT_FALSE(GetCertInfo(pem, info, false, false));
    EXPECT_EQ(info.KeyBits, 0);
    EXPECT_EQ(ReadCertificate(testing::ReadRaw(pem), true), nullptr);
    EXPECT_FALSE(CreateSelfSignedCertificate(dir.File("self.pem"), 2048, 30, "DE", "", "", "", "",
                                             "host", "", false));
    EXPECT_EQ(FileMode(dir.File("self.pem")), -1);
    // A null context or BIO already gives 0 before the table entry is looked at.
    EXPECT_EQ(SSLSetContextOptions(nullptr, 1), 0u);
    EXPECT_EQ(BIOPending(nullptr), 0);

    // Only the loader spoke; the context creators add nothing of their own.
    for (const std::string& m : log.Messages())
        EXPECT_EQ(m.rfind("Cannot load one of libraries: ", 0), 0u) << m;
    // One message per library for all the calls above, since only the first load attempt reports
    // and the rest use the remembered outcome.
    EXPECT_EQ(log.Messages().size(), 2u);
}

TEST(OpenSSLBindingTest, ControlCallHelpers) {
    // No guard is needed because the names stay unchanged; the test relies on the built-in ones
    // being in force.
    ASSERT_TRUE(LoadSSLLibraries());
    const TOpenSSLEntryPoints& t = SSLEntryPoints();

    BIO* mem = t.BIO_new(t.BIO_s_mem());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(t.BIO_puts(mem, "hello"), 5);
    // Pending counts the unread bytes of the memory BIO: 5 after "hello", then 0 once the reset
    // has emptied it.
    EXPECT_EQ(BIOPending(mem), 5);
    EXPECT_EQ(BIOReset(mem), 1);
    EXPECT_EQ(BIOPending(mem), 0);
    t.BIO_free(mem);

    TempDir dir;
    const std::string name = dir.File("bio.txt");
    BIO* out = t.BIO_new(t.BIO_s_file());
    ASSERT_EQ(BIOWriteFilename(out, name.c_str()), 1);
    // Eight characters and the newline make 9.
    EXPECT_EQ(t.BIO_puts(out, "line one\n"), 9);
    // Freeing the BIO closes the file and flushes its buffer; reading the file earlier could miss
    // the text.
    t.BIO_free(out);
    EXPECT_EQ(testing::ReadRaw(name), "line one\n");
    BIO* in = t.BIO_new(t.BIO_s_file());
    ASSERT_EQ(BIOReadFilename(in, name.c_str()), 1);
    // BIO_read adds no terminator, so the zero fill is what ends the string after the 9 bytes
    // read.
    char buf[32] = {};
    EXPECT_EQ(t.BIO_read(in, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "line one\n");
    t.BIO_free(in);
    BIO* none = t.BIO_new(t.BIO_s_file());
    // The file cannot be opened, so the control call gives 0, but the BIO itself still exists and
    // has to be freed.
    EXPECT_EQ(BIOReadFilename(none, dir.File("missing").c_str()), 0);
    t.BIO_free(none);

    ASSERT_TRUE(StartTLS());
    SSL_CTX* ctx = t.SSL_CTX_new(t.TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    // OpenSSL sets this option on new contexts by default, so the getter is seen returning a real
    // value before anything is set.
    EXPECT_EQ(SSLGetContextOptions(ctx) & SSL_OP_NO_COMPRESSION, SSL_OP_NO_COMPRESSION);
    // The bit must start clear, or the check after setting it would prove nothing.
    EXPECT_EQ(SSLGetContextOptions(ctx) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
    const std::uint64_t now = SSLSetContextOptions(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    EXPECT_NE(now & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
    // Setting adds to the existing bits and returns the whole resulting mask, so a fresh read must
    // equal it.
    EXPECT_EQ(SSLGetContextOptions(ctx), now);
    t.SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace corvane
