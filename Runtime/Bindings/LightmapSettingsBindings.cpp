// MorvoEngine.LightmapSettings: the scene's lightmaps, their mode and colour space, and its light
// probes. Without lightmap settings in the scene the getters answer empty values and the setters
// change nothing (after their argument checks).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

namespace
{
// The managed LightmapData and its two texture fields (the lightmap, then the indirect one).
struct ManagedLightmapData
{
    // Used both as the element type of the returned array and to create each entry in it.
    MonoClass* klass;
    MonoClassField* lightmap;
    MonoClassField* indirect;
};

// The fields are found by name, so these strings must match the managed class; renaming a field
// there means changing it here. The values in the braces follow the order of the struct's members.
// The lookup is repeated on each call and nothing is cached.
ManagedLightmapData LightmapDataClass()
{
    MonoClass* klass = EngineAssemblyClass("LightmapData");
    return {klass, FindManagedField(klass, "m_Lightmap"), FindManagedField(klass, "m_IndirectLightmap")};
}

MonoObject* TextureField(MonoObject* data, MonoClassField* field)
{
    // For a field of reference type Mono writes the object pointer to the address it is given,
    // hence the address of a local pointer.
    MonoObject* value = nullptr;
    MONO(mono_field_get_value)(data, field, &value);
    return value;
}

MonoArray* LightmapSettings_get_lightmaps()
{
    const ManagedLightmapData managed = LightmapDataClass();
    const LightmapSettings* settings = GetLightmapSettings();
    // The count is taken once and fixes the length of the returned array, even if the list changes
    // while the loop runs.
    const std::size_t count = settings != nullptr ? settings->GetLightmaps().size() : 0;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), managed.klass, count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Re-read per entry: making wrappers may load textures, which may run anything.
        settings = GetLightmapSettings();
        // If the list has shrunk or the settings are gone, the rest of the array stays null, as
        // Mono clears new arrays. With 4 lightmaps at the start and 2 left when i is 2, entries 2
        // and 3 are null.
        if (settings == nullptr || i >= settings->GetLightmaps().size())
            break;
        // Taken by value on purpose: creating the first wrapper may change the list, and a
        // reference into it could then dangle before the indirect texture is read.
        const LightmapData entry = settings->GetLightmaps()[i];
        MonoObject* data = NewManagedObject(managed.klass);
        // For a reference field Mono's setter takes the object pointer itself, not its address as
        // the getter in TextureField does.
        MONO(mono_field_set_value)(data, managed.lightmap,
                                   WrapperForObject(InstanceIDToObjectOfClass(entry.m_Lightmap.GetInstanceID(), ClassID::Texture2D)));
        MONO(mono_field_set_value)(data, managed.indirect,
                                   WrapperForObject(InstanceIDToObjectOfClass(entry.m_IndirectLightmap.GetInstanceID(), ClassID::Texture2D)));
        ManagedArraySetReference(array, static_cast<std::uint32_t>(i), data);
    }
    return array;
}

// Replaces the whole list in one step. A null array or a null element raises before the scene is
// touched, so a failed call leaves the old lightmaps in place; an empty array passes the checks
// and sets an empty list.
void LightmapSettings_set_lightmaps(MonoArray* lightmaps)
{
    RaiseIfNullArgument(lightmaps);
    const std::uint32_t count = ManagedArrayLength(lightmaps);
    // Every element is checked before anything is built: raising later would leak the list.
    for (std::uint32_t i = 0; i < count; ++i)
        RaiseIfNullArgument(ManagedArrayGetReference(lightmaps, i));
    const ManagedLightmapData managed = LightmapDataClass();
    // A temporary list that lives only for this call. It is reserved to its full size, so the
    // pushes below need not grow it.
    dynamic_array<LightmapData> entries(kMemTempAlloc);
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        MonoObject* data = ManagedArrayGetReference(lightmaps, i);
        LightmapData entry;
        // Both textures are looked up as Texture2D, the same class the getter asks for when it
        // reads the references back.
        entry.m_Lightmap = ManagedToObjectOfClass(TextureField(data, managed.lightmap), ClassID::Texture2D);
        entry.m_IndirectLightmap = ManagedToObjectOfClass(TextureField(data, managed.indirect), ClassID::Texture2D);
        entries.push_back(entry);
    }
    if (LightmapSettings* settings = GetLightmapSettings())
        settings->SetLightmaps(entries);
}

int LightmapSettings_get_lightmapsMode()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? settings->GetLightmapsMode() : 0;
}

void LightmapSettings_set_lightmapsMode(int mode)
{
    // Both ends of the range are accepted. The check comes before the settings are fetched, so a
    // bad mode raises even in a scene without any.
    if (mode < kSingleLightmaps || mode > kRNM)
        RaiseManagedArgumentException("Invalid value for lightmapsmode");
    if (LightmapSettings* settings = GetLightmapSettings())
        settings->SetLightmapsMode(mode);
}

// Scripts can only read this value: the matching setter in the table is bound to a function that
// does nothing.
int LightmapSettings_get_bakedColorSpace()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? settings->GetBakedColorSpace() : 0;
}

MonoObject* LightmapSettings_get_lightProbes()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? WrapperForObject(settings->GetLightProbes()) : nullptr;
}

void LightmapSettings_set_lightProbes(MonoObject* probes)
{
    // The argument is resolved first, whether or not the scene has settings. What is stored is a
    // reference made from the instance ID, not the pointer.
    LightProbes* resolved = ResolveOptional<LightProbes>(probes);
    if (LightmapSettings* settings = GetLightmapSettings())
        settings->SetLightProbes(PPtr<LightProbes>(InstanceIDOf(resolved)));
}
} // namespace

// The row for set_bakedColorSpace keeps the managed setter callable, but an assignment has no
// effect and the getter still answers the value held in the settings.
#define LIGHTMAP_SETTINGS_CALLS(CALL)                                                                         \
    CALL("MorvoEngine.LightmapSettings::get_lightmaps", LightmapSettings_get_lightmaps)                       \
    CALL("MorvoEngine.LightmapSettings::set_lightmaps", LightmapSettings_set_lightmaps)                       \
    CALL("MorvoEngine.LightmapSettings::get_lightmapsMode", LightmapSettings_get_lightmapsMode)               \
    CALL("MorvoEngine.LightmapSettings::set_lightmapsMode", LightmapSettings_set_lightmapsMode)               \
    CALL("MorvoEngine.LightmapSettings::get_bakedColorSpace", LightmapSettings_get_bakedColorSpace)           \
    CALL("MorvoEngine.LightmapSettings::set_bakedColorSpace", NoOpBindings::DoesNothing)                      \
    CALL("MorvoEngine.LightmapSettings::get_lightProbes", LightmapSettings_get_lightProbes)                   \
    CALL("MorvoEngine.LightmapSettings::set_lightProbes", LightmapSettings_set_lightProbes)

MORVO_DEFINE_BINDING_TABLE(g_LightmapSettingsBindings, LIGHTMAP_SETTINGS_CALLS)
