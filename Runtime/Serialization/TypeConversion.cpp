#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct ConversionRegistries
{
    std::map<std::string, std::vector<std::string>> equivalences;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> formerNames;
    std::map<std::pair<std::string, std::string>, ConversionFunction> converters;
};

// Never destroyed: the final clean-up that empties them runs from atexit, and it was registered
// before they were first used, so a destroyed static would be touched after its destructor.
ConversionRegistries& Registries()
{
    static ConversionRegistries* const registries = new ConversionRegistries;
    return *registries;
}

// Reads the stored field through a second reader set up on it, as the stored type.
template <typename Stored>
bool ReadStoredValue(SafeBinaryRead& outer, Stored& value)
{
    const TypeTree& node = outer.ActiveStoredNode();
    const std::size_t position = outer.ActiveStoredPosition();
    const std::size_t end = outer.ObjectEnd();
    SafeBinaryRead inner;
    inner.SetupForReading(outer.GetCachedReader().GetCacher(), position, end > position ? end - position : 0, node,
                          outer.GetFlags());
    inner.BeginField(node.m_Name.c_str(), node.m_Type.c_str());
    inner.TransferBasicData(value);
    inner.EndField();
    inner.End();
    return true;
}

template <typename Stored, typename Requested>
bool ConvertValue(void* data, SafeBinaryRead& transfer)
{
    Stored value{};
    ReadStoredValue(transfer, value);
    *static_cast<Requested*>(data) = static_cast<Requested>(value);
    return true;
}

template <typename Stored>
void RegisterIntegerConverters(const char* storedName)
{
    RegisterTypeConverter(storedName, "UInt64", &ConvertValue<Stored, std::uint64_t>);
    RegisterTypeConverter(storedName, "SInt64", &ConvertValue<Stored, std::int64_t>);
    RegisterTypeConverter(storedName, "int", &ConvertValue<Stored, std::int32_t>);
    RegisterTypeConverter(storedName, "unsigned int", &ConvertValue<Stored, std::uint32_t>);
    RegisterTypeConverter(storedName, "UInt16", &ConvertValue<Stored, std::uint16_t>);
    RegisterTypeConverter(storedName, "SInt16", &ConvertValue<Stored, std::int16_t>);
    RegisterTypeConverter(storedName, "UInt8", &ConvertValue<Stored, std::uint8_t>);
    RegisterTypeConverter(storedName, "SInt8", &ConvertValue<Stored, std::int8_t>);
    RegisterTypeConverter(storedName, "bool", &ConvertValue<Stored, bool>);
}

const char* const kDefaultEquivalences[][2] = {
    {"PPtr<TransformComponent>", "PPtr<Transform>"},
    {"PPtr<FileTexture>", "PPtr<Texture2D>"},
    {"PPtr<FileTexture>", "PPtr<Texture>"},
    {"PPtr<Animation>", "PPtr<AnimationClip>"},
    {"PPtr<GOComponent>", "PPtr<Component>"},
    {"PPtr<Script>", "PPtr<TextAsset>"},
    {"UniqueIdentifier", "GUID"},
    {"Vector3f", "Vector2f"},
    {"Vector3f", "Vector4f"},
    {"vector_set", "set"},
    {"vector_map", "map"},
    {"map", "vector"},
    {"set", "vector"},
    {"list", "vector"},
    {"deque", "vector"},
    {"dynamic_array", "vector"},
    {"TypelessData", "dynamic_array"},
    {"tricky_vector", "vector"},
    {"PPtr<DataTemplate>", "PPtr<Prefab>"},
    {"PPtr<EditorExtension>", "PPtr<Object>"},
    {"GUIStyle", "vector"},
    {"Generic Mono", "GUIStyle"},
    {"Generic Mono", "RectOffset"},
    {"Generic Mono", "GUIStyleState"},
    {"PPtr<$Texture2D>", "PPtr<Texture2D>"},
    {"PPtr<$Font>", "PPtr<Font>"},
    {"PPtr<AvatarBodyMask>", "PPtr<AvatarMask>"},
    {"PPtr<AnimationSet>", "PPtr<AnimatorOverrideController>"},
    {"AvatarSkeletonMaskElement", "TransformMaskElement"},
    {"HumanLayerConstant", "LayerConstant"},
    {"PPtr<AnimatorController>", "PPtr<RuntimeAnimatorController>"},
};
} // namespace

void RegisterRenamedField(const char* typeName, const char* oldName, const char* newName)
{
    Registries().formerNames[{typeName, newName}].insert(oldName);
}

void RegisterTypeEquivalence(const char* storedType, const char* requestedType)
{
    std::vector<std::string>& values = Registries().equivalences[storedType];
    for (const std::string& value : values)
        if (value == requestedType)
            return;
    values.emplace_back(requestedType);
}

void RegisterTypeConverter(const char* storedType, const char* requestedType, ConversionFunction converter)
{
    Registries().converters[{storedType, requestedType}] = converter;
}

void RegisterDefaultTypeConversions()
{
    RegisterTypeConverter("float", "double", &ConvertValue<float, double>);
    RegisterTypeConverter("double", "float", &ConvertValue<double, float>);
    RegisterTypeConverter("int", "float", &ConvertValue<std::int32_t, float>);
    RegisterIntegerConverters<std::uint64_t>("UInt64");
    RegisterIntegerConverters<std::int32_t>("int");
    RegisterIntegerConverters<std::uint32_t>("unsigned int");
    RegisterIntegerConverters<std::uint16_t>("UInt16");
    RegisterIntegerConverters<std::int16_t>("SInt16");
    RegisterIntegerConverters<std::uint8_t>("UInt8");
    RegisterIntegerConverters<std::int8_t>("SInt8");
    RegisterIntegerConverters<bool>("bool");
    for (const auto& pair : kDefaultEquivalences)
        RegisterTypeEquivalence(pair[0], pair[1]);
}

void ClearTypeConversionRegistries()
{
    Registries().equivalences.clear();
    Registries().formerNames.clear();
    Registries().converters.clear();
}

int TypeConverterCount() { return static_cast<int>(Registries().converters.size()); }

int TypeEquivalenceCount()
{
    int count = 0;
    for (const auto& entry : Registries().equivalences)
        count += static_cast<int>(entry.second.size());
    return count;
}

bool AreTypesEquivalent(const char* storedType, const char* requestedType)
{
    // A script-typed reference accepts any stored object reference.
    if (std::strncmp(requestedType, "PPtr<$", 6) == 0 && std::strncmp(storedType, "PPtr<", 5) == 0)
        return true;
    const auto& equivalences = Registries().equivalences;
    const auto found = equivalences.find(storedType);
    if (found == equivalences.end())
        return false;
    for (const std::string& value : found->second)
        if (value == requestedType)
            return true;
    return false;
}

ConversionFunction FindTypeConverter(const char* storedType, const char* requestedType)
{
    const auto& converters = Registries().converters;
    const auto found = converters.find({storedType, requestedType});
    return found != converters.end() ? found->second : nullptr;
}

bool IsFormerFieldName(const char* typeName, const char* currentName, const char* storedName)
{
    const auto& formerNames = Registries().formerNames;
    if (formerNames.empty() || typeName == nullptr)
        return false;
    const auto found = formerNames.find({typeName, currentName});
    return found != formerNames.end() && found->second.count(storedName) != 0;
}
