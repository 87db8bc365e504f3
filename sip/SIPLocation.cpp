/*
 * Keeps the devices registered for each account in memory and turns a REGISTER message into the
 * Contact lines of its answer. RegisterLocation finds or creates the account's location and hands
 * it to UpdateBindings, which adds, refreshes or deletes bindings and drops the location once none
 * is left. The Id map owns the locations while the key index holds plain pointers into it, so both
 * must change together under tlStandard. A pointer returned by a lookup is good only until that
 * location is removed. Lookups do not test the expiry, so lapsed bindings stay visible until
 * ExpireBindings runs.
 */
#include "sip/SIPLocation.h"

#include <algorithm>

#include "core/AccessGate.h"
#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// TDateTime counts in days, so seconds are divided by this before they are added to a time.
constexpr TDateTime kSecondsPerDay = 86400.0;

// A positive expiry in seconds, or 0 for an empty, non-numeric, zero or
// negative text.
std::int32_t ExpirySeconds(std::string_view text) {
    const std::int32_t seconds = StrToNum(Trim(text));
    // To UpdateBindings a 0 means that this source names no expiry and the next one is asked; a
    // real request for zero was already taken out by AsksForRemoval.
    return seconds > 0 ? seconds : 0;
}

// Whether Value asks for the removal of its binding: its expires
// parameter, when present, decides; otherwise the Expires header.
// A text that is not a number reads as 0; a negative one asks for nothing
// and the next source of the expiry decides.
bool AsksForRemoval(std::string_view value, std::string_view expiresHeader) {
    const std::string param = GetSIPParam(value, "expires");
    // A parameter that is present settles the question alone: "expires=60" keeps the binding even
    // under "Expires: 0".
    if (!param.empty()) return StrToNum(Trim(param)) == 0;
    return !Trim(expiresHeader).empty() && StrToNum(Trim(expiresHeader)) == 0;
}

}  // namespace

// Every time the service uses comes from Clock, so replacing it moves creation, expiry and the
// expiry pass together.
TSIPLocationService::TSIPLocationService() : Clock([] { return Now(); }) {}

// Takes no lock of its own, so the caller must hold tlStandard. Keys are stored in lower case, and
// lowering the argument here makes the match ignore case.
TSIPLocation* TSIPLocationService::Lookup(std::string_view key) const {
    const auto it = index_.find(LowerCase(key));
    return it == index_.end() ? nullptr : it->second;
}

TSIPLocation* TSIPLocationService::FindLocation(std::string_view address, std::int32_t id,
                                                std::string_view callID) {
    TGlobalLockGuard lock(tlStandard);
    try {
        TSIPLocation* location = nullptr;
        // Ids start at 1, which leaves 0 free to mean "search by address". With an Id given the
        // address is not looked at.
        if (id != 0) {
            const auto it = locations_.find(id);
            if (it != locations_.end()) location = it->second.get();
        } else {
            location = Lookup(address);
            const std::size_t at = address.find('@');
            if (location == nullptr && at != std::string_view::npos) {
                const std::string domain = LowerCase(address.substr(at + 1));
                if (IsLocalDomain(domain, true)) {
                    const std::string target = GetAliasDomainTarget(domain, true);
                    if (!target.empty())
                        location = Lookup(std::string(address.substr(0, at)) + "@" + target);
                }
            }
        }
        if (location == nullptr || callID.empty()) return location;
        for (const TSIPContact& binding : location->Bindings)
            if (binding.CallID == callID) return location;
        return nullptr;
    } catch (...) {
        // A failure reads as "not registered", so callers need to handle only the null result.
        return nullptr;
    }
}

bool TSIPLocationService::RegisterLocation(TSIPInfo& info, std::string_view callID,
                                           std::string_view domain, std::string_view aliases,
                                           std::string_view address) {
    TGlobalLockGuard lock(tlStandard);
    try {
        // The search leaves the Call-ID out on purpose: a second device arrives with a new one and
        // must join the account's existing location instead of creating another.
        TSIPLocation* location = FindLocation(address, 0, "");
        if (location == nullptr) {
            auto created = std::make_unique<TSIPLocation>();
            location = created.get();
            location->Id = ++counter_;
            location->SessionNumber = location->Id;
            location->Created = Clock();
            const std::string first = Trim(aliases.substr(0, aliases.find(';')));
            SetSIPText(location->Key, first + "@" + std::string(domain), kSIPText255);
            std::string email;
            std::string phone;
            SplitAliasList(aliases, email, phone);
            SetSIPText(location->PhoneAliases, phone, kSIPText255);
            for (const std::string& alias : SplitListItems(aliases)) {
                if (alias.find('#') != std::string::npos)
                    location->Keys.push_back(LowerCase(StrReplace(alias, "#", "%23", ReplaceAll) +
                                                       "@" + std::string(domain)));
                location->Keys.push_back(LowerCase(alias + "@" + std::string(domain)));
            }
            // Without aliases the registered address is the one key, so
            // the next REGISTER finds the location again.
            if (location->Keys.empty()) location->Keys.push_back(LowerCase(address));
            // An entry of an older location under the same key is overwritten, so the newest
            // location wins; RemoveLocation allows for this.
            for (const std::string& key : location->Keys) index_[key] = location;
            // Moving the unique_ptr does not move the object, so location and the pointers just
            // put in the index stay valid.
            locations_[location->Id] = std::move(created);
            ++count_;
            ++totalCreated_;
            peak_ = std::max(peak_, count_);
        }
        // Passing the location itself skips the Call-ID condition that UpdateBindings applies to a
        // null one, which lets a new device bind. If the request binds nothing, a location created
        // above is removed again in this call, though the total and the peak have counted it.
        UpdateBindings(info, callID, location, address);
    } catch (...) {
        // What was done stays; the answer lists what the store holds.
    }
    return true;
}

bool TSIPLocationService::UpdateBindings(TSIPInfo& info, std::string_view callID,
                                         TSIPLocation* location, std::string_view address) {
    TGlobalLockGuard lock(tlStandard);
    try {
        if (location == nullptr) location = FindLocation(address, 0, callID);
        if (location == nullptr) return false;
        const std::string expiresHeader = GetSIPHeader(info.Msg, "Expires: ", true, false);
        const std::int32_t headerSeconds = ExpirySeconds(expiresHeader);
        std::vector<std::string> contacts;
        // The values are copied out first, because the Contact lines are removed from the message
        // further down.
        GetSIPHeaderValues(info.Msg, "Contact: ", contacts);
        const TDateTime now = Clock();
        const std::int32_t setting = MailServer().C_System_Services_SIP_ContactExpires;
        for (const std::string& value : contacts) {
            const std::string uri = ExtractSIPURI(value, false, false);
            const bool removal = AsksForRemoval(value, expiresHeader);
            if (uri == "*") {
                // The wildcard ends the bindings this Call-ID made; without
                // a zero expiry it names nothing to bind.
                if (!removal) continue;
                // DeleteBinding fills the gap with the last binding. Walking down means that the
                // one moved in has already been checked; walking up would skip it.
                for (std::int32_t i = static_cast<std::int32_t>(location->Bindings.size()) - 1;
                     i >= 0; --i)
                    if (location->Bindings[i].CallID == callID) DeleteBinding(location, i);
                continue;
            }
            std::int32_t at = FindBindingIndex(location, uri);
            if (removal) {
                if (at >= 0) DeleteBinding(location, at);
                continue;
            }
            if (at < 0) {
                auto& bindings = location->Bindings;
                if (bindings.empty()) {
                    bindings.emplace_back();
                } else {
                    // The former front goes to the end and the new device takes its place, so
                    // nothing else shifts: [B, A] plus C becomes [C, A, B]. The front is reset so
                    // that no field of the old binding shows through.
                    bindings.push_back(bindings.front());
                    bindings.front() = TSIPContact{};
                }
                at = 0;
            }
            // The reference is taken only after the insertion, since growing the vector may move
            // its elements.
            TSIPContact& binding = location->Bindings[at];
            SetSIPText(binding.Value, value, kSIPText255);
            SetSIPText(binding.URI, uri, kSIPText127);
            SetSIPText(binding.CallID, callID, kSIPText127);
            SetSIPText(binding.SourceAddress, info.RemoteAddress, kSIPText127);
            binding.SourcePort = info.RemotePort;
            binding.Transport = info.Transport;
            SetSIPText(binding.ReceivedURI,
                       info.Scheme + info.RemoteAddress + ":" + std::to_string(info.RemotePort) +
                           ";lr;transport=" + info.Transport,
                       kSIPText127);
            // The first positive source wins: the setting, the contact's parameter, the Expires
            // header, then the default. A setting of 120 beats "expires=1800", and with the grace
            // time the binding lives 120 + 240 = 360 seconds.
            std::int32_t seconds = setting > 0 ? setting : 0;
            if (seconds == 0) seconds = ExpirySeconds(GetSIPParam(value, "expires"));
            if (seconds == 0) seconds = headerSeconds;
            if (seconds == 0) seconds = kSIPDefaultExpires;
            binding.Expires = now + (seconds + kSIPBindingGraceSeconds) / kSecondsPerDay;
        }
        const bool remains = !location->Bindings.empty();
        std::string answer;
        // The answer must be collected before RemoveLocation, which destroys the location and its
        // bindings. A caller's pointer to it is dangling after that as well.
        for (const TSIPContact& binding : location->Bindings)
            if (binding.CallID == callID) answer += binding.Value + "\n";
        if (!remains) RemoveLocation(location);
        RemoveSIPHeader(info.Msg, "Contact: ", false, false);
        std::size_t start = 0;
        while (start < answer.size()) {
            // Each collected value ends with a line feed, so find succeeds on every pass and the
            // loop stops exactly at the end of the text.
            const std::size_t end = answer.find('\n', start);
            AddSIPHeader(info.Msg, "Contact: ", answer.substr(start, end - start), false);
            start = end + 1;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TSIPLocationService::IsSameSourceRefresh(const TSIPInfo& info, std::string_view callID,
                                              std::string_view address) {
    TGlobalLockGuard lock(tlStandard);
    try {
        TSIPLocation* location = FindLocation(address, 0, callID);
        if (location == nullptr) return false;
        std::vector<std::string> contacts;
        // A REGISTER without a Contact names no binding and so does not count as a refresh.
        if (!GetSIPHeaderValues(info.Msg, "Contact: ", contacts)) return false;
        for (const std::string& value : contacts) {
            const std::int32_t at = FindBindingIndex(location, ExtractSIPURI(value, false, false));
            // One unknown contact is enough to refuse the whole request. The wildcard ends here
            // too, because UpdateBindings never stores "*" as a URI.
            if (at < 0) return false;
            const TSIPContact& binding = location->Bindings[at];
            if (binding.CallID != callID || binding.SourceAddress != info.RemoteAddress ||
                binding.SourcePort != info.RemotePort || binding.Transport != info.Transport)
                return false;
        }
        return true;
    } catch (...) {
        // On failure the answer is no, so the request falls back to needing credentials.
        return false;
    }
}

TSIPLocation* TSIPLocationService::FindLocationBySource(std::string_view address, std::int32_t port,
                                                        TSIPLocation* location) {
    TGlobalLockGuard lock(tlStandard);
    const auto matches = [&](const TSIPLocation& l) {
        return std::any_of(l.Bindings.begin(), l.Bindings.end(), [&](const TSIPContact& b) {
            return b.SourceAddress == address && b.SourcePort == port;
        });
    };
    if (location != nullptr) return matches(*location) ? location : nullptr;
    // This walks all locations in the order of their Ids, so the oldest match is returned when
    // several share the source.
    for (const auto& [id, l] : locations_)
        if (matches(*l)) return l.get();
    return nullptr;
}

void TSIPLocationService::UnregisterLocation(std::int32_t id) {
    TGlobalLockGuard lock(tlStandard);
    if (id == 0) return;
    const auto it = locations_.find(id);
    if (it == locations_.end()) return;
    RemoveLocation(it->second.get());
}

void TSIPLocationService::ExpireBindings() {
    TGlobalLockGuard lock(tlStandard);
    const TDateTime now = Clock();
    for (auto it = locations_.begin(); it != locations_.end();) {
        TSIPLocation* location = it->second.get();
        ++it;  // RemoveLocation erases the current entry only
        // The comparison is strict, so a binding whose expiry equals now survives this pass. The
        // walk goes downwards for the same reason as for the wildcard in UpdateBindings.
        for (std::int32_t i = static_cast<std::int32_t>(location->Bindings.size()) - 1; i >= 0; --i)
            if (location->Bindings[i].Expires < now) DeleteBinding(location, i);
        if (location->Bindings.empty()) RemoveLocation(location);
    }
}

void TSIPLocationService::RemoveLocation(TSIPLocation* location) {
    TGlobalLockGuard lock(tlStandard);
    if (location == nullptr) return;
    // The index is cleared first, because erasing from locations_ frees the location and its list
    // of keys.
    for (const std::string& key : location->Keys) {
        const auto it = index_.find(key);
        // A later location may have taken the key over.
        if (it != index_.end() && it->second == location) index_.erase(it);
    }
    if (locations_.erase(location->Id) > 0) --count_;
}

void TSIPLocationService::DeleteBinding(TSIPLocation* location, std::int32_t index) {
    TGlobalLockGuard lock(tlStandard);
    auto& bindings = location->Bindings;
    if (index < 0 || index >= static_cast<std::int32_t>(bindings.size())) return;
    // The last element is only popped, which avoids moving it onto itself. Deleting index 0 of [A,
    // B, C] leaves [C, B], so indexes held from before the call are no longer reliable.
    if (index != static_cast<std::int32_t>(bindings.size()) - 1)
        bindings[index] = std::move(bindings.back());
    bindings.pop_back();
}

std::int32_t TSIPLocationService::FindBindingIndex(const TSIPLocation* location,
                                                   std::string_view uri) const {
    // A binding keeps its URI cut to the field's length: compare the same
    // cut, so a long URI is refreshed in place rather than added again.
    const std::string_view key = uri.substr(0, kSIPText127);
    for (std::size_t i = 0; i < location->Bindings.size(); ++i)
        if (location->Bindings[i].URI == key) return static_cast<std::int32_t>(i);
    return -1;
}

void TSIPLocationService::ForEachLocation(const std::function<void(const TSIPLocation&)>& visit) {
    TGlobalLockGuard lock(tlStandard);
    // Visit runs with the lock held and inside the loop over the map, so it must not remove
    // locations.
    for (const auto& [id, location] : locations_) visit(*location);
}

std::int32_t TSIPLocationService::Count() const {
    TGlobalLockGuard lock(tlStandard);
    return count_;
}

std::int32_t TSIPLocationService::TotalCreated() const {
    TGlobalLockGuard lock(tlStandard);
    return totalCreated_;
}

// The peak is raised only when a location is created and is never lowered: three locations of
// which two expire leave a count of 1 and a peak of 3.
std::int32_t TSIPLocationService::Peak() const {
    TGlobalLockGuard lock(tlStandard);
    return peak_;
}

TSIPLocationService& SIPLocationService() {
    // A local static is built on first use, and the language guarantees that this happens once
    // even when threads race for it.
    static TSIPLocationService service;
    return service;
}

}  // namespace corvane
