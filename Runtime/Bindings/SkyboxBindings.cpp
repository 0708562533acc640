// MorvoEngine.Skybox: the sky material a camera's own skybox component draws instead of the
// scene's.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"

namespace
{
MonoObject* Skybox_get_material(MonoObject* self)
{
    const Skybox& skybox = ResolveSelf<Skybox>(self);
    Object* material = InstanceIDToObjectOfClass(skybox.GetMaterialReference().GetInstanceID(), ClassID::Material);
    return material != nullptr ? WrapperForObject(material) : nullptr;
}

// A destroyed material (or an object of another class) is stored as none.
void Skybox_set_material(MonoObject* self, MonoObject* material)
{
    Skybox& skybox = ResolveSelf<Skybox>(self);
    Material* resolved = ResolveOptional<Material>(material);
    skybox.SetMaterial(PPtr<Material>(resolved != nullptr ? resolved->GetInstanceID() : 0));
}
} // namespace

#define SKYBOX_CALLS(CALL)                                                                               \
    CALL("MorvoEngine.Skybox::get_material", Skybox_get_material)                                       \
    CALL("MorvoEngine.Skybox::set_material", Skybox_set_material)

MORVO_DEFINE_BINDING_TABLE(g_SkyboxBindings, SKYBOX_CALLS)
