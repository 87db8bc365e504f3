// The lookup in the variable tables of the fixed records (the domain and
// remote-account records), which both value routines of a table (the
// getter and the setter by id) start with. A table is an array of rows,
// one per variable id, each with its id as member Id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"

namespace corvane {

// The row of Id in Table; nullptr for an id the table does not hold (a
// negative one included).
template <class TRow, std::size_t N>
constexpr const TRow* FindVariableById(const TRow (&table)[N], std::int32_t id) {
    if (id < 0) return nullptr;
    for (const TRow& row : table)
        if (row.Id == id) return &row;
    return nullptr;
}

// The row of Id for a call of a value routine on a record of RecordSize
// bytes, where the record takes RecordNeeds bytes; nullptr with Code set
// when there is none: E_CONFIG while the variables are not ready
// (APIVariablesReady), E_PARAMS for a record too short, E_FAILURE for an
// unknown id.
template <class TRow, std::size_t N>
const TRow* VariableForCall(const TRow (&table)[N], std::int32_t recordSize,
                            std::int32_t recordNeeds, std::int32_t id, std::int32_t& code) {
    if (!APIVariablesReady()) {
        code = E_CONFIG;
        return nullptr;
    }
    if (recordSize < recordNeeds) {
        code = E_PARAMS;
        return nullptr;
    }
    code = E_FAILURE;
    return FindVariableById(table, id);
}

}  // namespace corvane
