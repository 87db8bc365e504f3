// The instruction set extensions the fast paths of the crypto code ask for,
// read once with cpuid. Every answer is false on CPUs without cpuid leaf 7
// and on hosts other than x86-64.
#pragma once

namespace corvane {

struct TCpuFeatures {
    bool SSSE3 = false;
    bool SSE41 = false;
    bool AESNI = false;
    bool PCLMUL = false;
    bool SHANI = false;
    bool AVX2 = false;
    bool BMI2 = false;
    bool ADX = false;
};

// The features of the running CPU (read at the first call).
const TCpuFeatures& CpuFeatures() noexcept;

}  // namespace corvane
