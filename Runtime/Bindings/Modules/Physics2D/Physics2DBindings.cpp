#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"

#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Physics2D/Colliders2D.h"

namespace Bindings::Physics2D
{
namespace
{
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModulePhysics2D, "2D physics", 1, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};

// The sprite an object shows, whose outline a polygon collider added to it takes: the 2D physics
// library knows no renderers, so the two meet here.
const Sprite* SpriteShownBy(Morvo::GameObject& gameObject)
{
    auto* renderer = dynamic_cast<SpriteRenderer*>(gameObject.FindComponentByClassID(ClassID::SpriteRenderer));
    return renderer != nullptr ? renderer->GetSpritePointer() : nullptr;
}
} // namespace

const ModuleBindingFiles& Files()
{
    return kFiles;
}

void RegisterFiles()
{
    RegisterModuleBindingFiles(kFiles);
}

void Install()
{
    InstallModuleBindingRegistration(kModulePhysics2D, &RegisterFiles);
    PolygonCollider2D::SpriteHook() = &SpriteShownBy;
}
} // namespace Bindings::Physics2D
