#pragma once

#include <cstdint>
#include <string>

// A shader property named by a 32-bit id. The top two bits give the kind:
// 00 user property (sequential ids), 01 built-in vector, 10 built-in matrix,
// 11 built-in texture environment; the low 30 bits are the index. -1 means
// "not initialised".
struct FastPropertyName
{
    static const int kNotInitialized = -1;
    static const std::uint32_t kKindMask = 0xC0000000u;
    static const std::uint32_t kIndexMask = 0x3FFFFFFFu;
    static const std::uint32_t kBuiltinVectorBit = 0x40000000u;
    static const std::uint32_t kBuiltinMatrixBit = 0x80000000u;
    static const std::uint32_t kBuiltinTexEnvBits = 0xC0000000u;

    int index = kNotInitialized;

    FastPropertyName() = default;
    explicit FastPropertyName(const char* name) { Init(name); }

    void Init(const char* name);
    void InitFromNameHash(std::uint32_t nameHash28);
    const char* GetName() const;

    bool IsValid() const { return index != kNotInitialized; }
    bool IsBuiltin() const { return IsBuiltinID(index); }
    bool IsBuiltinVector() const { return IsValid() && (std::uint32_t(index) & kKindMask) == kBuiltinVectorBit; }
    bool IsBuiltinMatrix() const { return IsValid() && (std::uint32_t(index) & kKindMask) == kBuiltinMatrixBit; }
    bool IsBuiltinTexEnv() const { return IsValid() && (std::uint32_t(index) & kKindMask) == kBuiltinTexEnvBits; }
    int BuiltinIndex() const { return int(std::uint32_t(index) & kIndexMask); }

    static bool IsBuiltinID(int id) { return id != kNotInitialized && std::uint32_t(id) > kIndexMask; }

    friend bool operator==(FastPropertyName a, FastPropertyName b) { return a.index == b.index; }
    friend bool operator!=(FastPropertyName a, FastPropertyName b) { return a.index != b.index; }
    friend bool operator<(FastPropertyName a, FastPropertyName b) { return a.index < b.index; }
};

// Standard CRC-32 of the name's bytes, masked to 28 bits.
std::uint32_t GetPropertyNameHash(const char* name);

// Frees the registry and the built-in lookup lists. The user counter keeps
// counting, so a user id is never handed out twice in one process.
void CleanupPropertyNames();

// Exact, case-sensitive searches of the built-in lookup lists. They need the
// lists to exist: at least one FastPropertyName::Init since start or clean-up.
bool FindBuiltinVectorParam(const char* name, int* outIndex);
bool FindBuiltinMatrixParam(const char* name, int* outIndex);
bool FindBuiltinTexEnvParam(const char* name, int* outIndex);
bool FindBuiltinPerDrawMatrixParam(const char* name, int* outIndex);
bool FindBuiltinPerDrawVectorParam(const char* name, int* outIndex);

// Canonical names of the fixed tables; the index is not range-checked.
const char* GetBuiltinVectorParamName(int index);
const char* GetBuiltinMatrixParamName(int index);
const char* GetBuiltinTexEnvParamName(int index);
const char* GetBuiltinPerDrawParamName(int index);

enum
{
    kShaderVecCount = 118,
    kShaderMatCount = 15,
    kShaderTexEnvCount = 14,
    kShaderPerDrawMatCount = 15,
    kShaderPerDrawVecCount = 1,
};
