/*
 * Checks how DetectCpuFeatures turns CPUID leaves and XCR0 into flags, independently of the
 * processor the tests run on. The first three tests fill a CpuidTable with register values, run
 * detection on it and compare the flags; two of them also use its query counts to see what
 * detection asked for. The last two tests work on the process-wide record instead, and the one
 * that replaces it has to put the old record back.
 */
#include "Runtime/Foundation/Hardware/CpuFeatures.h"

#include <gtest/gtest.h>

namespace
{
constexpr std::uint32_t kSse = 1u << 25, kSse2 = 1u << 26;
constexpr std::uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kFma = 1u << 12, kSse41 = 1u << 19, kSse42 = 1u << 20;
constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;

struct ProcessorCase
{
    const char* name;
    std::uint32_t highestLeaf;
    std::uint32_t leaf1Ecx;
    std::uint32_t leaf1Edx;
    std::uint32_t leaf7Ebx;
    std::uint64_t xcr0;
    bool avx, avx2, avx512f;
    int xgetbvQueries;
    int leaf7Queries;
};

// Leaves out kAvx and kOsxsave, so each row below adds them or not for itself.
const std::uint32_t kAllEcx = kSse3 | kSsse3 | kFma | kSse41 | kSse42 | kF16c;

// AVX needs both leaf 1 bits and then 0x6 in XCR0, the SSE and AVX register state. AVX-512 needs
// 0xE0 as well: 0xC7 & 0xE0 is 0xC0, so avx512f stays false while avx2 holds. The last two numbers
// are expected query counts. XGETBV faults when OSXSAVE is clear, so that row expects 0, and leaf
// 7 is to be read only when AVX is usable and the highest leaf is at least 7.
const ProcessorCase kProcessorCases[] = {
    {"EverythingEnabled", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0xE7, true, true, true, 1, 1},
    {"Avx512ButOsDoesNotSaveItsState", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0x7, true, true, false, 1, 1},
    {"Avx512WithoutOpmaskState", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0xC7, true, true, false, 1, 1},
    {"Avx512WithoutUpperHalfState", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0x67, true, true, false, 1, 1},
    {"AvxButOsDoesNotSaveAvxState", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0x3, false, false, false, 1, 0},
    {"AvxWithoutOsxsaveNeverRunsXgetbv", 7, kAllEcx | kAvx, kSse | kSse2, kAvx2 | kAvx512f, 0x7, false, false, false, 0, 0},
    {"NoAvxBit", 7, kAllEcx | kOsxsave, kSse | kSse2, kAvx2, 0x7, false, false, false, 0, 0},
    {"AvxWithoutLeaf7", 6, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2 | kAvx512f, 0x7, true, false, false, 1, 0},
    {"Avx2WithoutAvx512", 7, kAllEcx | kAvx | kOsxsave, kSse | kSse2, kAvx2, 0x6, true, true, false, 1, 1},
};

class CpuFeaturesDetection : public testing::TestWithParam<ProcessorCase>
{
};

TEST_P(CpuFeaturesDetection, GatesAvxFamilyOnOsSupportAndLeaves)
{
    const ProcessorCase& c = GetParam();
    CpuidTable table;
    // Registers go in as EAX, EBX, ECX, EDX. With a highest leaf of 6, the leaf 7 filled below
    // must be ignored.
    table.SetLeaf(0, 0, CpuidRegisters{c.highestLeaf, 0, 0, 0});
    table.SetLeaf(1, 0, CpuidRegisters{0, 0, c.leaf1Ecx, c.leaf1Edx});
    table.SetLeaf(7, 0, CpuidRegisters{0, c.leaf7Ebx, 0, 0});
    table.SetXcr0(c.xcr0);

    CpuFeatures features;
    DetectCpuFeatures(features, table);

    EXPECT_TRUE(features.initialized);
    EXPECT_TRUE(features.sse);
    EXPECT_TRUE(features.sse2);
    EXPECT_TRUE(features.sse3);
    EXPECT_TRUE(features.ssse3);
    EXPECT_TRUE(features.sse41);
    EXPECT_TRUE(features.sse42);
    // FMA and F16C are expected even in rows where avx is false: they follow their leaf 1 bits
    // alone.
    EXPECT_TRUE(features.fma);
    EXPECT_TRUE(features.f16c);
    EXPECT_EQ(features.cpuidLeaf1Edx, c.leaf1Edx);
    EXPECT_EQ(features.avx, c.avx);
    EXPECT_EQ(features.avx2, c.avx2);
    EXPECT_EQ(features.avx512f, c.avx512f);
    EXPECT_EQ(table.XgetbvQueries(), c.xgetbvQueries);
    EXPECT_EQ(table.CpuidQueries(7), c.leaf7Queries);
}

INSTANTIATE_TEST_SUITE_P(Processors, CpuFeaturesDetection, testing::ValuesIn(kProcessorCases),
                         [](const testing::TestParamInfo<ProcessorCase>& info) { return info.param.name; });

TEST(CpuFeatures, ProcessorWithoutLeaf1KeepsStoredEdxAndReadsNoEcx)
{
    CpuidTable table;
    table.SetLeaf(0, 0, CpuidRegisters{0, 0, 0, 0});
    // Filled although the highest leaf is 0: if detection read it anyway, sse2 and sse3 would come
    // out true.
    table.SetLeaf(1, 0, CpuidRegisters{0, 0, kAllEcx, kSse | kSse2});

    CpuFeatures features;
    // With leaf 1 out of reach, sse must come from this stored value.
    features.cpuidLeaf1Edx = kSse;
    DetectCpuFeatures(features, table);

    EXPECT_EQ(table.CpuidQueries(1), 0);
    EXPECT_EQ(features.cpuidLeaf1Edx, kSse);
    EXPECT_TRUE(features.sse);
    EXPECT_FALSE(features.sse2);
    EXPECT_FALSE(features.sse3);
    EXPECT_FALSE(features.avx);
    EXPECT_TRUE(features.initialized);
}

TEST(CpuFeatures, IndividualBitsMapToTheirFlags)
{
    struct BitCase
    {
        std::uint32_t ecx, edx;
        bool CpuFeatures::*flag;
    };
    const BitCase cases[] = {
        {0, kSse, &CpuFeatures::sse},     {0, kSse2, &CpuFeatures::sse2},   {kSse3, 0, &CpuFeatures::sse3},
        {kSsse3, 0, &CpuFeatures::ssse3}, {kSse41, 0, &CpuFeatures::sse41}, {kSse42, 0, &CpuFeatures::sse42},
        {kFma, 0, &CpuFeatures::fma},     {kF16c, 0, &CpuFeatures::f16c},
    };
    bool CpuFeatures::*allFlags[] = {&CpuFeatures::sse,   &CpuFeatures::sse2,  &CpuFeatures::sse3, &CpuFeatures::ssse3,
                                     &CpuFeatures::sse41, &CpuFeatures::sse42, &CpuFeatures::fma,  &CpuFeatures::f16c};
    for (const BitCase& c : cases)
    {
        CpuidTable table;
        table.SetLeaf(0, 0, CpuidRegisters{1, 0, 0, 0});
        table.SetLeaf(1, 0, CpuidRegisters{0, 0, c.ecx, c.edx});
        CpuFeatures features;
        DetectCpuFeatures(features, table);
        // Checking all the flags for each bit also catches a bit that sets a second flag or the
        // wrong one.
        for (bool CpuFeatures::*flag : allFlags)
            EXPECT_EQ(features.*flag, flag == c.flag) << "ecx " << c.ecx << " edx " << c.edx;
    }
}

TEST(CpuFeatures, ProcessWideRecordIsFilledBeforeMainOnThisMachine)
{
    EXPECT_TRUE(GetCpuFeatures().initialized);
    // x86-64 always has SSE2.
    EXPECT_TRUE(GetCpuFeatures().sse);
    EXPECT_TRUE(GetCpuFeatures().sse2);
}

TEST(CpuFeatures, SetCpuFeaturesReturnsThePreviousRecord)
{
    CpuFeatures none;
    none.initialized = true;
    const CpuFeatures previous = SetCpuFeatures(none);
    // EXPECT carries on after a failure, so the real record is restored below either way; ASSERT
    // would return and leave the empty one to later tests.
    EXPECT_FALSE(CpuHasSSE());
    SetCpuFeatures(previous);
    EXPECT_EQ(CpuHasSSE(), previous.sse);
}
} // namespace
