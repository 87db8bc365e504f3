#include "admin/CallTrace.h"

#include <cmath>
#include <cstdio>

#include "admin/AutoObject.h"
#include "config/APIConstants.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A variable whose value is a secret: the secret system variables, the
// passwords of accounts, lists, executables, remote accounts and catalogs,
// and the whole-record variables (their records hold the passwords). A
// number names the variable the table finds for it.
bool IsSecretVariableName(const TVariant& name) {
    std::string text = LowerCase(Trim(VarToStr(name)));
    if (text.empty()) return false;
    if (text[0] >= '0' && text[0] <= '9') {
        try {
            const std::int32_t index = FindAPIVariable(text);
            if (index < 0) return false;
            text = APIVariables()[static_cast<std::size_t>(index)].Name;
        } catch (...) {
            return false;
        }
    }
    return IsSecretAPIVariable(text);
}

}  // namespace

bool IsCallTraceOn() {
    return MailServer().C_System_Log_API != 0;
}

bool IsSecretTraceArgument(std::string_view method, std::int32_t index,
                           std::span<const TVariant> arguments) {
    const std::string m = LowerCase(method);
    const TVariant name = arguments.empty() ? TVariant() : arguments[0];
    if (m == "getproperty") return index == -1 && IsSecretVariableName(name);
    if (m == "setproperty") return index == 1 && IsSecretVariableName(name);
    if (m == "authenticateuser" || m == "authenticateuserhash") return index == 1;
    if (m == "restoreconfig") return index == 0 || index == 1;
    if (m == "cryptdata") return index == 1 || index == 2 || index == -1;
    if (m == "manageconfig") return index == 2;
    // The mailer's SMTP password and the archive object's passwords.
    if (m == "set_password") return index == 0;
    if (m == "get_password") return index == -1;
    if (m == "addfilesex") return index == 2;
    if (m == "restorefilesex") return index == 3;
    return false;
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
        const bool secret =
            entering ? IsSecretTraceArgument(method, static_cast<std::int32_t>(i), arguments)
                     : IsSecretTraceArgument(method, -1, callArguments);
        line += secret ? "*" : VarToStr(arguments[i]);
        if (i + 1 < arguments.size()) line += ",";
    }
    line += ")";
    WriteLog(GetThreadNumber(), ltAPI, "SYSTEM", line, 1);
}

}  // namespace corvane
