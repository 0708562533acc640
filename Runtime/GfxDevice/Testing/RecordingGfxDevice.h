#pragma once

#include <any>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// One recorded call: which operation, from which thread, and its arguments in a canonical text
// form (numbers as numbers, known records by value, other pointers as "null" or "ptr").
struct RecordedGfxCall
{
    int ordinal;
    const char* name;
    ThreadId thread;
    std::string arguments;
};

namespace GfxRecording
{
void AppendArgument(std::string& out, const Matrix4x4f& value);
void AppendArgument(std::string& out, const ColorRGBA8& value);
void AppendArgument(std::string& out, const ChannelBinding& value);
void AppendArgument(std::string& out, const GfxVertexLight& value);
void AppendArgument(std::string& out, const GfxFogParams& value);
void AppendArgument(std::string& out, const EngineString& value);
void AppendArgument(std::string& out, const GfxPresentParams* const& value);
// Compute bindings by value; the constant data as its size and a hash of its bytes.
void AppendArgument(std::string& out, const ComputeConstantBufferUpdate& value);
void AppendArgument(std::string& out, const ComputeResourceUpdate& value);
void AppendArgument(std::string& out, const float* const& value);
// A property block by value: "block(" then, per entry in order, the property's name, its shape
// and its words (floats as numbers, texture ids as integers), entries separated by "; ".
void AppendArgument(std::string& out, const MaterialPropertyBlock* const& value);
void AppendNumber(std::string& out, double value);
// Unresolved state values: a constant as its number, a property as "prop <id>", a vector as
// "[x y z w]" of those or "prop <id>" for a whole-vector property.
void AppendArgument(std::string& out, const ShaderFloatValue* const& value);
void AppendArgument(std::string& out, const ShaderVectorValue* const& value);

// The operation being formatted on this thread: float pointers of an operation that takes
// matrices or colours are copied by value (16 or 4 floats).
struct ScopedOperation
{
    explicit ScopedOperation(int ordinal);
    ~ScopedOperation();
    int previous;
};
void AppendInteger(std::string& out, long long value);

template <typename T>
void AppendArgument(std::string& out, const T& value)
{
    if constexpr (std::is_same_v<T, bool>)
        out += value ? "true" : "false";
    else if constexpr (std::is_floating_point_v<T>)
        AppendNumber(out, value);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        AppendInteger(out, static_cast<long long>(value));
    else if constexpr (std::is_pointer_v<T>)
        out += value == nullptr ? "null" : "ptr";
    else
        out += "ref";
}

inline std::string FormatArguments()
{
    return std::string();
}

template <typename First, typename... Rest>
std::string FormatArguments(const First& first, const Rest&... rest)
{
    std::string out;
    AppendArgument(out, first);
    ((out += ", ", AppendArgument(out, rest)), ...);
    return out;
}
} // namespace GfxRecording

// A dynamic buffer that hands out scratch memory and records what was released and drawn.
class RecordingDynamicVBO : public DynamicVBO
{
public:
    ~RecordingDynamicVBO() override;
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;

    // Copies of the last released chunk.
    std::vector<UInt8> lastVertices;
    std::vector<UInt16> lastIndices;
    int drawCount = 0;
    int lastKind = -1;

private:
    std::vector<UInt8> m_VertexScratch;
    std::vector<UInt16> m_IndexScratch;
};

class RecordingGfxDevice;

#define RECORDING_GFX_ORDINAL(ordinal, Name, Result, Params, Args, Base, Null) kRecording##Name##Ordinal = ordinal,
enum RecordingGfxOrdinal
{
    GFX_DEVICE_OPERATIONS(RECORDING_GFX_ORDINAL)
};
#undef RECORDING_GFX_ORDINAL

// A buffer of the recording device: keeps a copy of every stream and of the indices it was given
// and records its updates and draws in its device's call list (ordinal -1, name "VBO::...").
class RecordingVBO : public CpuCopyVBO
{
public:
    explicit RecordingVBO(RecordingGfxDevice& device) : m_Device(device) {}
    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                           UInt32 vertexCount) override;

    const std::vector<UInt16>& GetIndexCopy() const { return m_Indices; }

private:
    RecordingGfxDevice& m_Device;
    std::vector<UInt16> m_Indices;
};

// Named capability sets for tests, each laid over the start values.
enum class GraphicsCapsPreset
{
    // What a device reports before it queries anything: shader level 20, 256 texels, no
    // non-power-of-two textures, no DXT, no render textures.
    kStartValues,
    // A shader model 3 desktop card: 8192 texels, full non-power-of-two support, DXT, anisotropy up
    // to 16, render textures (cubemaps, stencil, depth and the common colour formats), 3D textures.
    kDesktop,
    // The desktop card with restricted non-power-of-two textures (no mips, clamped, uncompressed).
    kRestrictedNPOT,
    // The desktop card without DXT.
    kNoCompression,
};
void ApplyGraphicsCapsPreset(GraphicsCaps& caps, GraphicsCapsPreset preset);

// Overrides graphics capabilities for one scope: the constructor starts from the start values (or
// a preset), the destructor goes back to the start values.
struct ScopedGraphicsCaps
{
    ScopedGraphicsCaps();
    explicit ScopedGraphicsCaps(GraphicsCapsPreset preset);
    ~ScopedGraphicsCaps();
    void Apply(GraphicsCapsPreset preset) { ApplyGraphicsCapsPreset(caps, preset); }
    ScopedGraphicsCaps(const ScopedGraphicsCaps&) = delete;
    ScopedGraphicsCaps& operator=(const ScopedGraphicsCaps&) = delete;
    GraphicsCaps& caps;
};

// A device that records every operation and answers with configured values (zero values when
// none is set). Operations with a base body run it after recording, so default bodies that call
// other operations show those calls too. It has the threadable operations as well, so that
// the render worker's calls are recorded like the rest; it only reports itself threadable as
// RecordingThreadableGfxDevice.
class RecordingGfxDevice : public GfxThreadableDevice
{
public:
    RecordingGfxDevice();
    ~RecordingGfxDevice() override;

#define RECORDING_GFX_OP_BASE(ordinal, Name, Result, Params, Args)                      \
    Result Name Params override                                                        \
    {                                                                                  \
        GfxRecording::ScopedOperation scope(ordinal);                                  \
        Record(ordinal, #Name, GfxRecording::FormatArguments Args);                    \
        if (HasAnswer(ordinal))                                                        \
            return Answer<Result>(ordinal);                                            \
        return GfxDevice::Name Args;                                                   \
    }
#define RECORDING_GFX_OP_PURE(ordinal, Name, Result, Params, Args)                      \
    Result Name Params override                                                        \
    {                                                                                  \
        GfxRecording::ScopedOperation scope(ordinal);                                  \
        Record(ordinal, #Name, GfxRecording::FormatArguments Args);                    \
        AfterPure(ordinal, std::forward_as_tuple Args);                                \
        return Answer<Result>(ordinal);                                                \
    }
#define RECORDING_GFX_OP(ordinal, Name, Result, Params, Args, Base, Null) \
    RECORDING_GFX_OP_##Base(ordinal, Name, Result, Params, Args)
    GFX_DEVICE_OPERATIONS(RECORDING_GFX_OP)
    GFX_THREADABLE_DEVICE_OPERATIONS(RECORDING_GFX_OP)
#undef RECORDING_GFX_OP
#undef RECORDING_GFX_OP_PURE
#undef RECORDING_GFX_OP_BASE

    // The answer an operation gives from now on (the result type of that operation).
    template <typename T>
    void SetAnswer(int ordinal, T value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers[ordinal] = value;
    }
    void ClearAnswers();

    std::vector<RecordedGfxCall> TakeCalls();
    std::vector<RecordedGfxCall> Calls() const;
    // Names of the recorded operations in order.
    std::vector<std::string> CallNames() const;
    int CountCalls(const char* name) const;
    void ClearCalls();

    RecordingDynamicVBO& GetRecordingDynamicVBO() { return m_DynamicVBO; }

    // What tests pretend the device is: its renderer kind, its conventions, whether a frame is
    // open and which render texture is active.
    void SetRendererForTests(GfxDeviceRenderer renderer) { m_Renderer = renderer; }
    void SetGLConventionsForTests(bool glConventions) { m_GLConventions = glConventions; }
    void SetFrameOpenForTests(bool open) { m_FrameOpen = open; }
    void SetActiveRenderTextureForTests(void* renderTexture) { m_CurrentRenderTexture = renderTexture; }
    void SetRecordingDisplayListForTests(bool recording) { m_RecordingDisplayList = recording; }

    // Calls of the buffers this device created, in the same list as the device operations.
    void RecordBufferCall(const char* name, std::string arguments) { Record(-1, name, std::move(arguments)); }

private:
    void Record(int ordinal, const char* name, std::string arguments);
    // Operations without a base body that own something (DeleteVBO, one VBO* argument) or that
    // change what the base reports (the fog mode).
    template <typename Args>
    void AfterPure(int ordinal, const Args&)
    {
        if (ordinal == kRecordingDisableFogOrdinal)
            m_CurrentFogMode = 0;
    }
    void AfterPure(int ordinal, const std::tuple<VBO*&>& args);
    void AfterPure(int ordinal, const std::tuple<ShaderSubProgram*&>& args);
    void AfterPure(int ordinal, const std::tuple<const GfxFogParams&>& args);
    VBO* CreateRecordingVBO();
    bool HasAnswer(int ordinal) const;

    template <typename Result>
    Result Answer(int ordinal)
    {
        if constexpr (std::is_same_v<Result, DynamicVBO&>)
            return m_DynamicVBO;
        else if constexpr (std::is_void_v<Result>)
            return;
        else if constexpr (std::is_same_v<Result, VBO*>)
        {
            if (!HasAnswer(ordinal))
                return CreateRecordingVBO();
            std::lock_guard<std::mutex> lock(m_Mutex);
            return std::any_cast<VBO*>(m_Answers[ordinal]);
        }
        else
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto it = m_Answers.find(ordinal);
            if (it != m_Answers.end())
                return std::any_cast<Result>(it->second);
            return GfxZeroAnswer<Result>();
        }
    }

    mutable std::mutex m_Mutex;
    std::vector<RecordedGfxCall> m_Calls;
    std::map<int, std::any> m_Answers;
    RecordingDynamicVBO m_DynamicVBO;
};

// The recording device as a real back end of the render worker reports itself.
class RecordingThreadableGfxDevice : public RecordingGfxDevice
{
public:
    RecordingThreadableGfxDevice() { m_IsThreadable = true; }
};
