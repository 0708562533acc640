/*
 * Converts terrain prototype lists between native arrays and managed script objects, matching
 * fields by name, and limits the detail resolution a script may request. Two templates do the
 * array work and hand each element to a callback for its prototype type; the callbacks copy plain
 * values directly and turn object references into instance IDs and back. Going to script, an
 * element is allocated, stored in the array and then filled; coming back, the output list is
 * cleared and rebuilt from default prototypes. The null-element check has to run before that
 * rebuild, which drops null elements without reporting them.
 */
#include "Runtime/Bindings/Modules/Terrain/TerrainPrototypeConversion.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

// A request within the limit comes back unchanged. For 4096 at 4 per patch, patches is 1024, so a
// warning is logged and 512 * 4 = 2048 is returned.
int ScriptDetailResolution(int resolution, int resolutionPerPatch)
{
    // The database's own reading of the pair: the per-patch value divides when positive, else the
    // clamped sample count does.
    const int samples = std::clamp(resolutionPerPatch, int(DetailDatabase::kMinimumPatchSamples),
                                   int(DetailDatabase::kMaximumPatchSamples));
    const int divisor = resolutionPerPatch > 0 ? resolutionPerPatch : samples;
    // Integer division drops the remainder, so a partial last patch is not counted: 2051 at 4 per
    // patch gives 512 and passes unchanged.
    const int patches = resolution / divisor;
    if (patches <= kMaximumScriptDetailPatches)
        return resolution;
    // patches > 512 means divisor < 2^31 / 512, so the product fits.
    const int clamped = kMaximumScriptDetailPatches * divisor;
    char message[256];
    std::snprintf(message, sizeof(message),
                  "SetDetailResolution: a resolution of %d at %d per patch needs %d patches per side; at most %d are "
                  "allowed, the resolution is clamped to %d",
                  resolution, resolutionPerPatch, patches, kMaximumScriptDetailPatches, clamped);
    WarningString(message);
    return clamped;
}

// A null array passes, in line with FromScript, which reads it as an empty list. The first null
// element ends the scan.
void RaiseOnNullPrototype(MonoArray* prototypes)
{
    if (prototypes == nullptr)
        return;
    const std::uint32_t count = ManagedArrayLength(prototypes);
    for (std::uint32_t i = 0; i < count; ++i)
        if (ManagedArrayGetReference(prototypes, i) == nullptr)
            RaiseManagedNullReferenceWithMessage("(null)");
}

namespace
{
// Reads and writes managed fields by name: a missing field reads as the value left in `out` and is
// not written.
template <typename T>
void ReadField(MonoObject* managed, MonoClass* klass, const char* name, T& out)
{
    // Mono copies the field's raw storage into out without converting it, so T must match the
    // managed field in size and layout. For a reference field T is MonoObject*, and the object
    // pointer is what gets copied.
    if (MonoClassField* field = FindManagedField(klass, name))
        MONO(mono_field_get_value)(managed, field, &out);
}
// For value types only: mono_field_set_value wants the address of a value but the object pointer
// itself for a reference, hence the separate WriteReference.
template <typename T>
void WriteField(MonoObject* managed, MonoClass* klass, const char* name, T value)
{
    if (MonoClassField* field = FindManagedField(klass, name))
        MONO(mono_field_set_value)(managed, field, &value);
}
void WriteReference(MonoObject* managed, MonoClass* klass, const char* name, std::int32_t instanceID)
{
    // The wrapper is requested only once the field is found, so a missing field never asks for
    // one.
    if (MonoClassField* field = FindManagedField(klass, name))
        MONO(mono_field_set_value)(managed, field, WrapperForInstanceID(instanceID));
}
std::int32_t ReadReference(MonoObject* managed, MonoClass* klass, const char* name, int classID)
{
    // Starting from null sends a missing field down the same path as a null reference. When the
    // lookup yields no object of classID, the result is instance ID 0.
    MonoObject* value = nullptr;
    ReadField(managed, klass, name, value);
    Object* object = ManagedToObjectOfClass(value, classID);
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Returns null if the class or the array can't be obtained. An empty list still gives an array, of
// length zero, so callers can tell the two apart.
template <typename Prototype, typename Fill>
MonoArray* ToScript(const char* className, const dynamic_array<Prototype>& prototypes, Fill fill)
{
    MonoClass* klass = EngineAssemblyClass(className);
    if (klass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, std::uintptr_t(prototypes.size()));
    if (array == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < prototypes.size(); ++i)
    {
        // Filling may load referenced objects; the element is stored before the next allocation.
        MonoObject* managed = NewManagedObject(klass);
        // Slots of a new managed array start as null, so stopping here returns the full-length
        // array with the elements made so far and nulls after them.
        if (managed == nullptr)
            return array;
        ManagedArraySetReference(array, std::uint32_t(i), managed);
        fill(prototypes[i], managed, klass);
    }
    return array;
}

// Skipped nulls shift later elements down: [A, null, B] gives two entries with B at index 1, so
// indices match the script's array only when it holds no nulls.
template <typename Prototype, typename Read>
void FromScript(MonoArray* prototypes, dynamic_array<Prototype>& out, Read read)
{
    out.clear();
    if (prototypes == nullptr)
        return;
    const std::uint32_t count = ManagedArrayLength(prototypes);
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        if (MonoObject* managed = ManagedArrayGetReference(prototypes, i))
        {
            // The entry is added with its defaults and then read in place, so a value field the
            // script class lacks keeps its default. The reference from back() is used before the
            // next push_back could move the storage.
            out.push_back(Prototype());
            read(managed, MONO(mono_object_get_class)(managed), out.back());
        }
}

void TreeToScript(const TreePrototype& prototype, MonoObject* managed, MonoClass* klass)
{
    WriteField(managed, klass, "m_BendFactor", prototype.bendFactor);
    WriteReference(managed, klass, "m_Prefab", prototype.prefab.GetInstanceID());
}
// The two fields differ when missing from the class: bendFactor keeps its value, while prefab is
// assigned regardless and becomes instance ID 0.
void TreeFromScript(MonoObject* managed, MonoClass* klass, TreePrototype& prototype)
{
    prototype.prefab = PPtr<Morvo::GameObject>(ReadReference(managed, klass, "m_Prefab", ClassID::GameObject));
    ReadField(managed, klass, "m_BendFactor", prototype.bendFactor);
}

void SplatToScript(const SplatPrototype& prototype, MonoObject* managed, MonoClass* klass)
{
    WriteField(managed, klass, "m_TileSize", prototype.tileSize);
    WriteField(managed, klass, "m_TileOffset", prototype.tileOffset);
    WriteReference(managed, klass, "m_Texture", prototype.texture.GetInstanceID());
    WriteReference(managed, klass, "m_NormalMap", prototype.normalMap.GetInstanceID());
}
// Both references must resolve to Texture2D; an object of another class is stored as instance ID
// 0.
void SplatFromScript(MonoObject* managed, MonoClass* klass, SplatPrototype& prototype)
{
    prototype.texture = PPtr<Texture2D>(ReadReference(managed, klass, "m_Texture", ClassID::Texture2D));
    prototype.normalMap = PPtr<Texture2D>(ReadReference(managed, klass, "m_NormalMap", ClassID::Texture2D));
    ReadField(managed, klass, "m_TileSize", prototype.tileSize);
    ReadField(managed, klass, "m_TileOffset", prototype.tileOffset);
}
} // namespace

void DetailPrototypeToScript(const DetailPrototype& prototype, MonoObject* managed)
{
    // The class comes from the object itself, so this also works on a single record outside
    // ToScript.
    MonoClass* klass = MONO(mono_object_get_class)(managed);
    WriteField(managed, klass, "m_HealthyColor", prototype.healthyColor);
    WriteField(managed, klass, "m_DryColor", prototype.dryColor);
    WriteField(managed, klass, "m_MinWidth", prototype.minWidth);
    WriteField(managed, klass, "m_MaxWidth", prototype.maxWidth);
    WriteField(managed, klass, "m_MinHeight", prototype.minHeight);
    WriteField(managed, klass, "m_MaxHeight", prototype.maxHeight);
    WriteField(managed, klass, "m_NoiseSpread", prototype.noiseSpread);
    WriteField(managed, klass, "m_BendFactor", prototype.bendFactor);
    WriteField(managed, klass, "m_RenderMode", prototype.renderMode);
    WriteField(managed, klass, "m_UsePrototypeMesh", prototype.usePrototypeMesh);
    WriteReference(managed, klass, "m_Prototype", prototype.prototype.GetInstanceID());
    WriteReference(managed, klass, "m_PrototypeTexture", prototype.prototypeTexture.GetInstanceID());
}

// lightmapFactor is not in the script record: the target keeps its own.
void DetailPrototypeFromScript(MonoObject* managed, DetailPrototype& prototype)
{
    MonoClass* klass = MONO(mono_object_get_class)(managed);
    // References are overwritten even when the field is missing or null, whereas the value fields
    // below keep what the target already held.
    prototype.prototype = PPtr<Morvo::GameObject>(ReadReference(managed, klass, "m_Prototype", ClassID::GameObject));
    prototype.prototypeTexture =
        PPtr<Texture2D>(ReadReference(managed, klass, "m_PrototypeTexture", ClassID::Texture2D));
    ReadField(managed, klass, "m_HealthyColor", prototype.healthyColor);
    ReadField(managed, klass, "m_DryColor", prototype.dryColor);
    ReadField(managed, klass, "m_MinWidth", prototype.minWidth);
    ReadField(managed, klass, "m_MaxWidth", prototype.maxWidth);
    ReadField(managed, klass, "m_MinHeight", prototype.minHeight);
    ReadField(managed, klass, "m_MaxHeight", prototype.maxHeight);
    ReadField(managed, klass, "m_NoiseSpread", prototype.noiseSpread);
    ReadField(managed, klass, "m_BendFactor", prototype.bendFactor);
    ReadField(managed, klass, "m_RenderMode", prototype.renderMode);
    ReadField(managed, klass, "m_UsePrototypeMesh", prototype.usePrototypeMesh);
}

MonoArray* TreePrototypesToScript(const dynamic_array<TreePrototype>& prototypes)
{
    return ToScript("TreePrototype", prototypes, &TreeToScript);
}
// The lambda drops the class argument, since DetailPrototypeToScript looks it up from the object.
MonoArray* DetailPrototypesToScript(const dynamic_array<DetailPrototype>& prototypes)
{
    return ToScript("DetailPrototype", prototypes,
                    [](const DetailPrototype& prototype, MonoObject* managed, MonoClass*) {
                        DetailPrototypeToScript(prototype, managed);
                    });
}
MonoArray* SplatPrototypesToScript(const dynamic_array<SplatPrototype>& prototypes)
{
    return ToScript("SplatPrototype", prototypes, &SplatToScript);
}
void TreePrototypesFromScript(MonoArray* prototypes, dynamic_array<TreePrototype>& out)
{
    FromScript(prototypes, out, &TreeFromScript);
}
// Each entry starts as a new DetailPrototype, so lightmapFactor ends up at its default here;
// values from the list's earlier contents are lost when it is cleared.
void DetailPrototypesFromScript(MonoArray* prototypes, dynamic_array<DetailPrototype>& out)
{
    FromScript(prototypes, out, [](MonoObject* managed, MonoClass*, DetailPrototype& prototype) {
        DetailPrototypeFromScript(managed, prototype);
    });
}
void SplatPrototypesFromScript(MonoArray* prototypes, dynamic_array<SplatPrototype>& out)
{
    FromScript(prototypes, out, &SplatFromScript);
}
