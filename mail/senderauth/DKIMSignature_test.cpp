#include "mail/senderauth/DKIMSignature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/bignum/RSA.h"
#include "crypto/bignum/RSAKey.h"
#include "crypto/hash/StringDigests.h"
#include "mail/rules/DKIMKeyRecord.h"
#include "mail/testing/SenderAuthTestSupport.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"

namespace corvane {
namespace {

using testing::DotStuffed;
using testing::ReadRaw;
using testing::SenderAuthPeers;
using testing::WriteRaw;

constexpr std::int64_t kNow = 1700000000;

const std::string kMessage =
    "From: Alice <alice@example.test>\r\n"
    "To: bob@remote.test\r\n"
    "Subject:  Hello\r\n"
    "   World  \r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "Message-ID: <1@example.test>\r\n"
    "\r\n"
    "Hi Bob,  \r\n"
    "\r\n"
    ".leading dot line\r\n"
    "tabs\there \t and  spaces  \r\n"
    "\r\n"
    "\r\n";

class DKIMTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        if (published_) return;
        published_ = true;
        peers.PublishKey("s1024", "example.test", peers.Key1024File());
        peers.PublishKey("big", "example.test", peers.Key2048File());
        peers.PublishKey("testmode", "example.test", peers.Key1024File(), "t=y; ");
        peers.PublishKey("granular", "example.test", peers.Key1024File(), "g=bob; ");
        peers.PublishKey("sha1only", "example.test", peers.Key1024File(), "h=sha1; ");
        peers.PublishTXT("revoked._domainkey.example.test", "v=DKIM1; k=rsa; p=");
    }
    void SetUp() override { SenderAuthPeers::Shared().UseZone(); }

    // Writes Message in its stored (dot-stuffed) form and returns the name.
    std::string Stored(const std::string& message, const std::string& name = "m.tmp") {
        const std::string file = dir_.File(name);
        WriteRaw(file, DotStuffed(message));
        return file;
    }
    // The unstuffed copy of a stored file, for the peers.
    std::string Plain(const std::string& storedFile) {
        std::string text = ReadRaw(storedFile), out;
        bool lineStart = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (lineStart && text[i] == '.') {
                lineStart = false;
                continue;
            }
            out += text[i];
            lineStart = text[i] == '\n';
        }
        const std::string file = storedFile + ".eml";
        WriteRaw(file, out);
        return file;
    }
    std::string Sign(const std::string& file, const std::string& selector, const std::string& key,
                     TCanonMethod canon, TDomainKeys_HashMethod hash = dkhmSHA256,
                     const std::string& domain = "example.test", std::int64_t now = kNow) {
        return SignDKIMAt(file, selector, domain, key, hash, canon, -1, "", true, true, now);
    }
    static std::int32_t Verify(const std::string& file, std::int64_t now = kNow + 60) {
        const std::string value = GetFileHeaderField(file, "DKIM-Signature:");
        return VerifyDKIMAt(file, value, true, "", now);
    }

    testing::TempDir dir_;
    static bool published_;
};
bool DKIMTest::published_ = false;

// ---------------------------------------------------------------------------
// Canonicalisation

TEST(DKIMCanonTest, LinesFollowEachMethod) {
    struct Case {
        TCanonMethod method;
        bool header;
        std::string line, expected;
    } const cases[] = {
        {cmRelaxed, true, "Subject:  Hello\r\n   World  \r\n", "subject:Hello World\r\n"},
        {cmNoFws, true, "Subject:  Hello\r\n   World  \r\n", "Subject:HelloWorld\r\n"},
        {cmSimple, true, "Subject:  Hello\r\n   World  \r\n", "Subject:  Hello\r\n   World  \r\n"},
        {cmRelaxed, true, "X-Name \t:\tvalue\r\n", "x-name:value\r\n"},
        {cmRelaxed, true, "Empty:\r\n", "empty:\r\n"},
        {cmRelaxed, false, " a \t b  \r\n", " a b\r\n"},
        {cmRelaxed, false, "   \r\n", "\r\n"},
        {cmNoFws, false, " a \t b  \r\n", "ab\r\n"},
        {cmSimple, false, " a \t b  \r\n", " a \t b  \r\n"},
    };
    for (const Case& c : cases) {
        TStringBufferList lines;
        CanonicalizeLine(c.method, lines, c.line, c.header);
        EXPECT_EQ(lines.Text(), c.expected) << c.line;
    }
}

// The canonical bodies of a table of bodies beside python3-dkim's, for
// both methods of RFC 6376.
TEST(DKIMCanonTest, BodiesAgreeWithPythonDkim) {
    const std::vector<std::string> bodies = {
        "",
        "\r\n",
        "\r\n\r\n\r\n",
        "text\r\n",
        "text",
        "text\r\n\r\n\r\n",
        "a  b \t\r\n  \r\n",
        "line\r\n   \r\n",
        "  \r\n\r\nx\r\n",
        "..stuffed\r\n.\r\n",
    };
    testing::TempDir dir;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string name = dir.File("b" + std::to_string(i));
        WriteRaw(name, bodies[i]);
        args.push_back(name);
    }
    const std::string script = R"PY(
import sys, base64
from dkim.canonicalization import Simple, Relaxed
for path in sys.argv[1:]:
    body = open(path, 'rb').read()
    print(base64.b64encode(Simple.canonicalize_body(body)).decode() + ' ' +
          base64.b64encode(Relaxed.canonicalize_body(body)).decode())
)PY";
    const std::vector<std::string> expected =
        testing::OutputLines(testing::RunPython(dir, script, args));
    ASSERT_EQ(expected.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string file = dir.File("m" + std::to_string(i));
        WriteRaw(file, "From: a@example.test\r\n\r\n" + bodies[i]);
        std::string header, simple, relaxed;
        CanonicalizeMessage(file, cmSimple, cmSimple, header, simple, -1, "", false, nullptr);
        CanonicalizeMessage(file, cmRelaxed, cmRelaxed, header, relaxed, -1, "", false, nullptr);
        EXPECT_EQ(Base64Encode(simple) + " " + Base64Encode(relaxed), expected[i]) << "body " << i;
    }
}

TEST(DKIMCanonTest, DotStuffedLinesLoseOneDot) {
    testing::TempDir dir;
    const std::string file = dir.File("m");
    WriteRaw(file, "From: a@example.test\r\n\r\n..\r\n...x\r\n");
    std::string header, body;
    CanonicalizeMessage(file, cmSimple, cmSimple, header, body, -1, "", true, nullptr);
    EXPECT_EQ(body, ".\r\n..x\r\n");
    CanonicalizeMessage(file, cmSimple, cmSimple, header, body, 4, "", true, nullptr);
    EXPECT_EQ(body, ".\r\n.");
}

TEST(DKIMCanonTest, HeaderInstancesAreTakenFromTheBottom) {
    testing::TempDir dir;
    const std::string file = dir.File("m");
    WriteRaw(file, "To: first@x.test\r\nFrom: a@example.test\r\nTo: second@x.test\r\n\r\nbody\r\n");
    struct Case {
        std::string list, header, names;
    } const cases[] = {
        {"", "from:a@example.test\r\nto:second@x.test\r\n\r\n", ":From:To"},
        {"To:To:From", "to:second@x.test\r\nto:first@x.test\r\nfrom:a@example.test\r\n\r\n",
         ":To:To:From"},
        // A third "To" finds no field left but is still named (over-signing).
        {"to:TO:To", "to:second@x.test\r\nto:first@x.test\r\n\r\n", ":to:TO:To"},
        {"Cc:From", "from:a@example.test\r\n\r\n", ":From"},
    };
    for (const Case& c : cases) {
        std::string header, body, names;
        CanonicalizeMessage(file, cmRelaxed, cmRelaxed, header, body, -1, c.list, false, &names);
        EXPECT_EQ(header, c.header) << c.list;
        EXPECT_EQ(names, c.names) << c.list;
    }
    std::string header, body;
    CanonicalizeMessage(dir.File("missing"), cmRelaxed, cmRelaxed, header, body, -1, "", false,
                        nullptr);
    EXPECT_EQ(header + body, "");
}

TEST(DKIMCanonTest, SignatureValueIsEmptiedAsATag) {
    struct Case {
        std::string header, expected;
    } const cases[] = {
        {"DKIM-Signature: a=rsa-sha256; bh=abc=; b=XYZ; d=x\r\n",
         "DKIM-Signature: a=rsa-sha256; bh=abc=; b=; d=x"},
        {"DKIM-Signature: v=1; h=from:to;\r\n   b=AB\r\n CD\r\n",
         "DKIM-Signature: v=1; h=from:to;\r\n   b="},
        {"v=1; bh=b=; b = 12", "v=1; bh=b=; b ="},
        {"DKIM-Signature: z=Subject:b=1; b=2", "DKIM-Signature: z=Subject:b=1; b="},
        {"DKIM-Signature: a=1\r\n", "DKIM-Signature: a=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoveSignatureValue(c.header), c.expected) << c.header;
}

// ---------------------------------------------------------------------------
// RSA

// A signature block with the right digest but bytes after the DigestInfo,
// or the DigestInfo of another hash, is refused; the exact block is taken.
TEST(DKIMRSATest, OnlyTheExactPaddingBlockVerifies) {
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(peers.Key1024(), key, true, true));
    const std::string publicKey = WriteRSAPublicKey(key, {}, true);
    const std::string data = "signed data";
    const std::string digest = GetSHA256Digest(data, false);
    auto rawSign = [&](const std::string& block) {
        std::string s;
        RSAPrivateKeyOperation(block, key.PrivateExponent, key.Modulus, key.Exponent1,
                               key.Exponent2, key.Prime1, key.Prime2, s);
        s.insert(s.begin(), 128 - s.size(), '\0');
        return Base64Encode(s);
    };
    const std::string good = EncodeDigestInfo(digest, 128, dkhmSHA256);
    ASSERT_EQ(good.size(), 127u);
    EXPECT_TRUE(VerifyData(data, publicKey, rawSign(good), dkhmSHA256));
    EXPECT_TRUE(
        VerifyData(data, publicKey, SignData(data, peers.Key1024(), dkhmSHA256), dkhmSHA256));

    // Shorter padding with garbage after the DigestInfo.
    std::string trailing = good;
    trailing.erase(2, 16);
    trailing += std::string(16, 'G');
    EXPECT_FALSE(VerifyData(data, publicKey, rawSign(trailing), dkhmSHA256));
    // The SHA-1 DigestInfo carrying the first 20 bytes of the SHA-256
    // digest.
    const std::string otherHash = EncodeDigestInfo(digest.substr(0, 20), 128, dkhmSHA1);
    EXPECT_FALSE(VerifyData(data, publicKey, rawSign(otherHash), dkhmSHA256));
    // A zero octet inside the padding.
    std::string broken = good;
    broken[5] = '\0';
    EXPECT_FALSE(VerifyData(data, publicKey, rawSign(broken), dkhmSHA256));
    EXPECT_FALSE(VerifyData(data, "", rawSign(good), dkhmSHA256));
    EXPECT_FALSE(VerifyData(data, publicKey, "", dkhmSHA256));
    ClearRSAKey(key);
}

TEST(DKIMRSATest, KeysBelow1024BitsAreNotTrusted) {
    testing::TempDir dir;
    const std::string file = dir.File("k512.pem");
    ASSERT_EQ(
        testing::RunTool("openssl genrsa -traditional -out " + testing::ShellQuote(file) + " 512")
            .exitCode,
        0);
    const std::string key = ReadRaw(file);
    TRSAKey k;
    ASSERT_TRUE(ReadRSAPrivateKey(key, k, true, true));
    const std::string signature = SignData("x", key, dkhmSHA256);
    ASSERT_FALSE(signature.empty());
    EXPECT_FALSE(VerifyData("x", WriteRSAPublicKey(k, {}, true), signature, dkhmSHA256));
    EXPECT_EQ(SignData("x", "", dkhmSHA256), "");
    EXPECT_EQ(SignData("x", "not a key", dkhmSHA256), "");
}

// ---------------------------------------------------------------------------
// Key records

TEST(DKIMKeyRecordTest, PublishesThePublicHalfOfTheKey) {
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    for (const std::string& file : {peers.Key1024File(), peers.Key2048File()}) {
        const std::string record = MakeDKIMKeyRecord(ReadRaw(file));
        const std::string bits = file == peers.Key1024File() ? "1024" : "2048";
        EXPECT_EQ(record,
                  "v=DKIM1; k=rsa; n=" + bits + "; p=" + testing::OpenSSLPublicKeyBody(file));
        EXPECT_EQ(BuildDKIMKeyRecord(ReadRaw(file)), record);
    }
    // opendkim-genkey's own record publishes the same p=.
    std::string genkey = ReadRaw(peers.GenkeyRecordFile());
    std::string joined;
    bool quoted = false;
    for (char c : genkey) {
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            joined += c;
    }
    const std::string record = MakeDKIMKeyRecord(peers.Key2048());
    EXPECT_EQ(record.substr(record.find("p=")), joined.substr(joined.find("p=")));
    for (const char* text : {"", "not a key", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"})
        EXPECT_EQ(MakeDKIMKeyRecord(text), "") << text;
}

TEST_F(DKIMTest, KeyRecordsAreReadWhole) {
    const std::string record = LookupDKIMKeyRecord("big", "example.test");
    EXPECT_GT(record.size(), 255u);
    EXPECT_EQ(record, "v=DKIM1; k=rsa; p=" +
                          testing::OpenSSLPublicKeyBody(SenderAuthPeers::Shared().Key2048File()));
    EXPECT_EQ(LookupDKIMKeyRecord("none", "example.test"), "");
}

// ---------------------------------------------------------------------------
// Signing, judged by python3-dkim and Mail::DKIM

TEST_F(DKIMTest, OurSignaturesVerifyAtBothPeers) {
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    const std::vector<std::string> messages = {
        kMessage,
        "From: alice@example.test\r\nTo: a@x.test, b@y.test\r\nTo: c@z.test\r\n"
        "Subject: no body\r\n\r\n",
        "From: alice@example.test\r\nSubject: empty lines\r\n\r\n\r\n\r\n",
        "From: alice@example.test\r\nSubject: blank last line\r\n\r\ntext\r\n \t \r\n",
        "From: alice@example.test\r\nSubject:\tfolded\r\n\t value \r\nX-Trailing:  x \t\r\n\r\n"
        "..two dots\r\n\t tab first\r\n",
    };
    struct Signer {
        std::string selector, key;
    } const signers[] = {{"s1024", peers.Key1024()}, {"big", peers.Key2048()}};
    std::vector<std::string> files;
    std::vector<std::string> labels;
    std::size_t n = 0;
    for (const std::string& message : messages) {
        for (TCanonMethod canon : {cmSimple, cmRelaxed}) {
            const Signer& signer = signers[n % 2];
            const std::string stored = Stored(message, "m" + std::to_string(n++) + ".tmp");
            // Signed now: the peers judge x= by their own clock.
            const std::string signedFile =
                SignDKIM(stored, signer.selector, "example.test", signer.key, dkhmSHA256, canon, -1,
                         "", true, true);
            ASSERT_EQ(signedFile, stored + ".tmp");
            EXPECT_EQ(ReadRaw(stored), DotStuffed(message)) << "the source stays";
            EXPECT_EQ(
                VerifyDKIM(signedFile, GetFileHeaderField(signedFile, "DKIM-Signature:"), true, ""),
                dkimPass);
            EXPECT_EQ(VerifyMessageDKIM(signedFile, true), dkimPass);
            files.push_back(Plain(signedFile));
            labels.push_back(std::string(CanonMethodName(canon)) + " " + signer.selector + " " +
                             testing::OutputLines(message)[1]);
        }
    }
    const std::vector<std::string> python = peers.PythonVerify(files);
    const std::vector<std::string> perl = peers.PerlVerify(files);
    ASSERT_EQ(python.size(), files.size());
    ASSERT_EQ(perl.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(python[i], "pass") << labels[i];
        EXPECT_EQ(perl[i], "pass") << labels[i];
    }
}

TEST_F(DKIMTest, TheSignatureFieldHasTwoLinesAndTheWrittenTags) {
    const std::string stored = Stored(kMessage);
    const std::string signedFile =
        Sign(stored, "s1024", SenderAuthPeers::Shared().Key1024(), cmRelaxed);
    const std::string text = ReadRaw(signedFile);
    ASSERT_EQ(text.rfind("DKIM-Signature: a=rsa-sha256; t=1700000000; x=1700604800; s=s1024; "
                         "d=example.test; c=relaxed/relaxed; v=1; bh=",
                         0),
              0u)
        << text;
    const std::size_t firstBreak = text.find("\r\n");
    EXPECT_EQ(text.substr(0, firstBreak).substr(firstBreak - 34),
              "h=From:Subject:Date:Message-ID:To;");
    EXPECT_EQ(text.substr(firstBreak + 2, 5), "   b=");
    const std::size_t secondBreak = text.find("\r\n", firstBreak + 2);
    EXPECT_EQ(text.substr(secondBreak + 2), DotStuffed(kMessage));
}

TEST_F(DKIMTest, SigningNeedsAReadableKeyAndFile) {
    const std::string stored = Stored(kMessage);
    EXPECT_EQ(Sign(stored, "s1024", "", cmRelaxed), "");
    EXPECT_EQ(Sign(stored, "s1024", "garbage", cmRelaxed), "");
    EXPECT_EQ(Sign(dir_.File("missing"), "s1024", SenderAuthPeers::Shared().Key1024(), cmRelaxed),
              "");
    EXPECT_FALSE(std::filesystem::exists(stored + ".tmp"));
}

// The older layout, nofws, rsa-sha1 and a body limit are understood by our
// own verifier.
TEST_F(DKIMTest, OtherLayoutsVerifyHere) {
    const std::string key = SenderAuthPeers::Shared().Key1024();
    struct Case {
        TCanonMethod canon;
        TDomainKeys_HashMethod hash;
        std::int32_t limit;
        bool version1;
        std::int32_t expected;
    } const cases[] = {
        {cmNoFws, dkhmSHA256, -1, true, dkimPass},
        {cmSimple, dkhmSHA1, -1, true, dkimPass},
        {cmRelaxed, dkhmSHA256, -1, false, dkimPass},
        {cmRelaxed, dkhmSHA256, 10000, true, dkimFail},  // longer than the body
        {cmRelaxed, dkhmSHA256, 5, true, dkimUnsigned},  // the rest is unsigned
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string stored = Stored(kMessage, "o" + std::to_string(n++) + ".tmp");
        const std::string signedFile = SignDKIMAt(stored, "s1024", "example.test", key, c.hash,
                                                  c.canon, c.limit, "", true, c.version1, kNow);
        ASSERT_FALSE(signedFile.empty());
        EXPECT_EQ(Verify(signedFile), c.expected) << n;
    }
}

// ---------------------------------------------------------------------------
// Verification of the peers' signatures

TEST_F(DKIMTest, PeerSignaturesVerifyHere) {
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    const std::string plain = dir_.File("plain.eml");
    WriteRaw(plain, kMessage);
    struct Case {
        std::string peer, canon, algorithm, key;
        bool length;
    } const cases[] = {
        {"python", "relaxed", "rsa-sha256", peers.Key1024File(), false},
        {"python", "simple", "rsa-sha256", peers.Key1024File(), false},
        {"python", "relaxed", "rsa-sha1", peers.Key1024File(), false},
        {"python", "relaxed", "rsa-sha256", peers.Key1024File(), true},
        {"perl", "relaxed", "rsa-sha256", peers.Key2048File(), false},
        {"perl", "simple", "rsa-sha256", peers.Key2048File(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = dir_.File("peer" + std::to_string(n++) + ".eml");
        const std::string selector = c.key == peers.Key1024File() ? "s1024" : "big";
        const bool ok =
            c.peer == "python"
                ? peers.PythonSign(plain, target, selector, "example.test", c.key, c.canon,
                                   c.algorithm, c.length)
                : peers.PerlSign(plain, target, selector, "example.test", c.key, c.canon);
        ASSERT_TRUE(ok) << c.peer;
        EXPECT_EQ(VerifyMessageDKIM(target, false), dkimPass) << c.peer << " " << c.canon;
        const std::string stored = target + ".tmp";
        WriteRaw(stored, DotStuffed(ReadRaw(target)));
        EXPECT_EQ(VerifyMessageDKIM(stored, true), dkimPass) << c.peer << " " << c.canon;
        // One changed body character breaks it.
        std::string changed = ReadRaw(target);
        changed.replace(changed.find("Hi Bob"), 6, "Hi Bub");
        WriteRaw(stored, changed);
        EXPECT_EQ(VerifyMessageDKIM(stored, false), dkimFail) << c.peer << " " << c.canon;
    }
}

// ---------------------------------------------------------------------------
// Result codes

TEST_F(DKIMTest, ResultCodesFollowTheOrderOfChecks) {
    const std::string key = SenderAuthPeers::Shared().Key1024();
    struct Case {
        const char* what;
        std::string message;
        std::string selector, domain;
        std::string edit;  // replaced in the signed file: "old|new"
        std::int32_t expected;
    } const cases[] = {
        {"good", kMessage, "s1024", "example.test", "", dkimPass},
        {"parent domain", "From: a@mail.example.test\r\n\r\nx\r\n", "s1024", "example.test", "",
         dkimPass},
        {"lookalike domain", "From: a@badexample.test\r\n\r\nx\r\n", "s1024", "example.test", "",
         dkimDomainMismatch},
        {"prefix of the domain", "From: a@example.test.evil\r\n\r\nx\r\n", "s1024", "example.test",
         "", dkimDomainMismatch},
        {"signed body changed", kMessage, "s1024", "example.test", "Hi Bob|Hi Bub", dkimFail},
        {"signed header changed", kMessage, "s1024", "example.test", "To: bob|To: eve", dkimFail},
        {"unsigned header added", kMessage, "s1024", "example.test",
         "\r\nDate:|\r\nX-Extra: 1\r\nDate:", dkimPass},
        {"no key record", kMessage, "nokey", "example.test", "", dkimNoKeyRecord},
        {"revoked key", kMessage, "revoked", "example.test", "", dkimNoKey},
        {"test mode failure", kMessage, "testmode", "example.test", "Hi Bob|Hi Bub", dkimUnsigned},
        {"test mode pass", kMessage, "testmode", "example.test", "", dkimPass},
        {"granularity", kMessage, "granular", "example.test", "", dkimGranularity},
        {"granularity matches", "From: bob@example.test\r\n\r\nx\r\n", "granular", "example.test",
         "", dkimPass},
        {"key for sha1 only", kMessage, "sha1only", "example.test", "", dkimFail},
        {"no s= tag", kMessage, "s1024", "example.test", "s=s1024; |", dkimNoSelector},
        {"no sender", "Subject: x\r\n\r\nx\r\n", "s1024", "example.test", "", dkimNoSender},
        {"two From fields", "From: a@example.test\r\nFrom: b@example.test\r\n\r\nx\r\n", "s1024",
         "example.test", "", dkimNoSender},
        {"no b= value", kMessage, "s1024", "example.test", "\r\n   b=|\r\n   b=;z=", dkimUnsigned},
        {"expired", kMessage, "s1024", "example.test", "x=1700604800|x=1700000030", dkimFail},
        {"no bh=", kMessage, "s1024", "example.test", "bh=|zh=", dkimUnsigned},
        {"From not signed", kMessage, "s1024", "example.test", "h=From:|h=", dkimFail},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string stored = Stored(c.message, "c" + std::to_string(n++) + ".tmp");
        std::string signedFile = Sign(stored, c.selector, key, cmRelaxed, dkhmSHA256, c.domain);
        ASSERT_FALSE(signedFile.empty()) << c.what;
        if (!c.edit.empty()) {
            std::string text = ReadRaw(signedFile);
            const std::size_t bar = c.edit.find('|');
            const std::size_t at = text.find(c.edit.substr(0, bar));
            ASSERT_NE(at, std::string::npos) << c.what;
            text.replace(at, bar, c.edit.substr(bar + 1));
            WriteRaw(signedFile, text);
        }
        EXPECT_EQ(Verify(signedFile), c.expected) << c.what;
    }
    EXPECT_EQ(VerifyDKIMAt(Stored(kMessage), "", true, "", kNow), dkimUnsigned);
    EXPECT_EQ(VerifyMessageDKIM(Stored(kMessage), true), dkimUnsigned);
}

// A message with a broken signature on top still passes on a good one
// below it.
TEST_F(DKIMTest, AnyGoodSignatureOfSeveralPasses) {
    const std::string key = SenderAuthPeers::Shared().Key1024();
    const std::string first = Sign(Stored(kMessage), "s1024", key, cmSimple);
    const std::string second = Sign(first, "nokey", key, cmRelaxed);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(Verify(second), dkimNoKeyRecord) << "the first field alone";
    EXPECT_EQ(VerifyMessageDKIMAt(second, true, kNow), dkimPass);
}

}  // namespace
}  // namespace corvane
