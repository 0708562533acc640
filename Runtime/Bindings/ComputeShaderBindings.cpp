// MorvoEngine.ComputeShader and MorvoEngine.ComputeBuffer: kernels of a compute shader asset with
// their values, bindings and dispatch, and GPU buffers that scripts create, fill, read and release.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/ComputeShaderBindings.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Shaders/Assets/ComputeShader.h"
#include "Runtime/Shaders/Scripting/ScriptingPropertyName.h"
#include "Runtime/Textures/Classes/Texture.h"

namespace
{
// The cast has no run-time check, so the wrapper must be one whose pointer InitBuffer stored. The
// result is dereferenced at once, which leaves a missing buffer to ResolveOwnedHandle. Calls that
// accept a missing buffer use OwnedHandleNativePointer and get a pointer instead.
ComputeBuffer& ResolveBuffer(MonoObject* buffer)
{
    return *static_cast<ComputeBuffer*>(ResolveOwnedHandle(buffer));
}

// The bytes of a managed array a transfer may touch: the script's element size times the length,
// never more than the array holds (a script can hand any element size).
std::size_t ArrayTransferBytes(MonoArray* data, int elemSize)
{
    // Must come before the casts below: a negative size turned unsigned would become a huge
    // factor. Callers take the 0 to mean that there is no data pointer to form.
    if (data == nullptr || elemSize <= 0)
        return 0;
    // Held in 64 bits so that the products below do not wrap at 32 bits for a long array.
    const std::uint64_t length = ManagedArrayLength(data);
    // What the array really holds, using the element size the runtime reports for the array's own
    // class. The max keeps a negative result from turning into a large unsigned number.
    const std::uint64_t held =
        length * std::uint64_t(std::max(0, MONO(mono_array_element_size)(MONO(mono_object_get_class)(
                                                reinterpret_cast<MonoObject*>(data)))));
    // For a float array of length 10, 40 bytes are held: an elemSize of 16 asks for 160 and gets
    // 40, while an elemSize of 2 asks for 20 and gets 20.
    return static_cast<std::size_t>(std::min<std::uint64_t>(length * std::uint64_t(elemSize), held));
}

// Serves float and int arrays alike, since only the raw bytes are passed on. The element size is
// fixed at 4, so callers must hand arrays of 4-byte elements; three of them make 12 bytes. A null
// array becomes a size of 0 with a null pointer.
void SetArrayParam(MonoObject* self, MonoString* name, MonoArray* values)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    ComputeShader& shader = ResolveSelf<ComputeShader>(self);
    // Widened before the multiplication: 1,073,741,824 elements make 4,294,967,296 bytes, which
    // would wrap to 0 in 32 bits.
    const std::uint64_t bytes = values != nullptr ? std::uint64_t(ManagedArrayLength(values)) * 4u : 0u;
    const void* data = values != nullptr ? ManagedArrayElementAddress(values, 0, 4) : nullptr;
    // SetParam takes the size as an int, so it is capped first: 600,000,000 elements make
    // 2,400,000,000 bytes, which are cut to 2,147,483,647 and do not turn negative.
    shader.SetParam(property, static_cast<int>(std::min<std::uint64_t>(bytes, INT_MAX)), data);
}

// Kernels are looked up by the same interned name type as shader properties. The int returned is
// the kernel number that SetTexture, SetBuffer and Dispatch take.
int ComputeShader_FindKernel(MonoObject* self, MonoString* name)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    return ResolveSelf<ComputeShader>(self).FindKernel(property);
}

// SetFloat and SetInt write the value's four bytes either way, but each needs its own body: a float
// and an int argument arrive in different registers.
void ComputeShader_SetFloat(MonoObject* self, MonoString* name, float value)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    // Points at the parameter itself, so the address is good only until this call returns.
    ResolveSelf<ComputeShader>(self).SetParam(property, 4, &value);
}

void ComputeShader_SetInt(MonoObject* self, MonoString* name, int value)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    ResolveSelf<ComputeShader>(self).SetParam(property, 4, &value);
}

// The vector arrives by pointer, and its four 4-byte components go on as one block of 16 bytes.
void ComputeShader_INTERNAL_CALL_SetVector(MonoObject* self, MonoString* name, const Vector4f* value)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    ComputeShader& shader = ResolveSelf<ComputeShader>(self);
    shader.SetParam(property, 16, value);
}

void ComputeShader_Internal_SetFloats(MonoObject* self, MonoString* name, MonoArray* values)
{
    SetArrayParam(self, name, values);
}

// The texture is resolved through ResolveSelf just as the shader is, and before the shader is
// touched, so a texture that fails to resolve leaves the shader's bindings as they were.
void ComputeShader_SetTexture(MonoObject* self, int kernel, MonoString* name, MonoObject* texture)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    const TextureID id = ResolveSelf<Texture>(texture).GetTextureID();
    ResolveSelf<ComputeShader>(self).SetTexture(kernel, property, id);
}

// The shader is given the buffer's ID as it stands now, not the wrapper. Nothing here renews that
// binding if the wrapper is later initialised again.
void ComputeShader_SetBuffer(MonoObject* self, int kernel, MonoString* name, MonoObject* buffer)
{
    const FastPropertyName property = PropertyNameFromManagedString(name);
    const ComputeBufferID handle = ResolveBuffer(buffer).GetBufferHandle();
    ResolveSelf<ComputeShader>(self).SetBuffer(kernel, property, handle);
}

void ComputeShader_Dispatch(MonoObject* self, int kernel, int x, int y, int z)
{
    ResolveSelf<ComputeShader>(self).Dispatch(kernel, x, y, z);
}

void ComputeBuffer_InitBuffer(MonoObject* managed, int count, int stride, int type)
{
    if (managed == nullptr)
        return;
    // A second initialisation of one wrapper lets its first buffer go rather than leak it.
    delete static_cast<ComputeBuffer*>(TakeOwnedHandleNativePointer(managed));
    // The old buffer is already gone at this point, so the wrapper never owns two. The nothrow
    // form yields null when memory runs out, so no C++ allocation exception passes into managed
    // code.
    AdoptHandleNativePointer(managed, new (std::nothrow) ComputeBuffer(count, stride, static_cast<UInt32>(type)));
}

// The pointer is cleared here, so a second release or a later transfer finds no buffer.
void ComputeBuffer_DestroyBuffer(MonoObject* managed)
{
    // Deleting null does nothing, so this also covers a wrapper whose pointer was already taken.
    delete static_cast<ComputeBuffer*>(TakeOwnedHandleNativePointer(managed));
}

// Count and stride are read from the native object each time, so after a release they go through
// ResolveBuffer's handling of a missing buffer and give no stale number.
int ComputeBuffer_get_count(MonoObject* managed)
{
    return ResolveBuffer(managed).GetCount();
}

int ComputeBuffer_get_stride(MonoObject* managed)
{
    return ResolveBuffer(managed).GetStride();
}

void ComputeBuffer_InternalSetData(MonoObject* managed, MonoArray* data, int elemSize)
{
    ComputeBuffer& buffer = ResolveBuffer(managed);
    const std::size_t bytes = ArrayTransferBytes(data, elemSize);
    // Index 0 with an element size of 1 gives the start of the array data whatever the element
    // type. With nothing to transfer, SetData is still called, with null and 0.
    buffer.SetData(bytes != 0 ? ManagedArrayElementAddress(data, 0, 1) : nullptr, bytes);
}

// Here the array is the destination, so the limit from ArrayTransferBytes is what keeps the write
// inside it: a byte array of length 8 with an elemSize of 4 asks for 32 bytes but offers only 8.
void ComputeBuffer_InternalGetData(MonoObject* managed, MonoArray* data, int elemSize)
{
    ComputeBuffer& buffer = ResolveBuffer(managed);
    const std::size_t bytes = ArrayTransferBytes(data, elemSize);
    buffer.GetData(bytes != 0 ? ManagedArrayElementAddress(data, 0, 1) : nullptr, bytes);
}

// Does not use ResolveBuffer: a missing source or destination reaches ComputeBuffer::CopyCount as
// a null pointer, so that function must accept one.
void ComputeBuffer_CopyCount(MonoObject* source, MonoObject* destination, int destinationOffset)
{
    ComputeBuffer::CopyCount(static_cast<ComputeBuffer*>(OwnedHandleNativePointer(source)),
                             static_cast<ComputeBuffer*>(OwnedHandleNativePointer(destination)),
                             static_cast<UInt32>(destinationOffset));
}
} // namespace

// Lookup for native callers outside this source. A wrapper without a buffer gives 0, where
// ResolveBuffer is used when the buffer has to exist.
ComputeBufferID ComputeBufferHandleOf(MonoObject* managed)
{
    auto* native = static_cast<ComputeBuffer*>(OwnedHandleNativePointer(managed));
    return native != nullptr ? native->GetBufferHandle() : 0;
}

// Internal_SetInts shares the function of Internal_SetFloats. That works for arrays because both
// arrive as an object reference, while the scalar setters need separate bodies.
#define COMPUTE_SHADER_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.ComputeShader::FindKernel", ComputeShader_FindKernel)                                       \
    CALL("MorvoEngine.ComputeShader::SetFloat", ComputeShader_SetFloat)                                           \
    CALL("MorvoEngine.ComputeShader::SetInt", ComputeShader_SetInt)                                               \
    CALL("MorvoEngine.ComputeShader::INTERNAL_CALL_SetVector", ComputeShader_INTERNAL_CALL_SetVector)             \
    CALL("MorvoEngine.ComputeShader::Internal_SetFloats", ComputeShader_Internal_SetFloats)                       \
    CALL("MorvoEngine.ComputeShader::Internal_SetInts", ComputeShader_Internal_SetFloats)                         \
    CALL("MorvoEngine.ComputeShader::SetTexture", ComputeShader_SetTexture)                                       \
    CALL("MorvoEngine.ComputeShader::SetBuffer", ComputeShader_SetBuffer)                                         \
    CALL("MorvoEngine.ComputeShader::Dispatch", ComputeShader_Dispatch)

#define COMPUTE_BUFFER_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.ComputeBuffer::InitBuffer", ComputeBuffer_InitBuffer)                                       \
    CALL("MorvoEngine.ComputeBuffer::DestroyBuffer", ComputeBuffer_DestroyBuffer)                                 \
    CALL("MorvoEngine.ComputeBuffer::get_count", ComputeBuffer_get_count)                                         \
    CALL("MorvoEngine.ComputeBuffer::get_stride", ComputeBuffer_get_stride)                                       \
    CALL("MorvoEngine.ComputeBuffer::InternalSetData", ComputeBuffer_InternalSetData)                             \
    CALL("MorvoEngine.ComputeBuffer::InternalGetData", ComputeBuffer_InternalGetData)                             \
    CALL("MorvoEngine.ComputeBuffer::CopyCount", ComputeBuffer_CopyCount)

// One table for each managed class, both defined after the functions they name because those are
// local to this source.
MORVO_DEFINE_BINDING_TABLE(g_ComputeShaderBindings, COMPUTE_SHADER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ComputeBufferBindings, COMPUTE_BUFFER_CALLS)
