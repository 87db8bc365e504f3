// The shipped groupware store for a bench: an SQLite file in Folder with
// calendar.xml and calendar-custom.xml of the source tree loaded and every
// table and index made.
#pragma once

#include <string>
#include <string_view>

#include "groupware/store/GWConfig.h"
#include "groupware/store/GWConstants.h"
#include "groupware/store/GWDatabase.h"
#include "testsupport/BuildPaths.h"

namespace corvane::bench {

// True when every table and index could be made.
inline bool MakeGroupwareStore(const std::string& folder) {
    TGWConfig config;
    config.ConnectionString = folder + "groupware.db;;;;7;3";
    SetGWConfig(config);
    LoadCalendarConfig(folder + "no-calendar.dat");
    const std::string data = std::string(CORVANE_SOURCE_DIR) + "/groupware/store/data/";
    LoadCalendarConstants(data + "calendar.xml", data + "calendar-custom.xml");
    bool ok = true;
    for (const std::string_view list : {kGWCreateTable, kGWCreateIndex})
        for (const std::string& sql : GWStatementList(list))
            ok = GWExecSQL(ExpandTextVariable(sql)) && ok;
    return ok;
}

}  // namespace corvane::bench
