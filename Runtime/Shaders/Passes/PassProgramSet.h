#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct ShaderSubProgram;

// Keyword mask -> chosen variant, open addressing with linear probing. Grows (doubles) when an
// insert would pass half full, shrinks (halves) when an erase leaves it under a fifth full, and
// never has fewer than 32 buckets.
class VariantSelectionCache
{
public:
    enum
    {
        kMinimumBuckets = 32,
    };

    VariantSelectionCache();
    bool Find(std::uint64_t mask, ShaderSubProgram*& out) const;
    void Insert(std::uint64_t mask, ShaderSubProgram* variant);
    bool Erase(std::uint64_t mask);
    std::size_t Size() const { return m_Size; }
    std::size_t BucketCount() const { return m_Buckets.size(); }

private:
    struct Bucket
    {
        std::uint64_t mask = 0;
        ShaderSubProgram* variant = nullptr;
        std::uint8_t state = 0; // 0 empty, 1 full, 2 erased
    };
    std::size_t FindIndex(std::uint64_t mask) const;
    void Rehash(std::size_t bucketCount);

    std::vector<Bucket> m_Buckets;
    std::size_t m_Size = 0;
    std::size_t m_Used = 0; // full and erased buckets
};

// The compiled variants of one stage of a pass, by the keywords each was compiled for.
class PassProgramSet
{
public:
    explicit PassProgramSet(int stage, int programId = -1);
    PassProgramSet(const PassProgramSet&) = delete;
    PassProgramSet& operator=(const PassProgramSet&) = delete;

    void Retain() { m_RefCount.fetch_add(1); }
    void Release()
    {
        if (m_RefCount.fetch_sub(1) == 1)
            delete this;
    }
    int GetRefCount() const { return m_RefCount.load(); }

    // Takes the variant: kept when its program is supported or the device is the null device,
    // else destroyed and the set marked as having lost a variant.
    void AddVariant(ShaderSubProgram* variant, std::uint64_t keywords);
    // The variant that best fits the mask (cached per mask); null when there is none.
    ShaderSubProgram* GetVariant(std::uint64_t mask);
    bool IsUsable() const { return (m_HasVariants || m_ProgramId != -1) && !m_LostVariant; }

    int GetVariantCount() const { return int(m_Variants.size()); }
    ShaderSubProgram* GetVariantAt(int index) const { return m_Variants[index]; }
    std::uint64_t GetVariantKeywords(int index) const { return m_Keywords[index]; }
    int GetStage() const { return m_Stage; }
    int GetProgramId() const { return m_ProgramId; }
    bool UsesShadowKeywords() const { return m_UsesShadowKeywords; }
    void UpdateUsesShadowKeywords();
    const VariantSelectionCache& GetSelectionCache() const { return m_Cache; }

protected:
    virtual ~PassProgramSet();

private:
    std::vector<ShaderSubProgram*> m_Variants;
    std::vector<std::uint64_t> m_Keywords;
    // Every keyword some variant was compiled for. The choice reads no other bit of a mask, so
    // the cache is keyed by the mask's part within these: scripts that toggle other keywords
    // every frame cannot grow it without bound.
    std::uint64_t m_VariantKeywordBits = 0;
    VariantSelectionCache m_Cache;
    int m_ProgramId;
    int m_Stage;
    bool m_HasVariants = false;
    bool m_LostVariant = false;
    bool m_UsesShadowKeywords = false;
    std::atomic<int> m_RefCount{1};
};

// Index of the best variant for the mask: popcount(mask & keywords) - 16 x popcount(keywords &
// ~mask), the first of equal scores; -1 for an empty list.
int ChooseVariant(const std::uint64_t* keywords, int count, std::uint64_t mask);
