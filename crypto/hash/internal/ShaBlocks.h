// Whole-block compression of SHA-1 (and SHA-0) and SHA-256: the portable
// forms, the forms on the SHA extensions of x86-64, and the entry points
// that pick one by a CPU check at run time. State is the chaining value
// in host words; Data holds Blocks whole 64-byte blocks at any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::shablocks {

// Whether the SHA extensions (with SSSE3 and SSE4.1) can be used.
bool HaveShaExtensions() noexcept;

void Sha256Portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept;
// Only where HaveShaExtensions().
void Sha256Extensions(std::uint32_t state[8], const std::uint8_t* data,
                      std::size_t blocks) noexcept;
void Sha256Blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept;

// Rotate: SHA-1's expansion (rotated left by one); false gives SHA-0.
void Sha1Portable(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks,
                  bool rotate) noexcept;
// SHA-1 only; only where HaveShaExtensions().
void Sha1Extensions(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) noexcept;
void Sha1Blocks(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks,
                bool rotate) noexcept;

}  // namespace corvane::shablocks
