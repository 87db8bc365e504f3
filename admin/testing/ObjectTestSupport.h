// Test helpers for the administration objects: late-bound calls on an
// object, and an administration endpoint on loopback whose twins a local
// object can be bound to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AutoObject.h"
#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"

namespace corvane::testing {

inline TVariant CallObject(std::unique_ptr<TAutoObject>& object, std::string_view method,
                           std::vector<TVariant> args = {}) {
    TVariant result;
    CallMethodByName(object, method, args, result);
    return result;
}

// An http endpoint on 127.0.0.1 for the administrator admin@example.test.
class LoopbackEndpoint {
  public:
    LoopbackEndpoint() {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@example.test") return std::string("secret");
            return std::nullopt;
        };
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        opened_ = endpoint_->Open();
    }
    bool Opened() const { return opened_; }
    // Binds Object (a TRemoteAutoObject) to a new token on this endpoint.
    bool Bind(TAutoObject* object) {
        auto* remote = dynamic_cast<TRemoteAutoObject*>(object);
        if (!remote) return false;
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL =
            "http://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint_->Port());
        remote->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
        return remote->IsRemote();
    }

  private:
    std::unique_ptr<TRpcEndpoint> endpoint_;
    bool opened_ = false;
};

}  // namespace corvane::testing
