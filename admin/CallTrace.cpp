#include "admin/CallTrace.h"

#include <cmath>
#include <cstdio>

#include "admin/AutoObject.h"
#include "config/SecretValues.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

bool IsCallTraceOn() {
    return MailServer().C_System_Log_API != 0;
}

TSecretForm TraceArgumentForm(std::string_view method, std::int32_t index,
                              std::span<const TVariant> arguments) {
    const std::string first = arguments.empty() ? std::string() : VarToStr(arguments[0]);
    return SecretArgumentForm(method, index, first);
}

bool IsSecretTraceArgument(std::string_view method, std::int32_t index,
                           std::span<const TVariant> arguments) {
    return TraceArgumentForm(method, index, arguments) != TSecretForm::None;
}

std::string TraceDurationText(double milliseconds) {
    const double ms = std::nearbyint(milliseconds < 0 ? 0 : milliseconds);
    const double seconds = std::nearbyint(ms / 1000.0);
    std::string stars(static_cast<std::size_t>(std::min(seconds, 100000.0)), '*');
    char buf[48];
    std::snprintf(buf, sizeof buf, " (%.0f ms) ", ms);
    return stars + buf;
}

std::string TraceObjectName(const TAutoObject* object) {
    if (!object) return "NIL";
    return std::string(object->TraceClassName()) + "(" + std::to_string(object->ObjectHandle()) +
           ")";
}

void TraceCall(bool entering, const TAutoObject* object, std::string_view method, TDateTime& start,
               std::span<const TVariant> arguments, std::span<const TVariant> callArguments) {
    if (!IsCallTraceOn()) return;
    TraceCall(entering, TraceObjectName(object), method, start, arguments, callArguments);
}

void TraceCall(bool entering, std::string_view objectName, std::string_view method,
               TDateTime& start, std::span<const TVariant> arguments,
               std::span<const TVariant> callArguments) {
    if (!IsCallTraceOn()) return;
    std::string line;
    if (entering) {
        line = "<<< ";
        start = Now();
    } else {
        line = ">>> " + TraceDurationText((Now() - start) * 86400000.0);
    }
    line += objectName;
    line += "->";
    line += method;
    line += "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const TSecretForm form =
            entering ? TraceArgumentForm(method, static_cast<std::int32_t>(i), arguments)
                     : TraceArgumentForm(method, kSecretResult, callArguments);
        line += HideSecret(form, VarToStr(arguments[i]));
        if (i + 1 < arguments.size()) line += ",";
    }
    line += ")";
    WriteLog(GetThreadNumber(), ltAPI, "SYSTEM", line, 1);
}

}  // namespace corvane
