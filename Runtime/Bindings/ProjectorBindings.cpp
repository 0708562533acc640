// MorvoEngine.Projector: the projector's frustum, ignored layers and material, read and written as
// stored (the projector reads them when it draws).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"

namespace
{
// Backs the script-side Projector properties with plain functions. Each call first resolves the
// managed object to its native Projector, then calls a single getter or setter on it. Float
// properties share two templates that take the member function as a template argument, while the
// bool, layer mask and material properties have functions of their own because their values need
// converting. The list at the end pairs each managed name with its function.
template <float (Projector::*Get)() const>
float ProjectorFloat(MonoObject* self)
{
    return (ResolveSelf<Projector>(self).*Get)();
}

// The setter is a template argument, not a run-time one, so each instantiation keeps the plain
// object-and-float signature that a managed call can use. The value is passed on unchanged, with
// no range check here.
template <void (Projector::*Set)(float)>
void SetProjectorFloat(MonoObject* self, float value)
{
    (ResolveSelf<Projector>(self).*Set)(value);
}

ManagedBool Projector_get_orthographic(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Projector>(self).GetOrthographic());
}

void Projector_set_orthographic(MonoObject* self, ManagedBool orthographic)
{
    ResolveSelf<Projector>(self).SetOrthographic(FromManagedBool(orthographic));
}

int Projector_get_ignoreLayers(MonoObject* self)
{
    // The mask crosses to script as a signed int, so a mask with the top bit set shows up there as
    // a negative number.
    return static_cast<int>(ResolveSelf<Projector>(self).GetIgnoreLayers());
}

void Projector_set_ignoreLayers(MonoObject* self, int layers)
{
    // The cast keeps the bit pattern: -1 from script becomes 0xFFFFFFFF, which is every layer.
    ResolveSelf<Projector>(self).SetIgnoreLayers(static_cast<std::uint32_t>(layers));
}

// A stored reference naming no live material (or another kind of object) reads as null.
MonoObject* Projector_get_material(MonoObject* self)
{
    // The lookup by instance ID runs on every read, so the answer can turn to null between two
    // reads without the property being set.
    Object* material =
        InstanceIDToObjectOfClass(ResolveSelf<Projector>(self).GetMaterial().GetInstanceID(), ClassID::Material);
    return material != nullptr ? WrapperForObject(material) : nullptr;
}

// Stored unresolved, as the component's own field is.
void Projector_set_material(MonoObject* self, MonoObject* material)
{
    // Only the instance ID is taken from the managed object. Whether it names a live material is
    // decided later, by the lookup in the getter.
    ResolveSelf<Projector>(self).SetMaterial(PPtr<Material>(ManagedObjectToInstanceID(material)));
}
} // namespace

// CALL is itself a macro, applied to each pair of name and function. The names are strings, so the
// compiler can't catch a misspelt one. A template instance with a comma between its angle brackets
// would be split into two macro arguments.
#define PROJECTOR_CALLS(CALL)                                                                                        \
    CALL("MorvoEngine.Projector::get_nearClipPlane", ProjectorFloat<&Projector::GetNearClipPlane>)                  \
    CALL("MorvoEngine.Projector::set_nearClipPlane", SetProjectorFloat<&Projector::SetNearClipPlane>)               \
    CALL("MorvoEngine.Projector::get_farClipPlane", ProjectorFloat<&Projector::GetFarClipPlane>)                    \
    CALL("MorvoEngine.Projector::set_farClipPlane", SetProjectorFloat<&Projector::SetFarClipPlane>)                 \
    CALL("MorvoEngine.Projector::get_fieldOfView", ProjectorFloat<&Projector::GetFieldOfView>)                      \
    CALL("MorvoEngine.Projector::set_fieldOfView", SetProjectorFloat<&Projector::SetFieldOfView>)                   \
    CALL("MorvoEngine.Projector::get_aspectRatio", ProjectorFloat<&Projector::GetAspectRatio>)                      \
    CALL("MorvoEngine.Projector::set_aspectRatio", SetProjectorFloat<&Projector::SetAspectRatio>)                   \
    CALL("MorvoEngine.Projector::get_orthographic", Projector_get_orthographic)                                     \
    CALL("MorvoEngine.Projector::set_orthographic", Projector_set_orthographic)                                     \
    CALL("MorvoEngine.Projector::get_orthographicSize", ProjectorFloat<&Projector::GetOrthographicSize>)            \
    CALL("MorvoEngine.Projector::set_orthographicSize", SetProjectorFloat<&Projector::SetOrthographicSize>)         \
    CALL("MorvoEngine.Projector::get_ignoreLayers", Projector_get_ignoreLayers)                                     \
    CALL("MorvoEngine.Projector::set_ignoreLayers", Projector_set_ignoreLayers)                                     \
    CALL("MorvoEngine.Projector::get_material", Projector_get_material)                                             \
    CALL("MorvoEngine.Projector::set_material", Projector_set_material)

MORVO_DEFINE_BINDING_TABLE(g_ProjectorBindings, PROJECTOR_CALLS)
