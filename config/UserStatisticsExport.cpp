#include "config/UserStatisticsExport.h"

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "store/UserStatistics.h"

namespace corvane {

std::int32_t APIExportUserStatistics(std::string_view from, std::string_view to,
                                     std::string_view masks, std::string_view fileName,
                                     std::int32_t flag) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (fileName.empty()) return E_PARAMS;
    const TUserStatMode mode = flag == usmDays ? usmDays : usmPeriod;
    return ExportUserStatistics(from, to, masks, fileName, mode, false) ? S_OK : E_FAILURE;
}

}  // namespace corvane
