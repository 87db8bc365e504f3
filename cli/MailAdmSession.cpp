#include "cli/MailAdmSession.h"

#include "admin/APIObject.h"
#include "admin/AutoObject.h"
#include "admin/ObjectVariant.h"
#include "admin/TokenObject.h"
#include "config/APIConfiguration.h"
#include "net/tls/ServerTrust.h"

namespace corvane {

namespace {

// Creates the object of ProgID as a T; nullptr when the factory makes none
// or one of another class.
template <class T>
std::unique_ptr<T> CreateAs(std::string_view progID) {
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID(progID);
    T* typed = dynamic_cast<T*>(object.get());
    if (!typed) return nullptr;
    object.release();
    return std::unique_ptr<T>(typed);
}

// The server administration object of the run, local or bound to a
// remote server's twin.
class TServerObjectSession : public TMailAdmSession {
  public:
    explicit TServerObjectSession(std::unique_ptr<TAPIObject> api) : api_(std::move(api)) {}
    ~TServerObjectSession() override { api_.reset(); }

    void Stop() override {
        if (!api_) return;
        api_->Done();
        api_.reset();
    }

    std::string GetProperty(std::string_view name, std::int32_t* code) override {
        // A remote-only variable is one remote call, which leaves the last
        // error alone.
        api_->LastError = 0;
        const TVariant value = api_->GetProperty(TVariant(name));
        if (code) *code = api_->LastError;
        return VarToStr(value);
    }

    bool SetProperty(std::string_view name, std::string_view value) override {
        return api_->SetProperty(TVariant(name), TVariant(value));
    }

    std::string GetProperties(std::string_view mask) override { return api_->GetProperties(mask); }

    bool Save() override { return api_->Save(); }

    void DiscardChanges(const std::string& backup) override {
        api_->SetProperty(TVariant("C_Backup"), TVariant(backup));
        SetAPISettingsModified(false);
    }

    TRemoteToken* RemoteToken() const override { return api_ ? api_->Token : nullptr; }

    TAPIObject* Server() const override { return api_.get(); }

  private:
    std::unique_ptr<TAPIObject> api_;
};

}  // namespace

TMailAdmSession::~TMailAdmSession() = default;

std::unique_ptr<TMailAdmSession> TMailAdmSession::Start(bool remote, const std::string& url,
                                                        const std::string& serverPath,
                                                        std::string& failure, bool allowPlainBasic,
                                                        const TTLSServerTrust* trust,
                                                        std::string* reason) {
    failure = "Could not initialize the API";
    // A remote run keeps its mirrors in memory and never starts on an
    // installation of this machine, so that none is needed or touched.
    if (remote) StartAPIInMemory();
    std::unique_ptr<TAPIObject> api = CreateAs<TAPIObject>("CorvaneServer.APIObject");
    if (!api) return nullptr;
    if (remote) {
        // The binding owns the token; a refused binding frees it.
        std::unique_ptr<TTokenObject> token = CreateAs<TTokenObject>("CorvaneServer.TokenObject");
        if (!allowPlainBasic && SendsPasswordInClear(RpcRequestURL(url))) {
            failure =
                "Refusing to send the password over plain http to a remote host; use https "
                "(the fourth field \"ssl\") or --allow-plain-basic";
            return nullptr;
        }
        std::string why;
        if (token) {
            token->URL = url;
            token->AllowPlainBasic = allowPlainBasic;
            if (trust) token->Options.Trust = *trust;
            // A reference of this function's own keeps the token readable
            // after a refused binding, which drops the binding's.
            TRemoteToken* held = token.release();
            held->AddRef();
            api->SetToken(held);
            why = static_cast<TTokenObject*>(held)->LastRefusal;
            ReleaseToken(held);
        }
        if (!api->Token || api->Handle == 0) {
            failure = "Could not connect or authenticate to the remote server";
            if (reason) *reason = why;
            return nullptr;
        }
    }
    // A start that did not find or load the installation is a failed start,
    // not a run on settings that belong to no installation.
    if (!serverPath.empty()) {
        if (!api->Init(serverPath)) return nullptr;
    } else if (!remote && !IsAPIStarted()) {
        return nullptr;
    }
    return std::make_unique<TServerObjectSession>(std::move(api));
}

}  // namespace corvane
