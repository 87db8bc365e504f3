#include "crypto/auth/NTLM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/codec/Base64.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;

// The published NTLMv1 example.
const char* const kPassword = "SecREt01";
const std::string kChallenge = Unhex("0123456789abcdef");
const char* const kLMHash = "ff3750bcc2b22412c2265b23734e0dac";
const char* const kNTHash = "cd06ca7c7e10c99b1d33b7485a2ed808";
const char* const kLMResponse = "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56";
const char* const kNTResponse = "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6";

std::string Padded21(const char* hex) {
    std::string h = Unhex(hex);
    h.resize(21, '\0');
    return h;
}

std::string UTF16(std::string_view s) {
    std::string w;
    for (char c : s) {
        w += c;
        w += '\0';
    }
    return w;
}

// An authenticate message: the 64-byte header, then the domain, user,
// workstation, LM and NT fields in that order, as clients lay them out.
struct Type3 {
    std::string lm, nt, domain, user, workstation;

    std::string Bytes() const {
        TNTLM_Response r;
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.Signature, "NTLMSSP", 8);
        r.MessageType = 3;
        std::string payload;
        const auto place = [&](TNTLM_SecurityBuffer& b, const std::string& data) {
            b.Length = b.MaxLength = static_cast<std::uint16_t>(data.size());
            b.Offset = static_cast<std::uint32_t>(sizeof r + payload.size());
            payload += data;
        };
        place(r.Domain, domain);
        place(r.User, user);
        place(r.Workstation, workstation);
        place(r.LmResponse, lm);
        place(r.NtResponse, nt);
        return std::string(reinterpret_cast<const char*>(&r), sizeof r) + payload;
    }
    std::string Base64() const { return Base64Encode(Bytes()); }
};

std::string Negotiate(std::uint32_t flags) {
    TNTLM_Request r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.Signature, "NTLMSSP", 8);
    r.MessageType = 1;
    r.Flags = flags;
    return Base64Encode(std::string(reinterpret_cast<const char*>(&r), 32));
}

TEST(NTLMTest, PublishedExample) {
    EXPECT_EQ(Hex(CalcNTLMChallengeResponse(Padded21(kLMHash), kChallenge)), kLMResponse);
    EXPECT_EQ(Hex(CalcNTLMChallengeResponse(Padded21(kNTHash), kChallenge)), kNTResponse);
    const std::string lm = Unhex(kLMResponse), nt = Unhex(kNTResponse);
    struct Case {
        std::string response, challenge, password;
        bool accepted;
    };
    const Case cases[] = {
        {lm + nt, kChallenge, kPassword, true},
        // The LAN Manager answer alone is still accepted.
        {lm, kChallenge, kPassword, true},
        // The LM hash ignores letter case; the NT hash does not.
        {lm, kChallenge, "secret01", true},
        {lm + nt, kChallenge, "secret01", false},
        {nt, kChallenge, kPassword, false},
        {nt + lm, kChallenge, kPassword, false},
        {lm + nt + "x", kChallenge, kPassword, false},
        {lm.substr(0, 23), kChallenge, kPassword, false},
        {"", kChallenge, kPassword, false},
        {lm + nt, Unhex("0123456789abcdee"), kPassword, false},
        {lm + nt, kChallenge, "SecREt02", false},
        // A challenge that is not 8 bytes long (no challenge was issued)
        // is refused outright.
        {lm + nt, kChallenge + "1", kPassword, false},
        {lm + nt, "", kPassword, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNTLMResponse(c.response, c.challenge, c.password), c.accepted)
            << Hex(c.response) << " " << c.password;
}

TEST(NTLMTest, KeyExpansionAndSingleBlock) {
    // Each output byte carries the next 7 key bits in its top bits; its low
    // bit is one DES ignores.
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"ffffffffffffff", "fefefefefefefefe"},
        {"00000000000000", "0000000000000000"},
        {"80000000000001", "8000000000000002"},
        {"0123456789abcd", "0090d0ac784cae9a"},
    };
    for (const Case& c : cases) {
        const std::string in = Unhex(c.in);
        std::uint8_t out[8];
        ExpandDESKey(reinterpret_cast<const std::uint8_t*>(in.data()), out);
        for (std::uint8_t& b : out) b &= 0xFE;
        EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(out), 8)), c.out) << c.in;
    }
    // The classic DES test: key 133457799bbcdff1 enciphers 0123456789abcdef
    // to 85e813540f0ab405.
    const std::string key = Unhex("133457799bbcdff1");
    std::string block = Unhex("0123456789abcdef");
    DESEncryptBlock(reinterpret_cast<const std::uint8_t*>(key.data()),
                    reinterpret_cast<std::uint8_t*>(block.data()));
    EXPECT_EQ(Hex(block), "85e813540f0ab405");
}

TEST(NTLMTest, ChallengeMessage) {
    struct Case {
        std::string negotiate;
        std::uint32_t flags;
        bool target;
        bool unicode;
    };
    const Case cases[] = {
        {Negotiate(0x1 | 0x2 | 0x4 | 0x200), 0x1 | 0x2 | 0x4 | 0x200 | 0x20000, true, true},
        {Negotiate(0x2), 0x2 | 0x4 | 0x200, false, false},
        {Negotiate(0x4), 0x2 | 0x4 | 0x200 | 0x20000, true, false},
        {Negotiate(0x1), 0x1 | 0x2 | 0x4 | 0x200, false, true},
        // Malformed messages read as zeros: no Unicode, no target.
        {"", 0x2 | 0x4 | 0x200, false, false},
        {"!!not base64!!", 0x2 | 0x4 | 0x200, false, false},
        {Base64Encode("NTLMSSP"), 0x2 | 0x4 | 0x200, false, false},
    };
    for (const Case& c : cases) {
        std::string state;
        const std::string msg = Base64Decode(BuildNTLMChallenge("EXAMPLE", c.negotiate, state));
        ASSERT_EQ(msg.size(), c.target ? 48u + 7u : 48u) << c.negotiate;
        TNTLM_Challenge h;
        std::memcpy(&h, msg.data(), sizeof h);
        EXPECT_EQ(std::string_view(msg).substr(0, 8), std::string_view("NTLMSSP\0", 8));
        EXPECT_EQ(+h.MessageType, 2u);
        EXPECT_EQ(+h.Flags, c.flags) << c.negotiate;
        EXPECT_EQ(msg.substr(32, 16), std::string(16, '\0'));  // context, target info
        if (c.target) {
            EXPECT_EQ(Hex(msg.substr(12, 8)), "0700070030000000");
            EXPECT_EQ(msg.substr(48), "EXAMPLE");
        } else {
            EXPECT_EQ(msg.substr(12, 8), std::string(8, '\0'));
        }
        ASSERT_EQ(state.size(), c.unicode ? 9u : 8u);
        EXPECT_EQ(state.substr(0, 8), msg.substr(24, 8));
        if (c.unicode) {
            EXPECT_EQ(state[8], '1');
        }
    }
}

TEST(NTLMTest, ChallengesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string state;
        BuildNTLMChallenge("", Negotiate(0x2), state);
        seen.insert(state);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(NTLMTest, TargetNameKeptToItsLimit) {
    std::string state;
    const std::string msg =
        Base64Decode(BuildNTLMChallenge(std::string(300, 'T'), Negotiate(0x1 | 0x4), state));
    ASSERT_EQ(msg.size(), 48u + 255u);
    EXPECT_EQ(Hex(msg.substr(12, 4)), "ff00ff00");
}

TEST(NTLMTest, ParseAuthenticateMessage) {
    const std::string lm = Unhex(kLMResponse), nt = Unhex(kNTResponse);
    const std::string challenge = kChallenge;
    struct Case {
        const char* what;
        std::string message;
        std::string state;
        std::string user;
        std::string response;
    };
    const std::string longName(120, 'w');
    Type3 wide{lm, nt, UTF16("EXAMPLE"), UTF16("joe"), UTF16("WS")};
    Type3 narrow{lm, nt, "EXAMPLE", "joe", "WS"};
    // Names that push the NT answer far past the first 191 bytes.
    Type3 large{lm, nt, UTF16(longName), UTF16("joe.user@example.com"), UTF16(longName)};
    Type3 lmOnly{lm, "", "", "joe", ""};
    std::string cut = narrow.Bytes();
    cut.resize(cut.size() - 10);  // the NT answer's last bytes are missing
    Type3 odd{"", "", "", std::string("j\0o\0e\0x", 7), ""};
    const Case cases[] = {
        {"unicode", wide.Base64(), challenge + "1", "joe", lm + nt},
        {"oem", narrow.Base64(), challenge, "joe", lm + nt},
        {"oem state 0", narrow.Base64(), challenge + "0", "joe", lm + nt},
        {"long", large.Base64(), challenge + "1", "joe.user@example.com", lm + nt},
        {"lm only", lmOnly.Base64(), challenge, "joe", lm},
        {"cut", Base64Encode(cut), challenge, "joe", lm + nt.substr(0, 14)},
        {"odd byte", odd.Base64(), challenge + "1", "joe", ""},
        {"empty", "", challenge + "1", "", ""},
        {"garbage", "%%%%", challenge, "", ""},
        {"header only", Base64Encode(std::string(20, '\xff')), challenge, "", ""},
    };
    for (const Case& c : cases) {
        std::string state = c.state, user = "previous";
        const std::string response = ParseNTLMResponse(c.message, state, user);
        EXPECT_EQ(state, challenge) << c.what;
        EXPECT_EQ(user, c.user) << c.what;
        EXPECT_EQ(Hex(response), Hex(c.response)) << c.what;
    }
    // The long message is an ordinary one and logs in.
    ASSERT_GT(large.Base64().size(), 255u);
    std::string state = challenge + "1", user;
    const std::string response = ParseNTLMResponse(large.Base64(), state, user);
    EXPECT_TRUE(CheckNTLMResponse(response, state, kPassword));
}

TEST(NTLMTest, FieldsPointingOutsideTheMessage) {
    TNTLM_Response r;
    std::memset(&r, 0, sizeof r);
    r.User.Length = 0xFFFF;
    r.User.Offset = 60;  // runs over the end: the bytes that are there
    r.LmResponse.Length = 24;
    r.LmResponse.Offset = 0xFFFFFFF0u;  // far past the end: nothing
    r.NtResponse.Length = 8;
    r.NtResponse.Offset = 0;
    const std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    std::string state = kChallenge, user;
    const std::string response = ParseNTLMResponse(Base64Encode(bytes), state, user);
    EXPECT_EQ(user, bytes.substr(60));
    EXPECT_EQ(response, bytes.substr(0, 8));
    // Every byte sequence is survived.
    const std::string noise = RandomBytes(4000, 130);
    for (std::size_t n = 0; n < noise.size(); n += 97) {
        std::string s = kChallenge + "1", u;
        const std::string resp = ParseNTLMResponse(Base64Encode(noise.substr(0, n)), s, u);
        EXPECT_LE(u.size(), 255u);
        EXPECT_FALSE(CheckNTLMResponse(resp, s, kPassword));
        BuildNTLMChallenge("T", Base64Encode(noise.substr(n % 300, 40)), s);
    }
}

// The LM and NT answers recomputed with openssl's DES and MD4 for other
// passwords and challenges (zero bytes included).
TEST(NTLMTest, AgreesWithOpenSSL) {
    struct Case {
        std::string password, challenge;
    };
    const Case cases[] = {
        {"", Unhex("0000000000000000")},
        {"a", Unhex("00ff00ff00000000")},
        {"exactly14chars", Unhex("1122334455667788")},
        // Longer than 14: the LM part uses the first 14, upper-cased.
        {"Much Longer Pass Phrase!", Unhex("0000000100000000")},
        {"p\xe4ss\xfc", RandomBytes(8, 7)},
    };
    const char* script = R"(
import subprocess, sys
def ossl(args, data):
    return subprocess.run(['openssl'] + args + ['-provider', 'legacy', '-provider', 'default'],
                          input=data, capture_output=True, check=True).stdout
def des(key7, block):
    k = int.from_bytes(key7, 'big')
    key8 = bytes(((k >> (49 - 7 * i)) & 0x7f) << 1 for i in range(8))
    return ossl(['enc', '-des-ecb', '-nopad', '-K', key8.hex()], block)
def answer(hash16, challenge):
    h = hash16 + bytes(5)
    return b''.join(des(h[i:i + 7], challenge) for i in (0, 7, 14))
pw = bytes.fromhex(sys.argv[1]); ch = bytes.fromhex(sys.argv[2])
p = bytes(c - 32 if 97 <= c <= 122 else c for c in pw[:14]).ljust(14, b'\0')
lm = des(p[:7], b'KGS!@#$%') + des(p[7:], b'KGS!@#$%')
nt = bytes.fromhex(ossl(['dgst', '-md4', '-r'], b''.join(bytes([c, 0]) for c in pw)).split()[0].decode())
print(answer(lm, ch).hex() + answer(nt, ch).hex())
)";
    TempDir dir;
    for (const Case& c : cases) {
        int rc = -1;
        const auto out = RunPythonLines(dir, script, {Hex(c.password), Hex(c.challenge)}, &rc);
        ASSERT_EQ(rc, 0) << (out.empty() ? "" : out[0]);
        ASSERT_EQ(out.size(), 1u);
        const std::string both = Unhex(out[0]);
        ASSERT_EQ(both.size(), 48u);
        EXPECT_TRUE(CheckNTLMResponse(both, c.challenge, c.password)) << Hex(c.password);
        EXPECT_TRUE(CheckNTLMResponse(both.substr(0, 24), c.challenge, c.password));
        EXPECT_FALSE(CheckNTLMResponse(both.substr(24), c.challenge, c.password));
        EXPECT_FALSE(CheckNTLMResponse(both, c.challenge, c.password + "x"));
    }
}

// GNU SASL's client (libntlm) negotiates with our challenge and answers;
// the answer checks against the password it was given and no other.
TEST(NTLMTest, GsaslClientExchange) {
    struct Case {
        std::string user, password;
    };
    const Case cases[] = {
        {"joe", kPassword},
        // A long name makes the client's message longer than 255 base64
        // characters.
        {"joe.somebody.with.a.rather.long.name.for.the.mail.server", "An0ther pass"},
    };
    for (const Case& c : cases) {
        testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=NTLM",
                                    "--authentication-id=" + c.user, "--password=" + c.password,
                                    "--realm=EXAMPLE"});
        ASSERT_TRUE(gsasl.Started());
        std::string line;
        ASSERT_TRUE(gsasl.ReadLine(line));
        ASSERT_EQ(line, "NTLM");
        ASSERT_TRUE(gsasl.ReadLine(line));
        std::string state;
        const std::string challenge = BuildNTLMChallenge("EXAMPLE", line, state);
        ASSERT_TRUE(gsasl.WriteLine(challenge));
        ASSERT_TRUE(gsasl.ReadLine(line));
        gsasl.CloseInput();
        gsasl.Wait();
        if (c.user.size() > 40) {
            EXPECT_GT(line.size(), 255u);
        }

        std::string user;
        const std::string response = ParseNTLMResponse(line, state, user);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(response.size(), 48u);
        EXPECT_TRUE(CheckNTLMResponse(response, state, c.password)) << c.user;
        EXPECT_FALSE(CheckNTLMResponse(response, state, c.password + "!"));
        // A second challenge does not accept the same answer.
        std::string other;
        BuildNTLMChallenge("EXAMPLE", Negotiate(0x1), other);
        EXPECT_FALSE(CheckNTLMResponse(response, other.substr(0, 8), c.password));
    }
}

}  // namespace
}  // namespace corvane
