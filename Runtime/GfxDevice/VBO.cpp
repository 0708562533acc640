/*
 * Holds the vertex layout and buffer bookkeeping that device back ends build on. Channel tables
 * give default sizes and wiring, and ChannelBinding records which source feeds which target and
 * whether that matches the default. VBO nodes form a circular list, and CpuCopyVBO packs selected
 * streams into one block that it owns and later maps for writing. A stream has to be copied by
 * UpdateSourceVertices before MapVertexStream can hand it out.
 */
#include "Runtime/GfxDevice/VBO.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"

// Both tables are indexed by ShaderChannel, and their entries must change together. Colour is a
// single component of 4 bytes, while the other channels take 4 bytes per component.
static const int kChannelByteSize[kShaderChannelCount] = {12, 12, 4, 8, 8, 16};
static const int kChannelDimension[kShaderChannelCount] = {3, 3, 1, 2, 2, 4};
// The target each source feeds when a binding is wired directly.
static const int kChannelDefaultTarget[kShaderChannelCount] = {1, 3, 2, 5, 6, 7};

int GetDefaultChannelByteSize(int channel)
{
    return channel >= 0 && channel < kShaderChannelCount ? kChannelByteSize[channel] : 0;
}

int GetDefaultChannelFormat(int channel)
{
    return channel == kShaderChannelColor ? 2 : 0;
}

int GetDefaultChannelDimension(int channel)
{
    return channel >= 0 && channel < kShaderChannelCount ? kChannelDimension[channel] : 0;
}

// Position, colour and UV 0 (mask 13) give 12 + 4 + 8 = 24; all six channels give 60. Higher mask
// bits are ignored.
int GetDefaultVertexStride(UInt32 channelMask)
{
    int stride = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (channelMask & (1u << c))
            stride += kChannelByteSize[c];
    return stride;
}

int ShaderChannelFromName(const char* name)
{
    static const char* const kNames[kShaderChannelCount] = {"VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1",
                                                            "TANGENT"};
    if (name == nullptr)
        return kShaderChannelNone;
    char upper[64];
    std::size_t length = std::strlen(name);
    // Rejecting 64 characters or more leaves room for the terminator, which the loop below copies
    // as well because it runs to i <= length.
    if (length >= sizeof(upper))
        return kShaderChannelNone;
    for (std::size_t i = 0; i <= length; ++i)
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (std::strcmp(upper, kNames[c]) == 0)
            return c;
    return kShaderChannelNone;
}

ChannelBinding::ChannelBinding() : targetMask(0), sourceMask(0), directWiring(true)
{
    // Filling with 0xFF bytes gives -1 in each entry only because the elements are one byte wide.
    std::memset(targetToSource, -1, sizeof(targetToSource));
}

static bool IsDefaultWiring(int source, int target)
{
    return source >= 0 && source < kShaderChannelCount && kChannelDefaultTarget[source] == target;
}

// Target 0 and targets out of range are not wired, yet their source still enters sourceMask. Once
// a binding departs from the default, directWiring stays false through later calls: Bind(3, 6)
// clears it, since source 3 defaults to target 5, and a following Bind(3, 5) does not bring it
// back.
void ChannelBinding::Bind(int source, int target)
{
    if (target > 0 && target < kVertexProgramTargetCount)
    {
        targetToSource[target] = static_cast<signed char>(source);
        targetMask |= 1u << target;
        if (directWiring)
            directWiring = IsDefaultWiring(source, target);
    }
    if (source >= 0 && source < 32)
        sourceMask |= 1u << source;
}

// Recomputes directWiring from the targets that remain, so removing the last unusual one makes it
// true again. The bits of sourceMask stay set.
void ChannelBinding::Unbind(int target)
{
    if (target < 0 || target >= kVertexProgramTargetCount)
        return;
    targetMask &= ~(1u << target);
    targetToSource[target] = -1;
    directWiring = true;
    for (int t = 0; t < kVertexProgramTargetCount; ++t)
        if ((targetMask & (1u << t)) && !IsDefaultWiring(targetToSource[t], t))
            directWiring = false;
}

// directWiring takes no part in the comparison.
bool ChannelBinding::operator==(const ChannelBinding& other) const
{
    return targetMask == other.targetMask && sourceMask == other.sourceMask &&
           std::memcmp(targetToSource, other.targetToSource, sizeof(targetToSource)) == 0;
}

UInt16* QuadsToTriangleIndices(UInt16* out, int outBytes, const UInt16* quads, int quadCount)
{
    // Two bytes per index and six indices per quad, rounded down to whole quads: 100 bytes hold 8
    // quads and use 96 bytes. The output must not overlap the input, because six indices are
    // written for each four read.
    int count = outBytes / 2 / 6;
    if (quadCount < count)
        count = quadCount;
    for (int q = 0; q < count; ++q, quads += 4)
    {
        *out++ = quads[0];
        *out++ = quads[1];
        *out++ = quads[2];
        *out++ = quads[0];
        *out++ = quads[2];
        *out++ = quads[3];
    }
    return out;
}

bool DynamicChunkKindUsesIndices(int kind)
{
    return kind != kDrawTriangleStrip && kind != kDrawQuads;
}

// A lone node points to itself, so linking and unlinking need no null tests.
VBO::VBO() : m_Prev(this), m_Next(this) {}

// Leaves the list first, so that no neighbour keeps a pointer to a destroyed buffer.
VBO::~VBO()
{
    Unlink();
}

void VBO::LinkAfter(VBO* node)
{
    Unlink();
    m_Prev = node;
    m_Next = node->m_Next;
    // Has to run before node->m_Next is replaced; afterwards it would reach this buffer instead of
    // the old successor.
    node->m_Next->m_Prev = this;
    node->m_Next = this;
}

void VBO::Unlink()
{
    m_Prev->m_Next = m_Next;
    m_Next->m_Prev = m_Prev;
    // Pointing back to itself makes a second Unlink harmless and IsLinked false.
    m_Prev = m_Next = this;
}

void DynamicVBO::ReleaseChunkCounts(UInt32 verticesWritten, UInt32 indicesWritten)
{
    m_ChunkOpen = false;
    m_LastVertexCount = verticesWritten;
    m_LastIndexCount = indicesWritten;
    // An empty channel mask marks a chunk with nothing to draw. For strips over the vertices and
    // plain quads the index count is not considered.
    if (verticesWritten == 0 || (DynamicChunkKindUsesIndices(m_PrimitiveKind) && indicesWritten == 0))
        m_ChannelMask = 0;
}

// A stream has data when it holds channels and a stride and lies inside the given block.
static bool StreamHasData(const VertexBufferData& data, int stream)
{
    const StreamInfo& info = data.streams[stream];
    if (info.channelMask == 0 || info.stride == 0)
        return false;
    // Computed in 64 bits: 100 million vertices of 60 bytes need 6 billion bytes, which would wrap
    // in 32 bits and appear to fit.
    std::uint64_t end = std::uint64_t(info.offset) + std::uint64_t(info.stride) * data.vertexCount;
    return end <= data.bufferSize;
}

// The destination needs room for stride x vertexCount bytes, and stream must be 0 to 3; neither is
// checked here.
void CopyVertexStream(const VertexBufferData& data, UInt8* destination, int stream)
{
    if (data.buffer == nullptr || !StreamHasData(data, stream))
        return;
    const StreamInfo& info = data.streams[stream];
    std::memcpy(destination, data.buffer + info.offset, std::size_t(info.stride) * data.vertexCount);
}

CpuCopyVBO::~CpuCopyVBO()
{
    UnloadSourceVertices();
}

// After this MapVertexStream returns false until UpdateSourceVertices builds a new copy.
void CpuCopyVBO::UnloadSourceVertices()
{
    FreeWithLabel(m_Copy, kMemVertexData);
    m_Copy = nullptr;
    m_CopySize = 0;
    m_CopyCapacity = 0;
}

// 100 becomes 112, while 96 stays 96.
static UInt32 RoundUpTo16(std::uint64_t size)
{
    return static_cast<UInt32>((size + 15) & ~std::uint64_t(15));
}

// Works in two passes: the first picks the streams and lays out their offsets, the second copies
// them once the block has its final size.
void CpuCopyVBO::UpdateSourceVertices(const VertexBufferData& data, bool allStreams)
{
    std::memcpy(m_CopyChannels, data.channels, sizeof(m_CopyChannels));
    bool selected[kMaxVertexStreams] = {};
    UInt32 total = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        m_CopyStreams[s] = data.streams[s];
        int mode = m_StreamMode[s];
        selected[s] = (allStreams ? mode <= 2 : (mode == 1 || mode == 2)) && StreamHasData(data, s);
        if (!selected[s])
        {
            // Not in the copy: nothing to map there.
            m_CopyStreams[s].channelMask = 0;
            m_CopyStreams[s].stride = 0;
            continue;
        }
        // The source offset is replaced by one inside the copy. With 3 vertices, a stream of
        // stride 12 takes 36 bytes, rounded up to 48, so the next selected stream starts at 48.
        m_CopyStreams[s].offset = total;
        total += RoundUpTo16(std::uint64_t(data.streams[s].stride) * data.vertexCount);
    }
    // A block of the same size is reused. Otherwise it is replaced, and pointers from earlier
    // MapVertexStream calls become invalid. The 16 spare bytes also mean a block exists when no
    // stream is selected.
    if (total + 16 != m_CopyCapacity)
    {
        FreeWithLabel(m_Copy, kMemVertexData);
        m_CopyCapacity = total + 16;
        m_Copy = static_cast<UInt8*>(AllocateWithLabel(m_CopyCapacity, 32, kMemVertexData, 0, __FILE__, __LINE__));
    }
    m_CopySize = total;
    m_CopyVertexCount = data.vertexCount;
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (selected[s])
            CopyVertexStream(data, m_Copy + m_CopyStreams[s].offset, s);
}

// A static stream (mode 0) is refused even if allStreams put it in the copy; stride 0 marks a
// stream left out of it. The pointer leads straight into the copy, so writes change it at once.
bool CpuCopyVBO::MapVertexStream(VertexStreamData& out, int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams || m_StreamMode[stream] == 0 || m_Copy == nullptr ||
        m_CopyStreams[stream].stride == 0)
        return false;
    const StreamInfo& info = m_CopyStreams[stream];
    out.buffer = m_Copy + info.offset;
    out.channelMask = info.channelMask;
    out.stride = info.stride;
    out.vertexCount = m_CopyVertexCount;
    m_StreamMapped[stream] = 1;
    return true;
}
