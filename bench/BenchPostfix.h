// The private postfix instance of the benchmarks' anchors: the shared one
// of testsupport/PostfixInstance.h under the benchmarks' names.
#pragma once

#include "testsupport/PostfixInstance.h"

namespace corvane::bench {

using PostfixSmtpd = testing::PostfixInstance;
// A loopback port nobody listens on now; 0 when none could be had.
inline std::uint16_t FreePort() {
    return testing::FreeLoopbackPort();
}

}  // namespace corvane::bench
