#include "Runtime/Shaders/FastPropertyName.h"

#include "Runtime/Shaders/BuiltinShaderParams.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace
{
const char kNotInitializedName[] = "<noninit>";

// Names map to ids in byte order (std::string compares as unsigned bytes,
// like strcmp). The reverse index serves GetName for user ids without a walk.
struct PropertyNameRegistry
{
    std::map<std::string, int> byName;
    std::unordered_map<int, const std::string*> userNames;
};

// Init may run on the main thread and on the loading thread; one lock keeps
// the registry, the user counter and the lookup lists consistent.
std::mutex s_PropertyNameMutex;
PropertyNameRegistry* s_PropertyNames = nullptr;
int s_UserPropertyCounter = 0;

int ResolveNewPropertyID(const char* name)
{
    int builtinIndex = 0;
    if (FindBuiltinVectorParam(name, &builtinIndex))
        return int(std::uint32_t(builtinIndex) | FastPropertyName::kBuiltinVectorBit);
    if (FindBuiltinMatrixParam(name, &builtinIndex))
        return int(std::uint32_t(builtinIndex) | FastPropertyName::kBuiltinMatrixBit);
    if (FindBuiltinTexEnvParam(name, &builtinIndex))
        return int(std::uint32_t(builtinIndex) | FastPropertyName::kBuiltinTexEnvBits);
    // The per-draw names are deliberately not consulted: they become user properties.
    return s_UserPropertyCounter++;
}
} // namespace

void FastPropertyName::Init(const char* name)
{
    std::lock_guard<std::mutex> lock(s_PropertyNameMutex);
    if (s_PropertyNames == nullptr)
    {
        BuildBuiltinParamTables();
        s_PropertyNames = new PropertyNameRegistry();
    }
    if (name == nullptr)
        name = "";
    std::map<std::string, int>::iterator found = s_PropertyNames->byName.find(name);
    if (found != s_PropertyNames->byName.end())
    {
        index = found->second;
        return;
    }
    index = ResolveNewPropertyID(name);
    std::map<std::string, int>::iterator inserted = s_PropertyNames->byName.emplace(name, index).first;
    if (!IsBuiltinID(index))
        s_PropertyNames->userNames.emplace(index, &inserted->first);
}

void FastPropertyName::InitFromNameHash(std::uint32_t nameHash28)
{
    std::lock_guard<std::mutex> lock(s_PropertyNameMutex);
    index = kNotInitialized;
    if (s_PropertyNames == nullptr)
        return;
    // No early exit: when two names share a hash, the one sorting last wins.
    for (const std::pair<const std::string, int>& entry : s_PropertyNames->byName)
    {
        if (GetPropertyNameHash(entry.first.c_str()) == nameHash28)
            index = entry.second;
    }
}

const char* FastPropertyName::GetName() const
{
    if (index == kNotInitialized)
        return kNotInitializedName;
    std::uint32_t kind = std::uint32_t(index) & kKindMask;
    int builtinIndex = BuiltinIndex();
    if (kind == kBuiltinMatrixBit)
        return builtinIndex < kShaderMatCount ? GetBuiltinMatrixParamName(builtinIndex) : kNotInitializedName;
    if (kind == kBuiltinTexEnvBits)
        return builtinIndex < kShaderTexEnvCount ? GetBuiltinTexEnvParamName(builtinIndex) : kNotInitializedName;
    if (kind == kBuiltinVectorBit)
        return builtinIndex < kShaderVecCount ? GetBuiltinVectorParamName(builtinIndex) : kNotInitializedName;

    std::lock_guard<std::mutex> lock(s_PropertyNameMutex);
    if (s_PropertyNames == nullptr)
        return kNotInitializedName;
    std::unordered_map<int, const std::string*>::const_iterator it = s_PropertyNames->userNames.find(index);
    return it == s_PropertyNames->userNames.end() ? kNotInitializedName : it->second->c_str();
}

std::uint32_t GetPropertyNameHash(const char* name)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(name), uInt(std::strlen(name)));
    return std::uint32_t(crc) & 0x0FFFFFFFu;
}

void CleanupPropertyNames()
{
    std::lock_guard<std::mutex> lock(s_PropertyNameMutex);
    delete s_PropertyNames;
    s_PropertyNames = nullptr;
    ReleaseBuiltinParamTables();
}
