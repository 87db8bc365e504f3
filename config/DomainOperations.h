// The domain operations of the administration interface: count and list
// the domains, a domain's name and index, load and save its record, add,
// rename and delete a domain, and its bound address.
//
// Domains are named by their 0-based index in the domain list (valid from 0
// to below the count) or by name. Every operation answers E_CONFIG (-5)
// while the interface is not started. The domain list is changed, and its
// text built, only under the global lock tlStandard; changes of the list
// are saved with the settings, which tells the services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TDomainConfig;

// The number of domains (the count of the settings record, which in
// memory is the mirrored one); E_CONFIG while the interface has no
// records.
std::int32_t APIGetDomainCount();

// All domain names, each followed by one NUL and the whole list by one
// more, in List: its length.
std::int32_t APIGetDomainList(std::string& list);

// The name of the domain at Index in Name: its length; E_PARAMS for an
// invalid index (Name then unchanged).
std::int32_t APIGetDomainName(std::int32_t index, std::string& name);

// The domain's index; -1 when unknown.
std::int32_t APIGetDomainIndexByName(std::string_view name);

// The record of the domain at Index (1,179 bytes) in Config: 1,179;
// E_PARAMS for an invalid index; E_FAILURE when it cannot be loaded
// (Config then unchanged).
std::int32_t APILoadDomainConfig(std::int32_t index, TDomainConfig& config);

// Stores Config as the record of the domain at Index and schedules the
// configuration-update notice: 0; E_FAILURE when storing fails; E_PARAMS
// for an invalid index.
std::int32_t APISaveDomainConfig(std::int32_t index, const TDomainConfig& config);

// Adds the domain Name with the caller's record: E_CONFLICT for a name
// that is already a local domain or longer than 95 characters; E_INVALID
// for an empty or invalid name. The name is appended to the list, the
// settings are saved and the record stored as the new domain's domain.cfg:
// 0; when the record cannot be stored the entry is taken out of the list
// again (settings saved) and the answer is E_FAILURE.
std::int32_t APIAddDomain(std::string_view name, const TDomainConfig& config);

// Renames the domain OldName to NewName with all its data, keeping its
// bound address: 0; E_PARAMS when a name is empty or both are the same;
// E_CONFLICT when NewName is not a valid domain name, is longer than 95
// characters or is already a local domain; E_FAILURE when OldName is no domain or a step of the
// rename failed (the steps done stay done and are saved).
std::int32_t APIRenameDomain(std::string_view oldName, std::string_view newName);

// Deletes the domain at Index: its data and list entry first (settings
// saved), then its mail folder. 0; E_PARAMS for an invalid index;
// E_FAILURE when its data could not be deleted (the domain then stays in
// the list with its mail).
std::int32_t APIDeleteDomain(std::int32_t index);

// The bound address of the domain at Index in IP: the text's length;
// E_PARAMS for an invalid index (IP then unchanged).
std::int32_t APIGetDomainBindIP(std::int32_t index, std::string& ip);

// Stores IP (cut to 255 characters; empty removes the binding) as the
// bound address of the domain at Index and saves the settings with
// notice: 0; E_PARAMS for an invalid index.
std::int32_t APISetDomainBindIP(std::int32_t index, std::string_view ip);

}  // namespace corvane
