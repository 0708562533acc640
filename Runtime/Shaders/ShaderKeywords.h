#pragma once

#include <cstdint>
#include <string>

// Keyword names get fixed indices 0..63; the 19 builtin keywords always hold
// indices 0..18. Index 64 answers a name that no longer fits and stands for no bit.
enum
{
    kMaxShaderKeywords = 64,
    kBuiltinShaderKeywordCount = 19,
};

typedef int ShaderKeyword;

struct ShaderKeywordMask
{
    std::uint64_t bits = 0;

    void Enable(ShaderKeyword keyword)
    {
        if (keyword >= 0 && keyword < kMaxShaderKeywords)
            bits |= std::uint64_t(1) << keyword;
    }
    void Disable(ShaderKeyword keyword)
    {
        if (keyword >= 0 && keyword < kMaxShaderKeywords)
            bits &= ~(std::uint64_t(1) << keyword);
    }
    bool IsEnabled(ShaderKeyword keyword) const
    {
        return keyword >= 0 && keyword < kMaxShaderKeywords && (bits & (std::uint64_t(1) << keyword)) != 0;
    }
    void Reset() { bits = 0; }

    friend bool operator==(ShaderKeywordMask a, ShaderKeywordMask b) { return a.bits == b.bits; }
    friend bool operator!=(ShaderKeywordMask a, ShaderKeywordMask b) { return a.bits != b.bits; }
};

ShaderKeyword GetOrCreateShaderKeyword(const std::string& name);
void RegisterBuiltinShaderKeywords();
void DestroyShaderKeywords();

// Name of a registered keyword index, empty when none (for messages and dumps).
std::string GetShaderKeywordName(ShaderKeyword keyword);

// The process-wide keyword mask the render loops, materials and scripts set.
ShaderKeywordMask& GetGlobalShaderKeywords();
void EnableGlobalShaderKeyword(const std::string& name);
void DisableGlobalShaderKeyword(const std::string& name);
