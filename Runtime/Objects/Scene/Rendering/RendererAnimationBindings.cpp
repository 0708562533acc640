/*
 * Lets animation curves swap a renderer's materials and override single material properties. A
 * curve's path is first parsed into a 32-bit attribute word; BindValue then checks the target and,
 * for properties, puts the property's ID in place of the name hash. The get and set calls work
 * from that word, so property words must be bound before values pass through them. The handlers
 * keep no state of their own and serve from registration until they are unregistered.
 */
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Rendering/RendererAnimationBindings.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace
{
constexpr char kMaterialArrayPrefix[] = "m_Materials.Array.data[";
constexpr char kMaterialPropertyPrefix[] = "material.";
// The low 28 bits hold the name hash or property ID; the four above them hold component and kind.
constexpr std::uint32_t kPropertyBits = 0x0FFFFFFFu;

FastPropertyName PropertyName(int propertyID)
{
    FastPropertyName name;
    name.index = propertyID;
    return name;
}

// Null when the target is not a renderer, which the handlers check before using it.
Renderer* TargetRenderer(const AnimationBoundCurve& bound)
{
    return AsRenderer(bound.targetObject);
}

// Binding type 21: object-reference curves that swap one of the renderer's materials.
class MaterialReferenceBinding : public CustomBindingHandler
{
public:
    // This binding carries object references, so its float side does nothing.
    float GetFloatValue(const AnimationBoundCurve&) override { return 0.0f; }
    void SetFloatValue(const AnimationBoundCurve&, float) override {}

    // The word is the material index itself. A curve for a slot the renderer does not have is
    // ignored, because SetMaterial does not check the index.
    void SetPPtrValue(const AnimationBoundCurve& bound, std::int32_t instanceID) override
    {
        Renderer* renderer = TargetRenderer(bound);
        // Compared unsigned: an attribute set by hand may have the top bit set.
        if (renderer != nullptr && bound.attribute < static_cast<std::uint32_t>(renderer->GetMaterialCount()))
            renderer->SetMaterial(PPtr<Material>(instanceID), static_cast<int>(bound.attribute));
    }

    std::int32_t GetPPtrValue(const AnimationBoundCurve& bound) override
    {
        Renderer* renderer = TargetRenderer(bound);
        // GetMaterial does the range check here: a word with the top bit set turns into a negative
        // index and gives a null reference.
        return renderer != nullptr ? renderer->GetMaterial(static_cast<int>(bound.attribute)).GetInstanceID() : 0;
    }

    bool GenerateBinding(const char* path, bool objectReferenceCurve, std::uint32_t& attribute) override
    {
        return ParseMaterialReferencePath(path, objectReferenceCurve, attribute);
    }

    int BindValue(AnimationBoundCurve& bound) override
    {
        // Zero refuses the binding. The index is not compared with the material count here but at
        // each access, so the count may change after binding.
        return TargetRenderer(bound) != nullptr ? ClassID::Material : 0;
    }
};

// Binding type 22: float curves that override one material property through the renderer's
// property block.
class MaterialPropertyBinding : public CustomBindingHandler
{
public:
    // Looks where drawing overrides come first: the property block, then the materials in order.
    // The first material that has the property decides, and 0 is returned when none has it.
    float GetFloatValue(const AnimationBoundCurve& bound) override
    {
        Renderer* renderer = TargetRenderer(bound);
        if (renderer == nullptr)
            return 0.0f;
        const MaterialPropertyBinding::Decoded decoded = Decode(bound.attribute);
        float value = 0.0f;
        if (ReadFromBlock(renderer->GetCustomProperties(), decoded, value))
            return value;
        RenderingServices* services = GetRenderingServices();
        if (services == nullptr)
            return 0.0f;
        for (int i = 0; i < renderer->GetMaterialCount(); ++i)
        {
            const PPtr<Material> material = renderer->GetMaterial(i);
            if (!services->MaterialHasProperty(material, decoded.propertyID))
                continue;
            if (decoded.kind == kMaterialFloatBinding)
                return services->MaterialGetFloat(material, decoded.propertyID);
            // Vector and colour kinds both read through the colour getter, and the component picks
            // one of its four values.
            return services->MaterialGetColor(material, decoded.propertyID)[decoded.component];
        }
        return 0.0f;
    }

    // Writes to the renderer's property block and leaves the materials untouched. Each curve sets
    // one component of a four-part entry, so separate curves for r, g, b and a together drive one
    // colour.
    void SetFloatValue(const AnimationBoundCurve& bound, float value) override
    {
        Renderer* renderer = TargetRenderer(bound);
        if (renderer == nullptr)
            return;
        const Decoded decoded = Decode(bound.attribute);
        MaterialPropertyBlock& block = renderer->GetOrCreatePropertyBlock();
        const FastPropertyName name = PropertyName(decoded.propertyID);
        if (decoded.kind == kMaterialFloatBinding)
            block.SetFloat(name, value);
        else if (decoded.kind == kMaterialVectorBinding)
            block.SetFloatComponent(name, value, 4, decoded.component);
        else
            block.SetColorComponent(name, value, 4, decoded.component);
        // The block was changed in place, so its hash has to be brought up to date here.
        renderer->UpdatePropertiesHash();
    }

    void SetPPtrValue(const AnimationBoundCurve&, std::int32_t) override {}
    std::int32_t GetPPtrValue(const AnimationBoundCurve&) override { return 0; }

    bool GenerateBinding(const char* path, bool objectReferenceCurve, std::uint32_t& attribute) override
    {
        return ParseMaterialPropertyPath(path, objectReferenceCurve, attribute);
    }

    // The name hash becomes the property's ID. IDs that do not fit the word's 28 bits (the
    // built-in properties) and names no shader registered cannot be animated this way.
    int BindValue(AnimationBoundCurve& bound) override
    {
        RenderingServices* services = GetRenderingServices();
        if (TargetRenderer(bound) == nullptr || services == nullptr)
            return 0;
        const int propertyID = services->PropertyIDFromNameHash(bound.attribute & kPropertyBits);
        if (propertyID < 0 || static_cast<std::uint32_t>(propertyID) > kPropertyBits)
            return 0;
        // Component and kind stay, only the low bits change: 0x51234567 with property ID 42
        // becomes 0x5000002A. Binding the same word again would look up the ID as if it were a
        // hash, so each parsed word is bound once.
        bound.attribute = (bound.attribute & ~kPropertyBits) | static_cast<std::uint32_t>(propertyID);
        return kMessageParameterFloat;
    }

private:
    struct Decoded
    {
        int propertyID;
        int component;
        int kind;
    };

    // Splits a bound word: 0x7000002A gives property 42, component 3 and kind 1, the alpha of a
    // colour. Kind 3 is not produced by the parser, and the callers' last branches would treat it
    // as a colour.
    static Decoded Decode(std::uint32_t attribute)
    {
        return {static_cast<int>(attribute & kPropertyBits), static_cast<int>((attribute >> 28) & 3u),
                static_cast<int>(attribute >> 30)};
    }

    // False means the block has no such entry; value is then untouched and the caller goes on to
    // the materials.
    static bool ReadFromBlock(const MaterialPropertyBlock* block, const Decoded& decoded, float& value)
    {
        if (block == nullptr)
            return false;
        const FastPropertyName name = PropertyName(decoded.propertyID);
        if (decoded.kind == kMaterialFloatBinding)
        {
            const float* found = block->GetFloat(name);
            // The comma expression assigns the value only when an entry was found, then yields
            // true.
            return found != nullptr && (value = *found, true);
        }
        if (decoded.kind == kMaterialVectorBinding)
        {
            const Vector4f* found = block->GetVector(name);
            return found != nullptr && (value = (*found)[decoded.component], true);
        }
        ColorRGBA color;
        return block->GetColor(name, color) && (value = color[decoded.component], true);
    }
};

// The handlers are owned here; the registry is handed plain pointers to them.
MaterialReferenceBinding* gMaterialReferenceBinding = nullptr;
MaterialPropertyBinding* gMaterialPropertyBinding = nullptr;
} // namespace

// "m_Materials.Array.data[12]" with an object-reference curve gives 12. The attribute is written
// only on success.
bool ParseMaterialReferencePath(const char* path, bool objectReferenceCurve, std::uint32_t& attribute)
{
    if (!objectReferenceCurve || path == nullptr ||
        std::strncmp(path, kMaterialArrayPrefix, sizeof(kMaterialArrayPrefix) - 1) != 0)
        return false;
    const char* open = std::strchr(path, '[');
    const char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
    // Empty brackets would otherwise pass the digit loop and count as index 0.
    if (open == nullptr || close == nullptr || close == open + 1)
        return false;
    // Digits only ("-1" and "+1" are no index), and a value an int index can hold.
    std::uint64_t index = 0;
    for (const char* digit = open + 1; digit != close; ++digit)
    {
        if (*digit < '0' || *digit > '9')
            return false;
        index = index * 10 + static_cast<std::uint64_t>(*digit - '0');
        // Checked after each digit, so the next multiplication starts from at most INT32_MAX and
        // cannot overflow 64 bits.
        if (index > static_cast<std::uint64_t>(INT32_MAX))
            return false;
    }
    attribute = static_cast<std::uint32_t>(index);
    return true;
}

// "material._Color.g" gives kind 1 and component 1, so the top four bits are 0x5;
// "material._Offset.w" gives 0x3. A name without a suffix is a float and gives 0x8. The attribute
// is left alone when the path is refused.
bool ParseMaterialPropertyPath(const char* path, bool objectReferenceCurve, std::uint32_t& attribute)
{
    if (objectReferenceCurve || path == nullptr ||
        std::strncmp(path, kMaterialPropertyPrefix, sizeof(kMaterialPropertyPrefix) - 1) != 0)
        return false;
    const char* name = path + sizeof(kMaterialPropertyPrefix) - 1;
    const char* dot = std::strchr(name, '.');
    const std::size_t nameLength = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (nameLength == 0)
        return false;
    int kind = kMaterialFloatBinding;
    int component = 0;
    if (dot != nullptr)
    {
        static const char kVectorLetters[] = "xyzw";
        static const char kColorLetters[] = "rgba";
        const char letter = dot[1];
        // The suffix must be exactly one letter. The end of the string is ruled out first, since
        // dot[2] would lie past it and strchr would find the terminator and give component 4.
        if (letter == '\0' || dot[2] != '\0')
            return false;
        if (const char* found = std::strchr(kVectorLetters, letter))
        {
            kind = kMaterialVectorBinding;
            component = static_cast<int>(found - kVectorLetters);
        }
        else if (const char* found = std::strchr(kColorLetters, letter))
        {
            kind = kMaterialColorBinding;
            component = static_cast<int>(found - kColorLetters);
        }
        else
            return false;
    }
    // Only the bare name is hashed, without prefix or suffix, so the components of one property
    // share a hash. BindValue looks it up with the same 28-bit mask.
    const std::uint32_t hash = Crc32OfBytes(name, nameLength) & kPropertyBits;
    attribute = hash | (static_cast<std::uint32_t>(component) << 28) | (static_cast<std::uint32_t>(kind) << 30);
    return true;
}

// Needs a matching Unregister before it runs again, since a second call would overwrite the
// pointers to the first pair.
void RegisterRendererAnimationBindings()
{
    gMaterialReferenceBinding = MORVO_NEW(MaterialReferenceBinding, kMemRenderer)();
    gMaterialPropertyBinding = MORVO_NEW(MaterialPropertyBinding, kMemRenderer)();
    GetAnimationBindingRegistry().Register(ClassID::Renderer, kRendererMaterialReference, gMaterialReferenceBinding);
    GetAnimationBindingRegistry().Register(ClassID::Renderer, kRendererMaterialProperty, gMaterialPropertyBinding);
}

void UnregisterRendererAnimationBindings()
{
    // Both handlers leave the registry before they are deleted, so it does not hold a pointer to a
    // destroyed one.
    GetAnimationBindingRegistry().Unregister(ClassID::Renderer, kRendererMaterialReference);
    GetAnimationBindingRegistry().Unregister(ClassID::Renderer, kRendererMaterialProperty);
    MORVO_DELETE(gMaterialReferenceBinding, kMemRenderer);
    MORVO_DELETE(gMaterialPropertyBinding, kMemRenderer);
    gMaterialReferenceBinding = nullptr;
    gMaterialPropertyBinding = nullptr;
}
