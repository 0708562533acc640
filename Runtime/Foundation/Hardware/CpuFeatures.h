#pragma once

#include <cstdint>

// The processor features, detected once by a static initialiser before the
// player main runs and only read afterwards (the SIMD paths, the start-up
// SSE2 check and the hardware-statistics report).
struct CpuFeatures
{
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;
    bool f16c = false;
    bool fma = false;
    std::uint32_t cpuidLeaf1Edx = 0;
    bool initialized = false;
};

struct CpuidRegisters
{
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Where detection reads CPUID and XGETBV from. The processor itself in the
// player; a table in tests, so the feature gating can be checked on any
// machine. Detection only asks for what the gating allows (XGETBV only with
// OSXSAVE, leaf 7 only when the highest leaf reaches it), as executing them
// otherwise faults or returns another leaf's data.
class CpuidSource
{
public:
    virtual ~CpuidSource() = default;
    virtual CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
    virtual std::uint64_t ReadExtendedControlRegister(std::uint32_t index) const = 0;
};

// The processor this code runs on.
class ProcessorCpuidSource final : public CpuidSource
{
public:
    CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override;
    std::uint64_t ReadExtendedControlRegister(std::uint32_t index) const override;
};

// A fixed set of leaves and the XCR0 value; leaves not listed answer zeros.
// Counts the queries so tests can check what detection asked for.
class CpuidTable final : public CpuidSource
{
public:
    struct Leaf
    {
        std::uint32_t leaf;
        std::uint32_t subleaf;
        CpuidRegisters registers;
    };

    void SetLeaf(std::uint32_t leaf, std::uint32_t subleaf, const CpuidRegisters& registers);
    void SetXcr0(std::uint64_t value) { m_Xcr0 = value; }

    CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override;
    std::uint64_t ReadExtendedControlRegister(std::uint32_t index) const override;

    int CpuidQueries(std::uint32_t leaf) const;
    int XgetbvQueries() const { return m_XgetbvQueries; }

private:
    static constexpr int kMaxLeaves = 8;
    Leaf m_Leaves[kMaxLeaves] = {};
    int m_LeafCount = 0;
    std::uint64_t m_Xcr0 = 0;
    mutable int m_QueryCounts[kMaxLeaves + 1] = {};
    mutable int m_XgetbvQueries = 0;
};

// Fills the record from the source. The raw leaf-1 EDX keeps the record's
// stored value when the processor has no leaf 1.
void DetectCpuFeatures(CpuFeatures& features, const CpuidSource& source);

// Fills the process-wide record from the processor.
void DetectCpuFeatures();

// The process-wide record. Written at start-up (and by tests that force a
// path), read without locking afterwards.
extern CpuFeatures gCpuFeatures;

inline const CpuFeatures& GetCpuFeatures()
{
    return gCpuFeatures;
}

inline bool CpuHasSSE()
{
    return gCpuFeatures.sse;
}

inline bool CpuHasSSE2()
{
    return gCpuFeatures.sse2;
}

// Replaces the process-wide record; returns the previous one. For tests that
// need a scalar or SIMD path regardless of the machine.
CpuFeatures SetCpuFeatures(const CpuFeatures& features);
