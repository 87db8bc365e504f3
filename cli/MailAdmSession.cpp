#include "cli/MailAdmSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/APIConfiguration.h"
#include "api/APIConstants.h"
#include "api/SystemVariables.h"
#include "api/ValueBuffers.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The local server: the system variables of the installation this process
// runs the interface on, read and written by id. It stands in for the
// server administration object until that object is part of the build,
// and offers no remote mode.
class TLocalMailAdmSession : public TMailAdmSession {
  public:
    void Stop() override { APIFlush(); }

    std::string GetProperty(std::string_view name, std::int32_t* result) override {
        std::int32_t id = 0;
        TCommandType kind = ctString;
        ResolveAPIVariable(std::string(name), id, kind);
        std::vector<char> buffer;
        const std::int32_t code = FetchSystemValue(id, buffer);
        if (result) *result = code;
        if (code < 0) return "0";
        return ValueText(kind, buffer.data(), code);
    }

    bool SetProperty(std::string_view name, std::string_view value) override {
        std::int32_t id = 0;
        TCommandType kind = ctString;
        ResolveAPIVariable(std::string(name), id, kind);
        if (kind == ctNumber) {
            const std::int32_t v = StrToNum(value);
            return SetConfigValue(id, &v, sizeof v) >= 0;
        }
        if (kind == ctDate) {
            const std::string text = Trim(value);
            const bool number =
                !text.empty() && text.find_first_not_of("0123456789.-+") == std::string::npos;
            const double v = number ? ParseDecimal(text) : Now();
            return SetConfigValue(id, &v, sizeof v) >= 0;
        }
        return SetConfigValue(id, value.data(), static_cast<std::int32_t>(value.size())) >= 0;
    }

    std::string GetProperties(std::string_view mask) override {
        std::string out;
        for (const TAPIVariable& v : APIVariables()) {
            if (!v.Name.starts_with("c_") || !MatchWildcard(v.Name, LowerCase(mask))) continue;
            out += v.Name + ": " +
                   (IsSecretAPIVariable(v.Name) ? "*" : GetProperty(v.Name, nullptr)) + "\r\n";
        }
        return out;
    }

    bool Save() override { return SaveAndNotifySettings() >= 0; }

    void DiscardChanges(const std::string& backup) override {
        SetProperty("C_Backup", backup);
        SetAPISettingsModified(false);
    }

  private:
    // Reads system variable Id into Buffer: 255 bytes first, then the size
    // the reader asks for. The reader's code (the bytes read when >= 0).
    static std::int32_t FetchSystemValue(std::int32_t id, std::vector<char>& buffer) {
        std::int32_t size = 255;
        for (int attempt = 0; attempt < 2; ++attempt) {
            buffer.assign(static_cast<std::size_t>(size), '\0');
            std::int32_t length = size;
            const std::int32_t code = GetConfigValue(id, buffer.data(), length);
            if (code >= 0 || code != E_PARAMS || length == size || length <= 0) return code;
            size = length;
        }
        return E_PARAMS;
    }

    static std::string ValueText(TCommandType kind, const char* data, std::int32_t size) {
        if (kind == ctNumber) {
            std::int32_t v = 0;
            std::memcpy(&v, data, static_cast<std::size_t>(std::min<std::int32_t>(size, 4)));
            return IntToStr(v);
        }
        if (kind == ctDate) {
            if (size < 8) return "0";
            double v = 0;
            std::memcpy(&v, data, sizeof v);
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", v);
            return text;
        }
        return std::string(data, static_cast<std::size_t>(size));
    }
};

}  // namespace

TMailAdmSession::~TMailAdmSession() = default;

std::unique_ptr<TMailAdmSession> TMailAdmSession::Start(bool remote, const std::string& url,
                                                        const std::string& serverPath,
                                                        std::string& failure) {
    (void)url;
    if (remote) {
        failure = "Could not connect or authenticate to the remote server";
        return nullptr;
    }
    // A given path is the installation: no other one is looked for first,
    // so that the process takes no other installation's service user.
    const bool started =
        serverPath.empty() ? EnsureAPISettingsLoaded() : InitAPIConfiguration(serverPath) >= 0;
    if (!started || !IsAPIStarted()) {
        failure = "Could not initialize the API";
        return nullptr;
    }
    SetAPICaller("");
    return std::make_unique<TLocalMailAdmSession>();
}

}  // namespace corvane
