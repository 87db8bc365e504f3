// The call trace of the administration objects: with the API log switched
// on, every creation through the factory and every late-bound call writes
// one line to the API log when it enters and one when it leaves:
//
//     <<< TAccountObject(12)->GetProperty(u_name)
//     >>> * (1012 ms) TAccountObject(12)->GetProperty(John)
//
// Secrets stay out of the log: every argument and result that the list of
// config/SecretValues.h names is written in its hidden form ("*", or a
// connection string or URL with "*" for its password).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "admin/ObjectVariant.h"
#include "config/SecretValues.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

class TAutoObject;

// Whether the API log is switched on (read at each call).
bool IsCallTraceOn();

// Writes one trace line when the API log is on (nothing is built and no
// time taken otherwise). Entering: "<<< ", and Start := now. Leaving:
// ">>> ", one '*' per second of the duration (rounded, halves to even), the
// duration in milliseconds as " (N ms) ". Then the object's trace class name
// and its reference number in parentheses ("NIL" without an object), "->",
// Method and the arguments in parentheses, separated by ','. On leaving
// Arguments is the one result and CallArguments the call's arguments, by
// which a secret result is recognised.
void TraceCall(bool entering, const TAutoObject* object, std::string_view method, TDateTime& start,
               std::span<const TVariant> arguments, std::span<const TVariant> callArguments = {});

// The same with the object written as ObjectName (TraceObjectName), for a
// leaving line after the object was freed.
void TraceCall(bool entering, std::string_view objectName, std::string_view method,
               TDateTime& start, std::span<const TVariant> arguments,
               std::span<const TVariant> callArguments = {});
// "Class(number)" of Object, or "NIL".
std::string TraceObjectName(const TAutoObject* object);

// The duration part of a leaving line for a call of Milliseconds: the stars
// and " (N ms) ".
std::string TraceDurationText(double milliseconds);

// How argument Index of a call of Method (any case) with Arguments is
// written (SecretArgumentForm with the first argument's text); Index -1
// asks about the result.
TSecretForm TraceArgumentForm(std::string_view method, std::int32_t index,
                              std::span<const TVariant> arguments);
// Whether that form hides anything.
bool IsSecretTraceArgument(std::string_view method, std::int32_t index,
                           std::span<const TVariant> arguments);

}  // namespace corvane
