// The remote-account variables (RA_) read and written by id inside a
// TRemoteConfig record (1,828 bytes) that the caller holds, through raw
// value buffers, and the remote-account operations of the administration
// interface (count, load, store, add, delete by position in remote.cfg).
//
// The variables change only the caller's record, except RA_RulesContentXML,
// the account's rules file, which is read and written at once. The
// operations answer E_CONFIG (-5) while the interface is not started; the
// account store serialises the writes of remote.cfg and tells the POP3
// service to reload.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

struct TRemoteConfig;

// Reads variable Id of Config into Buf: the value-buffer result (E_PARAMS
// with the size needed in Size when Buf is too small), or E_CONFIG,
// E_PARAMS when ConfigSize is below 1,828, E_FAILURE for an unknown id, and
// for RA_RulesContentXML when no conversion is installed or the rules file
// would lie outside the installation.
std::int32_t GetRemoteAccountValue(const void* config, std::int32_t configSize, std::int32_t id,
                                   void* buf, std::int32_t& size);

// Writes variable Id of Config from Buf: 0, or E_CONFIG, E_PARAMS as for
// the getter, E_FAILURE for an unknown id, an RA_Backup text that does not
// unpack, or a rules file that cannot be written. Setting
// RA_RulesContentXML on a record without data-file name first gives it one
// (in the folder of RA_DomainString), which lasts once the record is
// stored.
std::int32_t SetRemoteAccountValue(void* config, std::int32_t configSize, std::int32_t id,
                                   const void* buf, std::int32_t size);

// The same on a whole record, as the library's callers hold it.
std::int32_t GetRemoteAccountValue(const TRemoteConfig& config, std::int32_t id, void* buf,
                                   std::int32_t& size);
std::int32_t SetRemoteAccountValue(TRemoteConfig& config, std::int32_t id, const void* buf,
                                   std::int32_t size);

// The number of records of remote.cfg.
std::int32_t APIGetRemoteAccountCount();

// Record Index into Config: 1,828; E_FAILURE when there is no such record
// (Config then unchanged).
std::int32_t APILoadRemoteAccount(std::int32_t index, TRemoteConfig& config);

// Stores the caller's record as record Index: 0; E_FAILURE when storing
// fails (no such record among them).
//
// ExpectedName and ExpectedDataFile, when ExpectedName is not empty, are
// the name and data-file name the caller read the record with: the record
// stored at Index must still carry them, so that a store never lands on
// another remote account after the records moved; otherwise E_FAILURE.
std::int32_t APISaveRemoteAccount(std::int32_t index, const TRemoteConfig& config,
                                  std::string_view expectedName = {},
                                  std::string_view expectedDataFile = {});

// Appends the caller's record: 0 or E_FAILURE.
std::int32_t APIAddRemoteAccount(const TRemoteConfig& config);

// Removes record Index with its data files: 0, or E_FAILURE.
std::int32_t APIDeleteRemoteAccount(std::int32_t index);

}  // namespace corvane
