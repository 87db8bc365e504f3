#include "store/SASLExchange.h"

#include <chrono>
#include <cstdint>

#include "core/MailServerRecord.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/NTLM.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The next answer; false (and Stopped or Cancelled set) when the exchange
// cannot go on.
bool Read(TSASLChannel& channel, TSASLExchangeResult& r, std::string& answer) {
    if (!channel.Answer(answer)) {
        r.Stopped = true;
        return false;
    }
    answer = Trim(answer);
    if (answer == "*") {
        r.Cancelled = true;
        return false;
    }
    return true;
}

}  // namespace

std::string NewSASLChallenge(std::string_view hostName) {
    std::uint64_t random = 0;
    SecureRandomFill(&random, sizeof random);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return '<' + std::to_string(random) + '.' + std::to_string(seconds) + '@' +
           std::string(hostName) + '>';
}

void RunSASLExchange(std::string_view mechanismName, std::string_view initialResponse,
                     std::string_view hostName, std::string_view realm, TSASLChannel& channel,
                     TSASLExchangeResult& r) {
    const std::string mechanism = UpperCase(mechanismName);
    std::string initial(initialResponse);
    std::string answer;

    if (mechanism == "CRAM-MD5") {
        if (!initial.empty()) return;
        r.Challenge = NewSASLChallenge(hostName);
        channel.Challenge(Base64Encode(r.Challenge));
        if (!Read(channel, r, answer)) return;
        const std::string decoded = Base64Decode(answer);
        if (const std::size_t blank = decoded.find(' '); blank != std::string::npos) {
            r.Login = decoded.substr(0, blank);
            r.Response = Trim(std::string_view(decoded).substr(blank + 1));
        }
        r.Method = gmCRAMMD5;
    } else if (mechanism == "LOGIN") {
        if (initial.empty()) {
            channel.Challenge(Base64Encode("Username:"));
            if (!Read(channel, r, initial)) return;
        }
        r.Login = Base64Decode(initial);
        channel.Challenge(Base64Encode("Password:"));
        if (!Read(channel, r, answer)) return;
        r.Response = Base64Decode(answer);
        r.Method = gmPASS;
    } else if (mechanism == "PLAIN") {
        if (initial.empty()) {
            channel.Challenge("");
            if (!Read(channel, r, initial)) return;
        }
        // authorisation identity NUL log-in NUL password; the first is dropped
        const std::string decoded = Base64Decode(initial);
        const std::size_t first = decoded.find('\0');
        if (first != std::string::npos) {
            const std::size_t second = decoded.find('\0', first + 1);
            if (second != std::string::npos) {
                r.Login = decoded.substr(first + 1, second - first - 1);
                r.Response = decoded.substr(second + 1);
            }
        }
        r.Method = gmPASS;
    } else if (mechanism == "NTLM") {
        std::string negotiate = initial;
        if (negotiate.empty()) {
            channel.Challenge("");
            if (!Read(channel, r, negotiate)) return;
        }
        std::string state;
        channel.Challenge(BuildNTLMChallenge(hostName, negotiate, state));
        if (!Read(channel, r, answer)) return;
        r.Response = ParseNTLMResponse(answer, state, r.Login);
        r.Challenge = state;
        r.Method = gmNTLM;
    } else if (mechanism == "DIGEST-MD5") {
        r.Challenge = BuildDigestMD5Challenge(realm);
        channel.Challenge(Base64Encode(r.Challenge));
        if (!Read(channel, r, answer)) return;
        r.Response = Base64Decode(answer);
        r.Login = GetDigestParam("username", r.Response);
        const TMailServer& s = MailServer();
        const bool bare = r.Login.find('@') == std::string::npos &&
                          (!s.Config.C_Accounts_Policies_Login_ConvertChars ||
                           r.Login.find('%') == std::string::npos);
        if (s.Config.C_Accounts_Policies_Login_LoginSettings && bare) {
            const std::string answerRealm = GetDigestParam("realm", r.Response);
            if (!answerRealm.empty()) r.Login += "@" + answerRealm;
        }
        r.Method = gmDIGESTMD5;
    } else {
        return;
    }
    r.Ready = true;
}

std::string DigestMD5FinalChallenge(std::string_view password, const TSASLExchangeResult& r) {
    return Base64Encode(BuildDigestRspAuth(password, r.Response, r.Challenge));
}

}  // namespace corvane
