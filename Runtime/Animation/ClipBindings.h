#pragma once

// What a clip's muscle clip drives: one generic binding per animated property (a transform's
// position, rotation or scale by path hash, or another property by identifier) and the objects its
// object-reference curves use.
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

struct GenericBinding
{
    static constexpr std::uint16_t kTransformClassID = 4;
    static constexpr std::uint16_t kAnimatorClassID = 95;
    static constexpr std::uint8_t kMuscleCustomType = 8;
    enum TransformAttribute : std::uint32_t
    {
        kPosition = 1,
        kRotation = 2,
        kScale = 3,
    };

    // Hash of the animated object's transform path.
    std::uint32_t path = 0;
    // For transforms a TransformAttribute, else the property's identifier.
    std::uint32_t attribute = 0;
    PPtr<Object> script;
    std::uint16_t classID = 0;
    std::uint8_t customType = 0;
    std::uint8_t isPPtrCurve = 0;

    static const char* GetTypeString() { return "GenericBinding"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(path, "path");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(script, "script");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(customType, "customType");
        transfer.Transfer(isPPtrCurve, "isPPtrCurve");
    }
};

struct AnimationClipBindingConstant
{
    AnimationClipBindingConstant() : genericBindings(kMemDynamicArray), pptrCurveMapping(kMemDynamicArray) {}

    dynamic_array<GenericBinding> genericBindings;
    dynamic_array<PPtr<Object>> pptrCurveMapping;

    static const char* GetTypeString() { return "AnimationClipBindingConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(genericBindings, "genericBindings");
        transfer.Transfer(pptrCurveMapping, "pptrCurveMapping");
    }
};

// Appends one binding per bound property named by the muscle clip's value array: three position
// or scale entries, or four rotation entries, of one path make one transform binding; any other
// entry one animator binding (path 0, its identifier as attribute). Nothing without entries.
void AppendGenericBindingsFromMuscleClip(const ClipMuscleConstant* constant,
                                         dynamic_array<GenericBinding>& genericBindings);
