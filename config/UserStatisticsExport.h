// The user-statistics export of the administration interface: the report
// of store/UserStatistics.h written to a file the caller names.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

// Writes the user-statistics report of the period From..To (yyyy/mm/dd,
// yyyymmdd or yyyy-mm-dd) for Masks (a ';'-list of account masks,
// optionally "|" and the most accounts) to FileName, replacing it; Flag 1
// writes one value per day, 0 one sum per counter. 0 on success; -5
// (E_CONFIG) when the interface is not started; -3 (E_PARAMS) when FileName
// is empty; -1 (E_FAILURE) when the file cannot be written.
std::int32_t APIExportUserStatistics(std::string_view from, std::string_view to,
                                     std::string_view masks, std::string_view fileName,
                                     std::int32_t flag);

}  // namespace corvane
