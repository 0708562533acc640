#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>
#include <map>
#include <utility>

class Object;

// The custom binding types classes register handlers under.
enum CustomBindingType : int
{
    // Blend shape weights of a skinned mesh renderer (float).
    kSkinnedMeshBlendShape = 20,
    // Object-reference curves on "m_Materials.Array.data[<index>]".
    kRendererMaterialReference = 21,
    // Float curves on "material.<property>" with an optional ".x/.y/.z/.w" or ".r/.g/.b/.a".
    kRendererMaterialProperty = 22,
    // The sprite of a sprite renderer (object reference).
    kSpriteRendererSprite = 23,
    // The enabled state of a script component (bool).
    kBehaviourEnabled = 24,
};

// A curve bound to one object: the target and the handler's own word for what it animates.
struct AnimationBoundCurve
{
    Object* targetObject = nullptr;
    std::uint32_t attribute = 0;
};

// A class's own way of animating properties that are not plain serialized fields. The animation
// system asks the handler registered for (class, binding type) to turn an attribute path into a
// word once, to bind that word to each object, and then to read and write values through it.
class CustomBindingHandler
{
public:
    virtual ~CustomBindingHandler() = default;

    virtual float GetFloatValue(const AnimationBoundCurve& bound) = 0;
    virtual void SetFloatValue(const AnimationBoundCurve& bound, float value) = 0;
    virtual void SetPPtrValue(const AnimationBoundCurve& bound, std::int32_t instanceID) = 0;
    virtual std::int32_t GetPPtrValue(const AnimationBoundCurve& bound) = 0;
    // Turns an attribute path into the bound word; false when the handler does not animate it.
    virtual bool GenerateBinding(const char* attributePath, bool objectReferenceCurve, std::uint32_t& attribute) = 0;
    // Completes the binding for the curve's target; answers the value type (a class ID, or the
    // float pseudo ID 100002), 0 when the target cannot be animated through the word.
    virtual int BindValue(AnimationBoundCurve& bound) = 0;
    // Editing aids the player never asks for: the attribute name of a serialized property path and
    // the serialized property path of a bound value; empty when the handler does not map them.
    virtual EngineString AttributeFromSerializedPath(Object& target, const char* serializedPath)
    {
        (void)target;
        (void)serializedPath;
        return EngineString();
    }
    virtual EngineString SerializedPathFromBinding(const AnimationBoundCurve& bound)
    {
        (void)bound;
        return EngineString();
    }
};

// Handlers by class ID and binding type, registered at class initialisation. Main thread only.
class AnimationBindingRegistry
{
public:
    // Replaces an earlier handler of the same pair; the registry does not own the handler.
    void Register(int classID, int bindingType, CustomBindingHandler* handler);
    void Unregister(int classID, int bindingType);
    // Null when none is registered.
    CustomBindingHandler* Find(int classID, int bindingType) const;

private:
    // Small and written only at class initialisation and clean-up.
    std::map<std::pair<int, int>, CustomBindingHandler*> m_Handlers;
};

// The process's registry.
AnimationBindingRegistry& GetAnimationBindingRegistry();
