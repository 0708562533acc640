// MorvoEngine.ProceduralMaterial and MorvoEngine.ProceduralTexture: the inputs, cache, presets and
// generated outputs of procedural materials. Generation runs on the procedural worker; these calls
// run on the main thread and reach the inputs only through the material's locked accessors, and a
// material destroyed while it generates is first taken out of the worker's queues by its
// destructor, so nothing here holds a pointer across a call that may destroy it.
//
// Name arguments are converted only after self resolved: raising unwinds without destructors.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cstring>

namespace
{
using namespace ProceduralMaterialFlags;

// MorvoEngine.ProceduralPropertyDescription's fields as the class lays them out (sequential).
struct ManagedPropertyDescription
{
    // Field order and widths must follow the managed class, because NewPropertyDescription writes
    // through this struct straight into the object. With 8-byte pointers the three strings sit at
    // 0, 8 and 16, type at 24, hasRange at 28, the floats at 32, 36 and 40, and after 4 bytes of
    // padding the arrays at 48 and 56. A field added on one side alone moves the ones after it.
    MonoString* name;
    MonoString* label;
    MonoString* group;
    std::int32_t type;
    // Four bytes wide, so writing 0 or 1 fills the whole slot up to minimum.
    std::int32_t hasRange;
    float minimum;
    float maximum;
    float step;
    // Holds an array even when the input has no enum values: it is then of length zero, not null.
    MonoArray* enumOptions;
    MonoArray* componentLabels;
};

// Turns the script object into the native material, or raises. The functions below call it before
// they build any string or vector, since a raise would skip the destructors of such locals.
ProceduralMaterial& MaterialSelf(MonoObject* self)
{
    return ResolveSelf<ProceduralMaterial>(self);
}

// The same step for textures, with the same rule: resolve first, then create locals that own
// memory.
ProceduralTexture& TextureSelf(MonoObject* self)
{
    return ResolveSelf<ProceduralTexture>(self);
}

// Stores a reference in a managed object's field through Mono's write barrier. A plain assignment
// could hide the new reference from a generational collector, which might then free or move the
// target without updating the field. The parameters are untyped so that string and array fields
// can share it.
void StoreReference(void* field, void* value)
{
    MONO(mono_gc_wbarrier_generic_store)(field, static_cast<MonoObject*>(value));
}

// Builds a managed string array in the order of the vector. An empty vector gives an array of
// length zero, so scripts can loop over the result without a null check.
MonoArray* ManagedStringArray(const std::vector<EngineString>& texts)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromEngineString(texts[i])));
    return array;
}

// Makes one managed description from one native input. The fields are written directly at the
// class's first instance field offset, with no managed constructor call or field lookup by name
// here, which is why the struct above has to match the class exactly.
MonoObject* NewPropertyDescription(MonoClass* klass, const ProceduralInput& input)
{
    MonoObject* managed = NewManagedObject(klass);
    // The managed pointer addresses the object's header, so the offset of the first instance field
    // is added before the memory is read as the struct.
    auto* fields = reinterpret_cast<ManagedPropertyDescription*>(reinterpret_cast<char*>(managed) +
                                                                 FirstInstanceFieldOffset(klass));
    // Numbers are not references, so plain stores are enough here; the strings and arrays that
    // follow need the barrier.
    fields->type = input.type;
    // The range counts as present when the Clamped flag is set. minimum and maximum are copied
    // either way, so a script has to look at hasRange before it relies on them.
    fields->hasRange = input.HasFlag(ProceduralInputFlags::Clamped) ? 1 : 0;
    fields->minimum = input.minimum;
    fields->maximum = input.maximum;
    fields->step = input.step;
    StoreReference(&fields->name, ManagedStringFromEngineString(input.name));
    StoreReference(&fields->label, ManagedStringFromEngineString(input.label));
    StoreReference(&fields->group, ManagedStringFromEngineString(input.group));
    // The items' texts are gathered into a plain string list so that ManagedStringArray can serve
    // both arrays. Position is kept: option 2 of the managed array is enumValues[2].
    std::vector<EngineString> options;
    options.reserve(input.enumValues.size());
    for (const ProceduralEnumItem& item : input.enumValues)
        options.push_back(item.text);
    StoreReference(&fields->enumOptions, ManagedStringArray(options));
    StoreReference(&fields->componentLabels, ManagedStringArray(input.componentLabels));
    return managed;
}

// A copy of the inputs taken under the inputs lock, so the worker may apply values meanwhile.
MonoArray* ProceduralMaterial_GetProceduralPropertyDescriptions(MonoObject* self)
{
    ProceduralMaterial& material = MaterialSelf(self);
    MonoClass* klass = EngineAssemblyClass("ProceduralPropertyDescription");
    // A missing managed class gives null instead of an array. This is checked before the copy, so
    // no inputs are duplicated for a call that cannot return them.
    if (klass == nullptr)
        return nullptr;
    // The copy belongs to this call, so the managed allocations below neither hold the inputs lock
    // nor see a list that changes between the size and the loop.
    const std::vector<ProceduralInput> inputs = material.GetInputsCopy();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i), NewPropertyDescription(klass, inputs[i]));
    return array;
}

// Shared body of the getters that take a name and return a plain value. The member function is a
// template argument, so each use becomes an ordinary function that can be called directly or put
// in the binding table. The results are bool, float or integers, so nothing returned points into
// the local text.
template <typename Result, Result (ProceduralMaterial::*Get)(const char*) const>
Result NamedValue(MonoObject* self, MonoString* name)
{
    ProceduralMaterial& material = MaterialSelf(self);
    // Kept in a named local so that the characters stay valid until the getter has returned.
    const EngineString text = EngineStringFromManaged(name);
    return (material.*Get)(text.c_str());
}

// Adapts a getter returning bool to the managed boolean type. The property test, the boolean value
// and the cached state are registered straight from this template, so they have no functions of
// their own.
template <bool (ProceduralMaterial::*Get)(const char*) const>
ManagedBool NamedFlag(MonoObject* self, MonoString* name)
{
    return ToManagedBool(NamedValue<bool, Get>(self, name));
}

float ProceduralMaterial_GetProceduralFloat(MonoObject* self, MonoString* name)
{
    return NamedValue<float, &ProceduralMaterial::GetFloat>(self, name);
}

int ProceduralMaterial_GetProceduralEnum(MonoObject* self, MonoString* name)
{
    return NamedValue<int, &ProceduralMaterial::GetEnum>(self, name);
}

void ProceduralMaterial_SetProceduralBoolean(MonoObject* self, MonoString* name, ManagedBool value)
{
    // Self gets its own statement so that it is certainly resolved before the name is converted.
    // Folding both into one expression would leave that order to the language version's evaluation
    // rules.
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetBoolean(EngineStringFromManaged(name).c_str(), FromManagedBool(value));
}

void ProceduralMaterial_SetProceduralFloat(MonoObject* self, MonoString* name, float value)
{
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetFloat(EngineStringFromManaged(name).c_str(), value);
}

// The value comes back through a buffer instead of as a return value, so NamedValue does not fit
// and the same order is written out here: self first, then the name.
Vector4f ProceduralMaterial_GetProceduralVector(MonoObject* self, MonoString* name)
{
    ProceduralMaterial& material = MaterialSelf(self);
    // Exactly four floats, the number GetVector is relied on to fill.
    float values[4];
    material.GetVector(EngineStringFromManaged(name).c_str(), values);
    return Vector4f(values[0], values[1], values[2], values[3]);
}

// Colours are four scalars like vectors.
ColorRGBA ProceduralMaterial_GetProceduralColor(MonoObject* self, MonoString* name)
{
    // Components map in order, x to red through w to alpha, with no colour conversion: (0.5, 0.25,
    // 1, 1) becomes red 0.5, green 0.25, blue 1 and alpha 1. Self and the name are handled inside
    // the vector getter.
    const Vector4f value = ProceduralMaterial_GetProceduralVector(self, name);
    return ColorRGBA(value.x, value.y, value.z, value.w);
}

// A null value pointer (a hand-made call) sets nothing.
void ProceduralMaterial_INTERNAL_CALL_SetProceduralVector(MonoObject* self, MonoString* name, const float* value)
{
    // Self is resolved even when the value pointer is null, so a bad self is treated the same in
    // both cases. The name is converted only if there is something to set.
    ProceduralMaterial& material = MaterialSelf(self);
    if (value != nullptr)
        material.SetVector(EngineStringFromManaged(name).c_str(), value);
}

// The index is handed on as given; this layer does no range check against the input's enum values.
void ProceduralMaterial_SetProceduralEnum(MonoObject* self, MonoString* name, int index)
{
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetEnum(EngineStringFromManaged(name).c_str(), index);
}

MonoObject* ProceduralMaterial_GetProceduralTexture(MonoObject* self, MonoString* name)
{
    // The input holds its texture as an instance ID, not as a pointer. An ID of 0 means none and
    // skips the lookup; an ID that finds no Texture2D also reads as null, so a script sees one
    // answer for both.
    const std::int32_t id = NamedValue<std::int32_t, &ProceduralMaterial::GetTextureID>(self, name);
    Object* texture = id != 0 ? InstanceIDToObjectOfClass(id, ClassID::Texture2D) : nullptr;
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

// The texture argument is taken before self, and anything but a live Texture2D is no texture.
void ProceduralMaterial_SetProceduralTexture(MonoObject* self, MonoString* name, MonoObject* texture)
{
    // Resolving the optional texture creates nothing that needs a destructor, so it may come
    // before self. A null result is passed on to SetTexture like any other value.
    Texture2D* image = ResolveOptional<Texture2D>(texture);
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetTexture(EngineStringFromManaged(name).c_str(), image);
}

// Changes the per-input cached mark that IsProceduralPropertyCached reads back. It is separate
// from ClearCache and cacheSize, which act on the material as a whole.
void ProceduralMaterial_CacheProceduralProperty(MonoObject* self, MonoString* name, ManagedBool value)
{
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetCached(EngineStringFromManaged(name).c_str(), FromManagedBool(value));
}

void ProceduralMaterial_ClearCache(MonoObject* self)
{
    MaterialSelf(self).ClearCache();
}

int ProceduralMaterial_get_cacheSize(MonoObject* self)
{
    return MaterialSelf(self).GetCacheSize();
}

// The level goes to the material unchanged, with no limit applied here.
void ProceduralMaterial_set_cacheSize(MonoObject* self, int level)
{
    MaterialSelf(self).SetCacheSize(level);
}

int ProceduralMaterial_get_animationUpdateRate(MonoObject* self)
{
    return MaterialSelf(self).GetAnimationUpdateRate();
}

void ProceduralMaterial_set_animationUpdateRate(MonoObject* self, int milliseconds)
{
    MaterialSelf(self).SetAnimationUpdateRate(milliseconds);
}

void ProceduralMaterial_RebuildTextures(MonoObject* self)
{
    MaterialSelf(self).RebuildTextures();
}

ManagedBool ProceduralMaterial_RebuildTexturesImmediately(MonoObject* self)
{
    return ToManagedBool(MaterialSelf(self).RebuildTexturesImmediately());
}

ManagedBool ProceduralMaterial_get_isProcessing(MonoObject* self)
{
    // Self is resolved before the system is looked up, so an invalid material is still caught when
    // no system exists. With no system the answer is false, as nothing can be pending.
    ProceduralMaterial& material = MaterialSelf(self);
    ProceduralSystem* system = GetProceduralSystem();
    return ToManagedBool(system != nullptr && system->IsMaterialPending(&material));
}

// Takes no material: it clears the system's one generation queue, so rebuilds queued for other
// materials are dropped too. Without a system it does nothing.
void ProceduralMaterial_StopRebuilds()
{
    if (ProceduralSystem* system = GetProceduralSystem())
        system->ClearGenerationQueue();
}

ManagedBool ProceduralMaterial_get_isCachedDataAvailable(MonoObject* self)
{
    return ToManagedBool(MaterialSelf(self).IsCachedDataAvailable());
}

ManagedBool ProceduralMaterial_get_isLoadTimeGenerated(MonoObject* self)
{
    const ProceduralMaterial& material = MaterialSelf(self);
    const int behavior = material.GetLoadingBehavior();
    // An animated material counts as generated at load whatever its behaviour. Otherwise 0 and 5
    // read as false and other values as true, so 2 gives true while 5 gives false unless the
    // Animated flag is set.
    return ToManagedBool(material.HasProceduralFlag(Animated) || (behavior != 0 && behavior != 5));
}

void ProceduralMaterial_set_isLoadTimeGenerated(MonoObject* self, ManagedBool generated)
{
    // Squeezes the behaviour down to two values, so a finer setting is lost: a material at 3 set
    // to true ends at 1. Writing false stores 0, yet the getter still answers true if the material
    // is animated.
    MaterialSelf(self).SetLoadingBehavior(FromManagedBool(generated) ? 1 : 0);
}

// Returns the full behaviour number, which tells apart the values that isLoadTimeGenerated merges.
// The table has no matching setter; scripts change it through isLoadTimeGenerated.
int ProceduralMaterial_get_loadingBehavior(MonoObject* self)
{
    return MaterialSelf(self).GetLoadingBehavior();
}

// Without a system (none loaded yet) the usage reads as the system's starting value and a change
// has nothing to apply to.
int ProceduralMaterial_get_proceduralProcessorUsage()
{
    ProceduralSystem* system = GetProceduralSystem();
    return system != nullptr ? system->GetProcessorUsage() : 1;
}

void ProceduralMaterial_set_proceduralProcessorUsage(int usage)
{
    // A value set while there is no system is not remembered: setting 2 and reading back then
    // still gives 1.
    if (ProceduralSystem* system = GetProceduralSystem())
        system->SetProcessorUsage(usage);
}

MonoString* ProceduralMaterial_get_preset(MonoObject* self)
{
    ProceduralMaterial& material = MaterialSelf(self);
    return ManagedStringFromEngineString(material.GetPreset());
}

// Self is resolved before the preset text is converted, the same order as for names.
void ProceduralMaterial_set_preset(MonoObject* self, MonoString* text)
{
    ProceduralMaterial& material = MaterialSelf(self);
    material.SetPreset(EngineStringFromManaged(text));
}

MonoArray* ProceduralMaterial_GetGeneratedTextures(MonoObject* self)
{
    ProceduralMaterial& material = MaterialSelf(self);
    const std::vector<ProceduralTexture*>& textures = material.GetTexturePointers();
    // A vector of derived pointers does not convert to a vector of base pointers, so the range
    // constructor copies and upcasts them one by one. The copy also means the material's own list
    // is not being walked while managed objects are created.
    std::vector<Object*> objects(textures.begin(), textures.end());
    // The array's element class is the general Texture class, so scripts receive textures typed by
    // the base and cast them when they need the procedural members.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::Texture));
}

// Searches the material's textures in list order by exact, case-sensitive name. If two share a
// name, the first one wins; no match gives null.
MonoObject* ProceduralMaterial_GetGeneratedTexture(MonoObject* self, MonoString* name)
{
    ProceduralMaterial& material = MaterialSelf(self);
    // Declared outside the block so that the result outlives the converted name. The text is
    // destroyed at the closing brace, before the wrapper is requested, so a raise there could not
    // skip its destructor.
    ProceduralTexture* found = nullptr;
    {
        const EngineString text = EngineStringFromManaged(name);
        // The list may hold null entries, so each pointer is tested before its name is read.
        for (ProceduralTexture* texture : material.GetTexturePointers())
            if (texture != nullptr && std::strcmp(texture->GetName(), text.c_str()) == 0)
            {
                found = texture;
                break;
            }
    }
    return found != nullptr ? WrapperForObject(found) : nullptr;
}

ManagedBool ProceduralMaterial_get_isReadable(MonoObject* self)
{
    return ToManagedBool(MaterialSelf(self).HasProceduralFlag(Readable));
}

// Changes the Readable flag alone and leaves the material's other flags as they were. No rebuild
// is requested here.
void ProceduralMaterial_set_isReadable(MonoObject* self, ManagedBool readable)
{
    ProceduralMaterial& material = MaterialSelf(self);
    if (FromManagedBool(readable))
        material.AddProceduralFlags(Readable);
    else
        material.RemoveProceduralFlags(Readable);
}

int ProceduralTexture_GetProceduralOutputType(MonoObject* self)
{
    return TextureSelf(self).GetUsageType();
}

// The owner is found by instance ID among live objects: a destroyed material reads as none.
ProceduralMaterial* OwningMaterial(const ProceduralTexture& texture)
{
    // The lookup is limited to the ProceduralMaterial class, which is what makes the static cast
    // valid. The result may be null, so callers test it first.
    return static_cast<ProceduralMaterial*>(
        InstanceIDToObjectOfClass(texture.GetProceduralMaterialID(), ClassID::ProceduralMaterial));
}

// Returns the owner's script object, or null when the lookup finds no live owner.
MonoObject* ProceduralTexture_GetProceduralMaterial(MonoObject* self)
{
    ProceduralMaterial* material = OwningMaterial(TextureSelf(self));
    return material != nullptr ? WrapperForObject(material) : nullptr;
}

ManagedBool ProceduralTexture_get_hasAlpha(MonoObject* self)
{
    const int format = TextureSelf(self).GetOutputFormat();
    // Decided from the output format number alone, without looking at pixels: 0 and 1 have alpha,
    // while 2, for example, does not.
    return ToManagedBool(format == 0 || format == 1);
}

// True for exactly one upload state. A texture in a different state reads as not generated,
// whatever that state is.
ManagedBool ProceduralTexture_HasBeenGenerated(MonoObject* self)
{
    return ToManagedBool(TextureSelf(self).GetUploadState() == kProceduralUploadGenerated);
}

// Baked materials (loading behaviour 2 or 3) report the format their baked data was stored in.
int ProceduralTexture_get_format(MonoObject* self)
{
    const ProceduralTexture& texture = TextureSelf(self);
    const ProceduralMaterial* material = OwningMaterial(texture);
    // Minus one stands for no owner. It matches neither 2 nor 3, so an orphaned texture falls
    // through to the format in use.
    const int behavior = material != nullptr ? material->GetLoadingBehavior() : -1;
    if (behavior == 2 || behavior == 3)
        return texture.GetBakedParameters().textureFormat;
    return int(texture.GetFormatInUse());
}

// The array is made first and returned whatever happens after; the readable image is copied from
// its first element on, cut to the array's length. x and y select nothing.
MonoArray* ProceduralTexture_GetPixels32(MonoObject* self, int x, int y, int blockWidth, int blockHeight)
{
    (void)x;
    (void)y;
    // Each side is raised to at least 1, so 0 by 8 asks for 8 pixels and a negative side cannot
    // give a negative count. The sides are widened before multiplying: 65536 by 65536 is
    // 4294967296, which would wrap to 0 in 32 bits and slip past the limit below.
    const std::int64_t count = std::int64_t(std::max(1, blockWidth)) * std::int64_t(std::max(1, blockHeight));
    // Sizes whose product leaves 32 bits give no array.
    if (count > 0x7fffffff)
        return nullptr;
    MonoClass* klass = EngineAssemblyClass("Color32");
    if (klass == nullptr)
        return nullptr;
    // Mono zeroes new arrays, so elements that the copy below does not reach stay 0 in all four
    // channels.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, std::uintptr_t(count));
    // Self is resolved before the pixel buffer is constructed, so a raise here leaves no temporary
    // memory behind.
    const ProceduralTexture& texture = TextureSelf(self);
    dynamic_array<std::uint8_t> pixels(kMemTempAlloc);
    // If the texture supplies no pixels, the zeroed array is returned as it is. The copy takes the
    // smaller of the two sizes in bytes, at 4 bytes per pixel: a request for 8 pixels copies at
    // most 32 bytes of a 64-byte image, and a 16-byte image fills the first 4 elements only. Rows
    // are not rearranged to fit the block's width.
    if (array != nullptr && texture.GetPixels32(pixels))
        std::memcpy(ManagedArrayElementAddress(array, 0, 4), pixels.data(),
                    std::min<std::size_t>(pixels.size(), std::size_t(count) * 4));
    return array;
}
} // namespace

// Script names and the functions behind them. The colour setter shares the vector setter, as both
// receive a pointer to four floats, and get_isSupported is bound to a shared function that answers
// true. The NamedFlag entries carry one template argument each; a comma inside such an entry would
// split it into an extra macro argument.
#define PROCEDURAL_MATERIAL_CALLS(CALL)                                                                                     \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralPropertyDescriptions",                                             \
         ProceduralMaterial_GetProceduralPropertyDescriptions)                                                            \
    CALL("MorvoEngine.ProceduralMaterial::HasProceduralProperty", NamedFlag<&ProceduralMaterial::HasProperty>)            \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralBoolean", NamedFlag<&ProceduralMaterial::GetBoolean>)              \
    CALL("MorvoEngine.ProceduralMaterial::SetProceduralBoolean", ProceduralMaterial_SetProceduralBoolean)                 \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralFloat", ProceduralMaterial_GetProceduralFloat)       \
    CALL("MorvoEngine.ProceduralMaterial::SetProceduralFloat", ProceduralMaterial_SetProceduralFloat)                     \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralVector", ProceduralMaterial_GetProceduralVector)                   \
    CALL("MorvoEngine.ProceduralMaterial::INTERNAL_CALL_SetProceduralVector",                                             \
         ProceduralMaterial_INTERNAL_CALL_SetProceduralVector)                                                            \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralColor", ProceduralMaterial_GetProceduralColor)                     \
    CALL("MorvoEngine.ProceduralMaterial::INTERNAL_CALL_SetProceduralColor",                                              \
         ProceduralMaterial_INTERNAL_CALL_SetProceduralVector)                                                            \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralEnum", ProceduralMaterial_GetProceduralEnum)           \
    CALL("MorvoEngine.ProceduralMaterial::SetProceduralEnum", ProceduralMaterial_SetProceduralEnum)                       \
    CALL("MorvoEngine.ProceduralMaterial::GetProceduralTexture", ProceduralMaterial_GetProceduralTexture)                 \
    CALL("MorvoEngine.ProceduralMaterial::SetProceduralTexture", ProceduralMaterial_SetProceduralTexture)                 \
    CALL("MorvoEngine.ProceduralMaterial::IsProceduralPropertyCached", NamedFlag<&ProceduralMaterial::IsCached>)          \
    CALL("MorvoEngine.ProceduralMaterial::CacheProceduralProperty", ProceduralMaterial_CacheProceduralProperty)           \
    CALL("MorvoEngine.ProceduralMaterial::ClearCache", ProceduralMaterial_ClearCache)                                     \
    CALL("MorvoEngine.ProceduralMaterial::get_cacheSize", ProceduralMaterial_get_cacheSize)                               \
    CALL("MorvoEngine.ProceduralMaterial::set_cacheSize", ProceduralMaterial_set_cacheSize)                               \
    CALL("MorvoEngine.ProceduralMaterial::get_animationUpdateRate", ProceduralMaterial_get_animationUpdateRate)           \
    CALL("MorvoEngine.ProceduralMaterial::set_animationUpdateRate", ProceduralMaterial_set_animationUpdateRate)           \
    CALL("MorvoEngine.ProceduralMaterial::RebuildTextures", ProceduralMaterial_RebuildTextures)                           \
    CALL("MorvoEngine.ProceduralMaterial::RebuildTexturesImmediately", ProceduralMaterial_RebuildTexturesImmediately)     \
    CALL("MorvoEngine.ProceduralMaterial::get_isProcessing", ProceduralMaterial_get_isProcessing)                         \
    CALL("MorvoEngine.ProceduralMaterial::StopRebuilds", ProceduralMaterial_StopRebuilds)                                 \
    CALL("MorvoEngine.ProceduralMaterial::get_isCachedDataAvailable", ProceduralMaterial_get_isCachedDataAvailable)       \
    CALL("MorvoEngine.ProceduralMaterial::get_isLoadTimeGenerated", ProceduralMaterial_get_isLoadTimeGenerated)           \
    CALL("MorvoEngine.ProceduralMaterial::set_isLoadTimeGenerated", ProceduralMaterial_set_isLoadTimeGenerated)           \
    CALL("MorvoEngine.ProceduralMaterial::get_loadingBehavior", ProceduralMaterial_get_loadingBehavior)                   \
    CALL("MorvoEngine.ProceduralMaterial::get_isSupported", NoOpBindings::ReturnsTrue)                                    \
    CALL("MorvoEngine.ProceduralMaterial::get_proceduralProcessorUsage", ProceduralMaterial_get_proceduralProcessorUsage) \
    CALL("MorvoEngine.ProceduralMaterial::set_proceduralProcessorUsage", ProceduralMaterial_set_proceduralProcessorUsage) \
    CALL("MorvoEngine.ProceduralMaterial::get_preset", ProceduralMaterial_get_preset)                                     \
    CALL("MorvoEngine.ProceduralMaterial::set_preset", ProceduralMaterial_set_preset)                                     \
    CALL("MorvoEngine.ProceduralMaterial::GetGeneratedTextures", ProceduralMaterial_GetGeneratedTextures)                 \
    CALL("MorvoEngine.ProceduralMaterial::GetGeneratedTexture", ProceduralMaterial_GetGeneratedTexture)                   \
    CALL("MorvoEngine.ProceduralMaterial::get_isReadable", ProceduralMaterial_get_isReadable)                             \
    CALL("MorvoEngine.ProceduralMaterial::set_isReadable", ProceduralMaterial_set_isReadable)

// Kept apart from the material's list so that each managed class has its own table.
#define PROCEDURAL_TEXTURE_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.ProceduralTexture::GetProceduralOutputType", ProceduralTexture_GetProceduralOutputType) \
    CALL("MorvoEngine.ProceduralTexture::GetProceduralMaterial", ProceduralTexture_GetProceduralMaterial)     \
    CALL("MorvoEngine.ProceduralTexture::get_hasAlpha", ProceduralTexture_get_hasAlpha)                       \
    CALL("MorvoEngine.ProceduralTexture::HasBeenGenerated", ProceduralTexture_HasBeenGenerated)               \
    CALL("MorvoEngine.ProceduralTexture::get_format", ProceduralTexture_get_format)                           \
    CALL("MorvoEngine.ProceduralTexture::GetPixels32", ProceduralTexture_GetPixels32)

// The names and functions take effect here, where each list is expanded into its table. An entry
// added to a list above needs no change on these lines.
MORVO_DEFINE_BINDING_TABLE(g_ProceduralMaterialBindings, PROCEDURAL_MATERIAL_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ProceduralTextureBindings, PROCEDURAL_TEXTURE_CALLS)
