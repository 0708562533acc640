/*
 * Picks the shader variant that best fits a keyword mask and remembers the choice in an
 * open-addressing hash table. GetVariant strips irrelevant keywords, asks the cache, and on a miss
 * scores the variants with ChooseVariant. Add the variants before the first lookup, because
 * AddVariant leaves cached choices as they are. The set owns its variants and destroys them
 * through the device when there is one.
 */
#include "Runtime/Shaders/Passes/PassProgramSet.h"

#include <bit>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// Spreads the mask over the low bits, which alone pick the bucket; masks differing in high bits
// would otherwise collide.
std::size_t MixMask(std::uint64_t mask)
{
    mask ^= mask >> 33;
    mask *= 0xff51afd7ed558ccdULL;
    mask ^= mask >> 33;
    mask *= 0xc4ceb9fe1a85ec53ULL;
    mask ^= mask >> 33;
    return std::size_t(mask);
}
} // namespace

VariantSelectionCache::VariantSelectionCache() : m_Buckets(kMinimumBuckets) {}

std::size_t VariantSelectionCache::FindIndex(std::uint64_t mask) const
{
    // Works as a modulo only while the bucket count is a power of two; doubling and halving keep
    // it so.
    const std::size_t modulo = m_Buckets.size() - 1;
    for (std::size_t i = MixMask(mask) & modulo, probes = 0; probes < m_Buckets.size(); i = (i + 1) & modulo, ++probes)
    {
        const Bucket& bucket = m_Buckets[i];
        // An empty bucket ends the chain, whereas an erased one (state 2) is stepped over, as the
        // mask may lie behind it.
        if (bucket.state == 0)
            return std::size_t(-1);
        if (bucket.state == 1 && bucket.mask == mask)
            return i;
    }
    return std::size_t(-1);
}

bool VariantSelectionCache::Find(std::uint64_t mask, ShaderSubProgram*& out) const
{
    const std::size_t index = FindIndex(mask);
    if (index == std::size_t(-1))
        return false;
    out = m_Buckets[index].variant;
    return true;
}

void VariantSelectionCache::Rehash(std::size_t bucketCount)
{
    std::vector<Bucket> old(bucketCount);
    old.swap(m_Buckets);
    // Both counts restart because Insert counts the live entries again; erased buckets are left
    // behind.
    m_Size = 0;
    m_Used = 0;
    for (const Bucket& bucket : old)
    {
        if (bucket.state == 1)
            Insert(bucket.mask, bucket.variant);
    }
}

void VariantSelectionCache::Insert(std::uint64_t mask, ShaderSubProgram* variant)
{
    const std::size_t existing = FindIndex(mask);
    if (existing != std::size_t(-1))
    {
        m_Buckets[existing].variant = variant;
        return;
    }
    // Erased buckets count towards the load, so probe chains always end at an empty bucket.
    if ((m_Used + 1) * 2 > m_Buckets.size())
        Rehash((m_Size + 1) * 2 > m_Buckets.size() ? m_Buckets.size() * 2 : m_Buckets.size());
    const std::size_t modulo = m_Buckets.size() - 1;
    std::size_t i = MixMask(mask) & modulo;
    while (m_Buckets[i].state == 1)
        i = (i + 1) & modulo;
    // Reusing an erased bucket does not raise m_Used, which already counts it.
    if (m_Buckets[i].state == 0)
        ++m_Used;
    m_Buckets[i] = Bucket{mask, variant, 1};
    ++m_Size;
}

bool VariantSelectionCache::Erase(std::uint64_t mask)
{
    const std::size_t index = FindIndex(mask);
    if (index == std::size_t(-1))
        return false;
    // Marking it empty would cut off entries further along the chain.
    m_Buckets[index].state = 2;
    m_Buckets[index].variant = nullptr;
    --m_Size;
    // Shrinks below one fifth full: 12 entries in 64 buckets move to 32, which leaves room before
    // the next growth.
    if (m_Buckets.size() > kMinimumBuckets && m_Size * 5 < m_Buckets.size())
        Rehash(m_Buckets.size() / 2);
    return true;
}

int ChooseVariant(const std::uint64_t* keywords, int count, std::uint64_t mask)
{
    int best = -1;
    int bestScore = 0;
    for (int i = 0; i < count; ++i)
    {
        // A wanted keyword earns 1 and an unwanted one costs 16. For mask 0b011, variant 0b001
        // scores 1 and 0b111 scores 2 - 16 = -14. Ties keep the earlier variant, and -1 comes back
        // only for an empty list.
        const int score = std::popcount(mask & keywords[i]) - 16 * std::popcount(keywords[i] & ~mask);
        if (best == -1 || score > bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

PassProgramSet::PassProgramSet(int stage, int programId) : m_ProgramId(programId), m_Stage(stage) {}

PassProgramSet::~PassProgramSet()
{
    // Without a device (a shader freed after the device's end) the variants go directly.
    for (ShaderSubProgram* variant : m_Variants)
    {
        if (IsGfxDeviceCreated())
            GetGfxDevice().DestroySubProgram(variant);
        else
            delete variant;
    }
}

void PassProgramSet::AddVariant(ShaderSubProgram* variant, std::uint64_t keywords)
{
    m_HasVariants = true;
    if (variant->IsSupported() || GetGfxDevice().GetRenderer() == kGfxRendererNull)
    {
        // The two lists run in parallel: ChooseVariant's index into the keywords also selects the
        // variant.
        m_Variants.push_back(variant);
        m_Keywords.push_back(keywords);
        m_VariantKeywordBits |= keywords;
        return;
    }
    m_LostVariant = true;
    GetGfxDevice().DestroySubProgram(variant);
}

ShaderSubProgram* PassProgramSet::GetVariant(std::uint64_t mask)
{
    if (m_ProgramId == -1 && m_Variants.empty())
        return nullptr;
    // Keywords that no variant uses cannot change the scores, so dropping them lets more masks
    // share an entry.
    mask &= m_VariantKeywordBits;
    ShaderSubProgram* chosen = nullptr;
    // Find reports a hit separately from the pointer, so a cached null counts as an answer too.
    if (m_Cache.Find(mask, chosen))
        return chosen;
    const int index = ChooseVariant(m_Keywords.data(), int(m_Keywords.size()), mask);
    chosen = index >= 0 ? m_Variants[index] : nullptr;
    m_Cache.Insert(mask, chosen);
    return chosen;
}

void PassProgramSet::UpdateUsesShadowKeywords()
{
    static const ShaderKeyword kShadowKeywords[3] = {
        GetOrCreateShaderKeyword("SHADOWS_DEPTH"),
        GetOrCreateShaderKeyword("SHADOWS_CUBE"),
        GetOrCreateShaderKeyword("SHADOWS_SCREEN"),
    };
    ShaderKeywordMask shadows;
    for (ShaderKeyword keyword : kShadowKeywords)
        shadows.Enable(keyword);
    m_UsesShadowKeywords = false;
    // One shadow keyword in one variant is enough; an empty set gives false.
    for (std::uint64_t keywords : m_Keywords)
        m_UsesShadowKeywords = m_UsesShadowKeywords || (keywords & shadows.bits) != 0;
}
