// Remote administration: GetProperty round trips over a token's kept
// connection to the endpoint on loopback, over http and https.
#include <benchmark/benchmark.h>

#include "admin/APIObject.h"
#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"
#include "net/testing/TLSTestSupport.h"

namespace corvane {
namespace {

// Opens an endpoint on loopback, points a token at it through a URL with login and password, and
// gives the token to an API object. Each iteration then reads one property through that object;
// all set-up stays outside the timed loop. Argument 0 runs over http and 1 over https.
void RemoteGetProperty(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    testing::TestPKI pki;
    TRpcEndpointOptions options;
    options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
        if (login == "admin@example.test") return std::string("secret");
        return std::nullopt;
    };
    if (tls) options.CertificateFile = pki.Issue("server", "localhost", "IP:127.0.0.1");
    TRpcEndpoint endpoint(options);
    if (!endpoint.Open()) {
        state.SkipWithError("the endpoint did not start");
        return;
    }
    auto object = TAutoObject::Create<TAPIObject>();
    auto token = TAutoObject::Create<TTokenObject>();
    // The login's own @ is written %40, since a bare one would end the user part of the URL.
    token->URL = std::string(tls ? "https" : "http") +
                 "://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint.Port());
    token->Options.Trust.CAFile = pki.CAFile();
    object->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
    if (!object->IsRemote()) {
        state.SkipWithError("no twin");
        return;
    }
    const TVariant name("C_TimeZone");  // a remote-only variable: one call each
    for (auto _ : state) benchmark::DoNotOptimize(object->GetProperty(name));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RemoteGetProperty)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
