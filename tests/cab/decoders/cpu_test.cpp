// The processor features the faster builds are picked by, against the compiler's own check.
#include "cab/decoders/cpu.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

TEST(CpuFeatures, AgreeWithTheCompilersCheck)
{
#if defined(__x86_64__)
    // Sets up the processor data that the following __builtin_cpu_supports checks read.
    __builtin_cpu_init();
    EXPECT_EQ(decoders::cpu::HasAvx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(decoders::cpu::HasBmi(), __builtin_cpu_supports("bmi") != 0);
    EXPECT_EQ(decoders::cpu::HasBmi2(), __builtin_cpu_supports("bmi2") != 0);
    EXPECT_EQ(decoders::cpu::HasPopcnt(), __builtin_cpu_supports("popcnt") != 0);
    EXPECT_EQ(decoders::cpu::HasLzcnt(), __builtin_cpu_supports("lzcnt") != 0);
    unsigned eax, ebx, ecx = 0, edx;
    // MOVBE is read directly from CPUID leaf 1, register ECX. If __get_cpuid reports the leaf as
    // unsupported, the && makes the expected value false.
    EXPECT_EQ(decoders::cpu::HasMovbe(), __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_MOVBE));
#else
    // On builds that are not x86-64, every feature query must report false.
    EXPECT_FALSE(decoders::cpu::HasAvx2() || decoders::cpu::HasBmi() || decoders::cpu::HasBmi2() ||
                 decoders::cpu::HasPopcnt() || decoders::cpu::HasLzcnt() || decoders::cpu::HasMovbe());
#endif
}
