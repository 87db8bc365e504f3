// Outbound SIP gateways: accounts of the server at outside SIP providers.
//
// The list is defined by the administrator in sipgateways.dat (the folder
// of settings.cfg), an XML document with a GATEWAYS element and one child
// per gateway. The server registers at the provider under each active
// gateway's account (answering the provider's digest challenge with the
// account's password), renews the registration 240 seconds before it ends
// and withdraws it (Expires 0) when the gateway is switched off. A
// registration that fails, or whose lifetime passes without a renewal,
// no longer counts: the gateway takes no calls until it registers again.
//
// The file holds the provider passwords: it is written mode 0600 (its
// temporary file too), and the SIP debug log never shows the credentials.
//
// Every operation on the list holds the global lock tlStandard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket/SocketsUnit.h"
#include "platform/rtl/SysDateTime.h"
#include "sip/SIPMessage.h"

namespace corvane {

inline constexpr std::string_view kSIPGatewaysFile = "sipgateways.dat";
// The lifetime of a registration when the file gives none.
inline constexpr std::int32_t kSIPGatewayDefaultExpire = 600;
// A registration is renewed this many seconds before it ends.
inline constexpr std::int32_t kSIPGatewayRefreshMargin = 240;
// The same failure answer this often in a row stops the attempts until
// the next refresh is due.
inline constexpr std::int32_t kSIPGatewayMaxFailureRepeats = 2;
// At most this many failure answers are retried per refresh, whatever
// their statuses (a provider alternating two failures cannot keep the
// server sending).
inline constexpr std::int32_t kSIPGatewayMaxRetries = 6;
inline constexpr std::string_view kSIPGatewayUserAgent = "Corvane SIP 10.0.3 RHEL5.4";

struct TSIPSearchRule {
    std::string Condition;  // a regular expression over the called user@host
    std::string Rewrite;    // the new called address ('' keeps it)
};

enum TSIPGatewayFind : std::uint8_t { sgfContact, sgfCall, sgfAccount };

// The settings of a gateway, as the file holds them.
struct TSIPGatewayStruct {
    bool Active = false;
    bool NoRegister = false;
    std::string Title;
    std::string Server;  // the provider's SIP domain, "host[:port]"
    std::string User;
    std::string Password;
    std::string Contact;  // the address registered as Contact
    std::string Proxy;    // the provider's outbound proxy, '' = Server
    std::int32_t Expire = kSIPGatewayDefaultExpire;
    bool KeepURI = false;
    bool ReplaceFrom = false;
    bool ReplaceTo = false;
    std::int32_t MaxCalls = 0;  // 0 = no limit
    bool IgnorePlusRewrite = false;
    std::vector<TSIPSearchRule> Rules;
    bool Restrict = false;
    std::string RestrictedUsers;  // ';'-separated member text
    bool BypassLocal = false;
    std::string TargetUsers;  // ';'-separated member text
    bool SavedRegistered = false;
    std::string RemoteAddr;
    std::int32_t RemotePort = 0;
};

struct TSIPGateway : TSIPGatewayStruct {
    // The last challenge.
    std::string Realm;
    std::string Nonce;
    std::string Opaque;
    bool ProxyChallenge = false;  // a 407 rather than a 401
    // The REGISTER dialog: made on the first REGISTER, kept for the
    // gateway's lifetime in the process.
    std::string RegisterCallID;
    std::int32_t CSeq = 0;
    bool Registered = false;
    std::int32_t LastFailure = 0;
    std::int32_t FailureRepeats = 0;
    // Failure answers retried since the last refresh sent a REGISTER.
    std::int32_t Retries = 0;
    TDateTime LastRegister = 0;
    // When the accepted registration ends unless renewed.
    TDateTime RegisteredUntil = 0;
    bool Unregistering = false;
};

class TSIPGateways {
  public:
    TSIPGateways() = default;
    TSIPGateways(const TSIPGateways&) = delete;
    TSIPGateways& operator=(const TSIPGateways&) = delete;

    // Reads FileName when it changed since the last load or save (always
    // with Force); true when at least one gateway was read. Gateways keep
    // their registration state while their contact stays the same.
    bool LoadGateways(std::string_view fileName, bool force);
    // Writes the list to FileName ('' = the file last loaded); false when
    // the write failed.
    bool SaveGateways(std::string_view fileName = "");
    // The first gateway whose Kind text equals Value exactly, or nullptr;
    // the caller holds tlStandard while it uses the result.
    TSIPGateway* FindGateway(std::string_view value, TSIPGatewayFind kind);
    // Sends the due REGISTERs (Force: every active gateway's).
    void RefreshGatewayRegistrations(bool force);

    // The registration steps, for a gateway of this list; the caller
    // holds tlStandard.
    void RefreshRegistration(TSIPGateway& gateway, bool force);
    void SendGatewayRegister(TSIPGateway& gateway, TSIPInfo* challenge);
    // The answers to a gateway's REGISTER, and requests going out through
    // it (made ready for the provider).
    void ProcessGatewayMessage(TSIPGateway& gateway, TSIPInfo& info);

    std::int32_t FileTime = -1;
    std::string FileName;
    std::vector<std::unique_ptr<TSIPGateway>> Gateways;
    // Where the REGISTERs leave from; SIPUDPSocket() when nullptr.
    TCustomWinSocket* Socket = nullptr;
    // The list's clock; Now() unless a test sets another.
    std::function<TDateTime()> Clock;

  private:
    TDateTime Current() const;
    // FileTime to the nanosecond, with the file's size.
    std::string fileStamp_;
    void HandleRegisterAnswer(TSIPGateway& gateway, TSIPInfo& info);
    // A registration that no longer holds: cleared and written.
    void DropRegistration(TSIPGateway& gateway);
};

// The process-wide list.
TSIPGateways& SIPGateways();

// The SIP URI of Address (in angle brackets with Angle): "sip:" in front
// unless it has a scheme, also when it holds a port ("host:port").
std::string SIPGatewayURI(std::string_view address, bool angle);
// The account of a gateway: User + "@" + Server.
std::string SIPGatewayAccount(const TSIPGateway& gateway);
// Records the challenge of a 401 or 407 answer in Info; a challenge whose
// realm is not the domain of the answer's To address is rewritten to ask
// for that domain (the challenge stored keeps the provider's realm).
void StoreGatewayChallenge(TSIPGateway& gateway, TSIPInfo& info);
// The digest credentials for URI and Method with the stored challenge
// (no qop; opaque always present); '' when no challenge was stored.
std::string BuildDigestAuthorization(const TSIPGateway& gateway, std::string_view uri,
                                     std::string_view method);

// Fills the gateway seams of the proxy (SIPProxySeams()): the file load,
// the registration refresh, the gateway lookup of the call tracker, the
// answers to the gateways' REGISTERs (answers to other requests of the
// server go to the handler installed before) and the routing step.
void InstallSIPGatewaySeams();

}  // namespace corvane
