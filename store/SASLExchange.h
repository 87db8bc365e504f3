// The server side of one SASL exchange, shared by the services that offer
// AUTH: CRAM-MD5, LOGIN, PLAIN, NTLM and DIGEST-MD5. The session gives the
// two halves of its dialogue (how a challenge goes out with the
// protocol's prefix, how an answer line comes in); the exchange runs the
// mechanism's steps over them and hands back what the log-in check
// (AuthenticateAccount) needs: the method, the log-in name, the response
// and the challenge it answers.
//
// A client answer of "*" cancels the exchange. Base64 that does not decode
// gives empty texts, which then fail the log-in. Nothing is logged here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/AuthUnit.h"

namespace corvane {

struct TSASLChannel {
    // Sends one challenge: the protocol prefix ("334 ", "+ ") and Data.
    std::function<void(std::string_view data)> Challenge;
    // Reads the client's next answer line (trimmed) into Answer; false when
    // none can be read (the connection ended, the line was too long).
    std::function<bool(std::string& answer)> Answer;
};

struct TSASLExchangeResult {
    bool Cancelled = false;  // the client answered "*"
    bool Stopped = false;    // an answer could not be read
    bool Ready = false;      // a known mechanism ran to its end
    TAuthenticationType Method = gmPASS;
    std::string Login;
    std::string Response;
    std::string Challenge;  // the CRAM-MD5 or DIGEST-MD5 challenge, the NTLM state
};

// "<" + 64 random bits from the secure source in decimal + "." + the Unix
// time + "@" + HostName + ">": a challenge (or APOP time stamp) that no
// other exchange gets.
std::string NewSASLChallenge(std::string_view hostName);

// Runs Mechanism (compared without regard to case) with the client's
// initial response Initial ('' when none) over Channel. HostName is the
// NTLM target and goes into the CRAM-MD5 challenge; Realm is the DIGEST-MD5
// realm. CRAM-MD5 with an initial response and any other mechanism leave
// Ready false without a word on the channel. A DIGEST-MD5 user name
// without "@" gets "@" + the answer's realm when the log-in settings ask
// for full addresses.
void RunSASLExchange(std::string_view mechanism, std::string_view initial,
                     std::string_view hostName, std::string_view realm, TSASLChannel& channel,
                     TSASLExchangeResult& result);

// The data of the DIGEST-MD5 server's final challenge (rspauth) for an
// exchange that Password answered; the session sends it and reads the
// client's empty answer before it reports success.
std::string DigestMD5FinalChallenge(std::string_view password, const TSASLExchangeResult& result);

}  // namespace corvane
