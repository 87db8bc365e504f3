// The "getproperties" listing of the administration objects: one line
// "name: value" CR LF per variable of the table whose lower-case name
// begins with the object's prefix and matches a mask.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "admin/ObjectVariant.h"

namespace corvane {

// The lines for every variable of the table, in table order, whose name
// begins with Prefix (lower case, such as "d_") and matches Mask (a
// wildcard mask, compared in any case). Read gives the variable's value,
// which is turned into text; a wildcard listing shows the secret variables
// hidden as config/SecretValues.h says (a wholly secret one as "*" without
// reading it).
std::string ListObjectProperties(std::string_view prefix, std::string_view mask,
                                 const std::function<TVariant(const std::string& name)>& read);

}  // namespace corvane
