/*
 * Fills and queries two global registries: former field names, and stored types that may be read
 * as, or converted to, a requested type. A converter is found by its pair of type names; it reads
 * the stored value through an inner reader and casts it into the target. The free functions at the
 * end forward to the global instances. Lookups see only what has been registered so far, so
 * RegisterDefaultTypeConversions has to run before a read that relies on the defaults, and again
 * after ClearTypeConversionRegistries.
 */
#include "Runtime/Serialization/TypeConversionTables.h"

#include <cstring>

namespace
{
// Reads the stored field through a second reader set up on it, as the stored type.
template <typename Stored>
bool ReadStoredValue(SafeBinaryRead& outer, Stored& value)
{
    const TypeTree& node = outer.ActiveStoredNode();
    const std::size_t position = outer.ActiveStoredPosition();
    const std::size_t end = outer.ObjectEnd();
    SafeBinaryRead inner;
    // Works on the outer reader's cache with the same options. A position at or past the end gives
    // a length of 0, where plain unsigned subtraction would wrap to a huge one.
    inner.SetupForReading(outer.GetCachedReader().GetCacher(), position, end > position ? end - position : 0, node,
                          outer.GetFlags());
    // Asks for the node under its own stored name and type, so there is nothing left to convert at
    // this level.
    inner.BeginField(node.m_Name.c_str(), node.m_Type.c_str());
    inner.TransferBasicData(value);
    inner.EndField();
    inner.End();
    return true;
}

// Stored and Requested must be the C++ types behind the two names the function is registered
// under, since data is an untyped pointer and nothing checks it. The cast follows C++ rules: a
// stored int 300 becomes 44 as UInt8 (300 - 256), and a non-zero integer becomes true as bool.
template <typename Stored, typename Requested>
bool ConvertValue(void* data, SafeBinaryRead& transfer)
{
    // Starts at zero, so a read that leaves it untouched yields 0 and not an indeterminate value.
    Stored value{};
    ReadStoredValue(transfer, value);
    *static_cast<Requested*>(data) = static_cast<Requested>(value);
    return true;
}

// Registers one stored type for nine targets. Stored must be the C++ type that storedName stands
// for, as it decides how many bytes are read.
template <typename Stored>
void RegisterIntegerConverters(TypeConversionTables& tables, const char* storedName)
{
    tables.RegisterConverter(storedName, "UInt64", &ConvertValue<Stored, std::uint64_t>);
    tables.RegisterConverter(storedName, "SInt64", &ConvertValue<Stored, std::int64_t>);
    tables.RegisterConverter(storedName, "int", &ConvertValue<Stored, std::int32_t>);
    tables.RegisterConverter(storedName, "unsigned int", &ConvertValue<Stored, std::uint32_t>);
    tables.RegisterConverter(storedName, "UInt16", &ConvertValue<Stored, std::uint16_t>);
    tables.RegisterConverter(storedName, "SInt16", &ConvertValue<Stored, std::int16_t>);
    tables.RegisterConverter(storedName, "UInt8", &ConvertValue<Stored, std::uint8_t>);
    tables.RegisterConverter(storedName, "SInt8", &ConvertValue<Stored, std::int8_t>);
    tables.RegisterConverter(storedName, "bool", &ConvertValue<Stored, bool>);
}

// Each pair is stored type, then requested type, and holds in that direction only. Pairs are not
// chained: vector_map may be read as map, and map as vector, but vector_map is not accepted for
// vector.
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

RenamedFieldRegistry& RenamedFieldRegistry::Get()
{
    static RenamedFieldRegistry* const registry = new RenamedFieldRegistry;
    return *registry;
}

void RenamedFieldRegistry::Register(const char* typeName, const char* oldName, const char* newName)
{
    // Keyed by the current name, so one field can have several former names, and the set drops
    // repeats. Renames are not chained: after a to b and b to c, field c accepts b, but a only if
    // that pair is registered too.
    m_FormerNames[{typeName, newName}].insert(oldName);
}

bool RenamedFieldRegistry::IsFormerName(const char* typeName, const char* currentName, const char* storedName) const
{
    // The empty check spares building two strings per lookup, and a null typeName must not reach
    // the std::string constructor.
    if (m_FormerNames.empty() || typeName == nullptr)
        return false;
    const auto found = m_FormerNames.find({typeName, currentName});
    return found != m_FormerNames.end() && found->second.count(storedName) != 0;
}

TypeConversionTables& TypeConversionTables::Get()
{
    static TypeConversionTables* const tables = new TypeConversionTables;
    return *tables;
}

void TypeConversionTables::RegisterEquivalence(const char* storedType, const char* requestedType)
{
    std::vector<std::string>& values = m_Equivalences[storedType];
    // A repeated pair is ignored, so registering the defaults twice leaves the count unchanged.
    for (const std::string& value : values)
        if (value == requestedType)
            return;
    values.emplace_back(requestedType);
}

void TypeConversionTables::RegisterConverter(const char* storedType, const char* requestedType,
                                             ConversionFunction converter)
{
    // A later registration for the same pair replaces the earlier one.
    m_Converters[{storedType, requestedType}] = converter;
}

void TypeConversionTables::RegisterDefaults()
{
    RegisterConverter("float", "double", &ConvertValue<float, double>);
    RegisterConverter("double", "float", &ConvertValue<double, float>);
    RegisterConverter("int", "float", &ConvertValue<std::int32_t, float>);
    // Eight stored types with nine targets each, plus the three converters above, make 75 in an
    // empty table.
    RegisterIntegerConverters<std::uint64_t>(*this, "UInt64");
    RegisterIntegerConverters<std::int32_t>(*this, "int");
    RegisterIntegerConverters<std::uint32_t>(*this, "unsigned int");
    RegisterIntegerConverters<std::uint16_t>(*this, "UInt16");
    RegisterIntegerConverters<std::int16_t>(*this, "SInt16");
    RegisterIntegerConverters<std::uint8_t>(*this, "UInt8");
    RegisterIntegerConverters<std::int8_t>(*this, "SInt8");
    RegisterIntegerConverters<bool>(*this, "bool");
    for (const auto& pair : kDefaultEquivalences)
        RegisterEquivalence(pair[0], pair[1]);
}

void TypeConversionTables::Clear()
{
    m_Equivalences.clear();
    m_Converters.clear();
}

int TypeConversionTables::EquivalenceCount() const
{
    int count = 0;
    // Counts pairs, not stored types: Vector3f with its two default targets counts as 2.
    for (const auto& entry : m_Equivalences)
        count += static_cast<int>(entry.second.size());
    return count;
}

bool TypeConversionTables::AreEquivalent(const char* storedType, const char* requestedType) const
{
    // A script-typed reference accepts any stored object reference.
    if (std::strncmp(requestedType, "PPtr<$", 6) == 0 && std::strncmp(storedType, "PPtr<", 5) == 0)
        return true;
    // From here on only registered pairs count; two identical names are not equivalent unless that
    // pair was registered.
    const auto found = m_Equivalences.find(storedType);
    if (found == m_Equivalences.end())
        return false;
    for (const std::string& value : found->second)
        if (value == requestedType)
            return true;
    return false;
}

// Gives null for an unknown pair. Using find and not operator[] means a lookup adds no entry,
// which the unlocked reads from several threads depend on.
ConversionFunction TypeConversionTables::FindConverter(const char* storedType, const char* requestedType) const
{
    const auto found = m_Converters.find({storedType, requestedType});
    return found != m_Converters.end() ? found->second : nullptr;
}

void RegisterRenamedField(const char* typeName, const char* oldName, const char* newName)
{
    RenamedFieldRegistry::Get().Register(typeName, oldName, newName);
}

void RegisterTypeEquivalence(const char* storedType, const char* requestedType)
{
    TypeConversionTables::Get().RegisterEquivalence(storedType, requestedType);
}

void RegisterTypeConverter(const char* storedType, const char* requestedType, ConversionFunction converter)
{
    TypeConversionTables::Get().RegisterConverter(storedType, requestedType, converter);
}

void RegisterDefaultTypeConversions()
{
    TypeConversionTables::Get().RegisterDefaults();
}

void ClearTypeConversionRegistries()
{
    TypeConversionTables::Get().Clear();
    RenamedFieldRegistry::Get().Clear();
}

int TypeConverterCount()
{
    return TypeConversionTables::Get().ConverterCount();
}

int TypeEquivalenceCount()
{
    return TypeConversionTables::Get().EquivalenceCount();
}

bool AreTypesEquivalent(const char* storedType, const char* requestedType)
{
    return TypeConversionTables::Get().AreEquivalent(storedType, requestedType);
}

ConversionFunction FindTypeConverter(const char* storedType, const char* requestedType)
{
    return TypeConversionTables::Get().FindConverter(storedType, requestedType);
}

bool IsFormerFieldName(const char* typeName, const char* currentName, const char* storedName)
{
    return RenamedFieldRegistry::Get().IsFormerName(typeName, currentName, storedName);
}
