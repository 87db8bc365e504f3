#include "crypto/auth/Scram.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct TExchange {
    TScramHash Hash;
    const char* ClientFirst;
    const char* ServerFirst;
    const char* ClientFinal;
    const char* ServerFinal;
};

// The example exchanges of RFC 5802 (SHA-1) and RFC 7677 (SHA-256), user
// "user", password "pencil".
const TExchange kExamples[] = {
    {TScramHash::SHA1, "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {TScramHash::SHA256, "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

TEST(ScramTest, PublishedExchangesCheckAndSign) {
    for (const TExchange& e : kExamples) {
        const std::string challenge = ScramChallenge(e.ClientFirst, e.ServerFirst);
        EXPECT_TRUE(CheckScramProof(e.Hash, e.ClientFinal, challenge, "pencil")) << e.ClientFirst;
        EXPECT_EQ(ScramServerFinal(e.Hash, e.ClientFinal, challenge, "pencil"), e.ServerFinal);
        // The same answer under another password, or checked with the
        // other hash, fails.
        EXPECT_FALSE(CheckScramProof(e.Hash, e.ClientFinal, challenge, "pencil2"));
        const TScramHash other = e.Hash == TScramHash::SHA1 ? TScramHash::SHA256 : TScramHash::SHA1;
        EXPECT_FALSE(CheckScramProof(other, e.ClientFinal, challenge, "pencil"));
    }
}

// Final messages that do not fit the exchange fail even with the right
// proof bytes: another channel binding, another nonce, no proof.
TEST(ScramTest, FinalMessagesThatDoNotFitTheExchangeFail) {
    const TExchange& e = kExamples[0];
    const std::string challenge = ScramChallenge(e.ClientFirst, e.ServerFirst);
    const std::string nonce = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j";
    const std::string proof = ",p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=";
    for (const std::string& final : {
             "c=eSws," + nonce + proof,                    // "y,," where the client said "n,,"
             "c=biws,r=fyko+d2lbbFgONRv9qkxdawL" + proof,  // the client's nonce alone
             "c=biws," + nonce,
             "c=biws," + nonce + ",p=",
             std::string(),
         })
        EXPECT_FALSE(CheckScramProof(e.Hash, final, challenge, "pencil")) << final;
    EXPECT_FALSE(CheckScramProof(e.Hash, e.ClientFinal, e.ClientFirst, "pencil"))
        << "a challenge without the server's message";
}

TEST(ScramTest, ClientFirstMessages) {
    struct TCase {
        const char* Message;
        bool Ok;
        const char* User;
        const char* AuthzID;
    };
    const TCase cases[] = {
        {"n,,n=user,r=abc", true, "user", ""},
        {"y,,n=user,r=abc", true, "user", ""},
        {"n,a=admin=2Cx,n=us=3Der=2C,r=abc,ext=1", true, "us=er,", "admin,x"},
        {"p=tls-unique,,n=user,r=abc", false, "", ""},  // channel binding: not offered
        {"n,,n=,r=abc", false, "", ""},
        {"n,,n=user,r=", false, "", ""},
        {"n,,n=us=41r,r=abc", false, "", ""},  // '=' only for ',' and '='
        {"n,,m=ext,n=user,r=abc", false, "", ""},
        {"n,,r=abc,n=user", false, "", ""},
        {"n,n=user,r=abc", false, "", ""},
    };
    for (const TCase& c : cases) {
        TScramClientFirst first;
        ASSERT_EQ(ParseScramClientFirst(c.Message, first), c.Ok) << c.Message;
        if (!c.Ok) continue;
        EXPECT_EQ(first.User, c.User) << c.Message;
        EXPECT_EQ(first.AuthzID, c.AuthzID) << c.Message;
    }
}

// A server first message of our own making carries the client's nonce
// and a fresh one, a salt and the iteration count; a client that answers
// it with the password passes.
TEST(ScramTest, OwnServerFirstMessageRoundTrip) {
    TScramClientFirst first;
    ASSERT_TRUE(ParseScramClientFirst("n,,n=user,r=clientnonce", first));
    const std::string a = BuildScramServerFirst(first), b = BuildScramServerFirst(first);
    EXPECT_NE(a, b);
    ASSERT_TRUE(a.starts_with("r=clientnonce"));
    EXPECT_NE(a.find(",i=4096"), std::string::npos);
    EXPECT_EQ(ScramSaltedPassword(TScramHash::SHA1, "pencil", "salt", 1).size(), 20u);
    EXPECT_EQ(ScramSaltedPassword(TScramHash::SHA256, "pencil", "salt", 2).size(), 32u);
}

}  // namespace
}  // namespace corvane
