// MorvoEngine.Sprite and MorvoEngine.Sprites.DataUtility: sprites made from a texture rectangle,
// their rectangle, bounds, border, texture and packing state, and the UVs, padding and minimum
// size that UI code derives from them.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/Sprite.h"

namespace
{
// The awake mode passed both times that Sprite_INTERNAL_CALL_Create wakes a new sprite.
constexpr int kAwakeFromScript = 4;

// True only for a packed sprite whose packing is not rectangular. An unpacked sprite gives false,
// so the texture rectangle getters accept it.
bool IsTightlyPacked(const SpriteRenderData& rd) { return rd.IsPacked() && !rd.IsRectanglePacked(); }

// The guard for values that exist only on packed sprites. The reference belongs to the sprite's
// own data, so callers read it at once and do not keep it.
const SpriteRenderData& PackedRenderData(MonoObject* self)
{
    const SpriteRenderData& rd = ResolveSelf<Sprite>(self).GetRenderData();
    if (!rd.IsPacked())
        RaiseManagedMorvoException("Sprite is not packed.");
    return rd;
}

MonoObject* Sprite_INTERNAL_CALL_Create(MonoObject* texture, const Rectf* rect, const Vector2f* pivot,
                                        float pixelsToUnits, std::uint32_t extrude, int meshType,
                                        const Vector4f* border)
{
    // A null or destroyed texture gives the script null, with no exception and no sprite made.
    Texture2D* source = ResolveOptional<Texture2D>(texture);
    if (source == nullptr)
        return nullptr;
    auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
    // Puts the new object into its default state before it is first woken.
    sprite->Reset();
    sprite->AwakeAfterLoad(kAwakeFromScript);
    // The rectangle, pivot and border are read through their pointers without a null test, so all
    // three must be supplied. The other numbers are passed on unchanged.
    sprite->Initialize(source, *rect, *pivot, pixelsToUnits, extrude, meshType, *border);
    // Woken a second time because the first ran on an empty sprite: only now are the texture and
    // rectangle in place. Keep this call after Initialize.
    sprite->AwakeAfterLoad(kAwakeFromScript);
    return WrapperForObject(sprite);
}

AABB Sprite_get_bounds(MonoObject* self) { return ResolveSelf<Sprite>(self).GetBounds(); }
Rectf Sprite_get_rect(MonoObject* self) { return ResolveSelf<Sprite>(self).GetRect(); }
Vector4f Sprite_get_border(MonoObject* self) { return ResolveSelf<Sprite>(self).GetBorder(); }

MonoObject* Sprite_get_texture(MonoObject* self)
{
    // The texture is taken from the render data, not from a link on the sprite itself, and reads
    // as null when it cannot be resolved.
    Texture2D* texture = ResolveSelf<Sprite>(self).GetRenderData().ResolveTexture();
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

Rectf Sprite_get_textureRect(MonoObject* self)
{
    const SpriteRenderData& rd = ResolveSelf<Sprite>(self).GetRenderData();
    // Tight packing leaves no rectangle to report, so this raises instead of returning a
    // misleading one. Unpacked and rectangle-packed sprites both pass.
    if (IsTightlyPacked(rd))
        RaiseManagedMorvoException("Sprite is not rectangle-packed. TextureRect is invalid.");
    return rd.textureRect;
}

void Sprite_Internal_GetTextureRectOffset(MonoObject* self, Vector2f* output)
{
    // The same rule as for the rectangle. When it raises, the output has not been written.
    const SpriteRenderData& rd = ResolveSelf<Sprite>(self).GetRenderData();
    if (IsTightlyPacked(rd))
        RaiseManagedMorvoException("Sprite is not rectangle-packed. TextureRectOffset is invalid.");
    *output = rd.textureRectOffset;
}

// The one packing question that is valid for any sprite; scripts ask it before the mode or
// rotation, which raise for an unpacked sprite.
ManagedBool Sprite_get_packed(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Sprite>(self).GetRenderData().IsPacked());
}
// Gives 1 for rectangular packing and 0 for tight. An unpacked sprite raises in PackedRenderData,
// so 0 never stands for "not packed".
int Sprite_get_packingMode(MonoObject* self) { return PackedRenderData(self).IsRectanglePacked() ? 1 : 0; }
int Sprite_get_packingRotation(MonoObject* self) { return PackedRenderData(self).GetPackingRotation(); }

// This and the three calls after it read from the sprite directly and not through
// PackedRenderData, so they do not raise for an unpacked sprite; a missing sprite still does.
Vector4f DataUtility_GetInnerUV(MonoObject* sprite) { return ResolveSelf<Sprite>(sprite).GetInnerUV(); }
Vector4f DataUtility_GetOuterUV(MonoObject* sprite) { return ResolveSelf<Sprite>(sprite).GetOuterUV(); }
Vector4f DataUtility_GetPadding(MonoObject* sprite) { return ResolveSelf<Sprite>(sprite).GetPadding(); }
void DataUtility_Internal_GetMinSize(MonoObject* sprite, Vector2f* output)
{
    *output = ResolveSelf<Sprite>(sprite).GetMinSize();
}
} // namespace

// Pairs script-side names with the functions above; the order of entries differs from that of the
// functions, as each pair stands by itself.
#define SPRITE_CALLS(CALL)                                                                               \
    CALL("MorvoEngine.Sprite::INTERNAL_CALL_Create", Sprite_INTERNAL_CALL_Create)                       \
    CALL("MorvoEngine.Sprite::get_bounds", Sprite_get_bounds)                                           \
    CALL("MorvoEngine.Sprite::get_rect", Sprite_get_rect)                                               \
    CALL("MorvoEngine.Sprite::get_texture", Sprite_get_texture)                                         \
    CALL("MorvoEngine.Sprite::get_textureRect", Sprite_get_textureRect)                                 \
    CALL("MorvoEngine.Sprite::get_packed", Sprite_get_packed)                                           \
    CALL("MorvoEngine.Sprite::get_packingMode", Sprite_get_packingMode)                                 \
    CALL("MorvoEngine.Sprite::get_packingRotation", Sprite_get_packingRotation)                         \
    CALL("MorvoEngine.Sprite::Internal_GetTextureRectOffset", Sprite_Internal_GetTextureRectOffset)     \
    CALL("MorvoEngine.Sprite::get_border", Sprite_get_border)

// A list of its own, because these names belong to another script class, although they work on the
// same sprites.
#define SPRITES_DATA_UTILITY_CALLS(CALL)                                                                 \
    CALL("MorvoEngine.Sprites.DataUtility::GetInnerUV", DataUtility_GetInnerUV)                         \
    CALL("MorvoEngine.Sprites.DataUtility::GetOuterUV", DataUtility_GetOuterUV)                         \
    CALL("MorvoEngine.Sprites.DataUtility::GetPadding", DataUtility_GetPadding)                         \
    CALL("MorvoEngine.Sprites.DataUtility::Internal_GetMinSize", DataUtility_Internal_GetMinSize)

// One table for each script class. IsTightlyPacked and PackedRenderData are left out of both,
// being helpers and not calls.
MORVO_DEFINE_BINDING_TABLE(g_SpriteBindings, SPRITE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SpritesDataUtilityBindings, SPRITES_DATA_UTILITY_CALLS)
