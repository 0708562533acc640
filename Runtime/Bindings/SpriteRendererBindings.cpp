// MorvoEngine.SpriteRenderer: the sprite a sprite renderer draws and its tint.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"

namespace
{
// A stored reference that names no live sprite (none, destroyed, another class) reads as null.
MonoObject* SpriteRenderer_GetSprite_INTERNAL(MonoObject* self)
{
    const SpriteRenderer& renderer = ResolveSelf<SpriteRenderer>(self);
    Object* sprite = InstanceIDToObjectOfClass(renderer.GetSprite().GetInstanceID(), ClassID::Sprite);
    return sprite != nullptr ? WrapperForObject(sprite) : nullptr;
}

// The argument's instance ID is stored as it is, like a reference read from a file; the renderer
// resolves it when it draws.
void SpriteRenderer_SetSprite_INTERNAL(MonoObject* self, MonoObject* sprite)
{
    SpriteRenderer& renderer = ResolveSelf<SpriteRenderer>(self);
    renderer.SetSprite(PPtr<Sprite>(ManagedObjectToInstanceID(sprite)));
}

void SpriteRenderer_INTERNAL_get_color(MonoObject* self, ColorRGBA* output)
{
    *output = ResolveSelf<SpriteRenderer>(self).GetColor();
}
void SpriteRenderer_INTERNAL_set_color(MonoObject* self, const ColorRGBA* color)
{
    ResolveSelf<SpriteRenderer>(self).SetColor(*color);
}
} // namespace

#define SPRITE_RENDERER_CALLS(CALL)                                                                      \
    CALL("MorvoEngine.SpriteRenderer::GetSprite_INTERNAL", SpriteRenderer_GetSprite_INTERNAL)           \
    CALL("MorvoEngine.SpriteRenderer::SetSprite_INTERNAL", SpriteRenderer_SetSprite_INTERNAL)           \
    CALL("MorvoEngine.SpriteRenderer::INTERNAL_get_color", SpriteRenderer_INTERNAL_get_color)           \
    CALL("MorvoEngine.SpriteRenderer::INTERNAL_set_color", SpriteRenderer_INTERNAL_set_color)

MORVO_DEFINE_BINDING_TABLE(g_SpriteRendererBindings, SPRITE_RENDERER_CALLS)
