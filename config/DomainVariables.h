// The domain variables (D_) read and written by id inside a TDomainConfig
// record (1,179 bytes) that the caller holds, through raw value buffers.
// Most are fields of the record; the access byte at 61 holds one service
// switch per bit, a set bit meaning on. D_IPAddress (the domain's bound
// address) and D_RulesContentXML (the domain's filter.dat) live outside
// the record and need the domain's name; D_ASSupport and
// D_QuarantineSupport are computed and read-only.
//
// The routines change only the caller's record (except the two variables
// outside it, which are read and written at once); storing the record is
// the work of the domain operations. They take no lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

struct TDomainConfig;

// Reads variable Id of Config into Buf: the value-buffer result (E_PARAMS
// with the size needed in Size when Buf is too small), or E_CONFIG while
// the interface is not started, E_PARAMS when ConfigSize is below 1,179,
// E_FAILURE for an unknown id and for the two domain-file variables when
// Domain is empty or not a domain of the list.
std::int32_t GetDomainValue(const void* config, std::int32_t configSize, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain);

// Writes variable Id of Config from Buf: 0, or E_CONFIG and E_PARAMS as for
// the getter, E_FAILURE for an unknown or read-only id, a D_Backup text
// that does not unpack, or a rules file that cannot be written. Without a
// known Domain the two domain-file variables store nothing and answer 0.
std::int32_t SetDomainValue(void* config, std::int32_t configSize, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain);

// The same on a whole record, as the library's callers hold it.
std::int32_t GetDomainValue(const TDomainConfig& config, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain);
std::int32_t SetDomainValue(TDomainConfig& config, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain);

}  // namespace corvane
