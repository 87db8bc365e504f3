/*
 * Fills a table of CPU feature flags from cpuid leaves 1 and 7 on x86 and hands out one shared
 * copy, set up once even when threads race for it.
 */
#include "platform/os/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace corvane {

namespace {

TCpuFeatures ReadFeatures() noexcept {
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.SSSE3 = (ecx & bit_SSSE3) != 0;
    f.SSE41 = (ecx & bit_SSE4_1) != 0;
    f.AESNI = (ecx & bit_AES) != 0;
    f.PCLMUL = (ecx & bit_PCLMUL) != 0;
    // AVX2 also needs the OS to save the YMM registers (OSXSAVE and XCR0).
    bool ymmSaved = false;
    // xgetbv is an invalid instruction unless OSXSAVE is set, so that bit is tested before it
    // runs.
    if ((ecx & bit_OSXSAVE) && (ecx & bit_AVX)) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Mask 6 covers the XMM and YMM state bits: 7 passes, 3 does not.
        ymmSaved = (lo & 6) == 6;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        f.SHANI = (ebx & bit_SHA) != 0;
        f.AVX2 = ymmSaved && (ebx & bit_AVX2) != 0;
        f.BMI2 = (ebx & bit_BMI2) != 0;
        f.ADX = (ebx & bit_ADX) != 0;
    }
#endif
    return f;
}

}  // namespace

const TCpuFeatures& CpuFeatures() noexcept {
    static const TCpuFeatures features = ReadFeatures();
    return features;
}

}  // namespace corvane
