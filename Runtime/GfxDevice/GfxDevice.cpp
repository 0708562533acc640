/*
 * Supplies the shared state and the fallback behaviour of a graphics device. It keeps the built-in
 * shader values, the property overrides, the frame statistics and the list of vertex buffers, and
 * hands out texture and compute buffer ids from counters common to the process. Many optional
 * operations do nothing here or return a neutral value, so a back end overrides what it supports.
 * The constructor points the built-in storage at the device's own arrays, and the destructor
 * withdraws that storage if it is the one installed.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/BuiltinVectors.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

// Holds the last id given out, so the first texture id is 11.
static std::atomic<std::uint32_t> sTextureIdCounter{10};
// Counts apart from textures and starts at id 1; a compute buffer and a texture can therefore have
// the same number.
static std::atomic<std::uint32_t> sComputeBufferIdCounter{0};
static const char kNoRecordingMessage[] = "GfxDevice does not support recording";

TextureID NextTextureID()
{
    // fetch_add returns the value from before the addition, so adding one gives the new count: 10
    // becomes 11 for the first caller. As the step is atomic, two threads calling at once get
    // different ids.
    return sTextureIdCounter.fetch_add(1) + 1;
}

ComputeBufferID NextComputeBufferID()
{
    return sComputeBufferIdCounter.fetch_add(1) + 1;
}

// Ids start over after this, so objects made earlier must be gone or their ids will be given out a
// second time. The values have to match the initial ones above.
void ResetGfxIdCountersForTests()
{
    sTextureIdCounter = 10;
    sComputeBufferIdCounter = 0;
}

void SetBuiltinVector(GfxDevice& device, int index, const Vector4f& value)
{
    // Writes directly to the device's storage, so index must be a valid row of the vectors array.
    float* v = device.GetBuiltinValues().vectors[index];
    v[0] = value.x;
    v[1] = value.y;
    v[2] = value.z;
    v[3] = value.w;
}

GfxDevice::GfxDevice()
    : m_FrameOpen(false), m_RecordingDisplayList(false), m_IsThreadable(false), m_CurrentRenderTexture(nullptr),
      m_InvertProjection(false), m_Renderer(kGfxRendererNull), m_GLConventions(false), m_UsesHalfTexelOffset(false),
      m_MaxBufferedFrames(1), m_BackBufferDepthFormat(0), m_BackBufferColor(nullptr), m_BackBufferDepth(nullptr)
{
    std::memset(m_BuiltinValues.vectors, 0, sizeof(m_BuiltinValues.vectors));
    for (Matrix4x4f& matrix : m_BuiltinValues.matrices)
        matrix.SetZero();
    // The storage holds pointers into this very object, so it is valid only as long as the device
    // lives and stays at its address.
    m_BuiltinStorage = BuiltinPropertyStorage{m_BuiltinValues.vectors, m_BuiltinValues.matrices,
                                              m_BuiltinValues.texEnvs};
    // Has to come after the memset: each of the eight light positions ends up as (1, 0, 0, 0). The
    // loop relies on their indices being consecutive.
    for (int i = 0; i < 8; ++i)
        m_BuiltinValues.vectors[kBuiltinVectorLightPosition0 + i][0] = 1.0f;
    std::memset(m_InverseScale, 0, sizeof(m_InverseScale));
    // Gives each slot a target from the start, so the indices can be read before a program has
    // been set.
    for (auto& indices : m_ProgramParamIndices)
        indices = &m_DefaultParamIndices;
    InitializeTextureIdMap();
}

GfxDevice::~GfxDevice()
{
    // Another device may have installed its storage since, and that one must stay. If it is still
    // this device's, the global pointer would outlive the arrays it leads to.
    if (::GetBuiltinPropertyStorage() == &m_BuiltinStorage)
        SetBuiltinPropertyStorage(nullptr);
    // Buffers still listed belong to their owners; they are only unlinked.
    while (m_BufferList.GetNext() != &m_BufferList)
        m_BufferList.GetNext()->Unlink();
    FreeStaticBatchScratch();
}

void GfxDevice::BeforePluginEvent()
{
    InvalidateState();
}

void GfxDevice::AfterPluginEvent()
{
    // The callback may have changed graphics state without going through this device, so state is
    // invalidated again once it returns.
    InvalidateState();
}

void GfxDevice::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
}

void GfxDevice::SetInvertProjectionMatrix(bool invert)
{
    // The flip below negates what is stored, so running it again for the same setting would undo
    // it. This check ties one flip to one change.
    if (invert == m_InvertProjection)
        return;
    m_InvertProjection = invert;
    m_BuiltinValues.vectors[kBuiltinVectorProjectionParams][0] = invert ? -1.0f : 1.0f;
    // Flip Y of the stored device projection at once: row 1 of columns 1 and 3.
    Matrix4x4f& projection = m_BuiltinValues.matrices[kBuiltinMatrixProjection];
    projection.Get(1, 1) = -projection.Get(1, 1);
    projection.Get(1, 3) = -projection.Get(1, 3);
}

// The Record methods go with BeginRecording, which returns false here: a caller that respects that
// result does not get to them, and one that does gets an error message and no change of state.
void GfxDevice::RecordSetBlendState(const DeviceBlendState*, const ShaderFloatValue*, const ShaderPropertySheet*)
{
    ErrorString(kNoRecordingMessage);
}

void GfxDevice::RecordSetMaterial(const ShaderVectorValue*, const ShaderVectorValue*, const ShaderVectorValue*,
                                  const ShaderVectorValue*, const ShaderFloatValue*, const ShaderPropertySheet*)
{
    ErrorString(kNoRecordingMessage);
}

void GfxDevice::RecordSetColor(const ShaderVectorValue*, const ShaderPropertySheet*)
{
    ErrorString(kNoRecordingMessage);
}

void GfxDevice::RecordEnableFog(int, const ShaderFloatValue*, const ShaderFloatValue*, const ShaderFloatValue*,
                                const ShaderVectorValue*, const ShaderPropertySheet*)
{
    ErrorString(kNoRecordingMessage);
}

void GfxDevice::SetWorldMatrixAndType(const float* matrix, TransformType type)
{
    SetWorldMatrix(matrix);
    // Splits the type in two: the low two bits become the mode, and the odd negative scale bit
    // becomes the backface flag.
    SetNormalizationBackface(static_cast<int>(type & 3), (type & kOddNegativeScaleTransform) != 0);
}

void GfxDevice::SetInverseScale(float invScale)
{
    // The scale sits in the fourth component; the result is (0, 0, 0, invScale).
    m_InverseScale[0] = m_InverseScale[1] = m_InverseScale[2] = 0.0f;
    m_InverseScale[3] = invScale;
}

void GfxDevice::SetMaterialPropertyBlock(const MaterialPropertyBlock* block)
{
    // No block means no overrides: the copy is emptied rather than left from an earlier draw.
    if (block == nullptr)
        m_PropertyBlock.Clear();
    else
        m_PropertyBlock.CopyFrom(*block);
}

GpuProgram* GfxDevice::CreateGpuProgram(const EngineString& source, GfxGpuProgramCreateOutput& output)
{
    // Judged by this device: on the render worker the back end, which is what the program is for.
    return CreateGpuProgramFromSource(source, output, m_Renderer);
}

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    DeleteGpuProgramWithFactory(program);
}

void GfxDevice::EnsureConstantBuffer(const ConstantBufferName*, int) {}

void GfxDevice::AddBatchingStats(int primitives, int vertices, int objects)
{
    m_FrameStats.AddBatch(primitives, vertices, objects);
}

// Drops the flags and uses the plain version, so a back end for which they matter must override
// this method.
void GfxDevice::SetRenderTarget(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                int cubeFace, UInt32)
{
    SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
}

void GfxDevice::MarkActiveSurfacesRestoreExpected() {}
void GfxDevice::MarkSurfaceRestoreExpected(RenderSurfaceHandle) {}
void GfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle) {}

RenderSurfaceHandle GfxDevice::GetBackBufferColorSurface()
{
    return m_BackBufferColor;
}

RenderSurfaceHandle GfxDevice::GetBackBufferDepthSurface()
{
    return m_BackBufferDepth;
}

void GfxDevice::SetBackBufferColorSurface(RenderSurfaceHandle surface)
{
    // Stores the handle and nothing more; the destructor does not destroy the surface.
    m_BackBufferColor = surface;
}

void GfxDevice::SetBackBufferDepthSurface(RenderSurfaceHandle surface)
{
    m_BackBufferDepth = surface;
}

bool GfxDevice::IsRenderSizeSupported(int width, int height, int, int)
{
    // Both sides must fit and the limit itself is allowed: with a limit of 4096, 4096 x 4096
    // passes and 4097 x 16 does not. The last two arguments have no influence.
    return width <= gGraphicsCaps.maxRenderTextureSize && height <= gGraphicsCaps.maxRenderTextureSize;
}

TextureID GfxDevice::CreateTextureID()
{
    return NextTextureID();
}

// Ids are not collected for reuse; the counter just moves on.
void GfxDevice::FreeTextureID(TextureID) {}

std::intptr_t GfxDevice::WrapExternalTexture(std::intptr_t nativeTexture)
{
    return nativeTexture;
}

void GfxDevice::UpdateExternalTexture(TextureID texture, std::intptr_t nativeTexture)
{
    // Replaces what the id stands for without changing the id, and GetNativeTextureID reads the
    // same map.
    TextureIdMapSet(texture, nativeTexture);
}

SparseTextureInfo GfxDevice::CreateSparseTexture(TextureID, int, int, int, int, int)
{
    return SparseTextureInfo{1, 1};
}

void GfxDevice::UploadSparseTextureTile(TextureID, int, int, int, const UInt8*, int, int) {}

void GfxDevice::PresentFrameFromTexture(const GfxPresentParams*)
{
    PresentFrame();
}

void GfxDevice::ResetDynamicResources() {}
// Both fence getters return 0 and WaitOnCPUFence returns at once, so callers can use the fence
// calls on such a device without blocking.
UInt32 GfxDevice::InsertCPUFence()
{
    return 0;
}
UInt32 GfxDevice::GetNextCPUFence()
{
    return 0;
}
void GfxDevice::WaitOnCPUFence(UInt32) {}
void GfxDevice::AcquireThreadOwnership() {}
void GfxDevice::ReleaseThreadOwnership() {}

bool GfxDevice::BeginRecording()
{
    return false;
}

bool GfxDevice::EndRecording(GfxDisplayList**)
{
    // The list pointer is not written, so the caller must check the result before using it.
    return false;
}

void GfxDevice::SetActiveContext(void*) {}

void GfxDevice::ResetFrameStats()
{
    m_FrameStats.ResetCounters();
}

void GfxDevice::BeginFrameStats()
{
    m_FrameStats.collecting = true;
    m_FrameStats.frameStartTime = SecondsSinceStartup();
}

void GfxDevice::EndFrameStats()
{
    m_FrameStats.collecting = false;
    // Adds to the total, so several begin and end pairs sum up: spans of 4 ms and 3 ms add 7 ms.
    // The difference is taken first and narrowed to float afterwards, which keeps short spans
    // precise late in a long run.
    m_FrameStats.clientFrameTime += static_cast<float>(SecondsSinceStartup() - m_FrameStats.frameStartTime);
}

void GfxDevice::SaveFrameStats()
{
    // There is one saved copy, so saving twice before a restore loses the first set.
    m_SavedFrameStats.CopyCountersFrom(m_FrameStats);
}

void GfxDevice::RestoreFrameStats()
{
    m_FrameStats.CopyCountersFrom(m_SavedFrameStats);
}

void GfxDevice::SynchronizeStats() {}
int GfxDevice::GetCurrentTargetWidth()
{
    return 0;
}
int GfxDevice::GetCurrentTargetHeight()
{
    return 0;
}
void GfxDevice::SetCurrentTargetSize(int, int) {}
void GfxDevice::SetBackBufferSize(int, int) {}
void GfxDevice::ResetContextState() {}
int GfxDevice::GetDefaultRenderTextureFormat()
{
    return 0;
}
int GfxDevice::GetDefaultHDRRenderTextureFormat()
{
    return 2;
}
void* GfxDevice::GetNativeGfxDevice()
{
    return nullptr;
}
void* GfxDevice::GetNativeTexturePointer(TextureID)
{
    return nullptr;
}
std::intptr_t GfxDevice::GetNativeTextureID(TextureID texture)
{
    return TextureIdMapGet(texture);
}

void GfxDevice::IssuePluginEvent(int eventId)
{
    // Must come first, as the next line takes a reference to the back end device.
    if (!IsGfxDeviceCreated())
        return;
    // The calls around the callback go to the back end and not to this object, which may be a
    // different device.
    GfxDevice& device = GetBackEndGfxDevice();
    // Each callback gets its own before and after pair, so one plugin's state changes are dealt
    // with before the next plugin runs.
    ForEachGfxPluginRenderEvent([&](GfxPluginRenderEventCallback callback) {
        device.BeforePluginEvent();
        callback(eventId);
        device.AfterPluginEvent();
    });
}

ComputeBufferID GfxDevice::CreateComputeBufferID()
{
    return NextComputeBufferID();
}
void GfxDevice::FreeComputeBufferID(ComputeBufferID) {}
void GfxDevice::SetComputeBufferData(ComputeBufferID, const void*, int) {}
void GfxDevice::GetComputeBufferData(ComputeBufferID, void*, int) {}
void GfxDevice::CopyComputeBufferCount(ComputeBufferID, ComputeBufferID, UInt32) {}
void GfxDevice::SetRandomWriteTargetTexture(int, TextureID) {}
void GfxDevice::SetRandomWriteTargetBuffer(int, ComputeBufferID) {}
void GfxDevice::ClearRandomWriteTargets() {}
// Null means that no program was made; the destroy and dispatch defaults below accept the handle
// and do nothing with it.
ComputeProgramHandle GfxDevice::CreateComputeProgram(const UInt8*, int)
{
    return nullptr;
}
void GfxDevice::DestroyComputeProgram(ComputeProgramHandle&) {}
// The handle array is left as the caller passed it, so it should be initialised before the call.
void GfxDevice::CreateComputeConstantBuffers(int, const UInt32*, ConstantBufferHandle*) {}
void GfxDevice::DestroyComputeConstantBuffers(int, ConstantBufferHandle*) {}
void GfxDevice::CreateComputeBuffer(ComputeBufferID, int, int, UInt32) {}
void GfxDevice::DestroyComputeBuffer(ComputeBufferID) {}
void GfxDevice::UpdateComputeConstantBuffers(const ComputeConstantBufferUpdate&) {}
void GfxDevice::UpdateComputeResources(const ComputeResourceUpdate&) {}
void GfxDevice::DispatchComputeProgram(ComputeProgramHandle, int, int, int) {}
void GfxDevice::DrawNullGeometry(MeshTopology, int, int) {}
void GfxDevice::DrawNullGeometryIndirect(MeshTopology, ComputeBufferID, UInt32) {}
void GfxDevice::SetStereoTarget(int) {}

void GfxDevice::RegisterVBO(VBO* vbo)
{
    // Compares with the front of the list only, which makes registering the newest buffer again
    // harmless. Linking behind the head puts a new buffer first in the walks below.
    if (m_BufferList.GetNext() == vbo)
        return;
    vbo->LinkAfter(&m_BufferList);
}

VBO* GfxDevice::GetFirstVBO() const
{
    VBO* first = m_BufferList.GetNext();
    // The list is a ring with m_BufferList as its head, and the head is not a real buffer. When
    // the head follows itself the list is empty, which is reported as null.
    return first == &m_BufferList ? nullptr : first;
}

VBO* GfxDevice::GetNextVBO(const VBO* vbo) const
{
    VBO* next = vbo->GetNext();
    return next == &m_BufferList ? nullptr : next;
}

void GfxDevice::RecreateVBOs()
{
    // The next buffer is looked up after Recreate returns, so Recreate must leave the buffer
    // linked or the walk loses its place. The same holds for the two flag loops below.
    for (VBO* vbo = GetFirstVBO(); vbo != nullptr; vbo = GetNextVBO(vbo))
        vbo->Recreate();
    // The shared dynamic buffer is reached through its own accessor and is recreated after the
    // registered ones.
    GetDynamicVBO().Recreate();
}

void GfxDevice::FlagDynamicVBOsLost()
{
    for (VBO* vbo = GetFirstVBO(); vbo != nullptr; vbo = GetNextVBO(vbo))
        vbo->FlagDynamicBuffersLost();
}

void GfxDevice::FlagAllVBOsLost()
{
    // Marks the registered buffers and rebuilds nothing; that is the work of RecreateVBOs.
    for (VBO* vbo = GetFirstVBO(); vbo != nullptr; vbo = GetNextVBO(vbo))
        vbo->FlagAllBuffersLost();
}
