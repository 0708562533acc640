// MorvoEngine.MaterialPropertyBlock: a handle object over a native block of property values that
// scripts fill and hand to draws and renderers.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/MaterialPropertyBlockBindings.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Textures/Classes/Texture.h"

namespace
{
// Backs a script's property block with a native ScriptPropertyBlock whose pointer is held by the
// managed handle. InitBlock hands the native object to the handle, the add, get and clear calls
// reach it through ResolveBlock, and DestroyBlock takes it back and drops one reference. Property
// names arrive as integer IDs and go unchanged into a FastPropertyName. Getters answer a missing
// value with zero, identity or null rather than an error. Native callers that receive a script's
// block use PropertyBlockOfHandle, which reports a missing one as null.
FastPropertyName BlockPropertyID(int id)
{
    FastPropertyName name;
    name.index = id;
    return name;
}

// A null block raises the plain null-reference exception; a block whose native one is gone, "GetRef".
MaterialPropertyBlock& ResolveBlock(MonoObject* block)
{
    if (block == nullptr)
        RaiseManagedNullReference();
    // The cast is unchecked; it holds because InitBlock stores a ScriptPropertyBlock in this kind
    // of handle.
    return static_cast<ScriptPropertyBlock*>(ResolveOwnedHandle(block))->block;
}

// Made and released by the managed constructor and finalizer (the finalizer thread too).
void MaterialPropertyBlock_InitBlock(MonoObject* managed)
{
    // The new block starts with a count of 1, which belongs to the managed handle. With nothrow, a
    // failed allocation hands over a null pointer instead of throwing a C++ exception through
    // managed frames.
    if (managed != nullptr)
        AdoptHandleNativePointer(managed, new (std::nothrow) ScriptPropertyBlock());
}

void MaterialPropertyBlock_DestroyBlock(MonoObject* managed)
{
    auto* native = static_cast<ScriptPropertyBlock*>(TakeOwnedHandleNativePointer(managed));
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The count is atomic because the finalizer thread may drop its reference while another thread
    // uses the block.
    if (native != nullptr && native->refCount.fetch_sub(1) == 1)
        delete native;
}

void MaterialPropertyBlock_AddFloat(MonoObject* block, int name, float value)
{
    ResolveBlock(block).AddFloat(BlockPropertyID(name), value);
}

void MaterialPropertyBlock_INTERNAL_CALL_AddVector(MonoObject* block, int name, const Vector4f* value)
{
    ResolveBlock(block).AddVector(BlockPropertyID(name), *value);
}

void MaterialPropertyBlock_INTERNAL_CALL_AddColor(MonoObject* block, int name, const ColorRGBA* value)
{
    ResolveBlock(block).AddColor(BlockPropertyID(name), *value);
}

void MaterialPropertyBlock_INTERNAL_CALL_AddMatrix(MonoObject* block, int name, const Matrix4x4f* value)
{
    ResolveBlock(block).AddMatrix(BlockPropertyID(name), *value);
}

void MaterialPropertyBlock_AddTexture(MonoObject* block, int name, MonoObject* texture)
{
    // The texture is checked before the block, so a null texture logs an error and returns even
    // when the block handle is null too.
    Texture* resolved = ResolveOptional<Texture>(texture);
    if (resolved == nullptr)
    {
        ErrorString("Invalid argument for AddTexture()");
        return;
    }
    // Only the dimension and texture ID are stored, not the Texture pointer, which is why
    // GetTexture has to look the object up again.
    ResolveBlock(block).AddTexture(BlockPropertyID(name), resolved->GetDimension(), resolved->GetTextureID());
}

float MaterialPropertyBlock_GetFloat(MonoObject* block, int name)
{
    // The native getter returns a pointer so that an absent value can be told from a stored zero;
    // scripts see 0 for both.
    const float* value = ResolveBlock(block).GetFloat(BlockPropertyID(name));
    return value != nullptr ? *value : 0.0f;
}

Vector4f MaterialPropertyBlock_GetVector(MonoObject* block, int name)
{
    const Vector4f* value = ResolveBlock(block).GetVector(BlockPropertyID(name));
    return value != nullptr ? *value : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
}

Matrix4x4f MaterialPropertyBlock_GetMatrix(MonoObject* block, int name)
{
    const Matrix4x4f* value = ResolveBlock(block).GetMatrix(BlockPropertyID(name));
    if (value != nullptr)
        return *value;
    // An absent matrix reads as identity, not as zeros like the float and vector getters.
    Matrix4x4f identity;
    identity.SetIdentity();
    return identity;
}

MonoObject* MaterialPropertyBlock_GetTexture(MonoObject* block, int name)
{
    // ID 0 means no texture is set. An ID that the registry no longer finds also gives a managed
    // null.
    const TextureID id = ResolveBlock(block).GetTexture(BlockPropertyID(name));
    Texture* texture = id != 0 ? TextureRegistry::Find(id) : nullptr;
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

void MaterialPropertyBlock_Clear(MonoObject* block)
{
    ResolveBlock(block).Clear();
}
} // namespace

MaterialPropertyBlock* PropertyBlockOfHandle(MonoObject* managed)
{
    auto* native = static_cast<ScriptPropertyBlock*>(OwnedHandleNativePointer(managed));
    // Test the pointer before taking the member's address, so that a missing native object stays a
    // plain null for the caller.
    return native != nullptr ? &native->block : nullptr;
}

// InitBlock and DestroyBlock carry AnyThread because construction and finalization can happen off
// the main thread; the other rows do not carry it.
#define MATERIAL_PROPERTY_BLOCK_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.MaterialPropertyBlock::InitBlock", MaterialPropertyBlock_InitBlock, AnyThread)              \
    CALL("MorvoEngine.MaterialPropertyBlock::DestroyBlock", MaterialPropertyBlock_DestroyBlock, AnyThread)        \
    CALL("MorvoEngine.MaterialPropertyBlock::AddFloat", MaterialPropertyBlock_AddFloat)                           \
    CALL("MorvoEngine.MaterialPropertyBlock::INTERNAL_CALL_AddVector", MaterialPropertyBlock_INTERNAL_CALL_AddVector) \
    CALL("MorvoEngine.MaterialPropertyBlock::INTERNAL_CALL_AddColor", MaterialPropertyBlock_INTERNAL_CALL_AddColor) \
    CALL("MorvoEngine.MaterialPropertyBlock::INTERNAL_CALL_AddMatrix", MaterialPropertyBlock_INTERNAL_CALL_AddMatrix) \
    CALL("MorvoEngine.MaterialPropertyBlock::AddTexture", MaterialPropertyBlock_AddTexture)                       \
    CALL("MorvoEngine.MaterialPropertyBlock::GetFloat", MaterialPropertyBlock_GetFloat)                           \
    CALL("MorvoEngine.MaterialPropertyBlock::GetVector", MaterialPropertyBlock_GetVector)                         \
    CALL("MorvoEngine.MaterialPropertyBlock::GetMatrix", MaterialPropertyBlock_GetMatrix)                         \
    CALL("MorvoEngine.MaterialPropertyBlock::GetTexture", MaterialPropertyBlock_GetTexture)                       \
    CALL("MorvoEngine.MaterialPropertyBlock::Clear", MaterialPropertyBlock_Clear)

MORVO_DEFINE_BINDING_TABLE(g_MaterialPropertyBlockBindings, MATERIAL_PROPERTY_BLOCK_CALLS)
