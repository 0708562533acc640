#pragma once

#include <cstddef>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Shaders/FastPropertyName.h"

// One resource a kernel binds, by property name, and the slot it binds it to.
struct ComputeShaderResource
{
    FastPropertyName name;
    int bindPoint = 0;
    static const char* GetTypeString() { return "ComputeShaderResource"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A fixed sampler of a kernel: its kind and slot.
struct ComputeShaderBuiltinSampler
{
    int sampler = 0;
    int bindPoint = 0;
    static const char* GetTypeString() { return "ComputeShaderBuiltinSampler"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderKernel
{
    FastPropertyName name;
    std::vector<ComputeShaderResource> cbs;
    std::vector<ComputeShaderResource> textures;
    std::vector<ComputeShaderBuiltinSampler> builtinSamplers;
    std::vector<ComputeShaderResource> inBuffers;
    std::vector<ComputeShaderResource> outBuffers;
    // The compiled kernel as the device consumes it.
    std::vector<UInt8> code;
    static const char* GetTypeString() { return "ComputeShaderKernel"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A value inside a constant buffer: `offset` bytes from the buffer's start.
struct ComputeShaderParam
{
    FastPropertyName name;
    int type = 0;
    int offset = 0;
    int arraySize = 0;
    int rowCount = 0;
    int colCount = 0;
    static const char* GetTypeString() { return "ComputeShaderParam"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderCB
{
    FastPropertyName name;
    int byteSize = 0;
    std::vector<ComputeShaderParam> params;
    static const char* GetTypeString() { return "ComputeShaderCB"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A compiled compute shader (class 72): kernels with what each binds, and the constant buffers the
// kernels share. Values and bindings set by scripts are kept here and handed to the device at each
// dispatch; a constant buffer is uploaded only when it changed since a kernel binding it last ran.
class ComputeShader : public NamedObject
{
public:
    // Limits of the binding records: constant buffers per shader, entries per resource list.
    static constexpr int kMaxConstantBuffers = 16;
    static constexpr int kMaxResources = 16;
    // The largest constant buffer a device accepts; larger stored sizes are taken as empty.
    static constexpr int kMaxConstantBufferBytes = 65536;
    // A writable slot whose bind point has this bit binds a texture rather than a buffer.
    static constexpr UInt32 kOutTextureBit = 0x80000000u;

    ComputeShader(MemoryLabel label, ObjectCreationMode mode);
    ~ComputeShader() override;

    int GetClassIDVirtual() const override { return ClassID::ComputeShader; }
    static constexpr int kClassID = ClassID::ComputeShader;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void AwakeAfterLoad(int awakeMode) override;
    bool ReleaseExternalResources() override;

    void CreateGpuResources();
    void ReleaseGpuResources();

    int FindKernel(FastPropertyName name) const;
    int GetKernelCount() const { return static_cast<int>(m_Kernels.size()); }
    void SetParam(FastPropertyName name, int byteCount, const void* data);
    void SetTexture(int kernel, FastPropertyName name, TextureID texture);
    void SetBuffer(int kernel, FastPropertyName name, ComputeBufferID buffer);
    void Dispatch(int kernel, int x, int y, int z);

    // The stored form; setting it takes effect at the next CreateGpuResources.
    std::vector<ComputeShaderKernel>& GetKernels() { return m_Kernels; }
    std::vector<ComputeShaderCB>& GetConstantBuffers() { return m_ConstantBuffers; }

    // Runtime state, for the bindings' and tests' inspection.
    UInt32 GetDirtyMask() const { return m_DirtyMask; }
    int GetConstantBufferDataSize() const { return m_CBDataSize; }
    const UInt8* GetConstantBufferData() const { return m_CBData.data(); }

private:
    struct KernelBindings
    {
        ComputeProgramHandle program = nullptr;
        int cbBindPoints[kMaxConstantBuffers];
        int textureCount = 0;
        TextureID textures[kMaxResources];
        UInt32 textureBindPoints[kMaxResources];
        int samplerCount = 0;
        UInt32 samplers[kMaxResources];
        int inBufferCount = 0;
        ComputeBufferID inBuffers[kMaxResources];
        UInt32 inBufferBindPoints[kMaxResources];
        int outCount = 0;
        ComputeBufferID outBuffers[kMaxResources];
        TextureID outTextures[kMaxResources];
        UInt32 outBindPoints[kMaxResources];
    };

    std::vector<ComputeShaderKernel> m_Kernels;
    std::vector<ComputeShaderCB> m_ConstantBuffers;

    // Built by CreateGpuResources: one record per kernel (empty until then).
    std::vector<KernelBindings> m_Bindings;
    int m_CBCount = 0;
    UInt32 m_CBSizes[kMaxConstantBuffers] = {};
    UInt32 m_CBOffsets[kMaxConstantBuffers] = {};
    ConstantBufferHandle m_CBHandles[kMaxConstantBuffers] = {};
    std::vector<UInt8> m_CBData;
    int m_CBDataSize = 0;
    UInt32 m_DirtyMask = 0;
};

Object* ProduceComputeShader(MemoryLabel label, ObjectCreationMode mode);

// A device buffer of `count` elements of `stride` bytes that scripts fill, read back and bind to
// kernels. A buffer whose count or stride is not positive, or whose byte size does not fit in 31
// bits, is refused with an error and has no device buffer: every transfer on it does nothing.
// Main thread only; each live buffer is in one process-wide list.
class ComputeBuffer
{
public:
    // Type bits of the buffers that carry a hidden counter.
    static constexpr UInt32 kAppendType = 2;
    static constexpr UInt32 kCounterType = 4;

    ComputeBuffer(int count, int stride, UInt32 type);
    ~ComputeBuffer();
    ComputeBuffer(const ComputeBuffer&) = delete;
    ComputeBuffer& operator=(const ComputeBuffer&) = delete;

    // Destroys the device buffer; the handle becomes 0. Later calls do nothing.
    void Release();
    // Transfers whole elements only, never past the buffer's end.
    void SetData(const void* data, std::size_t byteCount);
    void GetData(void* data, std::size_t byteCount);
    static void CopyCount(ComputeBuffer* source, ComputeBuffer* destination, UInt32 destinationOffset);

    int GetCount() const { return m_Count; }
    int GetStride() const { return m_Stride; }
    UInt32 GetType() const { return m_Type; }
    ComputeBufferID GetBufferHandle() const { return m_BufferHandle; }

    // Bytes a transfer of `byteCount` bytes moves: whole elements, at most the buffer.
    std::size_t TransferSize(std::size_t byteCount) const;
    static int CountLiveBuffers();

private:
    // The script side reads these four words in this order.
    int m_Count;
    int m_Stride;
    UInt32 m_Type;
    ComputeBufferID m_BufferHandle = 0;
    ComputeBuffer* m_Previous = nullptr;
    ComputeBuffer* m_Next = nullptr;
};
