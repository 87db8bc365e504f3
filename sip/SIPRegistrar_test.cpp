// The registrar's nonces and header edits: the nonce states (a forged,
// foreign, future, garbled or expired nonce), each nonce count used once,
// the challenge line, the granted contact lifetime and the From/To
// address.
#include "sip/SIPRegistrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "sip/SIPMessage.h"

namespace corvane {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

TEST(SIPNonceTest, States) {
    const std::string good = MakeSIPNonce(kNow, "sip.test");
    // The nonce carries its issue time in the clear.
    const std::string decoded = Base64Decode(good);
    EXPECT_EQ(decoded.substr(0, decoded.find(';')), std::to_string(kNow));
    EXPECT_EQ(decoded.size(), std::to_string(kNow).size() + 1 + 16 + 32);
    // No two challenges share a nonce, even within one second.
    EXPECT_NE(MakeSIPNonce(kNow, "sip.test"), good);
    // A made-up nonce in the old form: time and any 16 bytes.
    const std::string forged = Base64Encode(std::to_string(kNow) + ";" + std::string(16, 'x'));
    const std::string future = MakeSIPNonce(kNow + 3600, "sip.test");
    const std::string tail(48, 'x');  // room for the salt and the digest
    std::string tampered = decoded;
    tampered.back() ^= 1;
    struct TCase {
        const char* Name;
        std::string Nonce;
        std::string Realm;
        std::int64_t Now;
        TSIPNonceState State;
    };
    const TCase cases[] = {
        {"fresh", good, "sip.test", kNow, TSIPNonceState::snValid},
        {"realm in another case", good, "SIP.test", kNow + 30, TSIPNonceState::snValid},
        {"at its last second", good, "sip.test", kNow + kSIPNonceLifetime, TSIPNonceState::snValid},
        {"expired", good, "sip.test", kNow + kSIPNonceLifetime + 1, TSIPNonceState::snStale},
        {"another realm", good, "other.test", kNow, TSIPNonceState::snInvalid},
        {"forged", forged, "sip.test", kNow, TSIPNonceState::snInvalid},
        {"tampered", Base64Encode(tampered), "sip.test", kNow, TSIPNonceState::snInvalid},
        {"dated ahead", future, "sip.test", kNow, TSIPNonceState::snInvalid},
        {"too short", Base64Encode(std::to_string(kNow) + ";x"), "sip.test", kNow,
         TSIPNonceState::snInvalid},
        {"not Base64", "%%%", "sip.test", kNow, TSIPNonceState::snInvalid},
        {"no time", Base64Encode(";" + tail), "sip.test", kNow, TSIPNonceState::snInvalid},
        {"time not a number", Base64Encode("12a;" + tail), "sip.test", kNow,
         TSIPNonceState::snInvalid},
        {"huge time", Base64Encode(std::string(40, '9') + ";" + tail), "sip.test", kNow,
         TSIPNonceState::snInvalid},
        {"empty", "", "sip.test", kNow, TSIPNonceState::snInvalid},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckSIPNonce(c.Nonce, c.Realm, c.Now), c.State) << c.Name;
}

// Each count of a nonce serves one request: its retransmissions pass
// again, any other request with that count is refused.
TEST(SIPNonceTest, EachCountOnce) {
    const std::string nonce = MakeSIPNonce(kNow, "count.test");
    EXPECT_TRUE(UseSIPNonceCount(nonce, "00000001", "request-a", kNow));
    EXPECT_TRUE(UseSIPNonceCount(nonce, "00000001", "request-a", kNow + 1));
    EXPECT_FALSE(UseSIPNonceCount(nonce, "00000001", "request-b", kNow + 1));
    EXPECT_TRUE(UseSIPNonceCount(nonce, "00000002", "request-b", kNow + 1));
    EXPECT_TRUE(
        UseSIPNonceCount(MakeSIPNonce(kNow + 1, "count.test"), "00000001", "request-b", kNow + 1));
    // Long after the nonce expired the entry may go; the nonce itself is
    // refused as stale by then.
    EXPECT_EQ(CheckSIPNonce(nonce, "count.test", kNow + 1000), TSIPNonceState::snStale);
}

// The counts of a nonce are remembered while the nonce can still be
// answered, and forgotten once it has long expired.
TEST(SIPNonceTest, CountsForgottenAfterExpiry) {
    // Ahead of every other use of the table in this program.
    const std::int64_t later = std::max<std::int64_t>(kNow, std::time(nullptr)) + 1000000;
    const std::string nonce = MakeSIPNonce(later, "count.test");
    EXPECT_TRUE(UseSIPNonceCount(nonce, "00000005", "request-a", later));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(UseSIPNonceCount(MakeSIPNonce(later, "count.test"), "00000001", "request-a",
                                     later + kSIPNonceLifetime));
    // Within two lifetimes a lower count of the first nonce is refused.
    EXPECT_FALSE(UseSIPNonceCount(nonce, "00000004", "request-b", later + 2 * kSIPNonceLifetime));
    EXPECT_GE(SIPNonceCountEntries(), 4u);
    // Two lifetimes after the last use all four have gone.
    EXPECT_TRUE(UseSIPNonceCount(MakeSIPNonce(later, "count.test"), "00000001", "request-c",
                                 later + 3 * kSIPNonceLifetime + 1));
    EXPECT_EQ(SIPNonceCountEntries(), 1u);
}

TEST(SIPChallengeTest, LineAsSent) {
    const std::string nonce = MakeSIPNonce(kNow, "sip.test");
    const std::string opaque = GetMD5Digest(nonce, true);
    EXPECT_EQ(BuildSIPChallenge("sip.test", nonce, false),
              "WWW-Authenticate: Digest realm=\"sip.test\",qop=\"auth\",nonce=\"" + nonce +
                  "\",opaque=\"" + opaque + "\",algorithm=MD5");
    EXPECT_EQ(BuildSIPChallenge("sip.test", nonce, true),
              "WWW-Authenticate: Digest realm=\"sip.test\",qop=\"auth\",nonce=\"" + nonce +
                  "\",opaque=\"" + opaque + "\",algorithm=MD5,stale=true");
    EXPECT_EQ(opaque.size(), 32u);
}

TEST(SIPRegistrarTest, SetRegisterExpires) {
    struct TCase {
        std::string Contacts;
        std::string Result;
    };
    const TCase cases[] = {
        {"Contact: <sip:a@h>;expires=3600\r\n", "<sip:a@h>;expires=300\r\n"},
        {"Contact: <sip:a@h>\r\n", "<sip:a@h>;expires=300\r\n"},
        {"Contact: <sip:a@h>;expires=3600;q=1\r\n", "<sip:a@h>;q=1;expires=300\r\n"},
        {"Contact: <sip:a@h>;expires=0\r\n", "<sip:a@h>;expires=0\r\n"},
        {"Contact: <sip:a@h>, <sip:b@h>\r\nContact: <sip:c@h>\r\n", "<sip:a@h>;expires=300\r\n"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        std::string msg =
            "SIP/2.0 200 OK\r\nCall-ID: 1\r\n" + c.Contacts + "Content-Length: 0\r\n\r\n";
        SetRegisterExpires(msg, 300);
        EXPECT_EQ(GetSIPHeader(msg, "Contact: ", false, false), c.Result) << c.Contacts;
        EXPECT_EQ(GetSIPHeader(msg, "Call-ID: ", true, false), "1");
    }
}

TEST(SIPRegistrarTest, HeaderAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"Bob\" <sip:bob@sip.test:5070;transport=tcp>;tag=1", "bob@sip.test"},
        {"<sips:Bob@Sip.Test>", "Bob@Sip.Test"},
        {"sip:bob@sip.test;user=phone", "bob@sip.test"},
        {"", ""},
    };
    for (const auto& [value, address] : cases) EXPECT_EQ(SIPHeaderAddress(value), address) << value;
}

}  // namespace
}  // namespace corvane
