#pragma once

// The inputs of a procedural material's graph: the stored record, its value rules (clamping,
// rounding, enumerations) and the count of scalars each engine input type carries.
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>
#include <set>
#include <vector>

class Texture2D;

namespace ProceduralInputFlags
{
enum : std::uint32_t
{
    NoHint = 0x1,
    Modified = 0x2,
    Cached = 0x4,
    Unapplied = 0x8,
    Clamped = 0x10,
};
} // namespace ProceduralInputFlags

// What scripts see of an input.
enum ProceduralPropertyType
{
    kProceduralPropertyBoolean = 0,
    kProceduralPropertyFloat = 1,
    kProceduralPropertyVector2 = 2,
    kProceduralPropertyVector3 = 3,
    kProceduralPropertyVector4 = 4,
    kProceduralPropertyColor3 = 5,
    kProceduralPropertyColor4 = 6,
    kProceduralPropertyEnum = 7,
    kProceduralPropertyTexture = 8,
};

// The engine's input types: 0 to 3 one to four floats, 4 an integer, 5 an image, 8 to 10 two to
// four integers.
enum ProceduralInputType
{
    kProceduralInputFloat1 = 0,
    kProceduralInputFloat4 = 3,
    kProceduralInputInteger1 = 4,
    kProceduralInputImage = 5,
    kProceduralInputInteger2 = 8,
    kProceduralInputInteger4 = 10,
};

// Scalars carried by an engine input type; 0 for images and unsupported types.
int GetProceduralComponentCount(int internalType);
bool IsProceduralIntegerType(int internalType);

struct ProceduralEnumItem
{
    std::int32_t value = 0;
    EngineString text;

    static const char* GetTypeString() { return "ProceduralEnumItem"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(text, "text");
    }
};

struct ProceduralValue
{
    float scalar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    PPtr<Texture2D> texture;

    static const char* GetTypeString() { return "ProceduralValue"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(scalar[0], "scalar[0]");
        transfer.Transfer(scalar[1], "scalar[1]");
        transfer.Transfer(scalar[2], "scalar[2]");
        transfer.Transfer(scalar[3], "scalar[3]");
        transfer.Transfer(texture, "texture");
    }
};

// A set of UIDs travels as its elements in ascending order.
template <>
struct SerializeTraits<std::set<std::uint32_t>>
{
    static const char* GetTypeString() { return "set"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(std::set<std::uint32_t>& data, TransferFunction& transfer)
    {
        std::vector<std::uint32_t> elements;
        if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
            elements.assign(data.begin(), data.end());
        transfer.TransferSTLStyleArray(elements, TransferMetaFlags::NoMetaFlags);
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            if (transfer.AssignsReadValues())
                data = std::set<std::uint32_t>(elements.begin(), elements.end());
        }
    }
};

struct ProceduralInput
{
    EngineString name;
    EngineString label;
    EngineString group;
    std::int32_t type = kProceduralPropertyFloat;
    ProceduralValue value;
    std::int32_t internalType = kProceduralInputFloat1;
    std::uint32_t internalIndex = 0;
    std::uint32_t internalIdentifier = 0;
    std::vector<EngineString> componentLabels;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.0f;
    std::uint32_t flags = 0;
    std::set<std::uint32_t> alteredTexturesUID;
    std::vector<ProceduralEnumItem> enumValues;
    // Runtime: the input's UID after linking.
    std::uint32_t linkedIdentifier = 0;

    bool HasFlag(std::uint32_t flag) const { return (flags & flag) != 0; }

    static const char* GetTypeString() { return "ProceduralInput"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class Mutex;
// Every read and write of input values, on any thread, holds this one lock.
Mutex& GetProceduralInputsLock();

// Keeps an enumeration on one of its items, a clamped input in its range, and integer inputs on
// whole numbers (rounded half away from zero for positive values: trunc(s + 0.5)).
void ClampInputValue(const ProceduralInput& input, float scalars[4]);

template <typename TransferFunction>
void ProceduralInput::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(label, "label");
    transfer.Transfer(group, "group");
    transfer.Transfer(type, "type");
    transfer.Transfer(value, "value");
    transfer.Transfer(internalType, "internalType");
    transfer.Transfer(internalIndex, "internalIndex");
    transfer.Transfer(internalIdentifier, "internalIdentifier");
    transfer.Transfer(componentLabels, "componentLabels");
    transfer.Transfer(minimum, "minimum");
    transfer.Transfer(maximum, "maximum");
    transfer.Transfer(step, "step");
    transfer.Transfer(flags, "flags");
    transfer.Transfer(alteredTexturesUID, "alteredTexturesUID");
    transfer.Transfer(enumValues, "enumValues");
    // A stored input is pushed again at the next generation and was never cached by this engine.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        if (transfer.AssignsReadValues())
            flags = (flags & ~ProceduralInputFlags::Cached) | ProceduralInputFlags::Unapplied;
}
