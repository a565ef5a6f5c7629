/*
 * Asks the processor through CPUID which instruction-set extensions it has and keeps the answers
 * in function-local statics, so each question runs once per process. On other targets every
 * feature reads false.
 */
#include "cab/decoders/cpu.h"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace decoders::cpu {
namespace {

struct Basic {
    bool avx2 = false, bmi = false, bmi2 = false, popcnt = false, movbe = false;
};

// The system's enabled register states (XCR0).
uint64_t EnabledStates() {
    uint32_t lo, hi;
    // XGETBV with ECX set to 0 reads XCR0.
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t{hi} << 32 | lo;
}

Basic AskBasic() {
    Basic f;
    unsigned eax, ebx, ecx, edx;
    // Without leaf 7, every feature from this function, POPCNT and MOVBE included, stays false.
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid(1, eax, ebx, ecx, edx);
    f.popcnt = ecx & bit_POPCNT;
    f.movbe = ecx & bit_MOVBE;
    // XCR0 bits 1 and 2 show that the system saves SSE and AVX state, and AVX2 counts only when
    // both are set.
    constexpr uint64_t kSseAndAvxStates = 6;
    const bool avxKept = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) &&
                         (EnabledStates() & kSseAndAvxStates) == kSseAndAvxStates;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = avxKept && (ebx & bit_AVX2);
    f.bmi = ebx & bit_BMI;
    f.bmi2 = ebx & bit_BMI2;
    return f;
}

const Basic& TheBasic() {
    static const Basic basic = AskBasic();
    return basic;
}

}  // namespace

bool HasAvx2() { return TheBasic().avx2; }
bool HasBmi() { return TheBasic().bmi; }
bool HasBmi2() { return TheBasic().bmi2; }
bool HasPopcnt() { return TheBasic().popcnt; }
bool HasMovbe() { return TheBasic().movbe; }

bool HasLzcnt() {
    // LZCNT is in the extended leaf, which is asked about separately; __get_cpuid returns false
    // when that leaf is unsupported.
    static const bool lzcnt = [] {
        unsigned eax, ebx, ecx = 0, edx;
        return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT);
    }();
    return lzcnt;
}

}  // namespace decoders::cpu
#else
namespace decoders::cpu {

bool HasAvx2() { return false; }
bool HasBmi() { return false; }
bool HasBmi2() { return false; }
bool HasPopcnt() { return false; }
bool HasLzcnt() { return false; }
bool HasMovbe() { return false; }

}  // namespace decoders::cpu
#endif
