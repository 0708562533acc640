/*
 * Turns graphics device calls into readable text and keeps them in a list that can be inspected.
 * The AppendArgument overloads each format one kind of argument, and Record stores the finished
 * text with the operation's ordinal, name and thread under the device's mutex. ScopedOperation
 * sets a per-thread ordinal, from which the float pointer overload learns how many values it may
 * read. Vertex buffers report to the device that made them, while the AfterPure overloads carry
 * out the few side effects that a call must really have. Dynamic chunks and capability presets
 * complete the set.
 */
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Shaders/ShaderStateValues.h"

#include <cstdio>
#include <cstring>

namespace GfxRecording
{
// Nine significant digits are enough to tell any two different floats apart, so a changed bit
// changes the text. 0.1f is written as 0.100000001, while 1 stays 1.
void AppendNumber(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    out += text;
}

void AppendInteger(std::string& out, long long value)
{
    out += std::to_string(value);
}

static void AppendFloats(std::string& out, const float* values, int count)
{
    out += "[";
    for (int i = 0; i < count; ++i)
    {
        if (i != 0)
            out += " ";
        AppendNumber(out, values[i]);
    }
    out += "]";
}

// Kept per thread, so threads formatting different operations at once do not disturb each other.
// -1 means no operation, which makes float pointers print as "ptr".
static thread_local int tCurrentOrdinal = -1;

// The previous ordinal is saved before the body replaces it, so scopes can nest and the outer
// operation is current again when the inner one ends.
ScopedOperation::ScopedOperation(int ordinal) : previous(tCurrentOrdinal)
{
    tCurrentOrdinal = ordinal;
}

ScopedOperation::~ScopedOperation()
{
    tCurrentOrdinal = previous;
}

// Floats behind each float pointer argument of an operation; 0 when unknown.
static int FloatCountForOperation(int ordinal)
{
    // The labels must stay in step with the ordinals passed to ScopedOperation. A stale number
    // would make the formatter read 16 or 4 floats from a pointer that may have fewer behind it.
    switch (ordinal)
    {
    case 21: // SetWorldMatrixAndType
    case 22: // SetWorldMatrix
    case 23: // SetViewMatrix
    case 48: // SetTextureTransform
        return 16;
    case 5:  // Clear
    case 34: // SetMaterial
    case 36: // SetColor
    case 59: // SetAmbient
        return 4;
    default:
        return 0;
    }
}

// A pointer whose length is unknown is never read; only the fact that it was not null is written.
void AppendArgument(std::string& out, const float* const& value)
{
    const int count = FloatCountForOperation(tCurrentOrdinal);
    if (value == nullptr)
        out += "null";
    else if (count == 0)
        out += "ptr";
    else
        AppendFloats(out, value, count);
}

// Entries describe slices of one shared array of 32-bit words, each starting at its offset. An
// entry with 4 rows, 4 columns and count 2 covers 32 words and is written as its name, "4x4*2 = "
// and 32 numbers; the count is left out when it is 1.
void AppendArgument(std::string& out, const MaterialPropertyBlock* const& value)
{
    if (value == nullptr)
    {
        out += "null";
        return;
    }
    out += "block(";
    const dynamic_array<PropertyBlockEntry>& entries = value->GetEntries();
    const dynamic_array<std::uint32_t>& words = value->GetValues();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const PropertyBlockEntry& entry = entries[i];
        FastPropertyName name;
        // The entry holds only the index, so a name object is filled in by hand to look up the
        // text.
        name.index = entry.name;
        if (i != 0)
            out += "; ";
        out += name.GetName();
        out += " " + std::to_string(entry.rows) + "x" + std::to_string(entry.columns);
        if (entry.count != 1)
            out += "*" + std::to_string(entry.count);
        std::size_t wordCount = std::size_t(entry.rows) * entry.columns * entry.count;
        // Texture entries hold integers in their words, so they are printed as such. Read as
        // floats, like the other entries below, they would be meaningless.
        if (entry.textureDimension != 0)
        {
            out += " tex" + std::to_string(entry.textureDimension) + " =";
            for (std::size_t w = 0; w < wordCount; ++w)
                out += " " + std::to_string(words[entry.offset + w]);
            continue;
        }
        out += " = ";
        AppendFloats(out, reinterpret_cast<const float*>(words.data() + entry.offset), int(wordCount));
    }
    out += ")";
}

void AppendArgument(std::string& out, const Matrix4x4f& value)
{
    AppendFloats(out, value.GetPtr(), 16);
}

// Copies the bytes in memory order, so the text does not depend on how a color would read as one
// integer on this machine.
void AppendArgument(std::string& out, const ColorRGBA8& value)
{
    UInt8 bytes[4];
    std::memcpy(bytes, &value, 4);
    out += "rgba(" + std::to_string(bytes[0]) + " " + std::to_string(bytes[1]) + " " + std::to_string(bytes[2]) +
           " " + std::to_string(bytes[3]) + ")";
}

void AppendArgument(std::string& out, const ChannelBinding& value)
{
    out += "binding(" + std::to_string(value.sourceMask) + " " + std::to_string(value.targetMask) + ")";
}

void AppendArgument(std::string& out, const GfxVertexLight& value)
{
    AppendFloats(out, value.position, 4);
    AppendFloats(out, value.spotDirection, 4);
    AppendFloats(out, value.color, 4);
    const float scalars[3] = {value.range, value.quadAtten, value.spotAngle};
    AppendFloats(out, scalars, 3);
    out += " type " + std::to_string(value.type);
}

// A constant prints its number, and anything else prints "prop" with the property's index, so the
// two cannot be confused in a recorded call.
void AppendArgument(std::string& out, const ShaderFloatValue* const& value)
{
    if (value == nullptr)
        out += "null";
    else if (value->IsConstant())
        AppendNumber(out, value->val);
    else
        out += "prop " + std::to_string(value->name.index);
}

void AppendArgument(std::string& out, const ShaderVectorValue* const& value)
{
    if (value == nullptr)
    {
        out += "null";
        return;
    }
    // A name for the whole vector takes precedence, and the components are not looked at.
    // Otherwise each component may be a constant or a property on its own, as in "[1 0 prop 7 1]".
    if (value->name.IsValid())
    {
        out += "prop " + std::to_string(value->name.index);
        return;
    }
    out += "[";
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            out += " ";
        const ShaderFloatValue* component = &value->Component(i);
        AppendArgument(out, component);
    }
    out += "]";
}

void AppendArgument(std::string& out, const GfxFogParams& value)
{
    out += "fog " + std::to_string(value.mode) + " ";
    AppendFloats(out, value.color, 4);
    const float scalars[3] = {value.start, value.end, value.density};
    AppendFloats(out, scalars, 3);
}

// The text is quoted so that an empty string is still visible. Quotes inside it are not escaped.
void AppendArgument(std::string& out, const EngineString& value)
{
    out += "\"";
    out += value.c_str();
    out += "\"";
}
void AppendArgument(std::string& out, const GfxPresentParams* const& value)
{
    if (value == nullptr)
    {
        out += "null";
        return;
    }
    out += "present(";
    AppendArgument(out, value->screenBlit);
    out += ")";
}

namespace
{
// A null array prints as "[]" whatever the count, so it is never read. Labels bring their own
// leading space: " sizes" with 16 and 32 gives " sizes[16 32]".
template <typename T>
void AppendList(std::string& out, const char* label, int count, const T* values)
{
    out += label;
    out += "[";
    for (int i = 0; i < count && values != nullptr; ++i)
        out += (i > 0 ? " " : "") + std::to_string(values[i]);
    out += "]";
}
} // namespace

void AppendArgument(std::string& out, const ComputeConstantBufferUpdate& value)
{
    // This is 32-bit FNV-1a: each byte is mixed in by xor and then multiplied by the prime, with
    // unsigned wraparound intended. It stands for the contents in the text, and null or empty data
    // leaves the starting value 2166136261.
    std::uint32_t hash = 2166136261u;
    for (int i = 0; value.data != nullptr && i < value.dataSize; ++i)
        hash = (hash ^ static_cast<const UInt8*>(value.data)[i]) * 16777619u;
    out += "cbuffers(" + std::to_string(value.count) + " dirty " + std::to_string(value.dirtyMask) + " data " +
           std::to_string(value.dataSize) + " hash " + std::to_string(hash) + " buffers[";
    // Buffers are written only as "ptr" or "null", because addresses differ from run to run and
    // would make equal calls compare as different.
    for (int i = 0; i < value.count && value.buffers != nullptr; ++i)
        out += std::string(i > 0 ? " " : "") + (value.buffers[i] != nullptr ? "ptr" : "null");
    out += "]";
    AppendList(out, " sizes", value.count, value.sizes);
    AppendList(out, " offsets", value.count, value.offsets);
    AppendList(out, " binds", value.count, value.bindPoints);
    out += ")";
}

// The label " at" occurs three times, each time giving the bind points of the lists just before
// it. Output buffers and output textures are parallel arrays that share one count and one list of
// bind points.
void AppendArgument(std::string& out, const ComputeResourceUpdate& value)
{
    out += "resources(";
    AppendList(out, "textures", value.textureCount, value.textures);
    AppendList(out, " at", value.textureCount, value.textureBindPoints);
    AppendList(out, " samplers", value.samplerCount, value.samplers);
    AppendList(out, " in", value.inBufferCount, value.inBuffers);
    AppendList(out, " at", value.inBufferCount, value.inBufferBindPoints);
    AppendList(out, " out", value.outCount, value.outBuffers);
    AppendList(out, " textures", value.outCount, value.outTextures);
    AppendList(out, " at", value.outCount, value.outBindPoints);
    out += ")";
}
} // namespace GfxRecording

RecordingDynamicVBO::~RecordingDynamicVBO() = default;

// Hands out zeroed scratch memory, and the pointers stay good only until the next call resizes it.
// A maximum of zero vertices still gets room for 8, so a stride of 24 reserves 192 bytes. The
// index pointer is null when no indices are asked for or the kind does not use them.
bool RecordingDynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind,
                                   void** outVertices, void** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    lastKind = kind;
    m_VertexStride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    m_VertexScratch.assign(static_cast<std::size_t>(m_VertexStride) * (maxVertices != 0 ? maxVertices : 8), 0);
    if (outVertices != nullptr)
        *outVertices = m_VertexScratch.data();
    if (outIndices != nullptr)
    {
        m_IndexScratch.assign(maxIndices, 0);
        *outIndices = maxIndices != 0 && DynamicChunkKindUsesIndices(kind) ? m_IndexScratch.data() : nullptr;
    }
    return true;
}

// Keeps a copy of what was written, so it can be examined after the scratch is reused. Vertices
// are counted in bytes here: 4 vertices of stride 24 copy 96. Both lengths are cut to the scratch
// size, so a count that is too high cannot read past its end.
void RecordingDynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    lastVertices.assign(m_VertexScratch.begin(),
                        m_VertexScratch.begin() + std::min<std::size_t>(m_VertexScratch.size(),
                                                                        std::size_t(verticesWritten) * m_VertexStride));
    lastIndices.assign(m_IndexScratch.begin(),
                       m_IndexScratch.begin() + std::min<std::size_t>(m_IndexScratch.size(), indicesWritten));
    ReleaseChunkCounts(verticesWritten, indicesWritten);
}

// Counts a draw only when the latest chunk was requested with at least one channel.
void RecordingDynamicVBO::DrawChunk(const ChannelBinding&)
{
    if (m_ChannelMask != 0)
        drawCount++;
}

RecordingGfxDevice::RecordingGfxDevice()
{
    m_Renderer = kGfxRendererNull;
    m_IsThreadable = false;
}

RecordingGfxDevice::~RecordingGfxDevice()
{
    // Buffers this device made and nobody deleted go with it.
    VBO* vbo = GetFirstVBO();
    while (vbo != nullptr)
    {
        // The successor is fetched first because vbo may no longer exist after the delete.
        VBO* next = GetNextVBO(vbo);
        // The cast picks out the buffers of this recording type; any other kind in the list is
        // left to its owner.
        if (RecordingVBO* own = dynamic_cast<RecordingVBO*>(vbo))
            delete own;
        vbo = next;
    }
}

// Registering puts the buffer among those the destructor walks, so one that is never deleted
// explicitly is still freed.
VBO* RecordingGfxDevice::CreateRecordingVBO()
{
    RecordingVBO* vbo = new RecordingVBO(*this);
    RegisterVBO(vbo);
    return vbo;
}

// The fog mode is remembered because later code may ask the device for it. The overload is picked
// by the argument types and ignores the ordinal, so any operation passed here with only fog
// parameters has the same effect.
void RecordingGfxDevice::AfterPure(int, const std::tuple<const GfxFogParams&>& args)
{
    m_CurrentFogMode = std::get<0>(args).mode;
}

void RecordingGfxDevice::AfterPure(int, const std::tuple<VBO*&>& args)
{
    // Only buffers of this device are freed here; a configured CreateVBO answer stays the caller's.
    RecordingVBO* vbo = dynamic_cast<RecordingVBO*>(std::get<0>(args));
    if (vbo != nullptr)
        delete vbo;
}

void RecordingGfxDevice::AfterPure(int, const std::tuple<ShaderSubProgram*&>& args)
{
    // A sub-program handed back is the device's to free, as on every back end.
    DeleteShaderSubProgram(std::get<0>(args));
}

// The data is taken in before the call is recorded, and the record has only the vertex count and
// buffer size, not the contents.
void RecordingVBO::UpdateVertexData(const VertexBufferData& data)
{
    UpdateSourceVertices(data, true);
    m_Device.RecordBufferCall("VBO::UpdateVertexData", GfxRecording::FormatArguments(data.vertexCount, data.bufferSize));
}

// The indices are copied, so the caller may free its array afterwards. A null array empties the
// stored indices, though the record still shows the count that was passed.
void RecordingVBO::UpdateIndexData(const IndexBufferData& data)
{
    if (data.indices != nullptr)
        m_Indices.assign(data.indices, data.indices + data.count);
    else
        m_Indices.clear();
    m_Device.RecordBufferCall("VBO::UpdateIndexData", GfxRecording::FormatArguments(data.count, data.topologyMask));
}

void RecordingVBO::DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount,
                           MeshTopology topology, UInt32 firstVertex, UInt32 vertexCount)
{
    m_Device.RecordBufferCall("VBO::DrawVBO", GfxRecording::FormatArguments(channels, firstIndexByte, indexCount,
                                                                            topology, firstVertex, vertexCount));
}

void RecordingVBO::DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                                     MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                                     UInt32 vertexCount)
{
    m_Device.RecordBufferCall("VBO::DrawCustomIndexed",
                              GfxRecording::FormatArguments(channels, indices, indexCount, topology, lowestVertex,
                                                            highestVertex, vertexCount));
}

// The thread id is taken on the calling thread, which tells which thread issued the call. The name
// is stored as a pointer, so it must outlive the record, as a string literal does.
void RecordingGfxDevice::Record(int ordinal, const char* name, std::string arguments)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(RecordedGfxCall{ordinal, name, CurrentThreadId(), std::move(arguments)});
}

bool RecordingGfxDevice::HasAnswer(int ordinal) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Answers.count(ordinal) != 0;
}

void RecordingGfxDevice::ClearAnswers()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers.clear();
}

// Swapping under one lock takes the calls and empties the list in a single step. Calls followed by
// ClearCalls would lose whatever another thread recorded between the two.
std::vector<RecordedGfxCall> RecordingGfxDevice::TakeCalls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<RecordedGfxCall> calls;
    calls.swap(m_Calls);
    return calls;
}

std::vector<RecordedGfxCall> RecordingGfxDevice::Calls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

std::vector<std::string> RecordingGfxDevice::CallNames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> names;
    for (const RecordedGfxCall& call : m_Calls)
        names.push_back(call.name);
    return names;
}

// Names are compared by their text, since equal names may have different addresses. Each match
// adds 1.
int RecordingGfxDevice::CountCalls(const char* name) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int count = 0;
    for (const RecordedGfxCall& call : m_Calls)
        count += std::strcmp(call.name, name) == 0;
    return count;
}

void RecordingGfxDevice::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.clear();
}

ScopedGraphicsCaps::ScopedGraphicsCaps() : caps(gGraphicsCaps)
{
    gGraphicsCaps.ResetToStartValues();
}

// Changes the global itself, so all code that reads gGraphicsCaps sees the preset while this
// object lives. The destructor then sets the start values.
ScopedGraphicsCaps::ScopedGraphicsCaps(GraphicsCapsPreset preset) : caps(gGraphicsCaps)
{
    ApplyGraphicsCapsPreset(gGraphicsCaps, preset);
}

void ApplyGraphicsCapsPreset(GraphicsCaps& caps, GraphicsCapsPreset preset)
{
    // Resetting first means that fields not assigned below hold their start values, with nothing
    // left over from a preset applied earlier.
    caps.ResetToStartValues();
    if (preset == GraphicsCapsPreset::kStartValues)
        return;
    caps.rendererString = "Test Desktop Renderer";
    caps.vendorString = "Test Vendor";
    caps.driverVersionString = "OpenGL 2.1";
    caps.shaderLevel = 30;
    caps.videoMemoryMB = 512.0f;
    caps.maxTextureSize = 8192;
    caps.maxCubeMapSize = 8192;
    caps.maxRenderTextureSize = 8192;
    caps.maxMRTs = 4;
    caps.maxTexUnits = 8;
    caps.maxTexCoords = 8;
    caps.maxTexImageUnits = 16;
    caps.hasAnisoFilter = true;
    caps.maxAnisoLevel = 16;
    caps.hasMipLevelBias = true;
    // The presets differ only in this and the next three lines; the rest is common to all but
    // kStartValues.
    caps.hasS3TCCompression = preset != GraphicsCapsPreset::kNoCompression;
    // kRestrictedNPOT gives 1 here and turns on the flag for compressed textures below, while the
    // other presets give 2 and leave it off. Render textures copy this value, so it has to be set
    // first.
    caps.npot = preset == GraphicsCapsPreset::kRestrictedNPOT ? 1 : 2;
    caps.npotRenderTextures = caps.npot;
    caps.npotRestrictedNoCompressed = preset == GraphicsCapsPreset::kRestrictedNPOT;
    caps.has3DTexture = true;
    caps.hasRenderToTexture = true;
    caps.hasRenderToCubemap = true;
    caps.hasStencil = true;
    caps.hasRenderTargetStencil = true;
    caps.hasTwoSidedStencil = true;
    caps.hasSampleableDepth = true;
    caps.hasAutoMipMapGeneration = true;
    // ARGB32, Depth, ARGBHalf, RGB565, ARGB4444, ARGB1555 and the two kept by the start values.
    for (int format : {0, 1, 2, 4, 5, 6})
        caps.supportsRenderTextureFormat[format] = true;
}

ScopedGraphicsCaps::~ScopedGraphicsCaps()
{
    gGraphicsCaps.ResetToStartValues();
}
