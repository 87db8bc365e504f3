// The system's cryptographically secure random source (getrandom, with
// /dev/urandom where the call is missing). Key material, challenges and
// nonces are drawn from here, never from a time-seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/Exception.h"

namespace corvane {

// The secure random source could not be read.
CORVANE_DECLARE_EXCEPTION(ESecureRandomError, Exception);

// Fills Count bytes at Buffer; raises ESecureRandomError when the source
// fails.
void SecureRandomFill(void* buffer, std::size_t count);
// Count random bytes.
std::string SecureRandomBytes(std::size_t count);
// A value drawn uniformly from 0 .. Bound - 1 (Bound at least 1).
std::uint32_t SecureRandomBelow(std::uint32_t bound);

}  // namespace corvane
