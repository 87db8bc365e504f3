// The location service: the registrar's store of the devices (bindings)
// that registered for the server's own accounts. It lives in memory only;
// a restart forgets every registration.
//
// One location per registered account, entered under every lower-case key
// of the account: each alias + '@' + domain, and for an alias holding '#'
// also the form with every '#' written "%23". An address of an alias
// domain is looked up under the domain it is an alias of. Every operation
// holds the global lock tlStandard for its whole run and may be called
// with it held; callers that read a location after an operation returned
// take tlStandard around that use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/SysDateTime.h"
#include "sip/SIPMessage.h"

namespace corvane {

// Seconds a binding lives beyond its granted expiry.
inline constexpr std::int32_t kSIPBindingGraceSeconds = 240;
// The expiry granted when neither the setting, the contact nor the
// request names one.
inline constexpr std::int32_t kSIPDefaultExpires = 600;

// One registered device.
struct TSIPContact {
    TDateTime Expires = 0;        // when the binding ends
    std::string Value;            // [255] the Contact value as registered
    std::string URI;              // [127] the URI of Value
    std::string SourceAddress;    // [127] peer address of the REGISTER
    std::int32_t SourcePort = 0;  // peer port of the REGISTER
    std::string Transport;        // the transport the REGISTER came over
    std::string ReceivedURI;      // [127] scheme, source, ";lr;transport="
    std::string CallID;           // [127] Call-ID that made or refreshed it
};

// The registrations of one account.
struct TSIPLocation {
    std::string Key;           // [255] main alias '@' domain
    std::string PhoneAliases;  // [255] the phone-number aliases, ';'-list
    std::vector<std::string> Keys;
    std::vector<TSIPContact> Bindings;  // newest first as insertion goes
    TDateTime Created = 0;
    std::int32_t Id = 0;
    std::int32_t SessionNumber = 0;
};

class TSIPLocationService {
  public:
    TSIPLocationService();
    TSIPLocationService(const TSIPLocationService&) = delete;
    TSIPLocationService& operator=(const TSIPLocationService&) = delete;

    // With Id not 0 the location of that Id; otherwise the one under the
    // lower-cased Address (or its alias domain's target). With CallID not
    // empty only a location holding a binding of that Call-ID counts.
    TSIPLocation* FindLocation(std::string_view address, std::int32_t id, std::string_view callID);
    // Creates the location of Address when there is none (Domain and the
    // account's ';'-list Aliases give its keys), then UpdateBindings.
    // Always true.
    bool RegisterLocation(TSIPInfo& info, std::string_view callID, std::string_view domain,
                          std::string_view aliases, std::string_view address);
    // Applies the Contact and Expires headers of the REGISTER in Info to
    // Location (or to the location of Address holding a binding of
    // CallID) and leaves the answer's Contact lines in Info.Msg: one for
    // each remaining binding of CallID. False, with nothing changed, when
    // there is no such location.
    bool UpdateBindings(TSIPInfo& info, std::string_view callID, TSIPLocation* location,
                        std::string_view address);
    // Whether the REGISTER in Info only refreshes (or removes) bindings
    // that CallID made for Address from the same source address, port
    // and transport, naming each by its URI: such a request needs no new
    // credentials. A wildcard or a contact not yet bound needs them.
    bool IsSameSourceRefresh(const TSIPInfo& info, std::string_view callID,
                             std::string_view address);
    // The first location (Location only, when given) with a binding made
    // from Address and Port.
    TSIPLocation* FindLocationBySource(std::string_view address, std::int32_t port,
                                       TSIPLocation* location);
    // Removes the location of Id with all its bindings.
    void UnregisterLocation(std::int32_t id);
    // Deletes every binding past its expiry, and the locations left
    // without bindings. One pass over the locations.
    void ExpireBindings();
    void RemoveLocation(TSIPLocation* location);
    // Moves the last binding over the one at Index (the order of the
    // others is not kept).
    void DeleteBinding(TSIPLocation* location, std::int32_t index);
    // The index of the binding with exactly URI, -1 when absent.
    std::int32_t FindBindingIndex(const TSIPLocation* location, std::string_view uri) const;

    // Calls Visit for every location, in the order of their Ids.
    void ForEachLocation(const std::function<void(const TSIPLocation&)>& visit);

    std::int32_t Count() const;
    std::int32_t TotalCreated() const;
    std::int32_t Peak() const;

    // The service's clock; Now() unless a test sets another.
    std::function<TDateTime()> Clock;

  private:
    TSIPLocation* Lookup(std::string_view key) const;

    std::unordered_map<std::string, TSIPLocation*> index_;
    std::map<std::int32_t, std::unique_ptr<TSIPLocation>> locations_;  // by Id
    std::int32_t counter_ = 0;
    std::int32_t count_ = 0;
    std::int32_t totalCreated_ = 0;
    std::int32_t peak_ = 0;
};

// The process's location service.
TSIPLocationService& SIPLocationService();

}  // namespace corvane
