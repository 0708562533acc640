/*
 * Reads the processor's feature bits through a CpuidSource and records which instruction sets can
 * be used. A static object runs the detection on the real processor before main and fills
 * gCpuFeatures; the same detection accepts a CpuidTable, which answers from stored leaves and
 * counts the queries. AVX and its successors are reported only if the operating system also saves
 * their registers.
 */
#include "Runtime/Foundation/Hardware/CpuFeatures.h"

#include <cpuid.h>

// Defined ahead of sCpuFeaturesStaticInit, so its defaults are in place before detection writes to
// it.
CpuFeatures gCpuFeatures;

namespace
{
constexpr std::uint32_t kEdxSse = 1u << 25;
constexpr std::uint32_t kEdxSse2 = 1u << 26;
constexpr std::uint32_t kEcxSse3 = 1u << 0;
constexpr std::uint32_t kEcxSsse3 = 1u << 9;
constexpr std::uint32_t kEcxFma = 1u << 12;
constexpr std::uint32_t kEcxSse41 = 1u << 19;
constexpr std::uint32_t kEcxSse42 = 1u << 20;
constexpr std::uint32_t kEcxOsxsave = 1u << 27;
constexpr std::uint32_t kEcxAvx = 1u << 28;
constexpr std::uint32_t kEcxF16c = 1u << 29;
constexpr std::uint32_t kEbxAvx2 = 1u << 5;
constexpr std::uint32_t kEbxAvx512f = 1u << 16;
// XCR0: the operating system saves the SSE (bit 1) and AVX (bit 2) state.
constexpr std::uint64_t kXcr0SseAndAvxState = 0x6;
// XCR0: AVX-512 also needs the opmask (bit 5) and both halves of the upper
// register state (bits 6 and 7) saved, or its registers are lost on a switch.
constexpr std::uint64_t kXcr0Avx512State = 0xE0;

// Static initialisers in other source files may run before this one and would still find
// initialized false.
struct CpuFeaturesStaticInit
{
    CpuFeaturesStaticInit() { DetectCpuFeatures(); }
};
CpuFeaturesStaticInit sCpuFeaturesStaticInit;
} // namespace

CpuidRegisters ProcessorCpuidSource::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const
{
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t ProcessorCpuidSource::ReadExtendedControlRegister(std::uint32_t index) const
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    // Encoded by hand so that the file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(index));
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

// Replaces the registers of a leaf and subleaf already present, otherwise appends. Once eight
// pairs are stored, a new pair is ignored.
void CpuidTable::SetLeaf(std::uint32_t leaf, std::uint32_t subleaf, const CpuidRegisters& registers)
{
    for (int i = 0; i < m_LeafCount; ++i)
    {
        if (m_Leaves[i].leaf == leaf && m_Leaves[i].subleaf == subleaf)
        {
            m_Leaves[i].registers = registers;
            return;
        }
    }
    if (m_LeafCount < kMaxLeaves)
        m_Leaves[m_LeafCount++] = Leaf{leaf, subleaf, registers};
}

CpuidRegisters CpuidTable::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const
{
    // Queries of leaves 0..kMaxLeaves-1 are counted per leaf, the rest together.
    ++m_QueryCounts[leaf < kMaxLeaves ? leaf : kMaxLeaves];
    for (int i = 0; i < m_LeafCount; ++i)
    {
        if (m_Leaves[i].leaf == leaf && m_Leaves[i].subleaf == subleaf)
            return m_Leaves[i].registers;
    }
    return CpuidRegisters{};
}

std::uint64_t CpuidTable::ReadExtendedControlRegister(std::uint32_t index) const
{
    ++m_XgetbvQueries;
    return index == 0 ? m_Xcr0 : 0;
}

int CpuidTable::CpuidQueries(std::uint32_t leaf) const
{
    return m_QueryCounts[leaf < kMaxLeaves ? leaf : kMaxLeaves];
}

void DetectCpuFeatures(CpuFeatures& features, const CpuidSource& source)
{
    // Leaf 0 returns the highest supported leaf in EAX, which decides whether leaves 1 and 7 may
    // be asked for.
    const std::uint32_t highestLeaf = source.Cpuid(0, 0).eax;
    std::uint32_t ecx = 0;
    if (highestLeaf >= 1)
    {
        const CpuidRegisters leaf1 = source.Cpuid(1, 0);
        features.cpuidLeaf1Edx = leaf1.edx;
        ecx = leaf1.ecx;
    }
    // Read back from the record, so without leaf 1 the SSE and SSE2 flags follow the stored value,
    // while the flags taken from ECX become false.
    const std::uint32_t edx = features.cpuidLeaf1Edx;

    features.sse = (edx & kEdxSse) != 0;
    features.sse2 = (edx & kEdxSse2) != 0;
    features.sse3 = (ecx & kEcxSse3) != 0;
    features.ssse3 = (ecx & kEcxSsse3) != 0;
    features.sse41 = (ecx & kEcxSse41) != 0;
    features.sse42 = (ecx & kEcxSse42) != 0;
    features.fma = (ecx & kEcxFma) != 0;
    features.f16c = (ecx & kEcxF16c) != 0;

    // Cleared first because the record may be filled again, and the branches below set these flags
    // only when their conditions hold.
    features.avx = false;
    features.avx2 = false;
    features.avx512f = false;
    const bool avxAndOsxsave = (ecx & kEcxAvx) != 0 && (ecx & kEcxOsxsave) != 0;
    const std::uint64_t xcr0 = avxAndOsxsave ? source.ReadExtendedControlRegister(0) : 0;
    // Both state bits are required: an XCR0 of 0x2 saves only the SSE state and leaves AVX off.
    if (avxAndOsxsave && (xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState)
    {
        features.avx = true;
        if (highestLeaf >= 7)
        {
            const CpuidRegisters leaf7 = source.Cpuid(7, 0);
            features.avx2 = (leaf7.ebx & kEbxAvx2) != 0;
            // With XCR0 = 0x7 AVX2 can be reported but AVX-512 cannot; 0xE7 has the three further
            // state bits as well.
            features.avx512f = (leaf7.ebx & kEbxAvx512f) != 0 && (xcr0 & kXcr0Avx512State) == kXcr0Avx512State;
        }
    }
    features.initialized = true;
}

void DetectCpuFeatures()
{
    DetectCpuFeatures(gCpuFeatures, ProcessorCpuidSource());
}

// Hands back a copy of the old record, so a caller can restore it with a second call. Nothing is
// locked, so no other thread may be reading the record meanwhile.
CpuFeatures SetCpuFeatures(const CpuFeatures& features)
{
    const CpuFeatures previous = gCpuFeatures;
    gCpuFeatures = features;
    return previous;
}
