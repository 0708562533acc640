// MorvoEngine.RenderTexture: creation from scripts, the temporary pool, the active target, the
// creation parameters, the device surfaces and their buffers.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <cstdint>

namespace
{
// Lets scripts create, configure, borrow and activate render textures by passing managed calls on
// to the engine's texture object. A call on an existing texture typically turns self into a
// RenderTexture reference, then calls one method on it, converting script booleans on the way;
// where a missing texture is acceptable, it is resolved optionally instead. Creating a texture
// object, borrowing one and reaching the active target need a graphics device and do nothing or
// answer null without it. Where an engine call may run the script's log handler, the instance ID
// is saved first and checked afterwards, because the texture may be gone by then.
constexpr int kRenderTextureAwakeFromScript = 4;

// The managed RenderBuffer: the texture's instance ID, then a pointer-sized surface handle.
struct ManagedRenderTextureBuffer
{
    // Zero here together with a null surface means there is no buffer. The script's memory is
    // written through this type, so field order and sizes must match the managed struct; with
    // 8-byte pointers the handle starts at offset 8, after four bytes of padding.
    std::int32_t instanceID;
    RenderSurfaceHandle surface;
};

RenderTexture& RenderTextureSelf(MonoObject* self)
{
    // Yields a reference, so the accessors built on it have no path for a missing texture.
    // Functions that accept one call ResolveOptional and test or forward the pointer instead.
    return ResolveSelf<RenderTexture>(self);
}

int RenderTextureDepthFormatFromBits(int bits)
{
    // Rounds the request up to a format that exists: 1 to 16 bits give the 16-bit format, 17 and
    // more the 24-bit one, and zero or less means no depth buffer. A request for 32 bits therefore
    // ends as 24.
    return bits <= 0 ? kDepthFormatNone : (bits <= 16 ? kDepthFormat16 : kDepthFormat24);
}

bool RenderTextureSideIsZeroOrPowerOfTwo(int value)
{
    // Zero is accepted explicitly, so a side that has no size yet does not make the texture count
    // as non-power-of-two.
    return value == 0 || IsPowerOfTwo(value);
}

void RenderTexture_Internal_CreateRenderTexture(MonoObject* managed)
{
    // Textures take their IDs from the device: without one the script's object stays unbound.
    if (!IsGfxDeviceCreated())
        return;
    // The object is made in native memory first and tied to the script's object only further down;
    // until then nothing on the managed side refers to it.
    RenderTexture* texture = MORVO_NEW(RenderTexture, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    // The ID is registered before the managed wrapper is attached, so the script's object is never
    // bound to a texture without one.
    Object::AllocateAndRegisterInstanceID(texture);
    texture->SetDiscardOnReuse(true);
    texture->Reset();
    // A null managed object only skips the binding; the native texture is still registered and
    // awakened.
    if (managed != nullptr)
        CreateManagedWrapper(managed, texture);
    // Runs last, once the ID, the defaults from Reset and the managed binding are in place, so
    // whatever awakening does sees a complete object.
    texture->AwakeAfterLoad(kRenderTextureAwakeFromScript);
}

MonoObject* RenderTexture_GetTemporary(int width, int height, int depthBuffer, int format, int readWrite,
                                       int antiAliasing)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    // Both the pool and the device are required. The script gets null, not an exception, when
    // either is absent, so this result has to be checked by the caller.
    if (pool == nullptr || !IsGfxDeviceCreated())
        return nullptr;
    // Only the depth argument is translated here, from bits to a format; size, colour format,
    // read-write mode and sample count reach the pool as the script gave them. Pool textures are
    // requested with the discard-on-reuse flag, matching what script-created textures get through
    // SetDiscardOnReuse.
    RenderTexture* texture = pool->GetTemporary(width, height, RenderTextureDepthFormatFromBits(depthBuffer), format,
                                                TempRenderTexturePool::kFlagDiscardOnReuse, readWrite, antiAliasing);
    // The pool may hand back no texture, and a wrapper is only asked for when there is one.
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

void RenderTexture_ReleaseTemporary(MonoObject* temp)
{
    // Without a pool there is nothing to give back to, so the call ends quietly. The texture is
    // resolved optionally, which means the pool itself receives a null pointer when the script's
    // object has no texture behind it.
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseTemporary(ResolveOptional<RenderTexture>(temp));
}

int RenderTexture_Internal_GetWidth(MonoObject* self) { return RenderTextureSelf(self).GetWidth(); }
void RenderTexture_Internal_SetWidth(MonoObject* self, int width) { RenderTextureSelf(self).SetWidth(width); }
int RenderTexture_Internal_GetHeight(MonoObject* self) { return RenderTextureSelf(self).GetHeight(); }
void RenderTexture_Internal_SetHeight(MonoObject* self, int height) { RenderTextureSelf(self).SetHeight(height); }
void RenderTexture_Internal_SetSRGBReadWrite(MonoObject* self, ManagedBool srgb)
{
    // Scripts reach the write side of the sRGB flag only through this call; the property
    // registered below has a getter and no setter.
    RenderTextureSelf(self).SetSRGB(FromManagedBool(srgb));
}

int RenderTexture_get_depth(MonoObject* self)
{
    // Indexed by the stored depth format, so the order of the entries must follow the format
    // values: 0 reads as 0 bits, 1 as 16 and 2 as 24.
    static const int kBits[3] = {0, 16, 24};
    const int format = RenderTextureSelf(self).GetDepthFormat();
    // The range test keeps an unexpected format value from indexing outside the three entries;
    // such a value reads as 0 bits.
    return format >= 0 && format <= 2 ? kBits[format] : 0;
}
// Uses the same rounding as GetTemporary, so the value read back can differ from the one set: 20
// selects the 24-bit format.
void RenderTexture_set_depth(MonoObject* self, int bits) { RenderTextureSelf(self).SetDepthFormat(RenderTextureDepthFormatFromBits(bits)); }

ManagedBool RenderTexture_get_isPowerOfTwo(MonoObject* self)
{
    const RenderTexture& texture = RenderTextureSelf(self);
    // Both sides must pass: 512 by 256 is true, 512 by 300 is false, and 0 by 0 is true. Volume
    // depth plays no part in the answer.
    return ToManagedBool(RenderTextureSideIsZeroOrPowerOfTwo(texture.GetWidth()) && RenderTextureSideIsZeroOrPowerOfTwo(texture.GetHeight()));
}

// The flag follows the size; setting it has no effect and never looks at self.
void RenderTexture_set_isPowerOfTwo(MonoObject*, ManagedBool) {}

ManagedBool RenderTexture_get_sRGB(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).GetSRGB()); }
int RenderTexture_get_format(MonoObject* self) { return RenderTextureSelf(self).GetColorFormat(); }
void RenderTexture_set_format(MonoObject* self, int format) { RenderTextureSelf(self).SetColorFormat(format); }
ManagedBool RenderTexture_get_useMipMap(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).GetMipMap()); }
void RenderTexture_set_useMipMap(MonoObject* self, ManagedBool on) { RenderTextureSelf(self).SetMipMap(FromManagedBool(on)); }
ManagedBool RenderTexture_get_generateMips(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).GetGenerateMips()); }
void RenderTexture_set_generateMips(MonoObject* self, ManagedBool on)
{
    RenderTextureSelf(self).SetGenerateMips(FromManagedBool(on));
}
ManagedBool RenderTexture_get_isCubemap(MonoObject* self)
{
    // Cubemap and volume are two views of one dimension value, so at most one of the two flags can
    // read true.
    return ToManagedBool(RenderTextureSelf(self).GetDimension() == kTexDimCUBE);
}
void RenderTexture_set_isCubemap(MonoObject* self, ManagedBool on)
{
    // Turning the flag off selects 2D whatever the dimension was before, and turning it on
    // replaces a volume dimension.
    RenderTextureSelf(self).SetDimension(FromManagedBool(on) ? kTexDimCUBE : kTexDim2D);
}
ManagedBool RenderTexture_get_isVolume(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).GetDimension() == kTexDim3D); }
void RenderTexture_set_isVolume(MonoObject* self, ManagedBool on)
{
    // Shares the dimension with the cubemap flag: setting this on a cubemap makes it a volume, and
    // clearing it gives 2D.
    RenderTextureSelf(self).SetDimension(FromManagedBool(on) ? kTexDim3D : kTexDim2D);
}
int RenderTexture_get_volumeDepth(MonoObject* self) { return RenderTextureSelf(self).GetVolumeDepth(); }
void RenderTexture_set_volumeDepth(MonoObject* self, int depth) { RenderTextureSelf(self).SetVolumeDepth(depth); }
int RenderTexture_get_antiAliasing(MonoObject* self) { return RenderTextureSelf(self).GetAntiAliasing(); }
void RenderTexture_set_antiAliasing(MonoObject* self, int samples) { RenderTextureSelf(self).SetAntiAliasing(samples); }
ManagedBool RenderTexture_get_enableRandomWrite(MonoObject* self)
{
    return ToManagedBool(RenderTextureSelf(self).GetEnableRandomWrite());
}
void RenderTexture_set_enableRandomWrite(MonoObject* self, ManagedBool on)
{
    RenderTextureSelf(self).SetEnableRandomWrite(FromManagedBool(on));
}

ManagedBool RenderTexture_INTERNAL_CALL_Create(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).Create()); }
void RenderTexture_INTERNAL_CALL_Release(MonoObject* self) { RenderTextureSelf(self).Release(); }
ManagedBool RenderTexture_INTERNAL_CALL_IsCreated(MonoObject* self) { return ToManagedBool(RenderTextureSelf(self).IsCreated()); }
// The form without arguments discards both colour and depth; the overload below lets the script
// choose each one.
void RenderTexture_INTERNAL_CALL_DiscardContents(MonoObject* self) { RenderTextureSelf(self).DiscardContents(true, true); }
void RenderTexture_DiscardContents(MonoObject* self, ManagedBool color, ManagedBool depth)
{
    RenderTextureSelf(self).DiscardContents(FromManagedBool(color), FromManagedBool(depth));
}
void RenderTexture_INTERNAL_CALL_MarkRestoreExpected(MonoObject* self) { RenderTextureSelf(self).MarkRestoreExpected(); }

void WriteRenderTextureBuffer(MonoObject* self, ManagedRenderTextureBuffer* out, bool color)
{
    // With no place to write the answer, the surfaces are not requested at all, so nothing gets
    // made as a side effect.
    if (out == nullptr)
        return;
    *out = ManagedRenderTextureBuffer{0, nullptr};
    // Runs after the output has been cleared, so a missing texture leaves the script with the
    // empty buffer and not with old memory contents.
    RenderTexture* texture = ResolveOptional<RenderTexture>(self);
    if (texture == nullptr)
        return;
    // Making the surfaces may report, and the script's log handler may destroy the texture then:
    // its buffer is none.
    const std::int32_t instanceID = texture->GetInstanceID();
    // Only the requested surface is asked for, since asking can create it. The handle stays in a
    // local until the texture is known to have survived.
    const RenderSurfaceHandle surface = color ? texture->GetColorBuffer() : texture->GetDepthBuffer();
    // Compares against the ID saved before the call, because reading it from the texture now could
    // touch a destroyed object.
    if (!IsAlive(instanceID, texture))
        return;
    // Both fields are filled together, after the check, so a script sees either a complete buffer
    // or an empty one.
    out->instanceID = instanceID;
    out->surface = surface;
}
void RenderTexture_GetColorBuffer(MonoObject* self, ManagedRenderTextureBuffer* out) { WriteRenderTextureBuffer(self, out, true); }
void RenderTexture_GetDepthBuffer(MonoObject* self, ManagedRenderTextureBuffer* out) { WriteRenderTextureBuffer(self, out, false); }

void RenderTexture_SetGlobalShaderProperty(MonoObject* self, MonoString* name)
{
    // Self comes before the string is built: raising a managed exception skips destructors, and a
    // string made earlier would not be released.
    RenderTexture& texture = RenderTextureSelf(self);
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    // The pointer belongs to the local string and is valid only until this function returns.
    texture.SetGlobalShaderProperty(text.c_str());
}

MonoObject* RenderTexture_get_active()
{
    // The device is tested before the active target is queried, so a script running without
    // graphics simply reads null.
    if (!IsGfxDeviceCreated())
        return nullptr;
    RenderTexture* active = RenderTexture::GetActive();
    return active != nullptr ? WrapperForObject(active) : nullptr;
}

void RenderTexture_set_active(MonoObject* value)
{
    // Without a device the assignment is dropped, and a later read of the active texture gives
    // null as well.
    if (!IsGfxDeviceCreated())
        return;
    RenderTexture* texture = ResolveOptional<RenderTexture>(value);
    // Saved while the texture is certainly alive; 0 is a placeholder for no texture and is never
    // looked up, because the pointer is tested first below.
    const std::int32_t instanceID = texture != nullptr ? texture->GetInstanceID() : 0;
    // A null texture is passed on as well, so a script's null assignment takes the same path and
    // then updates the sRGB write state with null.
    RenderTexture::SetActive(texture, 0, -1, 0);
    // Activation may make the texture, whose failure reports and runs the script's log handler.
    RenderTexture::UpdateSRGBWrite(texture != nullptr && IsAlive(instanceID, texture) ? texture : nullptr);
}

ManagedBool RenderTexture_get_enabled() { return ToManagedBool(RenderTexture::IsEnabled()); }
// The switch belongs to the class, not to one texture, which is why neither accessor takes a self.
void RenderTexture_set_enabled(ManagedBool enabled) { RenderTexture::SetEnabled(FromManagedBool(enabled)); }

void RenderTexture_Internal_GetTexelOffset(MonoObject* self, Vector2f* output)
{
    if (output == nullptr)
        return;
    // The order of the tests matters: the device is only fetched once it is known to exist.
    if (!IsGfxDeviceCreated() || !GetGfxDevice().UsesHalfTexelOffset())
    {
        *output = Vector2f(0.0f, 0.0f);
        // Self is not resolved on this path, so the zero offset is returned whatever object the
        // script passed.
        return;
    }
    // Reached only on devices that use the half-texel offset. Each axis is halved separately:
    // texel sizes of 0.25 and 0.5 give an offset of 0.125 and 0.25.
    const RenderTexture& texture = RenderTextureSelf(self);
    *output = Vector2f(texture.GetTexelSizeX() * 0.5f, texture.GetTexelSizeY() * 0.5f);
}

ManagedBool RenderTexture_SupportsStencil(MonoObject* texture)
{
    // Without a device no stencil support can be claimed, so the answer is false before the
    // texture is looked at.
    if (!IsGfxDeviceCreated())
        return ToManagedBool(false);
    // The texture is an argument and not a self, so a null pointer can be passed through and the
    // engine's class method decides the answer.
    return ToManagedBool(RenderTexture::SupportsStencil(ResolveOptional<RenderTexture>(texture)));
}
} // namespace

// Pairs each managed method's full name with its native function. The list takes the macro to
// apply as a parameter, so a new binding needs one entry here besides its function.
#define RENDER_TEXTURE_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.RenderTexture::Internal_CreateRenderTexture", RenderTexture_Internal_CreateRenderTexture) \
    CALL("MorvoEngine.RenderTexture::GetTemporary", RenderTexture_GetTemporary)                           \
    CALL("MorvoEngine.RenderTexture::ReleaseTemporary", RenderTexture_ReleaseTemporary)                   \
    CALL("MorvoEngine.RenderTexture::Internal_GetWidth", RenderTexture_Internal_GetWidth)                 \
    CALL("MorvoEngine.RenderTexture::Internal_SetWidth", RenderTexture_Internal_SetWidth)                 \
    CALL("MorvoEngine.RenderTexture::Internal_GetHeight", RenderTexture_Internal_GetHeight)               \
    CALL("MorvoEngine.RenderTexture::Internal_SetHeight", RenderTexture_Internal_SetHeight)               \
    CALL("MorvoEngine.RenderTexture::Internal_SetSRGBReadWrite", RenderTexture_Internal_SetSRGBReadWrite) \
    CALL("MorvoEngine.RenderTexture::get_depth", RenderTexture_get_depth)                                 \
    CALL("MorvoEngine.RenderTexture::set_depth", RenderTexture_set_depth)                                 \
    CALL("MorvoEngine.RenderTexture::get_isPowerOfTwo", RenderTexture_get_isPowerOfTwo)                   \
    CALL("MorvoEngine.RenderTexture::set_isPowerOfTwo", RenderTexture_set_isPowerOfTwo)                   \
    CALL("MorvoEngine.RenderTexture::get_sRGB", RenderTexture_get_sRGB)                                   \
    CALL("MorvoEngine.RenderTexture::get_format", RenderTexture_get_format)                               \
    CALL("MorvoEngine.RenderTexture::set_format", RenderTexture_set_format)                               \
    CALL("MorvoEngine.RenderTexture::get_useMipMap", RenderTexture_get_useMipMap)                         \
    CALL("MorvoEngine.RenderTexture::set_useMipMap", RenderTexture_set_useMipMap)                         \
    CALL("MorvoEngine.RenderTexture::get_generateMips", RenderTexture_get_generateMips)                   \
    CALL("MorvoEngine.RenderTexture::set_generateMips", RenderTexture_set_generateMips)                   \
    CALL("MorvoEngine.RenderTexture::get_isCubemap", RenderTexture_get_isCubemap)                         \
    CALL("MorvoEngine.RenderTexture::set_isCubemap", RenderTexture_set_isCubemap)                         \
    CALL("MorvoEngine.RenderTexture::get_isVolume", RenderTexture_get_isVolume)                           \
    CALL("MorvoEngine.RenderTexture::set_isVolume", RenderTexture_set_isVolume)                           \
    CALL("MorvoEngine.RenderTexture::get_volumeDepth", RenderTexture_get_volumeDepth)                     \
    CALL("MorvoEngine.RenderTexture::set_volumeDepth", RenderTexture_set_volumeDepth)                     \
    CALL("MorvoEngine.RenderTexture::get_antiAliasing", RenderTexture_get_antiAliasing)                   \
    CALL("MorvoEngine.RenderTexture::set_antiAliasing", RenderTexture_set_antiAliasing)                   \
    CALL("MorvoEngine.RenderTexture::get_enableRandomWrite", RenderTexture_get_enableRandomWrite)         \
    CALL("MorvoEngine.RenderTexture::set_enableRandomWrite", RenderTexture_set_enableRandomWrite)         \
    CALL("MorvoEngine.RenderTexture::INTERNAL_CALL_Create", RenderTexture_INTERNAL_CALL_Create)           \
    CALL("MorvoEngine.RenderTexture::INTERNAL_CALL_Release", RenderTexture_INTERNAL_CALL_Release)         \
    CALL("MorvoEngine.RenderTexture::INTERNAL_CALL_IsCreated", RenderTexture_INTERNAL_CALL_IsCreated)     \
    CALL("MorvoEngine.RenderTexture::INTERNAL_CALL_DiscardContents", RenderTexture_INTERNAL_CALL_DiscardContents) \
    CALL("MorvoEngine.RenderTexture::DiscardContents", RenderTexture_DiscardContents)                     \
    CALL("MorvoEngine.RenderTexture::INTERNAL_CALL_MarkRestoreExpected",                                  \
         RenderTexture_INTERNAL_CALL_MarkRestoreExpected)                                                 \
    CALL("MorvoEngine.RenderTexture::GetColorBuffer", RenderTexture_GetColorBuffer)                       \
    CALL("MorvoEngine.RenderTexture::GetDepthBuffer", RenderTexture_GetDepthBuffer)                       \
    CALL("MorvoEngine.RenderTexture::SetGlobalShaderProperty", RenderTexture_SetGlobalShaderProperty)     \
    CALL("MorvoEngine.RenderTexture::get_active", RenderTexture_get_active)                               \
    CALL("MorvoEngine.RenderTexture::set_active", RenderTexture_set_active)                               \
    CALL("MorvoEngine.RenderTexture::get_enabled", RenderTexture_get_enabled)                             \
    CALL("MorvoEngine.RenderTexture::set_enabled", RenderTexture_set_enabled)                             \
    CALL("MorvoEngine.RenderTexture::Internal_GetTexelOffset", RenderTexture_Internal_GetTexelOffset)     \
    CALL("MorvoEngine.RenderTexture::SupportsStencil", RenderTexture_SupportsStencil)

// Hands the list above to the table macro under this table's name. It stands outside the unnamed
// namespace, while the functions it refers to remain private to it.
MORVO_DEFINE_BINDING_TABLE(g_RenderTextureBindings, RENDER_TEXTURE_CALLS)
