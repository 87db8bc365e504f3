// The variables by name of the administration objects: GetProperty and
// SetProperty of one variable through the value routines of the object's
// record (resolve the name, convert the value, call the routine, keep its
// code as the object's LastError), and the "getproperties" listing: one
// line "name: value" CR LF per variable of the table whose lower-case name
// begins with the object's prefix and matches a mask.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "admin/ObjectVariant.h"
#include "config/APIConstants.h"

namespace corvane {

// A variable of the table by name: its id and how its value is converted.
// A name the table does not know gives id 0 and ctNumber, as
// ResolveAPIVariable leaves them.
struct TObjectVariable {
    std::int32_t Id = 0;
    TCommandType Kind = ctNumber;
};
TObjectVariable ResolveObjectVariable(const TVariant& name);

// The value routines of an object's record by variable id, with the
// interface's codes: Get(id, buffer, size) as GetConfigValue (size in and
// out), Set(id, buffer, size) as SetConfigValue.
using TValueGetter = std::function<std::int32_t(std::int32_t id, void* buffer, std::int32_t& size)>;
using TValueSetter =
    std::function<std::int32_t(std::int32_t id, const void* buffer, std::int32_t size)>;

// The value of Variable read through Get (255 bytes, again with the size
// the routine asks for: FetchLocalProperty), converted by its kind.
// LastError takes the routine's code; a failing code answers the integer 0.
TVariant ReadProperty(const TObjectVariable& variable, const TValueGetter& get,
                      std::int32_t& lastError);
// Stores Value as Variable through Set, converted to its kind first; a
// value that does not convert is not stored and sets LastError to
// Unconverted. Otherwise LastError takes the routine's code. Answers
// whether the value was stored.
bool WriteProperty(const TObjectVariable& variable, const TVariant& value, const TValueSetter& set,
                   std::int32_t& lastError, std::int32_t unconverted = E_INVALID);

// The lines for every variable of the table, in table order, whose name
// begins with Prefix (lower case, such as "d_") and matches Mask (a
// wildcard mask, compared in any case). Read gives the variable's value,
// which is turned into text; a wildcard listing shows the secret variables
// hidden as config/SecretValues.h says (a wholly secret one as "*" without
// reading it).
std::string ListObjectProperties(std::string_view prefix, std::string_view mask,
                                 const std::function<TVariant(const std::string& name)>& read);

}  // namespace corvane
