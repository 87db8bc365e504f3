// Small groupware tables for tests: an event table with text, number and
// stamp columns, in SQL that SQLite and MariaDB both read.
#pragma once

#include <string>
#include <vector>

namespace corvane::testing {

inline std::vector<std::string> GroupwareTestTables() {
    return {
        "CREATE TABLE GwTestEvents (EVN_ID varchar(12), GRP_ID varchar(12), OWN_ID varchar(12), "
        "EvnTitle varchar(255), EvnNote text, EvnPriority integer, EvnStartDate integer, "
        "EvnFolder varchar(12), Evn_EditCounter integer, Evn_Created integer, "
        "Evn_Modified integer)",
        "CREATE TABLE GwTestNotes (NTE_ID varchar(12), NteText text, NteCount int)",
    };
}

}  // namespace corvane::testing
