// The run-time's general pseudo-random generator.
//
// A 32-bit linear congruential generator (seed := seed x 134775813 + 1)
// shared by the whole process and safe to call from any thread. It is for
// jitter, sampling and non-secret choices only: secrets, challenges, nonces
// and keys come from the secure random source instead. The platform start-up
// seeds it from the clock (Randomize).
#pragma once

#include <cstdint>

namespace corvane {

// Seeds the generator from the current time in seconds.
void Randomize();
// The current seed, and setting it (the same seed repeats the sequence).
std::uint32_t RandSeed();
void SetRandSeed(std::uint32_t seed);
// A value in [0, Range); 0 when Range is 0 or less.
std::int32_t Random(std::int32_t range);
// A value in [0, 1).
double Random();

}  // namespace corvane
