// libcrypto opened at run time for the benchmarks that set OpenSSL's EVP
// beside this code on the same data: the library is opened once, and each
// entry point is bound to a pointer typed from the OpenSSL headers, so that
// no benchmark links libcrypto and one whose library is missing skips its
// anchor. RandomData gives the same bytes on every run for both sides.
#pragma once

#include <dlfcn.h>
#include <openssl/provider.h>

#include <cstddef>
#include <string>

#include "testsupport/TestData.h"

namespace corvane::bench {

// libcrypto (libcrypto.so.3, else libcrypto.so), opened on the first call
// and kept open; null when neither can be opened.
inline void* Libcrypto() {
    static void* const lib = [] {
        void* found = nullptr;
        for (const char* name : {"libcrypto.so.3", "libcrypto.so"})
            if ((found = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
        return found;
    }();
    return lib;
}

// Sets Fn (typed as decltype(&Name)) to libcrypto's entry point Name;
// whether libcrypto is open and has it (Fn is null when not).
template <typename Fn>
bool BindLibcrypto(Fn& fn, const char* name) {
    void* lib = Libcrypto();
    fn = lib ? reinterpret_cast<Fn>(::dlsym(lib, name)) : nullptr;
    return fn != nullptr;
}

// Loads libcrypto's legacy provider (Blowfish, CAST5, RC4) and, since one
// loaded provider stops the default from loading by itself, the default
// one; false when libcrypto or its provider call is missing.
inline bool LoadLegacyProvider() {
    decltype(&OSSL_PROVIDER_load) load = nullptr;
    if (!BindLibcrypto(load, "OSSL_PROVIDER_load")) return false;
    load(nullptr, "legacy");
    load(nullptr, "default");
    return true;
}

// N bytes that are the same on every run.
inline std::string RandomData(std::size_t n) {
    return testing::RandomBytes(n, 1);
}

}  // namespace corvane::bench
