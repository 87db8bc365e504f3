// The late-bound entry of the server object: every method name a script
// host or a remote caller can call on a TAPIObject, with the conversion of
// its arguments and of its result.
#pragma once

#include <string_view>

#include "admin/AutoObject.h"

namespace corvane {

class TAPIObject;

// Runs Method (any case) on Object: Result := the integer 0, then the
// method of that name with its arguments converted (text, 32-bit integer or
// Boolean, by position; a missing argument reads as '', 0 or false), and
// its result stored as a Boolean, an integer, a text or the method's own
// value; methods without a result answer true. An unknown name leaves 0; an
// exception inside leaves Result as it stood. Never raises.
void DispatchAPIObject(TAPIObject& object, std::string_view method,
                       std::span<const TVariant> arguments, TVariant& result);

}  // namespace corvane
