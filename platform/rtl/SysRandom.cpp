#include "platform/rtl/SysRandom.h"

#include <time.h>

#include <mutex>

namespace corvane {

namespace {

std::mutex& SeedLock() {
    static std::mutex m;
    return m;
}

std::uint32_t& Seed() {
    static std::uint32_t seed = 0;
    return seed;
}

std::uint32_t Next() {
    std::lock_guard<std::mutex> guard(SeedLock());
    std::uint32_t& s = Seed();
    s = s * 134775813u + 1u;
    return s;
}

}  // namespace

void Randomize() {
    SetRandSeed(static_cast<std::uint32_t>(::time(nullptr)));
}

std::uint32_t RandSeed() {
    std::lock_guard<std::mutex> guard(SeedLock());
    return Seed();
}

void SetRandSeed(std::uint32_t seed) {
    std::lock_guard<std::mutex> guard(SeedLock());
    Seed() = seed;
}

std::int32_t Random(std::int32_t range) {
    if (range <= 0) return 0;
    return static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(Next()) * static_cast<std::uint32_t>(range)) >> 32);
}

double Random() {
    return static_cast<double>(Next()) / 4294967296.0;
}

}  // namespace corvane
